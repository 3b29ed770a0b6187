// Files posted to a Standard server's channels through the fake instance:
// stored once under the hash of what the instance holds, sealed first in a
// private channel, with its sign-in and refusal edges.
#include "src/standard/files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/blake3.h"
#include "core/groupkey.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::files {
namespace {

namespace cs = core::standard;
namespace fs = std::filesystem;
using quor::testing::standard::FakeInstance;

// Each test gets its own application state in a temporary directory and a fake instance with one
// server, a public channel "general" and a private one "secret". A test sends a file with up(),
// then compares three views of it: what the caller got back, what the instance stores and which
// requests it logged.
class StandardFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    fake = FakeInstance::start(runtime.executor());
    const auto made = fake->add_server(state->account_id(), "Home");
    record = {made.id, fake->url(), false};
    fake->add_channel(made.id, {.id = "general", .name = "general"});
    fake->add_channel(made.id, {.id = "secret", .name = "secret", .is_private = true});
    // Ends in a slash, so that appending a file's id gives the path under which requests are
    // counted and faults are set.
    files_path = "/v1/servers/" + made.id.as_str() + "/files/";
  }
  error::AppResult<core::schema::dto::Attachment> up(std::string channel, Outgoing file) {
    return runtime.block_on(upload(*state, record, std::move(channel), std::move(file)));
  }
  static Outgoing bytes(std::string text) {
    return {.source = Bytes(text.begin(), text.end()), .filename = "note.txt", .mime = "text/plain"};
  }
  // HEAD is the question whether the instance has the file and PUT is sending it, so the two
  // counts together tell a skipped upload from a real one.
  std::size_t count(std::string_view method, const std::string& id) const {
    return fake->count(method, files_path + id);
  }
  // Later matches overwrite earlier ones, which leaves the newest message. The result is empty
  // when none was posted.
  std::string last_post() const {
    std::string body;
    for (const auto& logged : fake->requests()) {
      if (logged.method == "POST" && logged.target.ends_with("/messages")) body = logged.body;
    }
    return body;
  }
  // A directory that was never created counts as empty. The order matters, since is_empty throws
  // on a path that does not exist.
  bool scratch_empty() const {
    const fs::path scratch = dir.path() / kScratchDir;
    return !fs::exists(scratch) || fs::is_empty(scratch);
  }

  // Members are destroyed in reverse order, so the runtime outlives the fake instance running on
  // its executor, and the directory outlives the state that keeps its files there.
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
  ServerRecord record;
  std::string files_path;
};

TEST_F(StandardFilesTest, APlainFileIsStoredOnceUnderItsHash) {
  const std::string text = "the same bytes twice";
  // A public channel stores the bytes as they are, so the id can be worked out here before
  // anything is sent.
  const std::string id = core::blake3::hash(as_bytes(text)).to_hex();
  auto first = up("general", bytes(text));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->blob_hash, id);
  EXPECT_EQ(first->size, text.size());
  EXPECT_EQ(first->filename, "note.txt");
  EXPECT_EQ(fake->file(record.id, id), text);
  EXPECT_NE(last_post().find(R"("blob_hash":")" + id), std::string::npos) << last_post();

  // From disk this time, with a caption of spaces: the instance has it.
  const fs::path source = dir.path() / "same.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // upload reads it.
  std::ofstream(source) << text;
  Outgoing again{.source = source, .filename = "same.txt", .mime = "text/plain", .text = "   "};
  ASSERT_TRUE(up("general", std::move(again)));
  // Each upload asks once, and only the first, which found nothing, sends the bytes: two HEADs,
  // one PUT.
  EXPECT_EQ(count("HEAD", id), 2u);
  EXPECT_EQ(count("PUT", id), 1u);
  // A caption of nothing but spaces is posted as an empty text.
  EXPECT_NE(last_post().find(R"("text":"")"), std::string::npos) << last_post();
  EXPECT_TRUE(scratch_empty());
  EXPECT_TRUE(fs::exists(source));  // a file sent as it is stays where it was
  // The scratch directory itself stays after its files are gone. It must be open to its owner
  // alone, 0700.
  const auto perms = fs::status(dir.path() / kScratchDir).permissions();
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all);
}

