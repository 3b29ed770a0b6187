#include "platform/blobs/link.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "platform/blobs/wire.h"
#include "platform/runtime/select.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::blobs {
namespace {

using Clock = std::chrono::steady_clock;

struct ReadProgress {
  explicit ReadProgress(Clock::time_point now) : last_read(now.time_since_epoch().count()) {}
  std::atomic<Clock::rep> last_read;
  std::atomic<std::size_t> got{0};
};

Task<Status> read_until(Stream& stream, std::span<std::uint8_t> out, std::size_t least,
                        std::shared_ptr<ReadProgress> progress) {
  while (progress->got < least) {
    auto read = co_await stream.read_some(out.subspan(progress->got));
    std::size_t more = QUOR_CO_TRY(std::move(read));
    if (more == 0) co_return fail("the peer ended the transfer early");
    progress->got += more;
    progress->last_read = Clock::now().time_since_epoch().count();
  }
  co_return ok();
}

// Ends once nothing was read for `idle`.
Task<void> watch_idle(std::shared_ptr<ReadProgress> progress, Clock::duration idle) {
  for (;;) {
    Clock::time_point deadline{Clock::duration(progress->last_read.load()) + idle};
    if (Clock::now() >= deadline) co_return;
    co_await runtime::sleep_until(deadline);
  }
}

// Ends a step that outlives its limit by giving up its stream. Shared with
// the timer, whose handler may run on another thread as the step ends.
class Watchdog {
 public:
  explicit Watchdog(Stream& stream) : stream_(&stream) {}
  void fire() {
    std::lock_guard lock(mutex_);
    if (!stream_) return;
    fired_ = true;
    stream_->abandon();
  }
  // The step is over, so the stream is no longer the timer's to give up.
  // Whether the timer gave it up first.
  bool end() {
    std::lock_guard lock(mutex_);
    stream_ = nullptr;
    return fired_;
  }

 private:
  std::mutex mutex_;
  Stream* stream_;
  bool fired_ = false;
};

// A step of `stream` within `limit`: none once the limit passed first.
// Awaited in this task when the stream can be abandoned, so a step whose
// bytes are already here finishes without leaving the thread.
template <class T>
Task<std::optional<T>> within(Stream& stream, Clock::duration limit, Task<T> step) {
  if (!stream.can_abandon()) {
    auto raced = co_await runtime::timeout(limit, std::move(step));
    if (!raced) co_return std::nullopt;
    co_return std::optional<T>(std::move(*raced));
  }
  const Clock::time_point now = Clock::now();
  if (limit > Clock::time_point::max() - now) {  // no limit
    T done = co_await std::move(step);
    co_return std::optional<T>(std::move(done));
  }
  auto watchdog = std::make_shared<Watchdog>(stream);
  boost::asio::steady_timer timer(co_await runtime::current_executor(), now + limit);
  timer.async_wait([watchdog](const boost::system::error_code& ec) {
    if (!ec) watchdog->fire();
  });
  // Also when this task is aborted in the step: the timer goes with the
  // frame, but a handler already due would still find the stream.
  struct Disarm {
    Watchdog& watchdog;
    ~Disarm() { (void)watchdog.end(); }
  };
  std::optional<T> done;
  {
    Disarm disarm{*watchdog};
    done.emplace(co_await std::move(step));
  }
  if (watchdog->end()) co_return std::nullopt;
  co_return done;
}

}  // namespace

Task<Result<std::size_t>> read_at_least(Stream& stream, std::span<std::uint8_t> out, std::size_t least,
                                        std::chrono::steady_clock::duration idle) {
  auto progress = std::make_shared<ReadProgress>(Clock::now());
  auto done = co_await runtime::select(read_until(stream, out, least, progress), watch_idle(progress, idle));
  // Bytes already in are handed over whatever stopped the reading; the
  // next call meets the pause or the failure again.
  if (progress->got > 0) co_return progress->got.load();
  if (done.index() == 1) co_return fail(kPeerTooSlow);
  QUOR_CO_TRY(std::get<0>(std::move(done)));
  co_return fail("the peer ended the transfer early");
}

Task<Status> read_exact(Stream& stream, std::span<std::uint8_t> out, std::chrono::steady_clock::duration limit) {
  while (!out.empty()) {
    std::optional<Result<std::size_t>> got = stream.read_now(out);
    if (!got) {
      auto waited = co_await within(stream, limit, stream.read_some(out));
      if (!waited) co_return fail(kPeerTooSlow);
      got.emplace(std::move(*waited));
    }
    std::size_t n = QUOR_CO_TRY(std::move(*got));
    if (n == 0) co_return fail("the peer ended the transfer early");
    out = out.subspan(n);
  }
  co_return ok();
}

Task<Status> write_all(Stream& stream, ByteView data, std::chrono::steady_clock::duration limit) {
  if (stream.write_now(data)) co_return ok();
  auto done = co_await within(stream, limit, stream.write(data));
  if (!done) co_return fail("the peer took too long to take the data");
  co_return std::move(*done);
}

Task<Result<Bytes>> read_frame(Stream& stream, std::chrono::steady_clock::duration limit) {
  std::array<std::uint8_t, 4> head;
  auto head_read = co_await read_exact(stream, head, limit);
  QUOR_CO_TRY(std::move(head_read));
  std::uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | std::uint32_t{head[3]} << 24;
  if (n > kMaxFrame) co_return fail("the peer sent a message that is too large");
  // Grown as the bytes come: the announced length is only the peer's word.
  constexpr std::size_t kStep = 16 * 1024;
  Bytes body;
  while (body.size() < n) {
    const std::size_t at = body.size();
    body.resize(at + std::min<std::size_t>(kStep, n - at));
    auto part_read = co_await read_exact(stream, std::span(body).subspan(at), limit);
    QUOR_CO_TRY(std::move(part_read));
  }
  co_return body;
}

Task<Status> write_frame(Stream& stream, const Bytes& body, std::chrono::steady_clock::duration limit) {
  const Bytes framed = frame(body);
  auto written = co_await write_all(stream, framed, limit);
  co_return written;
}

}  // namespace quor::platform::blobs
