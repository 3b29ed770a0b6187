#include "platform/blobs/index.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/blobs/temp_dir.h"
#include "tests/support/sqlite/syncs.h"

namespace quor::platform::blobs {
namespace {

using testing::blobs::random_bytes;
using testing::blobs::TempDir;

// Every write of the index is on disk when it returns, the log synced in
// its commit, but a body put behind, which waits for sync(): the mode the
// connection keeps between writes does not leak into the writes that need
// the other.
TEST(IndexTest, EveryWriteButThosePutBehindIsSyncedInItsCommit) {
  testing::sqlite::SyncWatch syncs;
  TempDir dir;
  auto opened = Index::open(dir.path() / "blobs.db");
  ASSERT_TRUE(opened) << opened.error().message();
  Index& index = **opened;
  const Bytes first = random_bytes(300, 1), second = random_bytes(300, 2), third = random_bytes(300, 3);
  auto body = [](const Bytes& b) { return InlineBody{core::blake3::hash(b), b}; };
  const InlineBody bodies[] = {body(first), body(second), body(third)};
  // The log's first frame syncs its header in any mode: not what is asked.
  ASSERT_TRUE(index.put_bodies(std::span(bodies, 1), {}, Durability::kBehind));

  const Hash partial = core::blake3::hash(random_bytes(40000, 4));
  const IndexRow row{partial, 40000, false, GroupRanges::from(0), false, false};
  const Tag tag{"kept", partial};
  const Tag late{"late", bodies[0].hash};
  struct Case {
    const char* write;
    bool synced;
    std::function<Status()> run;
  };
  const Case cases[] = {
      {"a body put behind", false, [&] { return index.put_bodies(std::span(bodies + 1, 1), {}, Durability::kBehind); }},
      {"a body put now", true, [&] { return index.put_bodies(std::span(bodies + 2, 1), {}, Durability::kNow); }},
      {"a row", true, [&] { return index.put(row); }},
      {"a row with its tag", true, [&] { return index.put(row, tag); }},
      {"rows and tags", true, [&] { return index.put_many(std::span(&row, 1), std::span(&tag, 1)); }},
      {"a tag", true, [&] { return index.set_tag("other", partial); }},
      {"a tag deleted", true,
       [&]() -> Status {
         QUOR_TRY(index.delete_tag("other"));
         return ok();
       }},
      {"a blob removed", true, [&] { return index.remove(partial); }},
      {"a body put behind after those", false,
       [&] { return index.put_bodies(std::span(bodies, 1), std::span(&late, 1), Durability::kBehind); }},
  };
  for (const Case& c : cases) {
    const int before = syncs.log_syncs();
    const Status written = c.run();
    ASSERT_TRUE(written) << c.write << ": " << written.error().message();
    EXPECT_EQ(syncs.log_syncs() > before, c.synced) << c.write;
  }
  // And what was written reads back.
  for (const InlineBody& b : bodies) EXPECT_EQ(index.body(b.hash).value_or(Bytes{}), Bytes(b.bytes.begin(), b.bytes.end()));
}

// Reading back far more bodies than the cache may hold, as a warm-up opening
// every message does, leaves the cache at its bound, and every body whole.
TEST(IndexTest, ReadingEveryBodyKeepsThePageCacheBounded) {
  TempDir dir;
  auto index = Index::open(dir.path() / "blobs.db");
  ASSERT_TRUE(index) << index.error().message();
  constexpr int kBodies = 800;  // 3.2 MiB of bodies, six times the cache
  std::vector<Bytes> bytes;
  std::vector<InlineBody> bodies;
  for (int i = 0; i < kBodies; ++i) bytes.push_back(random_bytes(4000, static_cast<unsigned>(i)));
  for (const Bytes& b : bytes) bodies.push_back(InlineBody{core::blake3::hash(b), b});
  ASSERT_TRUE((*index)->put_bodies(bodies, {}, Durability::kBehind));

  std::vector<Hash> hashes;
  for (const InlineBody& b : bodies) hashes.push_back(b.hash);
  const std::vector<Result<Bytes>> read = (*index)->bodies(hashes);
  ASSERT_EQ(read.size(), bytes.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    ASSERT_TRUE(read[i]) << i;
    EXPECT_EQ(*read[i], bytes[i]) << i;
  }
  // SQLite counts each page with its header; a quarter over the bound is that.
  EXPECT_LE((*index)->cache_bytes(), kCacheKiB * 1024 * 5 / 4);
  EXPECT_GT((*index)->cache_bytes(), 0u);
}

// Once the start's reads are over, the cache gives back what they left in
// it, and the bodies read as before, from the file.
TEST(IndexTest, ReleasingMemoryEmptiesThePageCacheAndBodiesStillRead) {
  TempDir dir;
  auto index = Index::open(dir.path() / "blobs.db");
  ASSERT_TRUE(index) << index.error().message();
  std::vector<Bytes> bytes;
  std::vector<InlineBody> bodies;
  for (int i = 0; i < 200; ++i) bytes.push_back(random_bytes(4000, static_cast<unsigned>(i)));
  for (const Bytes& b : bytes) bodies.push_back(InlineBody{core::blake3::hash(b), b});
  ASSERT_TRUE((*index)->put_bodies(bodies, {}, Durability::kBehind));
  std::vector<Hash> hashes;
  for (const InlineBody& b : bodies) hashes.push_back(b.hash);
  (void)(*index)->bodies(hashes);
  const std::size_t filled = (*index)->cache_bytes();
  ASSERT_GT(filled, kCacheKiB * 1024 / 2) << "the reads left too little in the cache for the test to show anything";

  (*index)->release_memory();
  EXPECT_LT((*index)->cache_bytes(), filled / 16);
  const std::vector<Result<Bytes>> read = (*index)->bodies(hashes);
  ASSERT_EQ(read.size(), bytes.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    ASSERT_TRUE(read[i]) << i;
    EXPECT_EQ(*read[i], bytes[i]) << i;
  }
}

}  // namespace
}  // namespace quor::platform::blobs
