// The status a member shows: online, away or busy.
#pragma once

#include <cstdint>

namespace quor::core::schema {

enum class MemberStatus : std::uint8_t { kOnline, kAway, kBusy };

}  // namespace quor::core::schema
