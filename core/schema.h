// Identifiers and times shared by every record: the wall clock in
// milliseconds, fresh random ids and the id a new message takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor::core::schema {

// Milliseconds since the Unix epoch of a wall-clock instant, truncated; 0 for
// instants before the epoch.
std::uint64_t millis_at(std::chrono::system_clock::time_point instant);

// The current wall-clock time in milliseconds. Not monotonic: it follows the
// system clock, steps included.
std::uint64_t now_millis();

// 16 random bytes as 32 lower-case hex digits.
std::string random_id();

// The proposal when it is 1 to 64 ASCII letters, digits, "_" or "-";
// otherwise a fresh random id.
std::string message_id_from(std::optional<std::string_view> proposed);

}  // namespace quor::core::schema
