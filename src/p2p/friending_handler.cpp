/*
 * Answers one incoming friend request per connection, from its hello to an acceptance or a
 * decline. accept runs handle, which checks the hello and, for an account not on record, waits for
 * a Turn; ask then shows the request and sleeps on a channel until decide sends the user's answer
 * through pending_. mutex_ is held for short reads and writes and released before each co_await,
 * so a waiting request does not block decide or other requests.
 */
#include "src/p2p/friending_handler.h"

#include "platform/runtime/timeout.h"
#include "platform/shell/shell.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/friending.h"
#include "src/p2p/friending_ask.h"
#include "src/p2p/friends_log.h"
#include "src/p2p/state.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::friending {

namespace net = platform::net;
namespace runtime = platform::runtime;

// A request's place among those waiting for the user: taken before the wait
// for the gate, left however the request ends (an aborted task included).
class Friending::Turn {
 public:
  Turn(std::shared_ptr<Friending> owner, std::string account) : owner_(std::move(owner)), account_(std::move(account)) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  // Only the turn that took the gate gives it back. A request aborted while still queued has its
  // own shown_ false, so it leaves waiting_ without opening the gate under the request on screen.
  ~Turn() {
    bool wake = false;
    {
      std::lock_guard lock(owner_->mutex_);
      owner_->waiting_.erase(account_);
      if (shown_) {
        owner_->shown_ = false;
        wake = true;
      }
    }
    if (wake) owner_->turn_.notify_one();
  }

  // Waits until no other request is shown, then is the one shown.
  runtime::Task<void> wait() {
    for (;;) {
      {
        std::lock_guard lock(owner_->mutex_);
        if (!owner_->shown_) {
          owner_->shown_ = shown_ = true;
          co_return;
        }
      }
      // Being woken is no promise of the gate: the loop checks again under the lock, as another
      // turn may have taken it first.
      co_await owner_->turn_.notified();
    }
  }

 private:
  std::shared_ptr<Friending> owner_;
  std::string account_;
  bool shown_ = false;
};

void Friending::serve(std::weak_ptr<platform::shell::Shell> app) {
  std::lock_guard lock(mutex_);
  app_ = std::move(app);
}

void Friending::set_limits(Limits limits) {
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
  // A decline counts as done even when the asker has not closed in time.
  co_return ok();
}

runtime::Task<bool> Friending::ask(std::shared_ptr<platform::shell::Shell> app, const std::string& account,
                                   const std::string& username, const std::string& device_name) {
  auto [answer, waiting] = runtime::channel<bool>(1);
  std::chrono::milliseconds limit;
  {
    std::lock_guard lock(mutex_);
    // The sender is in place before the event goes out, so an answer given right after the event
    // finds it.
    pending_.emplace(std::move(answer));
    limit = limits_.ask;
  }
  events::emit_friend_requested(*app, account, username, device_name);
  auto got = co_await runtime::timeout(limit, waiting.recv());
  {
    std::lock_guard lock(mutex_);
    // From here a late decide finds no sender and returns false, and its answer cannot reach the
    // next request.
    pending_.reset();
  }
  events::emit_friend_request_finished(*app);
  // Three things must hold: the wait ended in time, the channel gave a value, and the value is
  // true. A timeout after the default 120 s and a plain no both come out as false.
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
  auto streams = co_await connection.accept_bi();
  if (!streams) co_return fail(std::move(streams).error());
  auto& [send, recv] = *streams;
  auto read = co_await read_hello(recv);
  if (!read) co_return fail(std::move(read).error().context("reading the request"));
  const Hello hello = *std::move(read);
  Limits limits;
  std::shared_ptr<platform::shell::Shell> app;
  {
    std::lock_guard lock(mutex_);
    limits = limits_;
    // The strong pointer keeps the application alive until this request ends. It is null when
    // serve was not called or the application is gone, which ends below as not ready.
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

  // An account already on record skips both the queue and the user.
  if (!state->friend_record(hello.account)) {
    bool queued = false;
    {
      std::lock_guard lock(mutex_);
      // With the default of 8, an eighth account still gets in and a ninth is refused. A second
      // request from an account already waiting is refused with the same message. Check and insert
      // share one lock, so two requests cannot both take the last place.
      if (waiting_.size() < limits.waiting && !waiting_.contains(hello.account)) {
        waiting_.insert(hello.account);
        queued = true;
      }
    }
    if (!queued) co_return co_await refuse(connection, send, limits.close, "too many friend requests are waiting");
    bool yes = false;
    {
      // The scope ends before a decline is sent, so the next request can be shown while this one
      // waits for its asker to close.
      Turn turn(shared_from_this(), hello.account);
      co_await turn.wait();
      yes = co_await ask(app, hello.account, hello.username, hello.device_cert.device_name);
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
  // The asker takes us up first and closes when done.
  (void)co_await connection.closed();
  auto taken = co_await take_up_friend(ctx, hello);
  if (!taken) co_return fail(std::move(taken).error());
  co_return ok();
}

bool Friending::decide(bool accept) {
  std::optional<runtime::Sender<bool>> sender;
  {
    std::lock_guard lock(mutex_);
    // Swapping takes the sender out, so a request gets at most one answer and a second call for it
    // returns false.
    sender.swap(pending_);
  }
  if (!sender) return false;
  return !sender->try_send(accept).has_value();
}

}  // namespace quor::p2p::friending