TEST_F(StandardFilesTest, APrivateChannelGetsTheSealedBytes) {
  // Sealing needs the channel's key, so epoch 0, the channel's current one, is put in the cache
  // first.
  state->cache_channel_key(record.id.as_str(), "secret", 0, core::groupkey::new_key());
  const std::string text(100'000, 'x');
  auto sent = up("secret", bytes(text));
  ASSERT_TRUE(sent) << sent.error().display();
  // The attachment reports the size before sealing, which is what a reader ends up with, not the
  // size stored.
  EXPECT_EQ(sent->size, 100'000u);
  auto stored = fake->file(record.id, sent->blob_hash);
  ASSERT_TRUE(stored);
  // 100,000 bytes are one full piece of 65,536 and a started one of 34,464, so two times 16 bytes
  // are added.
  EXPECT_EQ(stored->size(), 100'032u);  // 16 bytes for each started 64 KiB
  // The id is the hash of the sealed bytes, so the instance can check it without knowing the
  // content.
  EXPECT_EQ(core::blake3::hash(as_bytes(*stored)).to_hex(), sent->blob_hash);
  // The file's name must not reach the instance in the clear either.
  EXPECT_EQ(last_post().find("note.txt"), std::string::npos) << last_post();
  // Sealed afresh each time: another id, sent again.
  auto again = up("secret", bytes(text));
  ASSERT_TRUE(again);
  EXPECT_NE(again->blob_hash, sent->blob_hash);
  EXPECT_EQ(count("PUT", again->blob_hash), 1u);
  EXPECT_TRUE(scratch_empty());
}

TEST_F(StandardFilesTest, RefusalsAndEmptyFiles) {
  state->cache_channel_key(record.id.as_str(), "secret", 0, core::groupkey::new_key());
  // Both ways through the upload, plain and sealed, have to refuse an empty file with the same
  // words.
  for (const char* channel : {"general", "secret"}) {
    auto empty = up(channel, bytes(""));
    ASSERT_FALSE(empty) << channel;
    EXPECT_EQ(empty.error().display(), "that file was empty");
  }
  // The refusal comes before the instance is asked whether it has the file.
  EXPECT_EQ(fake->count("HEAD", files_path + core::blake3::empty_hash().to_hex()), 0u);

  // Without a stored session both sign-ins are fresh ones.
  auto& registry = state->standard().registry();
  // Forgetting takes the token itself, and there may be none yet, since the uploads so far were
  // refused early.
  if (auto token = registry.session(fake->url(), state->account_id())) registry.forget_session(fake->url(), *token);
  const std::string locked = "never signed in";
  const std::string locked_id = core::blake3::hash(as_bytes(locked)).to_hex();
  // The 401 must still be there for the second try, or the upload would succeed after signing in
  // again.
  fake->fault(files_path + locked_id, {.status = 401}, -1);
  const auto before = fake->sessions_issued();
  auto denied = up("general", bytes(locked));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().display(), "permission denied: this device could not sign in to send that");
  // One session for the first try and one more after its 401. The second 401 ends it, so there is
  // no endless loop of sign-ins.
  EXPECT_EQ(fake->sessions_issued() - before, 2u);
  // The upload gave up at the question, before any of the file's bytes were sent.
  EXPECT_EQ(count("PUT", locked_id), 0u);

  const std::string big = "too large for it";
  const std::string big_id = core::blake3::hash(as_bytes(big)).to_hex();
  fake->fault(files_path + big_id, {.status = 413}, -1);
  auto refused = up("general", bytes(big));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), std::string(fake->url().substr(7)) + " would not take a file that large");

  // The refused uploads must leave nothing behind, just as the successful ones do.
  EXPECT_TRUE(scratch_empty());
}

}  // namespace
}  // namespace quor::standard::files
