/*
 * Keeps at most one offer and one waiting question, and takes an incoming connection through both:
 * read the request, compare its secret, use up the offer, ask the user, then send the account or a
 * denial. offer() creates what handle() later consumes, and decide() feeds the channel that ask()
 * waits on. serve() must have supplied a live application first, or handle() fails before reading
 * anything. Separate mutexes guard the application with its limits, the offer and the question,
 * and none is held across a co_await.
 */
#include "src/p2p/pairing/pairing.h"

#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/door.h"
#include "core/hex.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/shell.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/invite/handover.h"
#include "src/p2p/pairing/code.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::pairing {

namespace net = platform::net;
namespace runtime = platform::runtime;

std::shared_ptr<Pairing> Pairing::create(std::function<Clock::time_point()> now) {
  return std::shared_ptr<Pairing>(new Pairing(std::move(now)));
}

void Pairing::serve(std::weak_ptr<platform::shell::Shell> app) {
  std::lock_guard lock(app_mutex_);
  app_ = std::move(app);
}

Limits Pairing::limits() const {
  std::lock_guard lock(app_mutex_);
  return limits_;
}

void Pairing::set_limits(Limits limits) {
  gate_->set_limits(limits.gate);
  std::lock_guard lock(app_mutex_);
  limits_ = limits;
}

PairingTicket Pairing::offer(formats::EndpointAddr addr, Clock::duration lifetime) {
  std::array<std::uint8_t, 32> secret{};
  {
    std::lock_guard lock(offer_mutex_);
    const auto now = now_();
    // A deadline equal to now already counts as expired, here and in the other methods that check
    // it.
    if (!offer_ || offer_->deadline <= now) {
      Offer fresh;
      core::crypto::random_bytes(fresh.secret);
      fresh.opened = now;
      fresh.deadline = now + lifetime;
      offer_ = fresh;
    }
    secret = offer_->secret;
  }
  return PairingTicket{.addr = std::move(addr), .secret = core::hex_encode(secret)};
}

std::optional<Clock::duration> Pairing::expires_in() const {
  std::lock_guard lock(offer_mutex_);
  const auto now = now_();
  if (!offer_ || offer_->deadline <= now) return std::nullopt;
  return offer_->deadline - now;
}

std::optional<Clock::duration> Pairing::set_lifetime(Clock::duration lifetime) {
  std::lock_guard lock(offer_mutex_);
  const auto now = now_();
  if (!offer_ || offer_->deadline <= now) return std::nullopt;
  // Counted from the opening, not from now: 100 s after opening, a lifetime of 120 s leaves 20 s,
  // while one of 60 s ends the offer.
  offer_->deadline = offer_->opened + lifetime;
  if (offer_->deadline <= now) {
    offer_.reset();
    return std::nullopt;
  }
  return offer_->deadline - now;
}

void Pairing::withdraw() {
  std::lock_guard lock(offer_mutex_);
  offer_.reset();
}

bool Pairing::decide(bool allow) {
  std::optional<Pending> pending;
  {
    std::lock_guard lock(pending_mutex_);
    // Emptying the slot under the lock lets one answer through per request; a second call finds
    // nothing and returns false. The send then happens outside the lock.
    pending.swap(pending_);
  }
  return pending && !pending->answer.try_send(allow).has_value();
}

std::string Pairing::local_id() const {
  std::shared_ptr<platform::shell::Shell> app;
  {
    std::lock_guard lock(app_mutex_);
    app = app_.lock();
  }
  auto state = app ? app->state().get<state::AppState>() : nullptr;
  return state ? state->device_id() : std::string();
}

std::optional<std::array<std::uint8_t, 32>> Pairing::standing_secret() {
  std::lock_guard lock(offer_mutex_);
  if (offer_ && offer_->deadline > now_()) return offer_->secret;
  offer_.reset();
  return std::nullopt;
}

