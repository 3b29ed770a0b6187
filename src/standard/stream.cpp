/*
 * Keeps a background task for each instance that is still wanted, following its event stream and
 * reconnecting after growing pauses. Each round of carry runs follow, which opens one connection
 * from the cache's last sequence number and then runs a reader and a pinger side by side until
 * either ends. Those two share a Link, and the frames that are understood go to take. The tasks
 * sit in a map behind a mutex, where ensure starts them and stop_if_idle ends them.
 */
#include "src/standard/stream.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "core/standard_event.h"
#include "core/standard_records.h"
#include "formats/json/record.h"
#include "formats/standard_event.h"
#include "platform/http/websocket.h"
#include "platform/runtime/interval.h"
#include "platform/runtime/select.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "src/error.h"
#include "src/logging.h"
#include "src/p2p/state/state.h"
#include "src/standard/friendships.h"
#include "src/standard/handle.h"
#include "src/standard/keys.h"
#include "src/standard/send.h"
#include "src/standard/sign_in.h"
#include "src/standard/signed_in.h"
#include "src/standard/standard.h"

namespace quor::standard::stream {

// All that is read of a frame that is otherwise not understood.
struct SeqOnly {
  std::uint64_t seq = 0;
};

}  // namespace quor::standard::stream

namespace quor::formats::json {

template <>
struct Record<::quor::standard::stream::SeqOnly> {
  using T = ::quor::standard::stream::SeqOnly;
  static constexpr std::string_view name = "SeqOnly";
  // A frame without a readable seq fails here, and read_frames then leaves the cache's position as
  // it was.
  static constexpr auto fields = std::tuple{required("seq", &T::seq)};
};

}  // namespace quor::formats::json

namespace quor::standard::stream {
namespace {

namespace cs = core::standard;
namespace rt = platform::runtime;
using platform::http::WebSocket;

constexpr std::string_view kStreamLog = "quor::standard::stream";

// What the reader and the pinger of one connection share.
struct Link {
  // Null until open_stream has succeeded; the reader and the pinger use it unchecked, so they may
  // start only after that.
  std::unique_ptr<WebSocket> ws;
  // Kept as a plain tick count so it can be atomic. It starts at the present time, so a new link
  // does not look silent.
  std::atomic<rt::Clock::rep> heard{rt::Clock::now().time_since_epoch().count()};
  // While a frame is handled nothing else happens on the connection, and
  // the handling itself does not count as silence.
  std::atomic<bool> busy{false};

