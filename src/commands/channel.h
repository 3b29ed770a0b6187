// Which channels a peer-to-peer server has and what each one is, and the
// page's commands that list, create and delete them. Any member can write any
// key, so a channel's description counts only when a device that runs the
// server wrote it (the highest key epoch winning, then the latest), and a
// deletion only when an owner or admin made it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema_channel.h"
#include "core/schema_dto.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::p2p::authority {
class Reading;
}

namespace quor::commands {
class Handlers;
struct Call;
}

namespace quor::commands::channel {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// The channel's one valid description; none on every failure.
Task<std::optional<core::schema::ChannelMeta>> channel_meta(p2p::state::AppState& state, const NamespaceId& ns,
                                                            std::string_view channel);
// The same within a call that reads the server's authority for other checks too.
Task<std::optional<core::schema::ChannelMeta>> channel_meta(p2p::state::AppState& state,
                                                            p2p::authority::Reading& reading,
                                                            std::string_view channel);

// The server's live channels in the order first seen (not sorted), private
// ones included and marked unreadable when this device holds no key. Before
// the server's metadata arrives, deletions do not count and descriptions are
// taken as written.
Task<error::AppResult<std::vector<core::schema::dto::ChannelView>>> list_channels_internal(
    p2p::state::AppState& state, const NamespaceId& ns);
// The same within a call that reads the server's authority for other checks
// too: every channel's description and key are judged on the one reading.
Task<error::AppResult<std::vector<core::schema::dto::ChannelView>>> list_channels_internal(
    p2p::state::AppState& state, p2p::authority::Reading& reading);

// A channel id from the page names one key segment: non-empty, no "/".
error::AppResult<void> check_channel_id(std::string_view channel);

// The peer-to-peer server and channel a call names ("namespaceId",
// "channelId"), the id checked; a Standard server cannot be served here yet.
struct ChannelCall {
  std::shared_ptr<p2p::state::AppState> state;
  NamespaceId ns;
  std::string channel;
};
error::AppResult<ChannelCall> channel_call(Call& call);
// The same in the server `ns` the call was routed to already.
error::AppResult<ChannelCall> channel_call(Call& call, std::shared_ptr<p2p::state::AppState> state,
                                           const NamespaceId& ns);

// list_channels, create_channel and delete_channel.
void register_commands(Handlers& handlers);

}  // namespace quor::commands::channel
