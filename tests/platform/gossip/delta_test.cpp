/*
 * Checks that a message can travel as steps that rebuild it from an earlier one. What
 * delta::encode makes goes through delta::apply with the same base and must give the target back
 * byte for byte. encode yields nothing when the steps would not pay, and apply tells an oversized
 * result from malformed steps by its error.
 */
#include "platform/gossip/delta.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::platform::gossip {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A claim-like text whose time and signature change from one to the next.
std::string claim(std::string_view at, char signature) {
  return R"({"namespace":")" + std::string(64, 'a') + R"(","account":")" + std::string(64, 'b') +
         R"(","status":"online","issuedAt":)" + std::string(at) + R"(,"deviceCert":{"device":")" +
         std::string(64, 'c') + R"(","signature":")" + std::string(128, 'd') + R"("},"signature":")" +
         std::string(128, signature) + R"("})";
}

TEST(Delta, RebuildsTheTargetFromItsChanges) {
  struct Case {
    const char* name;
    std::string base, target;
    bool shorter;  // the changes are worth sending
  };
  // The last case has equal texts yet expects no steps, as ten characters cannot save the 64 bytes
  // counted below. The odd run has 17 digits, so pairing them leaves one over.
  const Case cases[] = {
      {"a repeated claim", claim("1800000000000", 'e'), claim("1800000030000", 'f'), true},
      {"the same text", claim("1", 'e'), claim("1", 'e'), true},
      {"a target that grew", claim("1", 'e'), claim("1", 'e') + std::string(300, 'z'), true},
      {"hex digits in upper case", claim("1", 'e'), claim("2", 'E'), true},
      {"hex digits of odd count", claim("1", 'e'), claim("2", 'f') + "\"abcdef01234567890\"", true},
      {"nothing in common", std::string(400, 'x'), std::string(400, 'y'), false},
      {"too short to gain", "0123456789", "0123456789", false},
  };
  for (const Case& c : cases) {
    auto steps = delta::encode(bytes_of(c.base), bytes_of(c.target));
    ASSERT_EQ(steps.has_value(), c.shorter) << c.name;
    if (!steps) continue;
    // A kDeltaMessage puts two 32-byte ids ahead of the steps, so a saving must exceed those 64
    // bytes.
    EXPECT_LT(steps->size() + 64, c.target.size()) << c.name;
    auto back = delta::apply(bytes_of(c.base), *steps, 4096);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(*back, bytes_of(c.target)) << c.name;
  }
}

// What a repeated claim costs: its new time and signature, little more.
TEST(Delta, ARepeatedClaimCostsItsSignatureAndTime) {
  auto steps = delta::encode(bytes_of(claim("1800000000000", 'e')), bytes_of(claim("1800000030000", 'f')));
  ASSERT_TRUE(steps);
  // The 13 covers the digits of the time, and 16 is left for the steps' own overhead.
  EXPECT_LT(steps->size(), 64u + 13u + 16u);  // the signature's hex digits two to a byte
}

TEST(Delta, RefusesStepsOutsideTheBaseOrPastTheBound) {
  const Bytes base = bytes_of(claim("1", 'e'));
  auto steps = delta::encode(base, bytes_of(claim("2", 'f')));
  ASSERT_TRUE(steps);
  EXPECT_EQ(delta::apply(base, *steps, 100).error().message(), "broadcast message is too large");
  struct Case {
    const char* name;
    Bytes steps;
  };
  // Read as varints, 0xff 0x7f is 127 + 127 * 128 = 16383, far past a base of under 600 bytes, and
  // 0x80 promises a byte that never comes.
  const Case cases[] = {
      {"a copy past the base's end", {0x01, 0xff, 0x7f}},
      {"a copy longer than the base", {0xfd, 0x7f, 0x00}},
      {"a step of no known kind", {0x03}},
      {"a literal cut short", {0x08, 'a'}},
      {"a step cut short", {0x80}},
  };
  for (const Case& c : cases) {
    auto r = delta::apply(base, c.steps, 4096);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), "malformed message changes") << c.name;
  }
}

}  // namespace
}  // namespace quor::platform::gossip