  void hear() { heard.store(rt::Clock::now().time_since_epoch().count()); }
  rt::Clock::duration since_heard() const {
    return rt::Clock::now() - rt::Clock::time_point(rt::Clock::duration(heard.load()));
  }
};

Error stream_error(const platform::http::Failure& failure, std::string context) {
  return Error(client::describe(failure)).context(std::move(context));
}

// Signs in and opens the stream where the cache stopped.
rt::Task<Result<void>> open_stream(p2p::state::AppState& state, std::string instance, std::shared_ptr<Link> link) {
  std::optional<std::string> no_code;
  auto token = co_await client::sign_in(state, instance, no_code);
  if (!token) co_return fail(error::AppError::from(std::move(token).error()).display());
  auto url = address(instance, state.standard().cache().seq(instance));
  if (!url) co_return fail(url.error());
  const std::string bearer = "Bearer " + *token;
  // The token is text the instance chose, so it is checked before it goes into a header.
  if (!client::is_header_value(bearer)) co_return fail(Error("the session is not a header value").context("connecting to the stream"));
  platform::http::Upgrade upgrade{.url = std::move(*url),
                                  .headers = {{"Authorization", bearer}},
                                  // Weak: the link owns the socket that owns this.
                                  .on_control = [weak = std::weak_ptr<Link>(link)](const platform::http::Frame&) {
                                    if (auto held = weak.lock()) held->hear();
                                  }};
  auto ws = co_await WebSocket::connect(state.standard().http(), std::move(upgrade));
  if (!ws) co_return fail(stream_error(ws.error(), "connecting to the stream"));
  link->ws = std::move(*ws);
  co_return ok();
}

rt::Task<Result<void>> read_frames(std::shared_ptr<p2p::state::AppState> state, std::string instance,
                                   std::shared_ptr<Link> link) {
  for (;;) {
    auto got = co_await link->ws->next();
    if (!got) co_return fail(stream_error(got.error(), "reading the stream"));
    link->hear();
    // An orderly close counts as success; carry still reconnects after it, but logs no failure.
    if (got->kind == platform::http::Frame::Kind::kClose) co_return ok();
    if (got->kind != platform::http::Frame::Kind::kText) continue;
    auto frame = formats::read_standard_frame(got->data);
    if (!frame) {
      // Ending the connection here would bring the same frame back on every
      // reconnection, and every event after it would never arrive.
      logging::warn(kStreamLog, "a frame the app does not understand was skipped",
                    {{"instance", instance}, {"err", frame.error().chain()}});
      if (auto numbered = formats::json::read<SeqOnly>(got->data)) state->standard().cache().skip(instance, numbered->seq);
      link->hear();
      continue;
    }
    link->busy.store(true);
    // The next frame is read only after this one has been taken, so events are applied in the
    // order they arrive.
    co_await take(*state, instance, *frame);
    link->busy.store(false);
    link->hear();
  }
}

// Silence is tested only on a tick. With a ping every 20 s and a limit of 50 s, a link silent from
// the start is pinged at 20 s and 40 s and given up at 60 s.
rt::Task<Result<void>> keep_alive(std::shared_ptr<Link> link, Timing timing) {
  rt::Interval ticks(timing.ping_every);
  co_await ticks.tick();  // the first tick comes at once
  link->hear();
  for (;;) {
    co_await ticks.tick();
    // Neither the ping nor the silence test runs while a frame is being handled, so slow handling
    // does not end the connection.
    if (link->busy.load()) continue;
    if (link->since_heard() >= timing.quiet_after) {
      link->ws->cancel();
      co_return fail("the instance went quiet");
    }
    auto sent = co_await link->ws->ping();
    if (!sent) {
      link->ws->cancel();
      co_return fail(stream_error(sent.error(), "pinging"));
    }
  }
}

// One connection: success when the instance ended the stream in order.
rt::Task<Result<void>> follow(std::shared_ptr<p2p::state::AppState> state, std::string instance,
                              std::chrono::seconds& pause) {
  auto link = std::make_shared<Link>();
  auto opened = co_await open_stream(*state, instance, link);
  if (!opened) {
    // A refused session is forgotten on the way, so the next attempt signs
    // in afresh; the answer itself is not needed.
    client::Call call{.method = "GET", .instance = instance, .path = "/v1/servers"};
    (void)co_await client::send_signed_in<std::vector<cs::Server>>(*state, std::move(call));
    co_return opened;
  }
  // This is carry's own variable: once a connection has opened, the wait after it is the shortest
  // again, however many attempts failed before.
  pause = kFirstPause;
  logging::debug(kStreamLog, "following an instance", {{"instance", instance}});
  // Members who joined while nobody who runs a server was here get their keys.
  const auto executor = co_await rt::current_executor();
  for (auto& record : state->standard().registry().servers()) {
    if (record.instance == instance && !record.removed)
      keys_in_background(executor, state, std::move(record), KeyWork::kHandOut);
  }
  auto reading = read_frames(state, instance, link);
  auto pinging = keep_alive(link, state->standard().streams().timing());
  auto first = co_await rt::select(std::move(reading), std::move(pinging));
  // Both coroutines end in the same Result type, so whichever finished first gives the outcome of
  // the connection.
  co_return std::visit([](auto& ended) { return std::move(ended); }, first);
}

// The task must not keep the application state alive, because the state owns the map that holds
// this task. The strong pointer therefore lives only in the inner block and is released before the
// sleep.
rt::Task<void> carry(std::weak_ptr<p2p::state::AppState> weak, std::string instance) {
  std::chrono::seconds pause = kFirstPause;
  for (;;) {
    {
      auto state = weak.lock();
      // Asked again before each connection, so a task whose instance is no longer needed ends by
      // itself at its next round.
      if (!state || !wanted(state->standard(), instance)) {
        logging::debug(kStreamLog, "no longer following an instance", {{"instance", instance}});
        co_return;
      }
      auto followed = co_await follow(state, instance, pause);
      if (!followed) {
        logging::debug(kStreamLog, "the stream from an instance stopped",
                       {{"instance", instance}, {"err", followed.error().chain()}});
      }
    }
    co_await rt::sleep(pause);
    pause = next_pause(pause);
  }
}

}  // namespace

// The mutex guards both the map and the timing. The transparent comparison lets the map be
// searched by string_view without building a string.
struct Streams::Tasks {
  mutable std::mutex mutex;
  std::map<std::string, rt::JoinHandle<void>, std::less<>> by_instance;
  Timing timing;
};

void Streams::use_timing(Timing timing) {
  std::lock_guard lock(tasks_->mutex);
  tasks_->timing = timing;
}

// Each connection reads this once when it opens, so a changed timing applies from the next
// connection on.
Timing Streams::timing() const {
  std::lock_guard lock(tasks_->mutex);
  return tasks_->timing;
}

Streams::Streams() : tasks_(std::make_unique<Tasks>()) {}

Streams::~Streams() {
  for (auto& [instance, task] : tasks_->by_instance) task.abort();
}

bool Streams::running(std::string_view instance) const {
  std::lock_guard lock(tasks_->mutex);
  auto it = tasks_->by_instance.find(instance);
  // A task that ended by itself leaves its handle in the map, so finding an entry is not enough.
  return it != tasks_->by_instance.end() && !it->second.is_finished();
}

// The scheme picks wss or ws and the rest of the address is kept, so with a since of 41 the result
// ends in "/v1/stream?since=41". An address without "://" gives an empty scheme and fails before
// split is used as an offset.
Result<std::string> address(std::string_view instance, std::optional<std::uint64_t> since) {
  const auto split = instance.find("://");
  const std::string_view scheme = split == std::string_view::npos ? std::string_view() : instance.substr(0, split);
  std::string url;
  if (scheme == "https") {
    url = "wss://";
  } else if (scheme == "http") {
    url = "ws://";
  } else {
    return fail(std::string(instance) + " is not an address the stream can be reached at");
  }
  url += instance.substr(split + 3);
  url += "/v1/stream";
  // Tests whether a number is there, not its value, so a since of 0 is still sent.
  if (since) url += "?since=" + std::to_string(*since);
  return url;
}

// A pause of 8 s becomes 16 s, unless that is more than kLongestPause, where the growth stops.
std::chrono::seconds next_pause(std::chrono::seconds pause) { return std::min(pause * 2, kLongestPause); }

// One server not marked removed, one friend or one pending request is enough. Since carry,
// ensure_all and stop_if_idle all rely on this answer, a new reason to keep a stream belongs here.
bool wanted(const Standard& standard, std::string_view instance) {
  for (const auto& server : standard.registry().servers()) {
    if (!server.removed && server.instance == instance) return true;
  }
  for (const auto& person : standard.registry().friends()) {
    if (person.instance == instance) return true;
  }
  // A friend request under way is answered through the stream.
  return standard.friendships().waiting_on(instance);
}

void ensure(const rt::Executor& executor, const std::shared_ptr<p2p::state::AppState>& state,
            std::string_view instance) {
  auto& tasks = *state->standard().streams().tasks_;
  // Held from the lookup to the insertion, so two callers at once cannot start two tasks for one
  // instance.
  std::lock_guard lock(tasks.mutex);
  auto it = tasks.by_instance.find(instance);
  if (it != tasks.by_instance.end() && !it->second.is_finished()) return;
  std::weak_ptr<p2p::state::AppState> weak = state;
  // Replaces a finished task's handle too. The new task checks wanted() first, so whatever makes
  // the instance wanted has to be recorded before this call.
  tasks.by_instance.insert_or_assign(std::string(instance), rt::spawn(executor, carry(weak, std::string(instance))));
}

void ensure_all(const rt::Executor& executor, const std::shared_ptr<p2p::state::AppState>& state) {
  for (const auto& instance : state->standard().registry().instances()) {
    if (wanted(state->standard(), instance)) ensure(executor, state, instance);
  }
}

void stop_if_idle(Standard& standard, std::string_view instance) {
  // Call this after the record or friend is gone, as one that still counts keeps the stream
  // running.
  if (wanted(standard, instance)) return;
  auto& tasks = *standard.streams().tasks_;
  std::lock_guard lock(tasks.mutex);
  auto it = tasks.by_instance.find(instance);
  if (it == tasks.by_instance.end()) return;
  it->second.abort();
  // With the entry gone, a later ensure starts a new task even if the aborted one has not yet
  // finished.
  tasks.by_instance.erase(it);
}

}  // namespace quor::standard::stream
