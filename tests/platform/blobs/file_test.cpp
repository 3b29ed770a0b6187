/*
 * Checks that copying a range between two files uses one offset for both, reports how many bytes
 * it copied, and changes nothing else in the target. The target is filled first, then two ranges
 * are copied and the whole file is compared.
 */
#include "platform/blobs/file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/blobs/temp_dir.h"

namespace quor::platform::blobs {
namespace {
using testing::blobs::random_bytes;
using testing::blobs::TempDir;

// The system's copy lands at the same offset, stops where the source ends,
// and leaves what the target held around it alone.
TEST(FileTest, CopyFromCopiesInPlaceAndStopsAtTheSourcesEnd) {
  TempDir dir;
  Bytes source_bytes = random_bytes(300'000, 3);
  File source = *File::open(dir.path() / "source", File::Mode::kCreate);
  ASSERT_TRUE(source.write_at(0, source_bytes).has_value());
  File target = *File::open(dir.path() / "target", File::Mode::kCreate);
  // A constant filler makes any stray write outside the copied ranges show up in the final
  // comparison.
  Bytes before(300'000, 0xEE);
  ASSERT_TRUE(target.write_at(0, before).has_value());

  auto copied = target.copy_from(source, 70'000, 100'000);
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_EQ(*copied, 100'000u);
  // The request runs to 350,000 but the source ends at 300,000, so 50,000 bytes are copied and the
  // short count is not an error.
  auto tail = target.copy_from(source, 250'000, 100'000);
  ASSERT_TRUE(tail.has_value()) << tail.error().message();
  EXPECT_EQ(*tail, 50'000u);

  Bytes expected = before;
  std::memcpy(expected.data() + 70'000, source_bytes.data() + 70'000, 100'000);
  std::memcpy(expected.data() + 250'000, source_bytes.data() + 250'000, 50'000);
  Bytes got(300'000);
  ASSERT_TRUE(target.read_at(0, got).has_value());
  EXPECT_TRUE(got == expected);
}

}  // namespace
}  // namespace quor::platform::blobs
