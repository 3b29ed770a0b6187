// Channels of a Standard server: listed from its instance (the cache when it
// cannot say), created (a private one with its first key sealed to every
// member) and deleted, in this account's name.
#pragma once

#include <string>
#include <vector>

#include "core/schema_channel.h"
#include "core/schema_dto.h"
#include "formats/standard_file.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::channels {

// By position, then creation time. An instance not reached answers the
// cached channels, and so does a refusal for a server this account lost.
platform::runtime::Task<error::AppResult<std::vector<core::schema::dto::ChannelView>>> list(
    p2p::state::AppState& state, ServerRecord record);

struct NewChannel {
  std::string name;
  core::schema::ChannelKind kind = core::schema::ChannelKind::text;
  bool is_private = false;
  bool share_history = true;
};

// The instance decides who may. A private channel's first key (epoch 0) is
// sealed to every member the instance lists and to this account, and kept.
platform::runtime::Task<error::AppResult<core::schema::dto::ChannelView>> create(p2p::state::AppState& state,
                                                                               ServerRecord record,
                                                                               NewChannel channel);

// The instance decides who may; the cache is left to its events.
platform::runtime::Task<error::AppResult<void>> remove(p2p::state::AppState& state, ServerRecord record,
                                                       std::string channel);

}  // namespace quor::standard::channels
