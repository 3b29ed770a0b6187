// Short invites: a long invite sealed at the registry under a fresh code
// short enough to read aloud. The registry never sees the code, its key or
// the invite; nothing about a short invite is kept on this device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/registry.h"
#include "src/registry_client.h"

namespace quor::registry {

// Without an expiry a share lasts a week, and never more than thirty days.
inline constexpr std::uint64_t kShortInviteLife = 604'800'000;
inline constexpr std::uint64_t kLongestShortInviteLife = 2'592'000'000;

// The code's lookup and key, derived on the blocking pool (the derivation is
// memory-hard and would stall a task thread).
Task<Result<core::registry::ShortCode::Derived>> read_short_code(core::registry::ShortCode code);

// Seals `invite` under a new code and leaves it at the registry until
// `expires_at` (default and cap as above), for at most `uses` openings.
Task<Result<SharedShortInvite>> share_short_invite(const AppState& state, std::string invite,
                                                   std::optional<std::uint64_t> expires_at,
                                                   std::optional<std::uint32_t> uses);

// The invite text a code stands for.
Task<Result<std::string>> open_short_invite(const AppState& state, core::registry::ShortCode code);

// Withdraws a share by its lookup (64 hex digits, either case, sent as given).
Task<Status> revoke_short_invite(const AppState& state, std::string lookup);

}  // namespace quor::registry
