// Path segments made from ids, emoji and account ids.
#include "src/standard/client.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::standard::client {
namespace {

TEST(StandardClientSegment, KeepsUnreservedBytesAndEncodesEveryOther) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a b/é~", "a%20b%2F%C3%A9~"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"", ""},
      {"50%", "50%25"},
      {"..", ".."},
      {std::string("\0\xff", 2), "%00%FF"},
      {"👍", "%F0%9F%91%8D"},
      {"?#&=+", "%3F%23%26%3D%2B"},
  };
  for (const Case& c : cases) EXPECT_EQ(segment(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quor::standard::client
