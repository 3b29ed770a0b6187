#include "platform/blobs/index.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/blobs/temp_dir.h"

namespace quor::platform::blobs {
namespace {

using testing::blobs::random_bytes;
using testing::blobs::TempDir;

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

}  // namespace
}  // namespace quor::platform::blobs
