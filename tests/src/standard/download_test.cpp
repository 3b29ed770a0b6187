// Files of a Standard channel fetched from the fake instance: what may start,
// the progress and outcome events, the checks of what arrived, sealed files
// opened with the channel's key, and nothing left behind in the scratch
// folder.
#include "src/standard/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/file.h"
#include "core/groupkey.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/recording.h"
#include "src/p2p/state/state.h"
#include "src/standard/files.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::files {
namespace {

namespace cs = core::standard;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quor::testing::standard::FakeInstance;

std::string contents_of(const fs::path& path) {
  // Opened as binary so that the bytes come back unchanged. A file that cannot be opened yields no
  // bytes instead of an error, and the comparison in the test then fails.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The i / 251 term shifts the sequence by one every 251 bytes, so it does not simply repeat
  // every 256. Byte 0 is 0, but byte 256 is 1792 + 1, which is 1 once cut to a byte. A block that
  // is repeated or misplaced therefore shows up in a comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

class StandardDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    // The shell is in place before any download starts, because outcome() and progress() read
    // nothing but its recorded events.
    state->standard().serve(shell);
    fake = FakeInstance::start(runtime.executor());
    server = fake->add_server(state->account_id(), "Home").id;
    state->standard().registry().add_server(server, fake->url());
  }
  ServerRecord record() const { return {server, fake->url(), false}; }
  // The file as a message of channel "c" carried it.
  std::string known(std::string bytes, std::uint64_t size, std::optional<core::groupkey::FileSeal> seal = {}) {
    // The id belongs to the bytes the server holds, while size is what the message claims. For a
    // sealed file they differ: the server holds the sealed bytes and the message gives the plain
    // size.
    const std::string id = fake->add_file(server, std::move(bytes));
    const cache::KnownFile file{.channel_id = "c",
                                .attachment = {.blob_hash = id, .filename = "photo.JPG", .size = size,
                                               .mime = "image/jpeg", .sealed = std::move(seal)}};
    // A download starts only for a file this cache has seen in a message, so adding it to the fake
    // instance alone would not be enough.
    state->standard().cache().put_files(server, std::span(&file, 1));
    return id;
  }
  // The "new" folder is not created by the test, so the download has to make it.
  fs::path target(std::string_view id) const { return out.path() / "new" / (std::string(id) + ".jpg"); }
  // Success here means only that the download could begin. How it ended is told later by an event,
  // so each successful start needs an outcome() before files are checked.
  error::AppResult<void> start(const std::string& id) {
    Destination where = [this, id](std::string_view) { return target(id); };
    return runtime.block_on(download(*state, record(), id, std::move(where)));
  }
  // Waits for this file's outcome: "complete" or the failure's reason.
  std::string outcome(const std::string& id, std::size_t nth = 1) {
    // Polls for about ten seconds and recounts from the first event on every pass. Completions and
    // failures share one count, so nth is the file's nth finished download, however it ended.
    for (int i = 0; i < 500; ++i) {
      std::size_t seen = 0;
      for (const auto& [event, payload] : shell->emitted()) {
        if (payload.find(id) == std::string::npos) continue;
        if (event == "blob-download-complete" && ++seen == nth) return "complete";
        if (event == "blob-download-failed" && ++seen == nth) {
          // The search text is 10 characters long, so adding 10 lands on the first character of
          // the reason. The reason is read up to the next double quote, which suits these messages
          // as none contains one.
          const auto at = payload.find(R"("reason":")") + 10;
          return payload.substr(at, payload.find('"', at) - at);
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return "<nothing>";
  }
  std::vector<std::string> progress(const std::string& id) const {
    std::vector<std::string> seen;
    for (const auto& [event, payload] : shell->emitted()) {
      if (event == "blob-download-progress" && payload.find(id) != std::string::npos) seen.push_back(payload);
    }
    return seen;
  }
  // fs::is_empty throws when the folder does not exist, so this is for use after a download has
  // run.
  bool scratch_empty() const { return fs::is_empty(dir.path() / kScratchDir); }

  // Declared first and so destroyed last: the fake instance runs on its executor, and both
  // temporary directories outlive the state.
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  quor::testing::TempDir out;
  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
  cs::ServerId server;
};

TEST_F(StandardDownloadTest, APlainFileArrivesIntoAFolderMadeForIt) {
  const std::string bytes = pattern(100'000);
  const std::string id = known(bytes, bytes.size());
  ASSERT_TRUE(start(id));
  ASSERT_EQ(outcome(id), "complete");
  EXPECT_EQ(contents_of(target(id)), bytes);
  const auto steps = progress(id);
  ASSERT_FALSE(steps.empty());
  // The last step must report the full size, so progress may not stop short of the end even when
  // the file completes.
  EXPECT_NE(steps.back().find(R"("downloaded":100000,"total":100000)"), std::string::npos) << steps.back();
  EXPECT_TRUE(scratch_empty());
}

TEST_F(StandardDownloadTest, ASealedFileOpensWithTheChannelKeyAlsoTwiceAtOnce) {
  const auto key = core::groupkey::new_key();
  // Held under epoch 2, the same epoch the file is sealed with below. The download looks for the
  // key by the epoch in the seal.
  state->cache_channel_key(server.as_str(), "c", 2, key);
  const std::string plain = pattern(100'000);
  const fs::path sealed_path = out.path() / "sealed";
  auto sealed_file = core::File::create(sealed_path);
  ASSERT_TRUE(sealed_file);
  auto seal = core::groupkey::seal_file(key, 2, as_bytes(plain), std::move(*sealed_file));
  ASSERT_TRUE(seal);
  const std::string id = known(contents_of(sealed_path), plain.size(), *seal);
  ASSERT_TRUE(start(id));
  // Started again without waiting for the first, so two downloads of one file may be under way
  // towards the same target.
  ASSERT_TRUE(start(id));
  EXPECT_EQ(outcome(id, 1), "complete");
  EXPECT_EQ(outcome(id, 2), "complete");
  EXPECT_EQ(contents_of(target(id)), plain);
  // Progress counts the bytes that travel. The sealed file is 32 bytes longer than its 100000
  // plain ones, hence 100032.
  EXPECT_NE(progress(id).back().find(R"("total":100032)"), std::string::npos);
  EXPECT_TRUE(scratch_empty());
  // Nothing but the finished file may be in the target folder, so no partial copy was left beside
  // it by either download.
  for (const auto& entry : fs::directory_iterator(target(id).parent_path())) EXPECT_EQ(entry.path(), target(id));
  // A key that is not the channel's opens nothing and leaves nothing.
  fs::remove(target(id));
  // Replaces the key under the same epoch. The start still succeeds because a key is held, and
  // only opening the file shows that it is the wrong one. The earlier file was removed first, so
  // an empty folder proves that this attempt left nothing.
  state->cache_channel_key(server.as_str(), "c", 2, core::groupkey::new_key());
  ASSERT_TRUE(start(id));
  EXPECT_EQ(outcome(id, 3), "the file could not be opened with the channel's key");
  EXPECT_TRUE(fs::is_empty(target(id).parent_path()));
  EXPECT_TRUE(scratch_empty());
}

TEST_F(StandardDownloadTest, WhatCannotStartIsTheAnswer) {
  // No key for epoch 9 was put into the state, so this file is known but cannot be opened.
  const std::string sealed_id = known("x", 1, core::groupkey::FileSeal{.epoch = 9, .nonce = "n"});
  struct Row {
    std::string id;
    std::string error;
  };
  // The rows fail at different checks: a well-formed hash no message carried, capital letters that
  // do not pass as a hash, a path in place of a hash, and a missing key.
  for (const Row& row : std::vector<Row>{
           {std::string(64, 'a'), "not found: that file is not one this device has seen in a message carry"},
           {std::string(64, 'A'), "invalid content hash"},
           {"../../etc", "invalid content hash"},
           {sealed_id, "this device does not hold the key that file was sealed under"}}) {
    auto started = start(row.id);
    ASSERT_FALSE(started) << row.id;
    EXPECT_EQ(started.error().display(), row.error) << row.id;
  }
  // A download that never started is reported by the returned error alone, with no failure event
  // for the windows.
  EXPECT_TRUE(shell->emitted().empty());
}

TEST_F(StandardDownloadTest, WhatArrivesMustBeTheFileThatWasSent) {
  const std::string bytes = pattern(1000);
  const std::string id = known(bytes, bytes.size());
  const std::string path = "/v1/servers/" + server.as_str() + "/files/" + id;
  struct Row {
    std::string what;
    quor::testing::http::Answer answer;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"wrong bytes", {.body = std::string(1000, 'x')}, "what arrived was not the file that was sent"},
      {"too many bytes", {.body = bytes + "more"}, "what arrived was not the file that was sent"},
      {"gone", {.status = 404, .body = R"({"error":"no such file"})"}, "that file is no longer on the server"},
      {"failing", {.status = 500, .body = "down"}, "the server answered 500 Internal Server Error"},
      {"session ended", {.status = 401, .body = R"({"error":"sign in"})"}, "the server answered 401 Unauthorized"},
      // Once the answer's head is in, a body that breaks off is a failed
      // transfer, whether or not any of it came.
      {"cut before its first byte", {.body = "", .cut = true}, "the transfer failed"},
      {"cut midway", {.body = bytes.substr(0, 400), .cut = true}, "the transfer failed"},
  };
  // Counts the outcomes so far. All rows use the same file id, so without it a later row would
  // read the first row's failure again.
  std::size_t nth = 0;
  for (const Row& row : rows) {
    // Set before each start, so that the download meets this row's answer in place of the stored
    // file.
    fake->fault(path, row.answer);
    ASSERT_TRUE(start(id)) << row.what;
    EXPECT_EQ(outcome(id, ++nth), row.reason) << row.what;
    // A failure may not leave even a partial file at the target, which matters most for the body
    // cut after 400 bytes.
    EXPECT_FALSE(fs::exists(target(id))) << row.what;
  }
  // Signed in for the first and never again, not even after a 401.
  EXPECT_EQ(fake->sessions_issued(), 1u);
  EXPECT_TRUE(scratch_empty());
}

}  // namespace
}  // namespace quor::standard::files
