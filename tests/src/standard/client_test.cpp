// Path segments made from ids, emoji and account ids; instance invite links.
#include "src/standard/client.h"

#include <gtest/gtest.h>

#include <optional>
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

TEST(StandardClientInviteLink, OnlySlashIThenACodeOnAnHttpOrigin) {
  struct Case {
    std::string in;
    std::optional<std::string> instance, code;
  };
  const Case cases[] = {
      {"https://chat.example.org/i/AbC_12-x", "https://chat.example.org", "AbC_12-x"},
      {"  https://chat.example.org/i/AbC_12-x?via=mail#top\n", "https://chat.example.org", "AbC_12-x"},
      {"HTTPS://Chat.Example.ORG:443/i/abc", "https://chat.example.org", "abc"},
      {"http://10.0.0.7:8080/i/abc", "http://10.0.0.7:8080", "abc"},
      {"http://me@10.0.0.7:80/i/abc", "http://10.0.0.7", "abc"},
      {"https://[::1]:8443/i/abc", "https://[::1]:8443", "abc"},
      {"https://chat.example.org/i/abc/", {}, {}},
      {"https://chat.example.org/i/", {}, {}},
      {"https://chat.example.org/I/abc", {}, {}},
      {"https://chat.example.org/x/i/abc", {}, {}},
      {"https://chat.example.org/i/ab%20c", {}, {}},
      {"chat.example.org/i/abc", {}, {}},
      {"ftp://chat.example.org/i/abc", {}, {}},
      {"https://chat.example.org:99999/i/abc", {}, {}},
      {"https:///i/abc", {}, {}},
      {"https://quor.chat/j/ABCDE-23456", {}, {}},
  };
  for (const Case& c : cases) {
    const auto link = invite_link(c.in);
    ASSERT_EQ(link.has_value(), c.instance.has_value()) << c.in;
    if (!link) continue;
    EXPECT_EQ(link->instance, *c.instance) << c.in;
    EXPECT_EQ(link->code, *c.code) << c.in;
  }
}

}  // namespace
}  // namespace quor::standard::client
