/*
 * Carries an account from one device to another: one device offers a code, and the other redeems
 * it and takes on the account's key, profile, devices, friends and servers. The offering side
 * works through the node's pairing handler, which holds the offer and takes the person's answer.
 * Redeeming keeps a fixed order: the code is checked, the other device is asked, the account is
 * switched, and then what came with it is adopted. A spawned `catch_up` afterwards reports how
 * much of the adopted data has arrived. Progress is both stored in the app state and sent as an
 * event, so a page can listen for it or ask for it later.
 */
#include "src/commands/pairing.h"

#include <algorithm>
#include <utility>

#include "core/hex.h"
#include "core/master.h"
#include "core/schema.h"
#include "platform/blobs/downloader.h"
#include "platform/blobs/quic.h"
#include "platform/net/endpoint.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/shell.h"
#include "src/commands/channel.h"
#include "src/commands/handlers.h"
#include "src/commands/identity/identity.h"
#include "src/commands/server/server.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/sync.h"
#include "src/p2p/identity.h"
#include "src/p2p/invite/handover.h"
#include "src/p2p/invite/ticket.h"
#include "src/p2p/node.h"
#include "src/p2p/pairing/code.h"
#include "src/p2p/pairing/pairing.h"
#include "src/p2p/profile.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/context.h"

