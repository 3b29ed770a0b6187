// Instance addresses, path segments made from ids, emoji and account ids,
// instance invite links, and failures in the interface's words.
#include "src/standard/client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/http/client.h"
#include "core/unicode.h"
#include "src/error.h"
#include "src/standard/failure.h"

namespace quor::standard::client {
namespace {

// Differently typed forms of one address must end as the same string. The scheme defaults to
// https, the host is lower-cased, a default port and trailing slashes go, IPv6 is shortened and
// international names become their xn-- form.
TEST(StandardClientInstanceUrl, TheOneFormOfAnAddress) {
  struct Case {
    std::string typed;
    std::string address;  // empty: refused as not an address
  };
  // Accepted rows come first. The refused ones have a port above 65535, another scheme, a path,
  // query or fragment, user info, no host, a space in the host, an octet above 255 or an unclosed
  // bracket.
  const Case cases[] = {
      {"chat.example.org", "https://chat.example.org"},
      {"  chat.example.org/ \n", "https://chat.example.org"},
      {"HTTPS://Chat.Example.ORG:443/", "https://chat.example.org"},
      {"https://chat.example.org:8443", "https://chat.example.org:8443"},
      {"chat.example.org:8443", "https://chat.example.org:8443"},
      {"https://chat.example.org//", "https://chat.example.org"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:80/", "http://localhost"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"https://[2001:DB8:0:0:0:0:0:1]:443", "https://[2001:db8::1]"},
      {"https://b\u00fccher.example", "https://xn--bcher-kva.example"},
      {"\u2003M\u00fcnchen.DE\u3000", "https://xn--mnchen-3ya.de"},
      {"https://10.0.0.7", "https://10.0.0.7"},
      {"https://chat.example.org:99999", ""},
      {"ftp://chat.example.org", ""},
      {"https://chat.example.org/app", ""},
      {"https://chat.example.org?", ""},
      {"https://chat.example.org#top", ""},
      {"not a url://x", ""},
      {"https://me@chat.example.org", ""},
      {"https://me:pw@chat.example.org", ""},
      {"https://", ""},
      {"https://exa mple.org", ""},
      {"https://300.1.2.3", ""},
      {"https://[::1", ""},
  };
  for (const Case& c : cases) {
    auto got = instance_url(c.typed);
    if (c.address.empty()) {
      // The streamed text is evaluated only if the assertion fails, which is when got holds a
      // value to print.
      ASSERT_FALSE(got) << c.typed << " gave " << *got;
      // The message quotes the input as typed apart from white space at its ends, so the expected
      // text is trimmed the same way.
      const std::string trimmed(core::trim_white_space(c.typed));
      EXPECT_EQ(got.error().message(), "\u201c" + trimmed + "\u201d is not an address an instance could be at");
    } else {
      ASSERT_TRUE(got) << c.typed << ": " << got.error().message();
      EXPECT_EQ(*got, c.address) << c.typed;
    }
  }
}

TEST(StandardClientInstanceUrl, BlankIsRefusedWithEmptyQuotes) {
  // Trimming leaves nothing of these, so the quotes in the message close around no text.
  for (const char* blank : {"", "   ", "\t\n"}) {
    auto got = instance_url(blank);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "\u201c\u201d is not an address an instance could be at");
  }
}

TEST(StandardClientInstanceUrl, PlainHttpOnlyForThisComputer) {
  for (const char* typed : {"http://chat.example.org", "http://10.0.0.7:8080", "http://[2001:db8::1]"}) {
    auto got = instance_url(typed);
    ASSERT_FALSE(got) << typed;
    EXPECT_EQ(got.error().message(),
              "\u201c" + std::string(typed) + "\u201d is plain http, which only an instance on this computer may use");
  }
  for (const char* typed : {"http://127.1.2.3:9", "http://LOCALHOST:9"}) EXPECT_TRUE(instance_url(typed)) << typed;
}

// The port is part of the result, and text without a scheme comes back unchanged, the empty string
// included.
TEST(StandardClientHostOf, TheAddressAfterItsScheme) {
  EXPECT_EQ(host_of("https://chat.example.org"), "chat.example.org");
  EXPECT_EQ(host_of("https://chat.example.org:8443"), "chat.example.org:8443");
  EXPECT_EQ(host_of("chat.example.org"), "chat.example.org");
  EXPECT_EQ(host_of(""), "");
}

TEST(StandardClientFailure, ReachesTheInterfaceInItsWords) {
  struct Case {
    Failure failure;
    error::AppError::Kind kind;
    std::string shown;
  };
  using Kind = error::AppError::Kind;
  // 401 and 403 share one kind and its prefix, and 404 has its own. Other statuses show the
  // instance's words bare, so an empty message shows as nothing. An unreachable instance is named
  // without its scheme, with the reason in brackets.
  const Case cases[] = {
      {Failure::Refused{403, "not a member"}, Kind::kPermissionDenied, "permission denied: not a member"},
      {Failure::Refused{401, "sign in again"}, Kind::kPermissionDenied, "permission denied: sign in again"},
      {Failure::Refused{404, "no such channel"}, Kind::kNotFound, "not found: no such channel"},
      {Failure::Refused{409, "that name is taken"}, Kind::kOther, "that name is taken"},
      {Failure::Refused{500, ""}, Kind::kOther, ""},
      {Failure::Unreachable{"https://chat.example.org:8443", "it took too long to answer"}, Kind::kOther,
       "chat.example.org:8443 could not be reached (it took too long to answer)"},
  };
  for (const Case& c : cases) {
    const auto app = error::AppError::from(c.failure);
    EXPECT_EQ(app.kind(), c.kind) << c.shown;
    EXPECT_EQ(app.display(), c.shown);
  }
}

TEST(StandardClientFailure, TheHttpClientsFailuresInWords) {
  using Kind = platform::http::Failure::Kind;
  // A timeout and a failed connection get fixed words in place of the client's own message, which
  // names the host.
  EXPECT_EQ(describe({Kind::kTimedOut, "x did not answer within 20 s"}), "it took too long to answer");
  EXPECT_EQ(describe({Kind::kNoConnection, "could not connect to x"}), "nothing answered");
  // The third field is the limit in bytes: 16 * 1024 * 1024 is 16777216, shown as 16 MiB.
  EXPECT_EQ(describe({Kind::kTooLarge, "too big", 16 * 1024 * 1024}), "its answer was larger than 16 MiB");
  // Failures of no particular kind keep the client's text as it is.
  EXPECT_EQ(describe({Kind::kOther, "the TLS handshake with x failed: y"}), "the TLS handshake with x failed: y");
}

TEST(StandardClientSegment, KeepsUnreservedBytesAndEncodesEveryOther) {
  struct Case {
    std::string in, out;
  };
  // Encoding goes byte by byte, not by character: é becomes two escapes and the thumb four. A
  // percent sign is encoded as well, so encoding text twice changes it again. The row with a zero
  // byte gives its length, 2, because the literal would otherwise end at that byte.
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
    // Both are set or both are empty; the loop decides from instance alone whether a link is
    // expected.
    std::optional<std::string> instance, code;
  };
  // Looser than instance_url in places: plain http to another computer is accepted, user info is
  // dropped, and a query or fragment is ignored. Stricter in others: the scheme must be there, and
  // the path must be a lower-case /i/ at the root followed by the code, with no trailing slash or
  // percent escape.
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
      {"https://B\u00fccher.example/i/abc", "https://xn--bcher-kva.example", "abc"},
      {"https:///i/abc", {}, {}},
      {"https://quor.chat/j/ABCDE-23456", {}, {}},
  };
  for (const Case& c : cases) {
    const auto link = invite_link(c.in);
    // Presence is compared before anything is read, so past the next line both the link and the
    // expected values are there to dereference.
    ASSERT_EQ(link.has_value(), c.instance.has_value()) << c.in;
    if (!link) continue;
    EXPECT_EQ(link->instance, *c.instance) << c.in;
    EXPECT_EQ(link->code, *c.code) << c.in;
  }
}

}  // namespace
}  // namespace quor::standard::client
