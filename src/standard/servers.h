// The operations on a Standard server as a whole, through its instance in
// this account's name: taking up one that was just joined or created, its
// name, its storage use and its invites.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema_dto.h"
#include "core/standard_records.h"
#include "formats/standard_file.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::servers {

// Records that the server lives on `instance` (clearing a removed mark),
// caches it, makes sure the instance's event stream runs on `executor` and
// answers the server as the server rail shows it. Cannot fail: a file or
// cache that cannot be written is logged where it is kept.
core::schema::dto::ServerView take(const platform::runtime::Executor& executor, p2p::state::AppState& state,
                                   std::string_view instance, core::standard::Server server);

// Redeems the code of an instance's invite link in this account's name and
// takes the server up.
platform::runtime::Task<error::AppResult<core::schema::dto::ServerView>> join(p2p::state::AppState& state,
                                                                            std::string instance, std::string code);

// Creates a server of this name on the instance (an address in the form of
// instance_url) and takes it up.
platform::runtime::Task<error::AppResult<core::schema::dto::ServerView>> create(p2p::state::AppState& state,
                                                                              std::string instance, std::string name);

// Takes this account out of the server's members on its instance (not asked
// again once access was lost; a server the instance no longer knows counts
// as left), then forgets it here as remove() does.
platform::runtime::Task<error::AppResult<void>> leave(p2p::state::AppState& state, ServerRecord record);

// Deletes the server on its instance, then forgets it here: its record, its
// cache and the instance's stream when nothing else needs it. A refusal
// changes nothing here.
platform::runtime::Task<error::AppResult<void>> remove(p2p::state::AppState& state, ServerRecord record);

// Renames the server on its instance and caches the answer.
platform::runtime::Task<error::AppResult<core::schema::dto::ServerView>> rename(p2p::state::AppState& state,
                                                                              ServerRecord record,
                                                                              std::string name);

// The storage the instance counts for the server, as it reports it.
platform::runtime::Task<error::AppResult<core::standard::Usage>> usage(p2p::state::AppState& state,
                                                                      ServerRecord record);

// What a new invite on an instance is asked to be.
struct NewInvite {
  core::schema::MemberRole role = core::schema::MemberRole::member;
  bool ask_first = false;
  std::optional<std::uint64_t> expires_in_minutes;
  std::optional<std::uint32_t> max_uses;
};

// A created invite: the instance's link is its ticket.
struct CreatedInvite {
  std::string ticket;
  core::schema::dto::InviteView invite;
};

// Asks the instance for an invite. One that asks first is refused before
// anything is sent: an instance lets people straight in.
platform::runtime::Task<error::AppResult<CreatedInvite>> create_invite(p2p::state::AppState& state,
                                                                       ServerRecord record, NewInvite asked);

// Every invite the instance lists, in its order.
platform::runtime::Task<error::AppResult<std::vector<core::schema::dto::InviteView>>> invites(
    p2p::state::AppState& state, ServerRecord record);

// The invites still standing, newest first (equal times in the instance's order).
platform::runtime::Task<error::AppResult<std::vector<core::schema::dto::InviteView>>> list_invites(
    p2p::state::AppState& state, ServerRecord record);

// Withdraws the invite, then answers it as the instance lists it afterwards.
platform::runtime::Task<error::AppResult<core::schema::dto::InviteView>> revoke_invite(p2p::state::AppState& state,
                                                                                       ServerRecord record,
                                                                                       std::string invite_id);

}  // namespace quor::standard::servers
