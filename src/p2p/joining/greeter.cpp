/*
 * Answers join exchanges: reads one request, judges it, writes one answer and waits for the joiner
 * to close. `accept` logs what `handle` reports, and `handle` leaves the decision to `judge`,
 * which goes from the server and the invite through the user's answer to the admission and the
 * ticket. A Verdict keeps the joiner's answer apart from the reason for the log, as the two often
 * differ. `decide` is called from outside to wake a request parked by `ask`. `mutex_` is released
 * before each wait, so a slow joiner or user does not block the others.
 */
#include "src/p2p/joining/greeter.h"

#include <optional>
#include <utility>

#include "core/schema.h"
#include "formats/door.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/shell.h"
#include "src/commands/server/server.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/door.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/invite/lookup.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::joining {

namespace net = platform::net;
namespace runtime = platform::runtime;
namespace schema = core::schema;
using core::door::JoinRequest;
using core::door::JoinResponse;

// One lock per (server, invite): the use check and the write of the use run
// under it, so two joins on this device cannot both take an invite's last use.
class Greeter::InviteLocks : public std::enable_shared_from_this<InviteLocks> {
 public:
  // One caller's place at a gate, waiting or holding. The destructor tells `leave` which it was,
  // so a dropped waiter gives up its place without unlocking the gate for the real holder. A
  // moved-from Held has no `locks_` and does nothing, which keeps the user count right when
  // `acquire` returns one.
  class Held {
   public:
    Held(std::shared_ptr<InviteLocks> locks, std::string key) : locks_(std::move(locks)), key_(std::move(key)) {}
    Held(Held&& other) noexcept = default;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (locks_) locks_->leave(key_, acquired_);
    }

   private:
    friend class InviteLocks;
    // Shared ownership: the gates stay alive while any place is still held, even if the Greeter
    // has gone.
    std::shared_ptr<InviteLocks> locks_;
    std::string key_;
    bool acquired_ = false;
  };

  runtime::Task<Held> acquire(std::string key) {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(mutex_);
      auto& slot = gates_[key];
      if (!slot) slot = std::make_shared<Gate>();
      gate = slot;
      // Counted in the same locked step that finds the gate, so the gate cannot be erased while
      // somebody is on the way to waiting on it.
      ++gate->users;
    }
    Held held(shared_from_this(), std::move(key));  // leaves the gate even when aborted here
    // Being woken does not grant the lock. A new caller may take the gate before the woken one
    // runs, so `held` is tested again on each round.
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!gate->held) {
          gate->held = true;
          held.acquired_ = true;
          break;
        }
      }
      co_await gate->wake.notified();
    }
    co_return held;
  }

 private:
  struct Gate {
    bool held = false;
    std::size_t users = 0;
    runtime::Notify wake;
  };

  // Frees the gate before waking a waiter, and erases it with its last user so the map does not
  // grow with every invite seen. With A holding and B waiting, `users` is 2; A leaves, it drops to
  // 1 and B is woken; B leaves, it reaches 0 and the gate goes. The local pointer keeps the gate
  // alive for the wake after the erase.
  void leave(const std::string& key, bool acquired) {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(mutex_);
      auto it = gates_.find(key);
      if (it == gates_.end()) return;
      gate = it->second;
      if (acquired) gate->held = false;
      if (--gate->users == 0) gates_.erase(it);
    }
    if (acquired) gate->wake.notify_one();
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Gate>> gates_;
};

// What one exchange comes to: the answer the joiner gets and, unless
// admitted, why nobody was.
struct Greeter::Verdict {
  JoinResponse answer;
  std::optional<Error> error;
};

namespace {

using Verdict = Greeter::Verdict;

// `refused` tells the joiner nothing beyond the refusal, while `closed` also sends a reason. In
// both, `why` stays on this side as the error.
Verdict refused(std::string why) { return {core::door::Refused{}, Error(std::move(why))}; }
Verdict closed(std::string reason, std::string why) {
  return {core::door::Closed{std::move(reason)}, Error(std::move(why))};
}

constexpr char kAdmitFailed[] = "something went wrong admitting you \u2014 try the invite again";

}  // namespace

Greeter::Greeter() : locks_(std::make_shared<InviteLocks>()), gate_(net::ExchangeGate::create(Limits{}.gate)) {}

void Greeter::serve(std::weak_ptr<platform::shell::Shell> app) {
  std::lock_guard lock(mutex_);
  app_ = std::move(app);
}

Limits Greeter::limits() const {
  std::lock_guard lock(mutex_);
  return limits_;
}

// Both copies have to be set: the gate enforces its own limits, while `limits_` serves the other
// waits and the pending count.
void Greeter::set_limits(Limits limits) {
  gate_->set_limits(limits.gate);
  std::lock_guard lock(mutex_);
  limits_ = limits;
}