// Comparing and clearing under one lock settles a race: when two connections have both matched the
// same secret, the first gets true and the second finds no offer.
bool Pairing::take_offer(const std::array<std::uint8_t, 32>& secret) {
  std::lock_guard lock(offer_mutex_);
  // No second look at the deadline: the secret was right while it stood.
  if (!offer_ || offer_->secret != secret) return false;
  offer_.reset();
  return true;
}

runtime::Task<Status> Pairing::accept(net::Connection connection) {
  Status handled = co_await handle(std::move(connection));
  if (!handled) logging::warn(kTarget, "pairing attempt ended without pairing", {{"err", handled.error().chain()}});
  co_return ok();
}

namespace {

struct Exchange {
  net::Connection connection;
  net::SendStream send;
  net::RecvStream recv;
  Clock::duration close_limit;
  Clock::duration handed_over_limit;
};

// Answers no, lets the new device read it and close; only a failed write
// is an error.
runtime::Task<Status> deny(Exchange& exchange, DenyReason reason) {
  const Response answer{Denied{reason}};  // named: g++ 12 may free an awaited temporary twice
  Status written = co_await write_frame(exchange.send, answer);
  if (!written) co_return written;
  (void)exchange.send.finish();
  (void)co_await runtime::timeout(exchange.close_limit, exchange.connection.closed());
  // Reached whether the peer closed or the limit ran out, so the caller can go on to report its
  // own reason for the denial.
  co_return ok();
}

// What the new device gets: the whole account, this device's id last.
runtime::Task<Approved> gather(state::AppState& state) {
  Approved approved;
  approved.phrase = state.master_phrase();
  approved.servers = invite::servers_for_handover(state);
  // A friends list that cannot be read is handed over as empty instead of stopping the pairing.
  approved.friends = state.friends().value_or(std::vector<state::FriendRecord>{});
  const state::Profile profile = state.profile();
  approved.profile = ProfileHandover{.username = profile.username,
                                     .full_name = profile.full_name,
                                     .avatar_hash = profile.avatar_hash,
                                     .avatar_mime = profile.avatar_mime};
  approved.devices = state.account_devices();
  approved.devices.push_back(state.device_id());
  co_return approved;
}

// The approval and its recording. An answer over the frame limit would be
// refused by the new device after this one had counted it as paired, so it
// is checked before anything is recorded or sent.
runtime::Task<Status> approve(Exchange& exchange, state::AppState& state, const std::string& redeemer) {
  const Approved approved = co_await gather(state);
  const std::string answer = formats::json::write(Response{approved});
  // The string measured here is the one sent below, so the check covers the exact payload. 262144
  // bytes still pass; one more is refused.
  if (answer.size() > kFrameLimit) {
    exchange.connection.close(0, "the account is too large to hand over");
    co_return fail(Error("the account is too large to hand over in one pairing answer"));
  }
  // Comes after gather, so this call does not add the new device to the list it is sent. Failing
  // to record is only logged and the handover goes on; a failed write afterwards does not undo the
  // record.
  Status recorded = state.add_account_devices(std::vector<std::string>{redeemer});
  if (!recorded)
    logging::warn(kTarget, "could not record the device that just paired", {{"err", recorded.error().chain()}});
  Status written = co_await door::write_payload(exchange.send, answer);
  if (!written) co_return written;
  (void)exchange.send.finish();
  (void)co_await runtime::timeout(exchange.handed_over_limit, exchange.connection.closed());
  co_return ok();
}

}  // namespace