namespace quor::commands::pairing {

namespace net = platform::net;
namespace runtime = platform::runtime;
using p2p::pairing::Approved;
using p2p::pairing::Denied;
using p2p::pairing::DenyReason;
using p2p::pairing::Response;

namespace {

constexpr std::string_view kTarget = "quor::commands::pairing";

// Wall-clock milliseconds at which `left` from now ends.
std::uint64_t ends_at(std::chrono::steady_clock::duration left) {
  // The time left comes as a steady-clock duration, which has no meaning as a date, so it is added
  // to the wall clock. Fractions of a millisecond are cut: at 1,000,000 with 1.5 seconds left the
  // result is 1,001,500.
  return core::schema::now_millis() +
         static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
}

std::string denial_text(const std::optional<DenyReason>& reason) {
  // A denial may come without a reason; it then gets the same general sentence as a value the
  // switch does not list.
  if (!reason) return "the other device did not allow this";
  switch (*reason) {
    case DenyReason::kNoCode:
      return "that code has expired or was cancelled \u2014 a code lasts thirty minutes and works once. On the "
             "other device, choose Add another device again and use the new code";
    case DenyReason::kWrongCode:
      return "that is not the code the other device is showing now \u2014 it may have been copied incompletely, "
             "or replaced by a newer one";
    case DenyReason::kCodeInUse:
      return "another device is already using that code. On the other device, choose Add another device again "
             "for a new one";
    case DenyReason::kRefused:
      return "the other device said no";
    case DenyReason::kNoAnswer:
      return "nobody answered on the other device \u2014 a prompt appears there with six digits; check they "
             "match and choose Allow within two minutes";
  }
  return "the other device did not allow this";
}

// The request to the offering device and its one answer; the connection is
// dropped once the answer is read.
Task<Result<Response>> ask_offerer(net::Endpoint endpoint, net::NodeAddr offerer, std::string request) {
  // The endpoint, address and request are taken by value so that this coroutine owns them while it
  // is suspended, whatever the caller does with its own copies.
  auto connection = co_await endpoint.connect(std::move(offerer), p2p::kPairAlpn);
  if (!connection)
    co_return fail(std::move(connection).error().context(
        "could not reach the other device \u2014 is it still showing the code?"));
  auto streams = co_await connection->open_bi();
  if (!streams) co_return fail(std::move(streams).error());
  net::SendStream sending = std::move(streams->first);
  net::RecvStream receiving = std::move(streams->second);
  // The request is written whole and the sending side then finished, which tells the other device
  // that nothing more follows. The result of finishing is dropped, since what counts from there on
  // is whether an answer can be read.
  Status written = co_await p2p::door::write_payload(sending, request);
  if (!written) co_return fail(std::move(written).error());
  (void)sending.finish();
  // This read sets no time limit of its own. The answer may depend on a person comparing digits
  // and choosing Allow on the other device, so it can take minutes.
  Result<Response> answer = co_await p2p::pairing::read_frame<Response>(receiving);
  if (!answer) co_return fail(std::move(answer).error().context("the other device stopped answering"));
  co_return answer;
}

}  // namespace

std::chrono::seconds lifetime(std::optional<std::uint32_t> minutes) {
  if (!minutes) return 30min;
  // The minutes are widened to 64 bits before multiplying, since a large 32-bit count times 60
  // would overflow. The result is held between five minutes and a day: 0 or 1 gives 300 seconds,
  // 45 gives 2,700 and 2,000 gives 86,400.
  const std::uint64_t seconds = std::uint64_t{*minutes} * 60;
  return std::chrono::seconds(std::clamp<std::uint64_t>(seconds, 300, 86'400));
}

Task<error::AppResult<reply::PairingOffer>> start_pairing(p2p::state::AppState& state,
                                                          std::optional<std::uint32_t> minutes, Limits limits) {
  const auto& handler = state.node().pairing();
  if (!handler) co_return fail(Error("pairing needs the network, which this device has not started"));
  const net::Endpoint& endpoint = state.node().endpoint();
  // Waits for the home relay, but no longer than the limit. Running out of time is not a failure:
  // the code is still offered, and `online` tells the page that the relay was not reached.
  auto reached = co_await runtime::timeout(limits.online, endpoint.home_relay_online());
  // The address is read after the wait, so the ticket describes the endpoint as it is then and not
  // as it was before the relay had a chance to connect.
  const auto addr = p2p::pairing::ticket_addr(p2p::invite::endpoint_addr(endpoint.node_addr()));
  const auto ticket = handler->offer(addr, lifetime(minutes));
  // The remaining time is asked of the handler, which keeps the offer. If it reports none, the
  // offer is shown as ending now.
  const auto left = handler->expires_in();
  co_return reply::PairingOffer{.ticket = p2p::pairing::encode(ticket),
                                .online = reached.has_value(),
                                .expires_at = ends_at(left.value_or(std::chrono::steady_clock::duration::zero()))};
}

std::optional<std::uint64_t> set_pairing_lifetime(p2p::state::AppState& state, std::uint32_t minutes) {
  const auto& handler = state.node().pairing();
  if (!handler) return std::nullopt;
  // None from the handler means it has no end time to report. The caller sees the same none as
  // when pairing is not running at all.
  const auto left = handler->set_lifetime(lifetime(minutes));
  if (!left) return std::nullopt;
  return ends_at(*left);
}

void progress(platform::shell::Shell& app, std::string_view phase, std::string_view detail, std::uint32_t done,
              std::uint32_t total) {
  // The step is stored before the event goes out, so a page that reacts by calling
  // `get_pairing_progress` does not read an older step. Without an app state the event is still
  // sent.
  if (auto state = app.state().get<p2p::state::AppState>())
    state->set_pairing_progress({std::string(phase), std::string(detail), done, total});
  events::emit_pairing_progress(app, phase, detail, done, total);
}

Task<void> adopt_profile(platform::shell::Shell& app, p2p::state::AppState& state,
                         const p2p::pairing::ProfileHandover& profile, const core::crypto::PublicKey& from,
                         std::chrono::milliseconds picture_wait) {
  // A failure to take on the name or the picture is logged and passed over, because neither should
  // stop the account from moving.
  Status named = state.set_profile_text(profile.username, profile.full_name);
  if (!named) logging::warn(kTarget, "could not take on the account's name", {{"err", named.error().chain()}});
  // The hash and the type are needed together; with one of them missing the picture is left as it
  // was.
  if (profile.avatar_hash && profile.avatar_mime) {
    if (auto hash = core::blake3::Hash::parse(*profile.avatar_hash)) {
      const p2p::P2pNode& node = state.node();
      platform::blobs::Downloader downloader(node.stores().second, platform::blobs::quic_dialer(node.endpoint()),
                                             node.node_id());
      std::vector<platform::blobs::NodeId> providers;
      // The offering device is the one provider named, as it is known to be reachable and to have
      // handed over this profile.
      providers.push_back(from);
      const Status fetched = co_await downloader.fetch(*hash, std::move(providers), picture_wait);
      // A wait that ran out gets its own warning. The picture's hash and type are recorded below
      // whether or not the bytes have arrived.
      if (!fetched && fetched.error().message() == platform::blobs::kDownloadStillRunning)
        logging::warn(kTarget, "the account's picture did not arrive in time", {{"hash", *profile.avatar_hash}});
    }
    Status pictured = state.set_avatar(*profile.avatar_hash, *profile.avatar_mime);
    if (!pictured)
      logging::warn(kTarget, "could not take on the account's picture", {{"err", pictured.error().chain()}});
  }
  events::emit_identity_changed(app);
}

Task<std::uint64_t> adopt_friends(platform::shell::Shell& app, p2p::state::AppState& state,
                                  const std::vector<p2p::state::FriendRecord>& friends) {
  std::uint64_t added = 0;
  for (const auto& f : friends) {
    // A friend this device already has keeps the existing record and is not counted. With five
    // friends sent, two known and one that cannot be stored, the result is 2.
    if (state.friend_record(f.account)) continue;
    Status kept = state.remember_friend(f);
    if (!kept) {
      logging::warn(kTarget, "could not record a friend that came with the account",
                    {{"account", f.account}, {"err", kept.error().chain()}});
      continue;
    }
    ++added;
  }
  // Syncing the cards and publishing are worth their cost only when the list has changed, and they
  // run once for the whole batch, after the loop.
  if (added > 0) {
    co_await p2p::friends::sync_all_cards(app, state);
    co_await p2p::friends::publish_quietly(state);
  }
  co_return added;
}

Task<error::AppResult<reply::RedeemedPairing>> redeem_pairing(platform::shell::Shell& app,
                                                              p2p::state::AppState& state, std::string_view text,
                                                              bool carry_over, Limits limits) {
  auto ticket = p2p::pairing::decode(text);
  if (!ticket) co_return fail(std::move(ticket).error());
  const core::crypto::PublicKey offerer = ticket->addr.id.key;
  // Caught before any connection is tried, since a device cannot hand its account to itself.
  if (offerer == state.node().node_id())
    co_return fail(Error("that code is this device's own \u2014 show it on the other device and scan it here"));
  const std::string device_name = p2p::identity::device_name();
  progress(app, "connecting", "Waiting for the other device", 0, 0);
  // The secret must decode to exactly 32 bytes, which is 64 hex digits. The decoded form serves
  // the confirmation code, while the request below sends the text from the ticket.
  const auto secret = core::hex_decode_array<32>(ticket->secret);
  if (!secret) co_return fail(Error("that pairing code is damaged"));
  // The code is shown before the connection is made because the person compares it while
  // `ask_offerer` is still waiting. It is worked out from the secret and both devices' ids, so
  // nothing has to be received first.
  events::emit_pairing_code(app, p2p::pairing::confirmation_code(*secret, state.device_id(),
                                                                 net::node_id_text(offerer)));

  net::Endpoint endpoint = state.node().endpoint();
  net::NodeAddr addr = p2p::invite::node_addr(ticket->addr);
  std::string request = formats::json::write(p2p::pairing::Request{ticket->secret, device_name});
  auto answer = co_await ask_offerer(std::move(endpoint), std::move(addr), std::move(request));
  if (!answer) co_return fail(std::move(answer).error());
  if (const auto* denied = std::get_if<Denied>(&*answer)) co_return fail(Error(denial_text(denied->reason)));
  // A response that is not `Denied` must be `Approved`; a further kind of answer would make
  // `std::get` throw here.
  Approved approved = std::get<Approved>(*std::move(answer));

  // The phrase is turned into a key before anything on this device changes, so an unusable phrase
  // ends the pairing with the present account untouched.
  auto key = core::master::MasterKey::from_phrase(approved.phrase);
  if (!key) co_return fail(std::move(key).error());
  // One account switch at a time, from the check that this is a switch on.
  const identity::SwitchGuard held = co_await identity::hold_account_switch();
  if (key->account_id() == state.account_id()) co_return fail(Error("this device is already using that account"));
  progress(app, "account", "Taking on the account", 0, 0);
  if (approved.profile) co_await adopt_profile(app, state, *approved.profile, offerer, limits.picture);
  // This is the last step that can fail the command. Once the account is switched, later trouble
  // is logged or shows up as a lower count, since reporting failure would hide that the switch
  // took place.
  auto account = co_await identity::adopt_master_key(app, state, *std::move(key), carry_over, held);
  if (!account) co_return fail(std::move(account).error());

  Status devices = state.add_account_devices(approved.devices);
  if (!devices)
    logging::warn(kTarget, "could not record the account's other devices", {{"err", devices.error().chain()}});
  co_await p2p::friends::sync_all_cards(app, state);
  const auto friend_count = static_cast<std::uint32_t>(approved.friends.size());
  progress(app, "friends", "Taking up your friends", 0, friend_count);
  const std::uint64_t friends = co_await adopt_friends(app, state, approved.friends);
  // Progress closes at the full count even when some friends were already known or could not be
  // stored. The number actually added goes back in the reply.
  progress(app, "friends", "Taking up your friends", friend_count, friend_count);
  // The count has to be taken before `approved.servers` is moved from below; read afterwards, it
  // could no longer be relied on.
  const auto server_count = static_cast<std::uint32_t>(approved.servers.size());
  progress(app, "servers", "Taking up your servers", 0, server_count);
  const std::uint64_t servers = co_await p2p::invite::adopt_servers(app, state, std::move(approved.servers));
  progress(app, "servers", "Taking up your servers", server_count, server_count);
  if (servers > 0) co_await p2p::profile::propagate_profile(state);
  // The spawned task outlives this call, so it needs shared ownership of the shell and not the
  // caller's reference. `shared_from_this` requires that the shell is already owned by a shared
  // pointer.
  std::shared_ptr<platform::shell::Shell> shared = app.shared_from_this();
  runtime::spawn(state.node().endpoint().executor(), catch_up(std::move(shared), limits));
  co_return reply::RedeemedPairing{.account_id = *std::move(account),
                                   .servers_adopted = servers,
                                   .friends_adopted = friends};
}

namespace {

struct Pass {
  std::uint32_t ready = 0;
  std::uint32_t total = 0;
  std::optional<std::string> waiting_for;  // the first that is not ready
};

Task<Pass> look_once(p2p::state::AppState& state) {
  Pass pass;
  const std::vector<p2p::state::ServerRecord> servers =
      state.server_records().value_or(std::vector<p2p::state::ServerRecord>{});
  const std::vector<p2p::state::FriendRecord> friends =
      state.friends().value_or(std::vector<p2p::state::FriendRecord>{});
  // With no servers and no friends the total is 0, which equals the ready count, so `catch_up`
  // reports ready on its first look.
  pass.total = static_cast<std::uint32_t>(servers.size() + friends.size());
  for (const auto& record : servers) {
    // A server counts as ready unless its id parses as a document namespace. One without such an
    // id has no documents to wait for, and starting from false would keep the device from ever
    // becoming ready.
    bool ready = true;
    if (auto ns = platform::docs::NamespaceId::parse(record.namespace_id)) {
      auto meta = co_await server::read_server_meta(state, *ns);
      ready = false;
      if (meta && *meta) {
        auto channels = co_await channel::list_channels_internal(state, *ns);
        // Metadata alone is not enough: at least one channel must be listed too, or the server
        // would open with nothing in it.
        ready = channels && !channels->empty();
      }
    }
    if (ready) ++pass.ready;
    else if (!pass.waiting_for) pass.waiting_for = state.server_name(record.namespace_id).value_or("a server");
  }
  for (const auto& f : friends) {
    // Friends start the other way round from servers: a friend is ready only when the card's
    // namespace parses and a card can be read from it.
    bool ready = false;
    if (auto ns = platform::docs::NamespaceId::parse(f.card_namespace)) {
      auto card = p2p::friends::read_card(state, *ns);
      ready = card && *card;
    }
    if (ready) ++pass.ready;
    else if (!pass.waiting_for) pass.waiting_for = f.username;
  }
  co_return pass;
}

}  // namespace

Task<void> catch_up(std::shared_ptr<platform::shell::Shell> app, Limits limits) {
  // The deadline is set once for the whole run, so time spent looking counts against it as well as
  // the pauses.
  const auto deadline = std::chrono::steady_clock::now() + limits.catch_up;
  for (;;) {
    // The state is fetched anew on each round, and the task ends quietly if it is gone, for
    // instance because the app is closing.
    auto state = app->state().get<p2p::state::AppState>();
    if (!state) co_return;
    const Pass pass = co_await look_once(*state);
    if (pass.ready == pass.total) {
      progress(*app, "ready", "This device is ready", pass.total, pass.total);
      co_return;
    }
    const std::string detail = pass.waiting_for ? "Waiting for " + *pass.waiting_for : "Catching up";
    progress(*app, "syncing", detail, pass.ready, pass.total);
    // Checked after the look, so at least one look is made even with a limit of zero. With a limit
    // of 10 seconds and a pause of 3, looks fall at about 0, 3, 6, 9 and 12 seconds, and the last
    // one ends the reporting.
    if (std::chrono::steady_clock::now() >= deadline) {
      progress(*app, "background", "Still catching up in the background", pass.ready, pass.total);
      co_return;
    }
    co_await runtime::sleep(limits.pass);
  }
}

void register_commands(Handlers& h) {
  h.add("start_pairing", [](Call& c) -> CommandTask {
    const auto minutes = QUOR_CO_TRY(c.args.optional<std::uint32_t>("minutes"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto offer = co_await start_pairing(*state, minutes);
    if (!offer) co_return fail(std::move(offer).error());
    co_return reply::pairing_offer(*offer);
  });
  h.add("set_pairing_lifetime", [](Call& c) -> CommandTask {
    const auto minutes = QUOR_CO_TRY(c.args.get<std::uint32_t>("minutes"));
    auto state = QUOR_CO_TRY(app_state(c));
    const auto ends = set_pairing_lifetime(*state, minutes);
    // The end time is written as a bare number, which is valid JSON; `null` tells the page that
    // there is no offer whose end could be given.
    co_return ends ? std::to_string(*ends) : std::string("null");
  });
  h.add("stop_pairing", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    // Stopping when pairing is not running still succeeds, so the page may call this without
    // checking first.
    if (const auto& handler = state->node().pairing()) handler->withdraw();
    co_return std::string("null");
  });
  h.add("answer_pairing", [](Call& c) -> CommandTask {
    const auto allow = QUOR_CO_TRY(c.args.get<bool>("allow"));
    auto state = QUOR_CO_TRY(app_state(c));
    const auto& handler = state->node().pairing();
    // The reply is what the handler returns for the decision, not a repeat of `allow`; without a
    // handler it is false.
    co_return std::string(handler && handler->decide(allow) ? "true" : "false");
  });
  h.add("redeem_pairing", [](Call& c) -> CommandTask {
    const auto ticket = QUOR_CO_TRY(c.args.get<std::string>("ticket"));
    const auto carry_over = QUOR_CO_TRY(c.args.get<bool>("carryOver"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto redeemed = co_await redeem_pairing(c.shell, *state, ticket, carry_over);
    if (!redeemed) co_return fail(std::move(redeemed).error());
    co_return reply::redeemed_pairing(*redeemed);
  });
  h.add("get_pairing_progress", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    // Gives a page that loaded after the events were sent the last stored step, or `null` when no
    // step has been stored.
    const auto stored = state->pairing_progress();
    if (!stored) co_return std::string("null");
    co_return reply::pairing_progress(*stored);
  });
}

}  // namespace quor::commands::pairing
