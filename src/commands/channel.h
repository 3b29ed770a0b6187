// What the channel commands read of a channel before they act. Only the
// metadata reader is here so far; the channel commands join it.
#pragma once

#include <optional>
#include <string_view>

#include "core/schema_channel.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::commands::channel {

// The channel's current metadata: of the entries written by devices that run
// the server, the one with the highest epoch, the newest among equal epochs.
// None without server metadata, without such an entry, or when the document
// cannot be read.
platform::runtime::Task<std::optional<core::schema::ChannelMeta>> channel_meta(p2p::state::AppState& state,
                                                                                const platform::docs::NamespaceId& ns,
                                                                                std::string_view channel);

}  // namespace quor::commands::channel
