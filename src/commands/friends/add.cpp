/*
 * Turns a pasted code or a fellow member's account into a friendship request and passes on the
 * user's answer to an incoming one. Both peer-to-peer roads end in request_friendship, whose
 * result is an error, an empty value for a refusal, or the account that accepted. That account is
 * then read back through friend_view, so the page gets what was stored and not what was asked for.
 * The handlers check arguments and choose the road first, then hand the unstarted or running task
 * to written, which encodes it.
 */
#include "src/commands/friends/add.h"

#include <algorithm>

#include "core/public_key.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "src/commands/handlers.h"
#include "src/commands/server/server.h"
#include "src/commands/standard_road.h"
#include "src/p2p/friending/ask.h"
#include "src/p2p/friending/friending.h"
#include "src/p2p/friending/handler.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/standard/conversations.h"

namespace quor::commands::friends {

using core::schema::dto::FriendView;
using platform::runtime::Task;

namespace {

constexpr char kDeclined[] = "they did not accept";

// Fails with the state's own error when there is none, and with the starting message when a state
// exists but no context can be made from it yet.
error::AppResult<p2p::sync::Context> friending_context(Call& call) {
  auto state = app_state(call);
  if (!state) return fail(std::move(state).error());
  auto ctx = p2p::sync::Context::of(call.shell, (*state)->node().endpoint().executor());
  if (!ctx) return fail(Error("the application is still starting"));
  return *std::move(ctx);
}

// Takes the task by value, so it owns the work until it finishes. Errors pass through unchanged,
// which is how the messages below reach the page.
Task<Reply> written(Task<error::AppResult<FriendView>> asking) {
  auto view = co_await std::move(asking);
  if (!view) co_return fail(std::move(view).error());
  co_return formats::json::write(*view);
}

}  // namespace

Task<error::AppResult<FriendView>> friend_view(p2p::state::AppState& state, const std::string& account) {
  const auto record = state.friend_record(account);
  if (!record) co_return fail(Error("the friendship was made but could not be read back"));
  co_return co_await p2p::friends::read_friend(state, *record);
}

Task<error::AppResult<FriendView>> add_friend(p2p::sync::Context ctx, std::string code) {
  // Parsed before anything is sent, so a malformed code contacts nobody.
  auto parsed = p2p::friending::parse_code(code);
  if (!parsed) co_return fail(std::move(parsed).error());
  auto asked = co_await p2p::friending::request_friendship(ctx, parsed->account, parsed->device, parsed->relay);
  if (!asked) co_return fail(std::move(asked).error());
  // The outer value says the request got an answer, the inner one whether it was yes. Testing only
  // the outer one would take a refusal for a friendship.
  if (!*asked) co_return fail(Error(kDeclined));
  co_return co_await friend_view(*ctx.state, **asked);
}

Task<error::AppResult<FriendView>> add_friend_in_server(p2p::sync::Context ctx, platform::docs::NamespaceId ns,
                                                        std::string account) {
  auto meta = co_await server::read_server_meta(*ctx.state, ns);
  if (!meta) co_return fail(std::move(meta).error());
  // Read without error but empty, which is a different case from the failure above and gets its
  // own message.
  if (!*meta) co_return fail(Error("that server's details have not synced yet"));
  auto members = co_await server::list_members_inner(*ctx.state, ns, **meta);
  if (!members) co_return fail(std::move(members).error());
  const auto member = std::ranges::find(*members, account, &core::schema::dto::MemberView::account_id);
  if (member == members->end()) co_return fail(Error("they are not a member of that server"));
  const std::vector<std::string> devices = member->devices;
  // Holds the latest failure only. Ids that do not parse are skipped without setting it, so a
  // member with no usable id ends at the final message and not at "none of their devices
  // answered".
  std::optional<Error> last;
  for (const std::string& id : devices) {
    auto device = core::parse_public_key(id);
    if (!device) continue;
    auto asked = co_await p2p::friending::request_friendship(ctx, account, *device);
    // A device that fails is passed over for the next. With three devices where the first id does
    // not parse, the second fails and the third accepts, the result is the third's friendship and
    // the second's error is dropped.
    if (!asked) {
      last = std::move(asked).error();
      continue;
    }
    // A refusal is an answer from the person, so it ends the loop and their other devices are not
    // asked.
    if (!*asked) co_return fail(Error(kDeclined));
    co_return co_await friend_view(*ctx.state, **asked);
  }
  if (last) co_return fail(std::move(*last).context("none of their devices answered"));
  co_return fail(Error("none of their devices are ones this server has seen"));
}

void register_add_commands(Handlers& h) {
  h.add("add_friend", [](Call& c) -> CommandTask {
    auto code = QUOR_CO_TRY(c.args.get<std::string>("code"));
    auto ctx = QUOR_CO_TRY(friending_context(c));
    co_return co_await written(add_friend(std::move(ctx), std::move(code)));
  });
  h.add("add_friend_in_server", [](Call& c) -> CommandTask {
    auto account = QUOR_CO_TRY(c.args.get<std::string>("accountId"));
    auto state = QUOR_CO_TRY(app_state(c));
    // Asking oneself is refused before the server is even looked at.
    if (account == state->account_id()) co_return fail(Error("that is you"));
    // On an instance the instance passes the request on.
    if (auto on = QUOR_CO_TRY(standard_road(c))) {
      co_return co_await written(standard::conversations::ask(*on->state, on->record.instance, std::move(account)));
    }
    auto ctx = QUOR_CO_TRY(friending_context(c));
    // Needs the state inside ctx, so it comes before ctx is moved into the task below.
    auto ns = QUOR_CO_TRY(server_namespace(*ctx.state, c));
    co_return co_await written(add_friend_in_server(std::move(ctx), ns, std::move(account)));
  });
  h.add("answer_friend_request", [](Call& c) -> CommandTask {
    const bool allow = QUOR_CO_TRY(c.args.get<bool>("allow"));
    auto state = QUOR_CO_TRY(app_state(c));
    // A request of ours first; a Standard one waits in its own slot.
    const auto& friending = state->node().friending();
    // decide returning true ends the matter here, so one answer is not given to two waiting
    // requests. Only when it returns false, or there is no friending handler, does the answer go
    // to the Standard side.
    if (friending && friending->decide(allow)) co_return formats::json::write(true);
    const bool answered = co_await standard::conversations::answer(*state, allow);
    co_return formats::json::write(answered);
  });
}

}  // namespace quor::commands::friends
