/*
 * Runs the asking side of a friend request: dial the device, send our Hello, read the answer,
 * check it, then store and follow the friend. The connection stays open until the take-up has
 * ended, because the answering side waits for its close. The answering handler uses the same
 * take_up_friend, so both sides end with the same kind of record.
 */
#include "src/p2p/friending/ask.h"

#include "core/schema.h"
#include "platform/net/connection.h"
#include "src/events.h"
#include "src/p2p/dm/sync.h"
#include "src/p2p/friending/friending.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/sync.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/neighbours.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::friending {

namespace {

constexpr char kNotTheirs[] = "that answer did not come from the account the code named";

// Closes the connection however the asking ends: the answering side waits
// for that close before its own take-up.
struct CloseOnExit {
  platform::net::Connection& connection;
  ~CloseOnExit() { connection.close(0, "done"); }
};

}  // namespace

Task<Result<std::string>> take_up_friend(const sync::Context& ctx, const Hello& hello) {
  auto card = friends::take_up_card(ctx, hello.card_ticket);
  if (!card) co_return fail(std::move(card).error().context("taking up their card"));
  const auto half = invite::namespace_of(hello.dm_ticket);
  state::FriendRecord record;
  record.account = hello.account;
  record.username = hello.username;
  record.card_namespace = card->to_string();
  record.card_ticket = hello.card_ticket;
  // A conversation ticket that yields no namespace does not stop the take-up: the record is stored
  // with the ticket text and without a namespace.
  if (half) record.dm_namespace = half->to_string();
  record.dm_ticket = hello.dm_ticket;
  record.added_at = core::schema::now_millis();
  // Recorded before the halves are taken up: their peers include the
  // friend's devices, which the record leads to.
  const Status remembered = ctx.state->remember_friend(record);
  if (!remembered) co_return fail(remembered.error());
  co_await dm::adopt_half(ctx, hello.account);
  co_await friends::publish_quietly(*ctx.state);
  // Read back from the state instead of using the local record. A missing record or a failed read
  // skips only the event; the friend is already stored, so the take-up still succeeds.
  if (const auto stored = ctx.state->friend_record(hello.account)) {
    const auto view = co_await ctx.neighbours->read_friend(*ctx.state, *stored);
    if (view) events::emit_friend_updated(*ctx.app, *view);
  }
  co_return hello.account;
}

Task<Result<std::optional<std::string>>> request_friendship(sync::Context ctx, std::string account,
                                                            core::crypto::PublicKey device,
                                                            std::optional<std::string> relay) {
  // Compared as text, so the account must come in the canonical form that parse_code puts in
  // FriendCode.
  if (account == ctx.state->account_id()) co_return fail("that code is this account's own");
  platform::net::NodeAddr addr{.node_id = device, .relay_url = std::move(relay), .direct_addresses = {}};
  auto connected = co_await ctx.node().endpoint().connect(std::move(addr), std::string(kFriendAlpn));
  if (!connected) co_return fail(std::move(connected).error().context("could not reach them \u2014 they may be offline"));
  platform::net::Connection connection = *std::move(connected);
  // Declared after the connection, so it is destroyed first and its reference still holds. From
  // here on a decline, an error and a finished take-up all close the connection.
  CloseOnExit closing{connection};
  auto streams = co_await connection.open_bi();
  if (!streams) co_return fail(std::move(streams).error());
  auto& [send, recv] = *streams;
  const Hello ours = QUOR_CO_TRY(make_hello(*ctx.state, account));
  const Status written = co_await write_frame(send, ours);
  if (!written) co_return fail(written.error());
  (void)send.finish();
  auto answer = co_await read_response(recv);
  if (!answer) co_return fail(std::move(answer).error().context("they stopped answering"));
  const auto* accepted = std::get_if<Accepted>(&*answer);
  // An empty optional inside a successful result means declined; failures to reach them or to read
  // an answer are errors instead.
  if (!accepted) co_return std::optional<std::string>();
  // is_honest proves only that the Hello belongs to the account it names and to the device
  // dialled. The comparison with the asked account ties it to the code: if the code named A and
  // the device answers with a valid Hello for B, it is refused here, before anything is stored.
  const Hello& theirs = accepted->hello;
  if (theirs.account != account || !is_honest(theirs, connection.remote_node_id()) ||
      names_our_documents(*ctx.state, theirs))
    co_return fail(kNotTheirs);
  auto taken = co_await take_up_friend(ctx, theirs);
  if (!taken) co_return fail(std::move(taken).error());
  co_return std::optional<std::string>(*std::move(taken));
}

}  // namespace quor::p2p::friending
