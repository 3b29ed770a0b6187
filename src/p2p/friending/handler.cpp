#include "src/p2p/friending/handler.h"

#include <algorithm>

#include "platform/runtime/timeout.h"
#include "platform/shell/shell.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/door.h"
#include "src/p2p/friending/ask.h"
#include "src/p2p/friending/friending.h"
#include "src/p2p/friends/log_target.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::friending {

namespace net = platform::net;
namespace runtime = platform::runtime;

// A request's place among those waiting for the user: taken once the
// request is checked, left however the request ends (an aborted task
// included).
class Friending::Turn {
 public:
  Turn(std::shared_ptr<Friending> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() {
    {
      std::lock_guard lock(owner_->mutex_);
      std::erase_if(owner_->waiting_, [&](const Waiting& w) { return w.id == id_; });
      if (owner_->shown_ == id_) owner_->shown_.reset();
    }
    // Leaving can make anyone the next: the known go first.
    owner_->turn_.notify_all();
  }

  // Waits until no other request is shown and this one is next, then is
  // the one shown.
  runtime::Task<void> wait() {
    for (;;) {
      std::optional<runtime::Condition::Waiter> waiter;
      {
        std::lock_guard lock(owner_->mutex_);
        const Waiting* next = owner_->next_locked();
        if (!owner_->shown_ && next && next->id == id_) {
          owner_->shown_ = id_;
          co_return;
        }
        waiter.emplace(owner_->turn_.subscribe());
      }
      co_await waiter->wait();
    }
  }

 private:
  std::shared_ptr<Friending> owner_;
  std::uint64_t id_;
};

const Friending::Waiting* Friending::next_locked() const {
  const Waiting* oldest = nullptr;
  for (const Waiting& w : waiting_) {
    if (w.known) return &w;
    if (!oldest) oldest = &w;
  }
  return oldest;
}

namespace {

// Whether `device` syncs one of this account's servers with us, or is one
// its host reports: a fellow member's device, not a made-up account.
bool shares_a_server(const state::AppState& state, std::string_view device) {
  auto servers = state.server_records();
  if (!servers) return false;
  for (const auto& server : *servers) {
    for (const auto& peer : state.namespace_peer_ids(server.namespace_id))
      if (peer == device) return true;
    for (const auto& peer : state.host_peer_ids(server.namespace_id))
      if (peer == device) return true;
  }
  return false;
}

}  // namespace

void Friending::serve(std::weak_ptr<platform::shell::Shell> app) {
  std::lock_guard lock(mutex_);
  app_ = std::move(app);
}

void Friending::set_limits(Limits limits) {
  gate_->set_limits(limits.gate);
  std::lock_guard lock(mutex_);
  limits_ = limits;
}

runtime::Task<Status> Friending::accept(net::Connection connection) {
  const Status handled = co_await handle(std::move(connection));
  if (!handled)
    logging::warn(friends::kTarget, "a friend request ended without a friendship", {{"err", handled.error().chain()}});
  co_return ok();
}

runtime::Task<Status> decline(net::Connection& connection, net::SendStream& send, std::chrono::milliseconds close) {
  // A named local: g++ 12 frees a temporary variant awaited on twice.
  const Response declined{Declined{}};
  const Status written = co_await write_frame(send, declined);
  if (!written) co_return written;
  (void)send.finish();
  (void)co_await runtime::timeout(close, connection.closed());
  co_return ok();
}

runtime::Task<bool> Friending::ask(std::shared_ptr<platform::shell::Shell> app, const Waiting& request,
                                   const std::string& username, const std::string& device_name) {
  auto [answer, waiting] = runtime::channel<bool>(1);
  std::chrono::milliseconds limit;
  {
    std::lock_guard lock(mutex_);
    // A known device came while this stranger waited for its turn.
    if (!request.known && next_locked()->known) co_return false;
    pending_.emplace(std::move(answer));
    pending_known_ = request.known;
    limit = limits_.ask;
  }
  events::emit_friend_requested(*app, request.account, username, device_name);
  auto got = co_await runtime::timeout(limit, waiting.recv());
  {
    std::lock_guard lock(mutex_);
    pending_.reset();
  }
  events::emit_friend_request_finished(*app);
  co_return got && *got && **got;
}

namespace {

// Declines, then ends with why.
runtime::Task<Status> refuse(net::Connection& connection, net::SendStream& send, std::chrono::milliseconds close,
                             const char* why) {
  const Status declined = co_await decline(connection, send, close);
  if (!declined) co_return declined;
  co_return fail(why);
}

}  // namespace

runtime::Task<Status> Friending::handle(net::Connection connection) {
  // A stranger until its request is in: it holds only a waiting place, for
  // a limited time.
  auto place = gate_->arrive(connection);
  auto opened = co_await place.first(door::open_exchange<Hello>(connection, read_hello), runtime::Elapsed::kMessage);
  if (!opened) co_return fail(std::move(opened).error().context("reading the request"));
  QUOR_CO_TRY(place.earn());
  auto& [send, recv, hello] = *opened;
  Limits limits;
  std::shared_ptr<platform::shell::Shell> app;
  {
    std::lock_guard lock(mutex_);
    limits = limits_;
    app = app_.lock();
  }
  if (!is_honest(hello, connection.remote_node_id()))
    co_return co_await refuse(connection, send, limits.close, "a friend request arrived without proof of who sent it");
  auto state = app ? app->state().get<state::AppState>() : nullptr;
  // Nothing to answer from yet: the asker is left without an answer.
  if (!state) co_return fail("a friend request arrived before this device was ready");
  if (hello.account == state->account_id())
    co_return co_await refuse(connection, send, limits.close, "a friend request arrived from this very account");
  if (names_our_documents(*state, hello))
    co_return co_await refuse(connection, send, limits.close, "a friend request named this account's own card");

  if (!state->friend_record(hello.account)) {
    const std::string device = net::node_id_text(connection.remote_node_id());
    Waiting request{0, hello.account, device, shares_a_server(*state, device)};
    std::optional<runtime::Sender<bool>> displaced;
    {
      std::lock_guard lock(mutex_);
      const std::size_t room = request.known ? limits.waiting_known : limits.waiting;
      const auto same = [&](const Waiting& w) {
        return w.account == request.account || w.device == request.device;
      };
      const auto of_kind = std::ranges::count_if(waiting_, [&](const Waiting& w) { return w.known == request.known; });
      if (static_cast<std::size_t>(of_kind) < room && std::ranges::none_of(waiting_, same)) {
        request.id = ++next_id_;
        waiting_.push_back(request);
        // A stranger shown gives way: its answer is a no.
        if (request.known && pending_ && !pending_known_) displaced.swap(pending_);
      }
    }
    if (request.id == 0) co_return co_await refuse(connection, send, limits.close, "too many friend requests are waiting");
    if (displaced) (void)displaced->try_send(false);
    bool yes = false;
    {
      Turn turn(shared_from_this(), request.id);
      co_await turn.wait();
      yes = co_await ask(app, request, hello.username, hello.device_cert.device_name);
    }
    if (!yes) co_return co_await decline(connection, send, limits.close);
  }
  const sync::Context ctx{app, state, state->node().endpoint().executor(), {}};
  auto ours = make_hello(*state, hello.account);
  if (!ours) co_return fail(std::move(ours).error());
  const Response accepted{Accepted{*std::move(ours)}};
  const Status written = co_await write_frame(send, accepted);
  if (!written) co_return written;
  (void)send.finish();
  // The asker takes us up first and closes when done; we take it up
  // ourselves all the same when it takes too long.
  (void)co_await runtime::timeout(limits.taken_up, connection.closed());
  auto taken = co_await take_up_friend(ctx, hello);
  if (!taken) co_return fail(std::move(taken).error());
  co_return ok();
}

bool Friending::decide(bool accept) {
  std::optional<runtime::Sender<bool>> sender;
  {
    std::lock_guard lock(mutex_);
    sender.swap(pending_);
  }
  if (!sender) return false;
  return !sender->try_send(accept).has_value();
}

}  // namespace quor::p2p::friending
