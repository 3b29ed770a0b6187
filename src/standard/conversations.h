// Friendships on Standard instances: what the instance's friend events change
// here and tell the windows, and the friend requests, answers and removals
// this account sends through an instance.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/schema_dto.h"
#include "core/standard_records.h"
#include "formats/standard_file.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::conversations {

// How long a friend request waits for the other account's answer before the
// command says they will see it later.
inline constexpr std::chrono::seconds kAnswerWait{60};

// A friend record as the friends window shows it: always "online" in status,
// its own online flag, no avatar or shared servers.
core::schema::dto::FriendView view(const core::standard::Friend& record);

// The stream's friend events, in the words of the instance at `instance`.
void friend_changed(p2p::state::AppState& state, const std::string& instance, const core::standard::Friend& record);
void friend_gone(p2p::state::AppState& state, const std::string& instance, const std::string& account);
// A friend came online or went offline; other records are left alone.
void presence(p2p::state::AppState& state, const std::string& instance, const std::string& account, bool online);

// Records a friendship a request just made, without telling anybody.
core::schema::dto::FriendView made(p2p::state::AppState& state, const std::string& instance,
                                   const core::standard::Friend& record);

// Asks the account for friendship through the instance and waits up to
// `wait` for its answer when it is not given at once.
platform::runtime::Task<error::AppResult<core::schema::dto::FriendView>> ask(
    p2p::state::AppState& state, std::string instance, std::string account,
    std::chrono::steady_clock::duration wait = kAnswerWait);

// Answers the request waiting for this user, if any: whether one waited. A
// failure to answer is only logged, the request being taken either way.
platform::runtime::Task<bool> answer(p2p::state::AppState& state, bool allow);

// The friends of every instance in use, fresh where the instance answers and
// as last heard where it does not. Registry entries follow what an instance
// answered.
platform::runtime::Task<std::vector<core::schema::dto::FriendView>> list_friends(p2p::state::AppState& state);

// Ends the friendship on its instance (one it no longer knows counts as
// ended), then forgets it here and tells the windows.
platform::runtime::Task<error::AppResult<void>> remove_friend(p2p::state::AppState& state, FriendRecord record);

}  // namespace quor::standard::conversations
