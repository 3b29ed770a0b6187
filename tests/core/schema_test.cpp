/*
 * Checks the small helpers that stamp and name records: wall-clock time in milliseconds, random
 * ids and the choice of a message id. The id tests share one check of form, because a refused
 * proposal must be replaced by an id of the same kind random_id makes.
 */
#include "core/schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quor::core::schema {
namespace {

using std::chrono::system_clock;

// The result is unsigned, so a time before the epoch must become 0 and not wrap to a huge number.
// Fractions are cut off, not rounded: 1999 microseconds give 1.
TEST(Schema, MillisAtTruncatesAndClampsBeforeTheEpoch) {
  const auto epoch = system_clock::time_point{};
  EXPECT_EQ(millis_at(epoch), 0u);
  EXPECT_EQ(millis_at(epoch - std::chrono::seconds(5)), 0u);
  EXPECT_EQ(millis_at(epoch - std::chrono::microseconds(1)), 0u);
  EXPECT_EQ(millis_at(epoch + std::chrono::microseconds(1999)), 1u);
  EXPECT_EQ(millis_at(epoch + std::chrono::seconds(1'700'000'000) + std::chrono::microseconds(123'999)),
            1'700'000'000'123u);
}

TEST(Schema, NowMillisFollowsTheWallClock) {
  const auto before = millis_at(system_clock::now());
  const auto now = now_millis();
  const auto after = millis_at(system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  // A value in seconds would be about a thousand times too small to pass.
  EXPECT_GT(now, 1'600'000'000'000u);
}

bool is_random_id(const std::string& id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Schema, RandomIdsAreFreshLowerHex) {
  std::set<std::string> seen;
  bool saw_leading_zero_byte = false;
  for (int i = 0; i < 2000; ++i) {
    std::string id = random_id();
    ASSERT_TRUE(is_random_id(id)) << id;
    seen.insert(id);
    // Steps by two to look at the first digit of each byte.
    for (std::size_t j = 0; j < id.size(); j += 2) saw_leading_zero_byte |= id[j] == '0';
  }
  EXPECT_EQ(seen.size(), 2000u);
  // Bytes below 16 keep their leading zero digit (2000 ids hold 32000 bytes).
  EXPECT_TRUE(saw_leading_zero_byte);
}

// A proposal is kept at up to 64 ASCII letters, digits, dashes or underscores. Anything else, or
// no proposal, yields a fresh id instead of an error.
TEST(Schema, MessageIdTakesOnlyUsableProposals) {
  const std::string max(64, 'a');
  const std::string kept[] = {max, "-", "_", "Client-ID_42", "ABCxyz09"};
  for (const auto& p : kept) EXPECT_EQ(message_id_from(p), p);

  const std::string refused[] = {"", std::string(65, 'a'), "has space", "full.stop", "caf\xc3\xa9",
                                 "tab\t", "slash/"};
  for (const auto& p : refused) {
    std::string id = message_id_from(p);
    EXPECT_TRUE(is_random_id(id)) << p;
    EXPECT_NE(id, p);
  }
  EXPECT_TRUE(is_random_id(message_id_from(std::nullopt)));
}

}  // namespace
}  // namespace quor::core::schema
