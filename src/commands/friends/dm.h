// Direct messages with a peer-to-peer friend: listing the conversation,
// sending and deleting messages, the call namespace both ends agree on, and
// the early synchronisation every change asks for. The conversation is the
// two halves of src/p2p/dm; this device writes only into ours.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema_dto.h"
#include "platform/docs/docs.h"
#include "platform/runtime/task.h"
#include "src/error.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::platform::shell {
class Shell;
}
namespace quor::commands {
class Handlers;
struct Call;
}

namespace quor::commands::friends {

using platform::runtime::Task;

// Message entries each half gives a listing, and messages a listing holds.
inline constexpr std::uint64_t kDirectListLimit = 200;

// "not found: friend" unless friends.json holds the account.
error::AppResult<void> check_friend(const p2p::state::AppState& state, std::string_view account);

// Our half of the conversation with a friend, held for writing. Fails as
// check_friend does, or with the half's opening error.
error::AppResult<platform::docs::Doc> friend_half(const p2p::state::AppState& state, std::string_view account);

// Starts a detached task that takes the conversation with `account` up and
// syncs it with the conversation's devices now, so a change need not wait
// for the periodic round. Returns at once; the task logs its own failures.
void wake_soon(platform::shell::Shell& app, std::string account);

// The context of the conversations' background tasks: on the node's own run
// time, so they live as long as the node does. None before start-up ends.
std::optional<p2p::sync::Context> conversation_context(platform::shell::Shell& app);

// The peer-to-peer friend a call's "accountId" names, and the state. A
// Standard friend is refused: commands that serve one look for it first.
struct FriendCall {
  std::shared_ptr<p2p::state::AppState> state;
  std::string account;
};
error::AppResult<FriendCall> friend_call(Call& call);

// The conversation's latest messages, oldest first: each half's newest
// entries that are here and read, less the ones its own deletions name,
// sorted by time then id and cut to the newest kDirectListLimit. A half that
// is not here or cannot be read is left out: this never fails.
Task<std::vector<core::schema::dto::MessageView>> list_direct_messages(p2p::state::AppState& state,
                                                                      std::string_view account);

// Writes a text message, trimmed, into our half. Fails with "not found:
// friend", "a message needs something in it" or the half's writing errors.
error::AppResult<core::schema::dto::MessageView> send_direct_message(const p2p::state::AppState& state,
                                                                     std::string_view account, std::string_view text,
                                                                     std::optional<std::string> client_id);

// Records the deletion of our account's message sent at `time` with `id`
// in our half, and takes its entry back when this device wrote it (that
// entry alone: a longer id of the same millisecond is another message).
error::AppResult<void> delete_direct_message(const p2p::state::AppState& state, std::string_view account,
                                             std::string_view id, std::uint64_t time);

// Joins the presence of the call namespace with the conversation's devices
// and answers that namespace's id; none before the friend's half is known.
Task<std::optional<std::string>> dm_call_channel(const p2p::sync::Context& ctx, std::string account);

// list_direct_messages, send_direct_message, delete_direct_message,
// dm_call_channel.
void register_dm_commands(Handlers& handlers);

}  // namespace quor::commands::friends
