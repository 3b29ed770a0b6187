// What a received channel message is judged by, read from the server
// document: who may write, who was removed and from when, and whether the
// channel is private. Read once per channel and kept while nothing it was
// read from can have changed, so a chat's messages are not each judged by
// re-reading the whole server.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/authority.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::sync {

struct ChannelStanding {
  // None: anybody may write (the server is not gated under an owning account).
  std::optional<core::authority::DeviceSet> writers;
  // Each removed device and account with the time its removal counts from;
  // none when they could not be read.
  std::optional<core::authority::RemovalMap> removals;
  std::string removals_error;  // why, when none
  bool is_private = false;
};

// Made by every context; see context.h.
class Standings {
 public:
  // The standing of `channel` in the server `ns` as the server document
  // holds it now. A kept one is answered while no record of the document
  // other than messages, deletions and reactions has changed since it was
  // read, every content it was read from was here then (contents never
  // change), and the server's pins are the same; it is read afresh
  // otherwise.
  platform::runtime::Task<std::shared_ptr<const ChannelStanding>> of(state::AppState& state,
                                                                      const platform::docs::NamespaceId& ns,
                                                                      std::string_view channel);

 private:
  struct Pins {
    std::optional<std::string> device;
    std::optional<std::string> account;
    bool operator==(const Pins&) const = default;
  };
  static Pins pins_of(const state::AppState& state, std::string_view ns);
  struct Kept {
    std::uint64_t as_of = 0;  // the replica's change number it is known good at
    Pins pins;
    std::shared_ptr<const ChannelStanding> standing;
  };
  // The kept standing while it still holds; brings its change number up.
  std::shared_ptr<const ChannelStanding> still_kept(const state::AppState& state, const platform::docs::NamespaceId& ns,
                                                    const std::string& channel, const Pins& pins);

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Kept> kept_;  // by server, then channel
};

}  // namespace quor::p2p::sync
