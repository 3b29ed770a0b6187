// The page's pairing commands: the offer a device of the account shows
// (start_pairing, set_pairing_lifetime, stop_pairing, answer_pairing), the
// redeeming of its code on a new device (redeem_pairing), and the progress
// of that new device as it catches up (get_pairing_progress).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "formats/pairing.h"
#include "platform/runtime/task.h"
#include "src/commands/reply.h"
#include "src/error.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::state {
class AppState;
}
namespace quor::commands {
class Handlers;
}

namespace quor::commands::pairing {

using namespace std::chrono_literals;
using platform::runtime::Task;

// Waits of the pairing commands; tests shorten them.
struct Limits {
  // start_pairing: for this device to reach its home relay.
  std::chrono::milliseconds online = 6s;
  // redeem_pairing: for the account's picture from the other device.
  std::chrono::milliseconds picture = 10s;
  // The catch-up after a pairing: its whole window, and between passes.
  std::chrono::milliseconds catch_up = 180s;
  std::chrono::milliseconds pass = 2s;
};

// An offer's lifetime from the page's minutes: 5 minutes to 24 hours,
// 30 minutes when none are given.
std::chrono::seconds lifetime(std::optional<std::uint32_t> minutes);

Task<error::AppResult<reply::PairingOffer>> start_pairing(p2p::state::AppState& state,
                                                          std::optional<std::uint32_t> minutes, Limits limits = {});
// The offer's new end in milliseconds since the epoch; none when no offer
// stands afterwards.
std::optional<std::uint64_t> set_pairing_lifetime(p2p::state::AppState& state, std::uint32_t minutes);

// Stores the record and tells every window ("pairing-progress").
void progress(platform::shell::Shell& app, std::string_view phase, std::string_view detail, std::uint32_t done,
              std::uint32_t total);

// Joins this device to the account whose device shows `ticket`.
Task<error::AppResult<reply::RedeemedPairing>> redeem_pairing(platform::shell::Shell& app,
                                                              p2p::state::AppState& state, std::string_view ticket,
                                                              bool carry_over, Limits limits = {});

// The account's name and picture, the picture fetched from `from`.
Task<void> adopt_profile(platform::shell::Shell& app, p2p::state::AppState& state,
                         const p2p::pairing::ProfileHandover& profile, const core::crypto::PublicKey& from,
                         std::chrono::milliseconds picture_wait);
// Records the friends not known yet and, when there were any, follows their
// cards and republishes; answers how many.
Task<std::uint64_t> adopt_friends(platform::shell::Shell& app, p2p::state::AppState& state,
                                  const std::vector<p2p::state::FriendRecord>& friends);

// Reports how the servers and friends that came with the account arrive,
// until all have or the window has passed.
Task<void> catch_up(std::shared_ptr<platform::shell::Shell> app, Limits limits);

void register_commands(Handlers& handlers);

}  // namespace quor::commands::pairing
