// Talking to Standard instances: how ids become parts of request paths (and
// of the cache's keys, which follow the same rule).
#pragma once

#include <string>
#include <string_view>

namespace quor::standard::client {

// Percent-encodes one path segment: A-Z, a-z, 0-9, "-", ".", "_" and "~"
// stay; every other byte becomes "%" and two upper-case hexadecimal digits,
// so a "/" inside an id can never split a path or a key.
std::string segment(std::string_view text);

}  // namespace quor::standard::client
