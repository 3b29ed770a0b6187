// Channel keys of a server's private channels: one 32-byte key per channel
// and epoch, never in the clear. Whoever hands a key out seals a copy to each
// recipient account and writes it into the server document; a copy counts
// only when its sealer may hand out keys of the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/groupkey.h"
#include "core/result.h"
#include "core/schema.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::p2p::authority {
class Reading;
}

namespace quor::p2p::channelkeys {

using core::groupkey::ChannelKey;
using platform::docs::NamespaceId;
using platform::runtime::Task;

// This device's key of a channel's epoch: from memory, else the best copy
// sealed to this account that opens, preferring a sealer of the owner
// lineage to an admin to a delegated admin. None on any failure.
Task<std::optional<ChannelKey>> channel_key(state::AppState& state, const NamespaceId& server,
                                            const core::schema::ServerMeta& meta, std::string_view channel,
                                            std::uint32_t epoch);
// The same within a call that judges other copies or records of the server
// on the one reading.
Task<std::optional<ChannelKey>> channel_key(state::AppState& state, authority::Reading& reading,
                                            const core::schema::ServerMeta& meta, std::string_view channel,
                                            std::uint32_t epoch);

// Seals the epoch's key to each account (ids that are not keys are passed
// over) and writes the copies. The key is the one this device holds; a key
// is made only for an epoch of which nobody holds a copy yet, so an epoch
// never gets two keys. An admin of a server someone else owns attaches its
// own admission as proof.
Task<Status> issue(state::AppState& state, const NamespaceId& server, std::string_view channel,
                   std::uint32_t epoch, const std::vector<std::string>& accounts);

// The same with the key given, as a rotation makes it: the key is never
// looked up again, so it cannot turn into a second key for the epoch.
Task<Status> issue(state::AppState& state, const NamespaceId& server, std::string_view channel,
                   std::uint32_t epoch, const ChannelKey& key, const std::vector<std::string>& accounts);

// After `removed` was taken out of the server, moves each private channel
// to a new epoch (one above the highest sealed anywhere, 1 when none) whose
// new key is sealed to every remaining member, this account included, and
// raises the channel's description to it. The first failure ends it.
Task<Status> rotate(state::AppState& state, const NamespaceId& server, const core::schema::ServerMeta& meta,
                    std::string_view removed);

// Walks the server's channels and, for each epoch a member should hold (every
// epoch up to the current one when history is shared), issues this device's
// key to the members without a copy that stands on the owner lineage or an
// admin. Only an owner or admin repairs; failures are logged.
Task<void> repair(state::AppState& state, const NamespaceId& server, const core::schema::ServerMeta& meta);

}  // namespace quor::p2p::channelkeys
