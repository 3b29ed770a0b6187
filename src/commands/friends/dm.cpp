/*
 * Lists, sends and deletes the direct messages of a friendship and finds the channel for its
 * calls. A peer-to-peer conversation is stored as two halves: listing merges both, while sending
 * and deleting write only to this account's own. Each handler first asks standard_friend, and a
 * value there sends the call to the instance; otherwise friend_call supplies the state and
 * account. wake_soon starts a background take-up of the conversation, before the read when listing
 * and after a successful write otherwise.
 */
#include "src/commands/friends/dm.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "core/schema.h"
#include "core/schema_keys.h"
#include "core/unicode.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/runtime/spawn.h"
#include "src/commands/friends/dm_reaction.h"
#include "src/commands/handlers.h"
#include "src/commands/message/message.h"
#include "src/commands/standard_road.h"
#include "src/p2p/dm/calls.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/dm/sync.h"
#include "platform/net/endpoint.h"
#include "platform/shell/shell.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/context.h"
#include "src/route.h"
#include "src/standard/direct.h"

namespace quor::commands::friends {

namespace docs = platform::docs;
namespace schema = core::schema;
using p2p::dm::kChannel;
using schema::dto::MessageView;

namespace {

// Runs detached from whoever started it, so it takes both arguments by value: the context handed
// to adopt_half lives in this coroutine's frame until the work is done.
Task<void> take_up_conversation(p2p::sync::Context ctx, std::string account) {
  co_await p2p::dm::adopt_half(ctx, std::move(account));
}

}  // namespace

error::AppResult<void> check_friend(const p2p::state::AppState& state, std::string_view account) {
  if (!state.friend_record(account)) return fail(error::AppError::not_found("friend"));
  return {};
}

error::AppResult<docs::Doc> friend_half(const p2p::state::AppState& state, std::string_view account) {
  // Checked first, so an account without a friend record is answered with "not found" and its half
  // is never looked for.
  QUOR_TRY(check_friend(state, account));
  auto half = p2p::dm::own_half(state, account);
  if (!half) return fail(std::move(half).error());
  return *std::move(half);
}

std::optional<p2p::sync::Context> conversation_context(platform::shell::Shell& app) {
  auto state = app.state().get<p2p::state::AppState>();
  // None as well when the state exists but Context::of cannot make a context from it.
  if (!state) return std::nullopt;
  return p2p::sync::Context::of(app, state->node().endpoint().executor());
}

void wake_soon(platform::shell::Shell& app, std::string account) {
  auto ctx = conversation_context(app);
  if (!ctx) return;  // still starting: the conversation is taken up with the rest
  // Copied out before the context is moved. Function arguments are evaluated in no fixed order, so
  // reading ctx->executor inside the call below could read a context already moved from.
  const platform::runtime::Executor executor = ctx->executor;
  platform::runtime::spawn(executor, take_up_conversation(*std::move(ctx), std::move(account)));
}

error::AppResult<FriendCall> friend_call(Call& call) {
  auto account = call.args.get<std::string>("accountId");
  if (!account) return fail(std::move(account).error());
  auto state = app_state(call);
  if (!state) return fail(std::move(state).error());
  // Refuses a friend who does not route as private, so a FriendCall stands only for a peer-to-peer
  // conversation.
  QUOR_TRY(route::friend_of(**state, *account).as_private());
  return FriendCall{*std::move(state), *std::move(account)};
}

Task<std::vector<MessageView>> list_direct_messages(p2p::state::AppState& state, std::string_view account) {
  std::vector<MessageView> views;
  // Refers to views by reference; both live in this coroutine's frame, so the reference holds
  // across the waits below.
  const std::function<bool(MessageView)> keep = [&views](MessageView view) {
    views.push_back(std::move(view));
    return true;
  };
  const std::vector<docs::NamespaceId> halves = p2p::dm::both_halves(state, account);
  // The halves are read one after the other, each with the full limit, because it is not known
  // beforehand how the newest messages divide between them.
  for (const docs::NamespaceId& half : halves) co_await p2p::dm::read_half(state, half, kDirectListLimit, keep);
  // The id settles equal times, so the order does not depend on which half was read first.
  // Messages (1000, b), (1000, a) and (999, c) come out as c, a, b.
  std::stable_sort(views.begin(), views.end(), [](const MessageView& a, const MessageView& b) {
    return std::tie(a.timestamp_ms, a.id) < std::tie(b.timestamp_ms, b.id);
  });
  // Sorted oldest first, so the surplus is cut from the front: 30 views over the limit drop the 30
  // oldest. This has to follow the sort, or it would cut one half's messages whatever their age.
  if (views.size() > kDirectListLimit) views.erase(views.begin(), views.end() - kDirectListLimit);
  co_return views;
}

error::AppResult<MessageView> send_direct_message(const p2p::state::AppState& state, std::string_view account,
                                                  std::string_view text, std::optional<std::string> client_id) {
  QUOR_TRY(check_friend(state, account));
  // A view into text, copied into the envelope below. Text of nothing but white space is refused,
  // and outer white space is not stored.
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return fail(Error("a message needs something in it"));
  schema::MessageEnvelope envelope;
  envelope.kind = schema::MessageKind::text;
  envelope.text = std::string(trimmed);
  auto view = p2p::dm::write_envelope(state, account, std::move(envelope), std::move(client_id));
  if (!view) return fail(std::move(view).error());
  return *std::move(view);
}

error::AppResult<void> delete_direct_message(const p2p::state::AppState& state, std::string_view account,
                                             std::string_view id, std::uint64_t time) {
  auto half = friend_half(state, account);
  if (!half) return fail(std::move(half).error());
  // Only our half is searched: the friend's messages are not ours to delete.
  const std::vector<docs::Doc> ours{*half};
  auto found = message::find_message(ours, kChannel, time, id);
  if (!found) return fail(std::move(found).error());
  // The same answer covers a message the friend wrote and an id that does not exist, since neither
  // is found in our half.
  if (!*found) return fail(Error("that message is not yours to delete"));
  const docs::AuthorId me = state.node().identity().author().id();
  const std::uint8_t marker[] = {1};
  // Written before the message's own entry is removed. If the removal then fails, the error is
  // returned but the message is already hidden; the other order could remove the entry and leave
  // no record of the deletion.
  auto recorded = half->set_bytes(me, as_bytes(schema::redaction_key(kChannel, id)), ByteView(marker));
  if (!recorded) return fail(std::move(recorded).error().context("recording the deletion"));
  // Another device's entry stays (only its writer can empty it); the
  // deletion entry hides it.
  if ((*found)->author != state.device_id()) return {};
  // Reached only for an entry this device wrote, and uses the key find_message returned.
  auto removed = half->delete_key(me, (*found)->key);
  if (!removed) return fail(std::move(removed).error().context("deleting message"));
  return {};
}

Task<std::optional<std::string>> dm_call_channel(const p2p::sync::Context& ctx, std::string account) {
  // The call's presence is joined first, and this happens even if no namespace is found
  // afterwards. ctx is only a reference, so the caller has to keep it alive until this task ends.
  co_await p2p::dm::join_call_presence(ctx, account);
  const auto ns = p2p::dm::call_namespace(*ctx.state, account);
  if (!ns) co_return std::nullopt;
  co_return ns->to_string();
}

void register_dm_commands(Handlers& h) {
  h.add("list_direct_messages", [](Call& c) -> CommandTask {
    if (auto on = QUOR_CO_TRY(standard_friend(c))) {
      auto listed = co_await standard::conversations::list(*on->state, on->record);
      if (!listed) co_return fail(std::move(listed).error());
      co_return formats::json::write(*listed);
    }
    const FriendCall f = QUOR_CO_TRY(friend_call(c));
    // Asked before reading; what it brings arrives as "direct-message".
    wake_soon(c.shell, f.account);
    const std::vector<MessageView> views = co_await list_direct_messages(*f.state, f.account);
    co_return formats::json::write(views);
  });
  h.add("send_direct_message", [](Call& c) -> CommandTask {
    // The arguments are read before the road is chosen, so a missing text fails alike for both
    // kinds of friend.
    auto text = QUOR_CO_TRY(c.args.get<std::string>("text"));
    auto client_id = QUOR_CO_TRY(c.args.optional<std::string>("clientId"));
    if (auto on = QUOR_CO_TRY(standard_friend(c))) {
      auto sent = co_await standard::conversations::send(*on->state, on->record, std::move(text), std::move(client_id));
      if (!sent) co_return fail(std::move(sent).error());
      co_return formats::json::write(*sent);
    }
    const FriendCall f = QUOR_CO_TRY(friend_call(c));
    const MessageView sent = QUOR_CO_TRY(send_direct_message(*f.state, f.account, text, std::move(client_id)));
    // Reached only when the message was stored: a failure on the line above returns at once and
    // wakes nothing.
    wake_soon(c.shell, f.account);
    co_return formats::json::write(sent);
  });
  h.add("delete_direct_message", [](Call& c) -> CommandTask {
    auto id = QUOR_CO_TRY(c.args.get<std::string>("messageId"));
    const auto time = QUOR_CO_TRY(c.args.get<std::uint64_t>("timestampMs"));
    // The instance alone decides; the time is not needed there.
    if (auto on = QUOR_CO_TRY(standard_friend(c))) {
      auto removed = co_await standard::conversations::remove(*on->state, on->record, std::move(id));
      if (!removed) co_return fail(std::move(removed).error());
      co_return std::string("null");
    }
    const FriendCall f = QUOR_CO_TRY(friend_call(c));
    // Takes references into f and the local id, which is fine because it finishes before
    // returning; only then is the conversation woken to pass the deletion on.
    QUOR_CO_TRY(delete_direct_message(*f.state, f.account, id, time));
    wake_soon(c.shell, f.account);
    co_return std::string("null");
  });
  h.add("dm_call_channel", [](Call& c) -> CommandTask {
    const auto account = QUOR_CO_TRY(c.args.get<std::string>("accountId"));
    auto state = QUOR_CO_TRY(app_state(c));
    // A Standard friend's calls are not met in a namespace of ours.
    if (!route::friend_of(*state, account).as_private()) co_return std::string("null");
    const auto ctx = conversation_context(c.shell);
    // Still starting counts as no channel, not as an error, so the page sees the same null as for
    // a friend without a call namespace.
    if (!ctx) co_return std::string("null");
    const std::optional<std::string> channel = co_await dm_call_channel(*ctx, account);
    co_return formats::json::write(channel);
  });
  // Adds the reaction commands to the same table, so registering this group brings them along.
  register_dm_reaction_commands(h);
}

}  // namespace quor::commands::friends
