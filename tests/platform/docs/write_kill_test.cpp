// A writer killed while it writes small values into a document: its values
// are readable before they are flushed, so what the replica keeps after the
// kill must still hold together.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "tests/support/blobs/temp_dir.h"

namespace quor::platform::docs {
namespace {

namespace fs = std::filesystem;
using testing::blobs::TempDir;

std::string killed_writer_key(unsigned i) { return "msg/general/" + std::to_string(i); }

std::string killed_writer_value(unsigned i) { return std::string(290, 'v') + std::to_string(i); }

// The child: writes entry after entry from `first` on, and after every
// fourth waits for the blob store to settle and tells the parent which
// entry it had reached. Never returns.
[[noreturn]] void write_until_killed(const fs::path& dir, const NamespaceSecret& secret, const Author& author,
                                     unsigned first, int told) {
  auto blobs = blobs::Store::open(dir / "blobs");
  if (!blobs) _exit(2);
  EngineParts parts;
  parts.blobs = *blobs;
  auto docs = Docs::start(dir / "docs", std::move(parts));
  if (!docs || !(*docs)->import_author(author)) _exit(3);
  auto doc = (*docs)->import_namespace(secret);
  if (!doc) _exit(4);
  for (unsigned i = first;; ++i) {
    const std::string key = killed_writer_key(i), value = killed_writer_value(i);
    if (!doc->set_bytes(author.id(), as_bytes(key), as_bytes(value))) _exit(5);
    if (i % 4 != 3) continue;
    (*blobs)->settle();
    if (write(told, &i, sizeof i) != sizeof i) _exit(6);
  }
}

// Four kills at random moments. After each, the reopened replica holds
// every entry written before the last settle the child told of, and every
// entry it holds (settled or not) reads back its own value: no entry is
// left pointing at content the blob store dropped.
TEST(DocsWriteKillTest, EveryKeptEntryReadsItsValueAndSettledOnesAreAllKept) {
  TempDir dir;
  const NamespaceSecret secret = NamespaceSecret::generate();
  const Author author = Author::generate();
  std::mt19937 rng(2026);
  unsigned first = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(told[0]);
      write_until_killed(dir.path(), secret, author, first, told[1]);
    }
    close(told[1]);
    unsigned settled = 0;
    ASSERT_EQ(read(told[0], &settled, sizeof settled), static_cast<ssize_t>(sizeof settled))
        << "the child never settled";
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
    kill(child, SIGKILL);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the child stopped by itself";
    for (unsigned n; read(told[0], &n, sizeof n) == sizeof n;) settled = n;
    close(told[0]);

    auto blobs = blobs::Store::open(dir.path() / "blobs");
    ASSERT_TRUE(blobs) << blobs.error().message();
    auto store = Store::open(dir.path() / "docs" / "docs.db");
    ASSERT_TRUE(store) << store.error().message();
    auto stream = (*store)->query(secret.id(), Query::all());
    ASSERT_TRUE(stream) << stream.error().message();
    auto entries = stream->collect();
    ASSERT_TRUE(entries) << entries.error().message();
    std::set<std::string> kept;
    for (const SignedEntry& e : *entries) {
      const std::string key(e.entry.key.begin(), e.entry.key.end());
      const unsigned i = static_cast<unsigned>(std::stoul(key.substr(key.rfind('/') + 1)));
      auto value = (*blobs)->read(e.entry.content_hash);
      ASSERT_TRUE(value) << key << ": " << value.error().message();
      EXPECT_EQ(std::string(value->begin(), value->end()), killed_writer_value(i)) << key;
      kept.insert(key);
    }
    for (unsigned i = first; i <= settled; ++i) EXPECT_TRUE(kept.contains(killed_writer_key(i))) << i;
    first = 1'000'000 * static_cast<unsigned>(round + 1);
  }
}

}  // namespace
}  // namespace quor::platform::docs