runtime::Task<Status> Greeter::accept(net::Connection connection) {
  Status handled = co_await handle(std::move(connection));
  if (!handled) logging::warn(kTarget, "a join request ended without a join", {{"err", handled.error().chain()}});
  co_return ok();
}

namespace {

runtime::Task<Result<JoinRequest>> read_request(net::RecvStream& recv) {
  return door::read_frame<JoinRequest>(recv, core::door::kJoinFrameLimit);
}

}  // namespace

runtime::Task<Status> Greeter::handle(net::Connection connection) {
  // A copy for this exchange: a later `set_limits` does not change its closing wait, though `ask`
  // reads the limits afresh.
  const Limits limits = this->limits();
  // Nobody is known yet: the stream and request must come soon, and until
  // they do the joiner holds only a waiting place.
  auto place = gate_->arrive(connection);
  auto opened =
      co_await place.first(door::open_exchange<JoinRequest>(connection, read_request), runtime::Elapsed::kMessage);
  if (!opened) co_return fail(std::move(opened).error().context("reading the request"));
  // Comes after the request has been read, so a silent joiner never gets this far. A failure here
  // ends the exchange with no answer written.
  QUOR_CO_TRY(place.earn());
  auto& [send, recv, request_value] = *opened;
  const JoinRequest* request = &request_value;

  Verdict verdict;
  // The request is checked against the node id the connection reports, so a request made for
  // another device does not pass. This failure is still answered, unlike a missing application
  // below.
  if (!request->is_honest(connection.remote_node_id())) {
    verdict = refused("a join request arrived without proof of who sent it");
  } else {
    // `app_` is weak and may have expired. The strong pointer lives to the end of this block,
    // which keeps the application alive while `judge` works on its state.
    std::shared_ptr<platform::shell::Shell> app;
    {
      std::lock_guard lock(mutex_);
      app = app_.lock();
    }
    auto state = app ? app->state().get<state::AppState>() : nullptr;
    if (!state) co_return fail("no state to answer a join request from");
    verdict = co_await judge(*state, *request, net::node_id_text(connection.remote_node_id()));
  }

  // A failed write does not undo an admission. Once its use is recorded, the same account passes
  // the use check again, even on an invite with no uses left.
  Status written = co_await door::write_frame(send, verdict.answer);
  if (!written) co_return fail(std::move(written).error());
  (void)send.finish();
  // The joiner closes once it has read the answer; one that does not is let
  // go after a while.
  (void)co_await runtime::timeout(limits.close, connection.closed());
  // The joiner already has its answer; this error only tells the caller why nobody was admitted.
  if (verdict.error) co_return fail(*std::move(verdict.error));
  co_return ok();
}

