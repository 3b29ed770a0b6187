// What a channel message is judged by, read from the server document: who
// may write, who was removed and from when, the channel's metadata, and
// whether this device may send there. Read once per channel and kept while
// nothing it was read from can have changed, so a chat's messages are not
// each judged by re-reading the whole server.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/authority.h"
#include "core/schema_channel.h"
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
  // The channel's metadata; none while it is not here.
  std::optional<core::schema::ChannelMeta> channel;
  // Whether the removals name this device or the account it speaks for:
  // what its own sends to the server are refused by.
  bool self_removed = false;

  bool is_private() const { return channel && channel->is_private; }
};

// Made by every context; see context.h.
class Standings {
 public:
  // The standing of `channel` in the server `ns` as the server document
  // holds it now. A kept one is answered while no record of the document
  // other than messages, deletions and reactions has changed since it was
  // read, every content it was read from was here then (contents never
  // change), and the server's pins and this device's account are the same;
  // it is read afresh otherwise.
  platform::runtime::Task<std::shared_ptr<const ChannelStanding>> of(state::AppState& state,
                                                                      const platform::docs::NamespaceId& ns,
                                                                      std::string_view channel);

  // Message id to the writers of the deletions that name it.
  using Deletions = std::map<std::string, std::vector<std::string>, std::less<>>;

  // The deletions of `channel` across the server's conversation documents;
  // none when they cannot be read. They are read at once and kept while no
  // deletion of that channel in those documents has changed since and the
  // server's conversation is the same one, so a chat's messages are not each
  // judged by opening and querying both documents again.
  platform::runtime::Task<std::shared_ptr<const Deletions>> deletions(state::AppState& state,
                                                                      const platform::docs::NamespaceId& ns,
                                                                      std::string_view channel);

 private:
  // The server's pins, and the account this device speaks for, which the
  // standing's own removal is judged by.
  struct Pins {
    std::optional<std::string> device;
    std::optional<std::string> account;
    std::string self;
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

  struct KeptDeletions {
    std::uint64_t as_of = 0;
    std::optional<platform::docs::NamespaceId> conversation;  // the recorded one it was read with
    std::shared_ptr<const Deletions> by_message;
  };
  // The kept deletions while they still hold; brings their change number up.
  const KeptDeletions* deletions_kept(const state::AppState& state, const platform::docs::NamespaceId& ns,
                                      const std::string& channel,
                                      const std::optional<platform::docs::NamespaceId>& conversation);

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Kept> kept_;  // by server, then channel
  std::map<std::pair<std::string, std::string>, KeptDeletions> deletions_;  // likewise
};

}  // namespace quor::p2p::sync
