// Talking to Standard instances: the one form an instance address takes, how
// ids become parts of request paths (and of the cache's keys, which follow
// the same rule), and the invite links instances hand out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/standard.h"

namespace quor::standard::client {

// The address of the instance the user typed, as the origin every session,
// server and request is keyed by: "https://" or "http://", the host in its
// ASCII form (lower case, punycode, IPv6 in brackets), ":port" unless the
// scheme's default, nothing after. "https://" is assumed without a scheme.
// Plain http is taken only for this computer, since it carries tokens in
// the clear.
Result<std::string> instance_url(std::string_view typed);

// Percent-encodes one path segment: A-Z, a-z, 0-9, "-", ".", "_" and "~"
// stay; every other byte becomes "%" and two upper-case hexadecimal digits,
// so a "/" inside an id can never split a path or a key.
std::string segment(std::string_view text);

// "/v1/servers/{id}": where a server's requests begin. Its id needs no
// escaping.
std::string server_path(const core::standard::ServerId& server);

// The part of an address after its first "://" (all of it without one), for
// texts that name an instance by its host.
std::string_view host_of(std::string_view instance);

struct InviteLink {
  std::string instance;  // in the form of instance_url
  std::string code;      // as written in the link
};

// An instance's invite link "http(s)://host[:port]/i/{code}", the code made
// of ASCII letters, digits, "-" and "_"; query, fragment and user name are
// ignored. Anything else is none, so the caller tries other kinds of invite.
std::optional<InviteLink> invite_link(std::string_view text);

}  // namespace quor::standard::client
