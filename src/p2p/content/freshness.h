// Whether a conversation entry is a fresh message, whose body is worth
// fetching the moment its entry arrives, or backfill: a message written into
// the document long after its own time (an edit, history copied in) or old
// by now. Backfill waits until someone looks at it.
#pragma once

#include <cstdint>

#include "platform/docs/entry.h"

namespace quor::p2p::content {

// An entry written more than this long after its message's time is late.
inline constexpr std::uint64_t kLateWriteMs = 600'000;
// A message older than this is history.
inline constexpr std::uint64_t kFreshAgeMs = 259'200'000;

// A non-empty message entry (either key layout) that is late or old at
// `now_ms`. Differences before the message's time count as 0.
bool is_backfill(const platform::docs::Entry& entry, std::uint64_t now_ms);

// A non-empty message entry that is neither late nor old at `now_ms`.
bool wants_body_now(const platform::docs::Entry& entry, std::uint64_t now_ms);

}  // namespace quor::p2p::content