// The order decides what a stranger can learn: until the secret matches, each rejection is a bare
// refusal, and only after that do answers carry a reason. `device` is the connection's node id as
// text, not a value the request supplies.
runtime::Task<Greeter::Verdict> Greeter::judge(state::AppState& state,
                                               const JoinRequest& request, std::string device) {
  auto parsed = platform::docs::NamespaceId::parse(request.namespace_id);
  if (!parsed) co_return refused("a join request named no valid server");
  const platform::docs::NamespaceId ns = *parsed;

  auto read_meta = co_await commands::server::read_server_meta(state, ns);
  if (!read_meta || !*read_meta) co_return refused("a join request named a server this device cannot vouch for");
  const schema::ServerMeta meta = **read_meta;

  const auto standing = co_await authority::our_standing(state, ns, meta);
  if (!standing) co_return refused("a join request reached a device that does not run the server");
  const std::optional<schema::Admission> grant = standing->grant();
  if (!meta.owner_account) co_return refused("a join request named a server too old to have an owning account");
  const std::string& owner = *meta.owner_account;

  authority::Reading reading(authority::Stores::of(state.node()), ns);
  const std::string founding = authority::founding_device(state, ns, meta);
  auto found = co_await invite::find(reading, request.invite_id, owner, founding);
  if (!found) co_return refused("a join request named an unknown invite");
  const schema::InviteRecord& record = *found;
  if (!core::door::secret_matches(request.secret, record.secret_hash))
    co_return refused("a join request presented a wrong secret");

  // A removed account (or one of its devices) would be handed the keys the
  // removal rotated: it is turned away however good its invite.
  auto removals = co_await commands::server::effective_removals(state, ns);
  // An unreadable removal list ends the join. Going on would treat a removed account as one that
  // was never removed.
  if (!removals) co_return closed(kAdmitFailed, "could not read the server's removals: " + removals.error().display());
  if (removals->contains(request.account) || removals->contains(device))
    co_return closed("you have been removed from this server", "a removed account tried to join again");

  if (request.account == state.account_id())
    co_return closed("that invite is this account's own", "an account tried to join its own server");

  const auto doc = authority::open_doc_quietly(reading.stores(), ns);
  // A first look, so that the user is not asked about an invite that is withdrawn, expired or used
  // up. The admission itself rests on the second check under the lock.
  const auto early = co_await invite::refusal(reading.stores(), doc, record, request.account, schema::now_millis());
  if (early) co_return closed(std::string(*early), "a join request was turned away: " + std::string(*early));

  if (record.approval == schema::InviteApproval::ask) {
    const bool allowed = co_await ask(meta.name, request);
    if (!allowed) co_return Verdict{core::door::Declined{}, Error("a join request was not allowed")};
  }

  // A set `grant` means this device admits on an admin's authority, and then it may hand out the
  // member role only. An invite for a higher role passes here only on a device without a grant.
  if (record.role != schema::MemberRole::member && grant)
    co_return closed("that invite has to be answered by the server's owner",
                     "an admin was asked to admit somebody above their own authority");

  {
    // The use check again, under the invite's lock and after the user's
    // answer, so the last use of an invite goes to one account only.
    auto held = co_await locks_->acquire(ns.to_string() + "/" + record.id);
    // With one use left and accounts A and B both past the first check, A records its use under
    // the lock; B then finds it counted here and is told the invite is used up. The clock is read
    // again too, as the user's answer may have taken minutes.
    const auto late = co_await invite::refusal(reading.stores(), doc, record, request.account, schema::now_millis());
    if (late) co_return closed(std::string(*late), "a join request was turned away: " + std::string(*late));

    // Admission comes before the use is recorded, so a failed admission does not spend one of the
    // invite's uses.
    auto admitted = co_await commands::server::admit_inner(state, ns, meta, request.account, record.role, grant);
    if (!admitted)
      co_return closed(kAdmitFailed,
                       "could not admit an account that presented a valid invite: " + admitted.error().display());
    Status used = invite::record_use(state.node(), ns, record.id, request.account, device);
    // The account is already in, so a failure here is logged and the join goes on.
    if (!used) logging::warn(kTarget, "could not record that an invite was used", {{"err", used.error().chain()}});
  }

  // If this fails the joiner is told to try again. The recorded use lets that second attempt past
  // the limit, even when it took the last place.
  auto ticket = invite::server_ticket(state.node(), ns);
  if (!ticket)
    co_return closed("you were let in, but the invite could not be finished \u2014 try it again",
                     "could not mint a ticket for an account that was already admitted: " + ticket.error().message());
  co_return Verdict{core::door::Admitted{*std::move(ticket)}, std::nullopt};
}

// Parks the request under a random id, tells the user and waits no longer than the `ask` limit. A
// timeout, a closed channel and a no all come out as false, so silence never admits anybody.
runtime::Task<bool> Greeter::ask(std::string server_name, const JoinRequest& request) {
  const std::string id = schema::random_id();
  auto [answer, waiting] = runtime::channel<bool>(1);
  std::shared_ptr<platform::shell::Shell> app;
  std::chrono::milliseconds limit;
  {
    std::lock_guard lock(mutex_);
    app = app_.lock();
    // Counting, the search for the same device and the insert below share one lock, so two
    // requests cannot both take the last place. With a limit of 16, the seventeenth is declined
    // without being shown.
    if (!app || pending_.size() >= limits_.pending) co_return false;
    for (const auto& [other, pending] : pending_)
      if (pending.device == request.device_cert.device) co_return false;
    limit = limits_.ask;
    // Stored before the event goes out, so even an immediate answer finds its entry in `decide`.
    pending_.insert_or_assign(id, Pending{std::move(answer), request.device_cert.device});
  }
  events::emit_join_requested(*app, id, server_name, request.account, request.username,
                              request.device_cert.device_name);
  auto got = co_await runtime::timeout(limit, waiting.recv());
  {
    std::lock_guard lock(mutex_);
    // Does nothing when `decide` already took the entry. After a timeout it is what makes a late
    // answer return false.
    pending_.erase(id);
  }
  events::emit_join_request_finished(*app, id);
  // The outer value is missing on a timeout, the next on a channel closed without an answer, and
  // the innermost is the user's choice.
  co_return got && *got && **got;
}

// Takes the entry out of the table under the lock, so a second answer to the same id finds nothing
// and gets false. The send follows outside the lock; an empty result from `try_send` means the
// answer was delivered.
bool Greeter::decide(std::string_view request_id, bool allow) {
  std::optional<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(request_id);
    if (it == pending_.end()) return false;
    pending.emplace(std::move(it->second));
    pending_.erase(it);
  }
  return !pending->answer.try_send(allow).has_value();
}

}  // namespace quor::p2p::joining
