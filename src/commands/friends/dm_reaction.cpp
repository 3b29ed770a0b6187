#include "src/commands/friends/dm_reaction.h"

#include <memory>
#include <string>
#include <utility>

#include "core/schema_keys.h"
#include "core/schema_text.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/runtime/task.h"
#include "src/commands/friends/dm.h"
#include "src/commands/handlers.h"
#include "src/commands/reaction.h"
#include "src/commands/standard_road.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/standard/direct.h"

namespace quor::commands::friends {

namespace docs = platform::docs;
namespace schema = core::schema;
using p2p::dm::kChannel;

error::AppResult<void> check_reacted_message(std::string_view message) {
  if (!schema::is_message_id(message)) return fail(Error("not a usable reaction"));
  return {};
}

error::AppResult<void> add_dm_reaction(const p2p::state::AppState& state, std::string_view account,
                                       std::string_view message, std::string_view emoji) {
  auto half = friend_half(state, account);
  if (!half) return fail(std::move(half).error());
  return reaction::write_reaction(*half, state.node().identity().author().id(), kChannel, message, emoji);
}

error::AppResult<void> remove_dm_reaction(const p2p::state::AppState& state, std::string_view account,
                                          std::string_view message, std::string_view emoji) {
  auto half = friend_half(state, account);
  if (!half) return fail(std::move(half).error());
  return reaction::take_back_reaction(*half, state.node().identity().author().id(),
                                      schema::reaction_key(kChannel, message, emoji));
}

std::vector<schema::dto::MessageReactions> list_dm_reactions(const p2p::state::AppState& state,
                                                             std::string_view account) {
  const std::shared_ptr<docs::Docs> store = state.node().stores().first;
  const std::string prefix = schema::reaction_prefix(kChannel);
  reaction::ReactionTally tally;
  for (const docs::NamespaceId& id : p2p::dm::both_halves(state, account)) {
    auto opened = store->open(id);
    if (!opened || !*opened) continue;
    // A half that breaks off keeps what it gave; the other is still read.
    (void)tally.add(**opened, prefix);
  }
  return std::move(tally).take();
}

namespace {

// What adding and removing share, after the emoji rule that adding checks
// first: the road, the message id, the change and the early sync.
CommandTask change_reaction(Call& c, std::string emoji, bool add) {
  auto message = QUOR_CO_TRY(c.args.get<std::string>("messageId"));
  if (auto on = QUOR_CO_TRY(standard_friend(c))) {
    auto changed = co_await standard::conversations::react(*on->state, on->record, std::move(message), std::move(emoji), add);
    if (!changed) co_return fail(std::move(changed).error());
    co_return std::string("null");
  }
  const FriendCall f = QUOR_CO_TRY(friend_call(c));
  if (add) {
    QUOR_CO_TRY(check_reacted_message(message));
    QUOR_CO_TRY(add_dm_reaction(*f.state, f.account, message, emoji));
  } else {
    // No rule for taking one back: a key made of any message id and emoji
    // is "react/dm/{message}/{emoji}/", which no entry of another reaction
    // begins with, so at worst it deletes nothing.
    QUOR_CO_TRY(remove_dm_reaction(*f.state, f.account, message, emoji));
  }
  wake_soon(c.shell, f.account);
  co_return std::string("null");
}

}  // namespace

void register_dm_reaction_commands(Handlers& h) {
  h.add("add_dm_reaction", [](Call& c) -> CommandTask {
    auto emoji = QUOR_CO_TRY(c.args.get<std::string>("emoji"));
    // Refused before the friend is looked at, whichever road they take.
    if (!schema::valid_emoji(emoji)) co_return fail(Error("not a usable reaction"));
    auto added = co_await change_reaction(c, std::move(emoji), true);
    co_return added;
  });
  h.add("remove_dm_reaction", [](Call& c) -> CommandTask {
    // Not checked: an emoji that could not be added matches nothing.
    auto emoji = QUOR_CO_TRY(c.args.get<std::string>("emoji"));
    auto removed = co_await change_reaction(c, std::move(emoji), false);
    co_return removed;
  });
  h.add("list_dm_reactions", [](Call& c) -> CommandTask {
    if (auto on = QUOR_CO_TRY(standard_friend(c))) {
      auto listed = co_await standard::conversations::reactions(*on->state, on->record);
      if (!listed) co_return fail(std::move(listed).error());
      co_return formats::json::write(*listed);
    }
    const FriendCall f = QUOR_CO_TRY(friend_call(c));
    co_return formats::json::write(list_dm_reactions(*f.state, f.account));
  });
}

}  // namespace quor::commands::friends
