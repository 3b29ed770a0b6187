// Talking to Standard instances: how ids become parts of request paths (and
// of the cache's keys, which follow the same rule), and the invite links
// instances hand out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor::standard::client {

// Percent-encodes one path segment: A-Z, a-z, 0-9, "-", ".", "_" and "~"
// stay; every other byte becomes "%" and two upper-case hexadecimal digits,
// so a "/" inside an id can never split a path or a key.
std::string segment(std::string_view text);

struct InviteLink {
  std::string instance;  // the origin: scheme, lower-case host, port unless the scheme's default
  std::string code;      // as written in the link
};

// An instance's invite link "http(s)://host[:port]/i/{code}", the code made
// of ASCII letters, digits, "-" and "_"; query, fragment and user name are
// ignored. Anything else is none, so the caller tries other kinds of invite.
std::optional<InviteLink> invite_link(std::string_view text);

}  // namespace quor::standard::client
