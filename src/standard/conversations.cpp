#include "src/standard/conversations.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "formats/standard_records.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/shell.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/friendships.h"
#include "src/standard/signed_in.h"
#include "src/standard/standard.h"
#include "src/standard/stream.h"

namespace quor::standard::conversations {

namespace cs = core::standard;
namespace rt = platform::runtime;
using core::schema::dto::FriendView;
using rt::Task;

namespace {

constexpr std::string_view kConversationsLog = "quor::standard::conversations";

std::string friend_path(std::string_view account) { return "/v1/friends/" + client::segment(account); }

template <class Emit>
void tell_windows(const p2p::state::AppState& state, Emit&& emit) {
  if (auto app = state.standard().app()) emit(*app);
}

// The instance address as a person reads it: without its scheme.
std::string_view without_scheme(std::string_view instance) {
  const auto at = instance.find("://");
  return at == std::string_view::npos ? instance : instance.substr(at + 3);
}

// Whether the account's friendship came about (true) or not; none when the
// broadcast names it no more, or closes.
Task<bool> heard_answer(rt::BroadcastReceiver<FriendshipChange> changes, std::string account) {
  for (;;) {
    auto change = co_await changes.recv();
    if (!change) {
      if (change.error().lagged()) continue;
      co_return false;
    }
    if (change->account == account) co_return change->accepted;
  }
}

}  // namespace

FriendView view(const cs::Friend& record) {
  return {.account_id = record.account,
          .devices = record.devices,
          .username = record.username,
          .full_name = record.full_name,
          .status = core::schema::MemberStatus::kOnline,
          .online = record.online,
          .added_at = record.since};
}

void friend_changed(p2p::state::AppState& state, const std::string& instance, const cs::Friend& record) {
  auto& friendships = state.standard().friendships();
  switch (record.state) {
    case cs::FriendState::asked:
      friendships.put(instance, record);
      return;
    case cs::FriendState::asking:
      friendships.await({instance, record.account});
      tell_windows(state, [&](auto& app) {
        events::emit_friend_requested(app, record.account, record.username, without_scheme(instance));
      });
      friendships.put(instance, record);
      return;
    case cs::FriendState::friends:
      state.standard().registry().add_friend(record.account, instance);
      friendships.put(instance, record);
      tell_windows(state, [&](auto& app) { events::emit_friend_updated(app, view(record)); });
      friendships.announce({record.account, true});
      return;
  }
}

void friend_gone(p2p::state::AppState& state, const std::string& instance, const std::string& account) {
  auto& friendships = state.standard().friendships();
  friendships.drop_friend(instance, account);
  friendships.announce({account, false});
  if (friendships.drop_awaiting(account)) {
    tell_windows(state, [](auto& app) { events::emit_friend_request_finished(app); });
  }
  if (state.standard().registry().forget_friend(account)) {
    tell_windows(state, [&](auto& app) { events::emit_friend_removed(app, account); });
  }
}

void presence(p2p::state::AppState& state, const std::string& instance, const std::string& account, bool online) {
  auto& friendships = state.standard().friendships();
  auto record = friendships.get(instance, account);
  if (!record || record->state != cs::FriendState::friends || record->online == online) return;
  record->online = online;
  friendships.put(instance, *record);
  tell_windows(state, [&](auto& app) { events::emit_friend_updated(app, view(*record)); });
}

FriendView made(p2p::state::AppState& state, const std::string& instance, const cs::Friend& record) {
  state.standard().registry().add_friend(record.account, instance);
  state.standard().friendships().put(instance, record);
  return view(record);
}

Task<error::AppResult<FriendView>> ask(p2p::state::AppState& state, std::string instance, std::string account,
                                       std::chrono::steady_clock::duration wait) {
  auto& friendships = state.standard().friendships();
  // Subscribed first: an answer arriving while the request is in flight counts.
  auto changes = friendships.subscribe();
  client::Call call{.method = "PUT", .instance = instance, .path = friend_path(account)};
  auto asked = co_await client::send_signed_in<cs::Friend>(state, std::move(call));
  if (!asked) co_return fail(error::AppError::from(std::move(asked).error()));
  friendships.put(instance, *asked);
  const auto executor = co_await rt::current_executor();
  stream::ensure(executor, state.shared_from_this(), instance);
  if (asked->state == cs::FriendState::friends) co_return made(state, instance, *asked);
  auto hearing = heard_answer(std::move(changes), account);
  auto heard = co_await rt::timeout(wait, std::move(hearing));
  if (!heard) co_return fail(Error("they have been asked, and will see it the next time they open Quor"));
  if (!*heard) co_return fail(Error("they did not accept"));
  auto record = friendships.get(instance, account);
  if (!record) co_return fail(Error("the friendship was made but could not be read back"));
  co_return view(*record);
}

Task<bool> answer(p2p::state::AppState& state, bool allow) {
  auto& friendships = state.standard().friendships();
  auto waiting = friendships.take_awaiting();
  if (!waiting) co_return false;
  client::Call call{.method = allow ? "PUT" : "DELETE",
                    .instance = waiting->instance,
                    .path = friend_path(waiting->account)};
  std::optional<std::string> failure;
  if (allow) {
    auto made_friend = co_await client::send_signed_in<cs::Friend>(state, std::move(call));
    if (made_friend) {
      state.standard().registry().add_friend(made_friend->account, waiting->instance);
      friendships.put(waiting->instance, *made_friend);
    } else {
      failure = error::AppError::from(std::move(made_friend).error()).display();
    }
  } else {
    auto declined = co_await client::send_signed_in<client::Nothing>(state, std::move(call));
    if (!declined) failure = error::AppError::from(std::move(declined).error()).display();
  }
  if (failure) logging::warn(kConversationsLog, "a friend request could not be answered", {{"failure", *failure}});
  co_return true;
}

Task<std::vector<FriendView>> list_friends(p2p::state::AppState& state) {
  auto& standard = state.standard();
  std::vector<FriendView> views;
  for (const std::string& instance : standard.registry().instances()) {
    client::Call call{.method = "GET", .instance = instance, .path = "/v1/friends"};
    auto listed = co_await client::send_signed_in<std::vector<cs::Friend>>(state, std::move(call));
    std::vector<cs::Friend> records;
    if (listed) {
      records = std::move(*listed);
      standard.friendships().replace(instance, records);
      for (const FriendRecord& entry : standard.registry().friends()) {
        if (entry.instance != instance) continue;
        const bool still = std::ranges::any_of(records, [&](const cs::Friend& f) {
          return f.account == entry.account && f.state == cs::FriendState::friends;
        });
        if (!still) standard.registry().forget_friend(entry.account);
      }
    } else {
      records = standard.friendships().list(instance).value_or(std::vector<cs::Friend>{});
    }
    for (const cs::Friend& record : records) {
      if (record.state != cs::FriendState::friends) continue;
      standard.registry().add_friend(record.account, instance);
      views.push_back(view(record));
    }
  }
  co_return views;
}

Task<error::AppResult<void>> remove_friend(p2p::state::AppState& state, FriendRecord record) {
  client::Call call{.method = "DELETE", .instance = record.instance, .path = friend_path(record.account)};
  auto ended = co_await client::send_signed_in<client::Nothing>(state, std::move(call));
  if (!ended && !ended.error().refused_with(404)) co_return fail(error::AppError::from(std::move(ended).error()));
  auto& standard = state.standard();
  standard.registry().forget_friend(record.account);
  standard.friendships().drop_friend(record.instance, record.account);
  tell_windows(state, [&](auto& app) { events::emit_friend_removed(app, record.account); });
  co_return error::AppResult<void>();
}

}  // namespace quor::standard::conversations
