// Joining a server from whatever the user pasted: an invite, a server's
// document ticket, a short code or its link, or a published name.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/schema.h"
#include "core/schema_dto.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"
#include "src/p2p/joining/redeem.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::platform::shell {
class Shell;
}

namespace quor::commands::server {

using namespace std::chrono_literals;

// How long a joined server's metadata is waited for, read at once and then
// after each pause.
struct MetaWait {
  std::chrono::milliseconds limit = 20s;
  std::chrono::milliseconds pause = 400ms;
};

struct JoinLimits {
  p2p::joining::RedeemLimits redeem;
  MetaWait meta;
};

inline constexpr char kMetaTimedOut[] =
    "timed out waiting for server details \u2014 check your connection and try again";

// The server's metadata once it is readable; none when the wait ran out.
platform::runtime::Task<error::AppResult<std::optional<core::schema::ServerMeta>>> wait_for_server_meta(
    p2p::state::AppState& state, const platform::docs::NamespaceId& ns, MetaWait wait = {});

// Takes the server up, waits for its metadata, writes this account's
// member entry and records the server, telling the page each stage with
// "join-progress". A Standard instance's invite link is not supported yet.
platform::runtime::Task<error::AppResult<core::schema::dto::ServerView>> join_server(
    platform::shell::Shell& app, p2p::state::AppState& state, std::string pasted, JoinLimits limits = {});

}  // namespace quor::commands::server