runtime::Task<std::optional<bool>> Pairing::ask(platform::shell::Shell& app, std::string_view device_name,
                                                std::string_view code) {
  // Room for one answer lets decide() leave it without waiting for the receiver.
  auto [answer, waiting] = runtime::channel<bool>(1);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(pending_mutex_);
    // The id tells requests apart after a replacement: if request 2 takes the slot of request 1,
    // request 1 wakes unanswered, sees id 2 there and leaves it alone.
    id = ++next_pending_;
    // A request already waiting loses its answer: it ends unanswered.
    pending_ = Pending{std::move(answer), id};
  }
  // Sent only after the slot is filled, so an answer given at once finds a request waiting.
  events::emit_pairing_requested(app, device_name, code);
  auto got = co_await runtime::timeout(limits().decision, waiting.recv());
  {
    std::lock_guard lock(pending_mutex_);
    // A newer request's slot is its own.
    if (pending_ && pending_->id == id) pending_.reset();
  }
  std::optional<bool> decision;
  // The outer check rules out a timeout and the inner one a channel that closed without an answer;
  // both leave the decision empty, which is distinct from a refusal.
  if (got && *got) decision = **got;
  co_return decision;
}

runtime::Task<Status> Pairing::handle(net::Connection connection) {
  // The shared pointer keeps the application alive for the whole exchange, since the member is
  // only a weak one.
  std::shared_ptr<platform::shell::Shell> app;
  {
    std::lock_guard lock(app_mutex_);
    app = app_.lock();
  }
  auto state = app ? app->state().get<state::AppState>() : nullptr;
  if (!state) co_return fail("no state to read the account from");

  // A stranger until the request is in: it holds only a waiting place, for
  // a limited time.
  auto place = gate_->arrive(connection);
  auto opened =
      co_await place.first(door::open_exchange<Request>(connection, read_frame<Request>), runtime::Elapsed::kMessage);
  if (!opened) co_return fail(std::move(opened).error().context("reading the request"));
  QUOR_CO_TRY(place.earn());
  // Copied once, so the closing waits stay fixed for this exchange; ask() reads the decision limit
  // again when it starts waiting.
  const Limits limits = this->limits();
  Exchange exchange{connection, std::move(opened->send), std::move(opened->recv), limits.close, limits.handed_over};
  // Points into opened, which lives as long as this coroutine; only the streams were moved out of
  // it.
  const Request* request = &opened->first;

  const auto secret = standing_secret();
  if (!secret) {
    Status denied = co_await deny(exchange, DenyReason::kNoCode);
    if (!denied) co_return denied;
    co_return fail("a pairing was attempted with no offer standing");
  }
  // Text that is not hex becomes empty bytes, which cannot match 32, so it is answered as a wrong
  // code.
  const Bytes presented = core::hex_decode(request->secret).value_or(Bytes{});
  // The time taken does not reveal how much of a guess was right. A mismatch leaves the offer
  // standing for the device it was meant for.
  if (!core::door::constant_time_eq(presented, *secret)) {
    Status denied = co_await deny(exchange, DenyReason::kWrongCode);
    if (!denied) co_return denied;
    co_return fail("a pairing was attempted with the wrong secret");
  }
  // The offer is used up before the user is asked, so a refusal or a timeout also spends the code
  // and another try needs a new offer.
  if (!take_offer(*secret)) {
    Status denied = co_await deny(exchange, DenyReason::kCodeInUse);
    if (!denied) co_return denied;
    co_return fail("a pairing was attempted on a code another device had already presented");
  }

  // The id comes from the connection, not from the request, so the digits are tied to the peer
  // that is really connected.
  const std::string redeemer = net::node_id_text(connection.remote_node_id());
  const std::string code = confirmation_code(*secret, redeemer, state->device_id());
  const std::optional<bool> decision = co_await ask(*app, request->device_name, code);
  // An offer the user opened meanwhile ends with this request.
  withdraw();
  // Sent before the answer goes out, so it marks the end of the question and not a successful
  // handover.
  events::emit_pairing_finished(*app);

  if (decision == true) co_return co_await approve(exchange, *state, redeemer);
  // A decision that is present here can only be a no; an empty one means nobody answered.
  const DenyReason reason = decision ? DenyReason::kRefused : DenyReason::kNoAnswer;
  // Returns the status of the denial itself, so a refusal or silence that was delivered is no
  // error and accept() logs no warning for it.
  co_return co_await deny(exchange, reason);
}

}  // namespace quor::p2p::pairing
