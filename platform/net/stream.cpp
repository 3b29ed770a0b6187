/*
 * Forwards each operation on a stream half to the connection's core, passing the shared stream
 * state along. A half holds both pointers until it is moved from; a default-constructed or
 * moved-from half has neither, so only destruction and assignment suit it. The waiting calls that
 * go straight to the core first copy both pointers into their own frame, which keeps connection
 * and state alive while they are suspended. The longer reads are loops over read and use the
 * object itself, so it must stay in place until they finish.
 */
#include "platform/net/stream.h"

#include <algorithm>
#include <string>

#include "platform/net/conn_core.h"

namespace quor::platform::net {

using runtime::Task;

SendStream::SendStream(std::shared_ptr<detail::ConnHandle> conn, std::shared_ptr<detail::StreamState> state)
    : conn_(std::move(conn)), state_(std::move(state)) {}
SendStream::SendStream(SendStream&&) noexcept = default;
SendStream& SendStream::operator=(SendStream&& other) noexcept {
  if (this != &other) {
    if (state_) reset(0);
    conn_ = std::move(other.conn_);
    state_ = std::move(other.state_);
  }
  return *this;
}
SendStream::~SendStream() {
  if (state_) reset(0);  // no-op once finished and acknowledged or reset
}

std::int64_t SendStream::id() const { return state_->id; }

Task<Status> SendStream::write_all(ByteView data) {
  auto conn = conn_;
  auto state = state_;
  co_return co_await conn->core->write(state, data);
}

bool SendStream::try_write_all(ByteView data) { return conn_->core->try_write(state_, data); }

Status SendStream::finish() { return conn_->core->finish(state_); }

// With code 0, as the destructor and move assignment pass it, a finished stream is left alone; any
// other code resets even a finished one.
void SendStream::reset(std::uint64_t code) {
  // A finished stream keeps its data on the way: only an unfinished one is
  // abandoned.
  if (!state_->tx_fin || code != 0) {
    conn_->core->reset(state_, code);
  }
}

Task<Status> SendStream::flushed() {
  auto conn = conn_;
  auto state = state_;
  co_return co_await conn->core->flushed(state);
}

RecvStream::RecvStream(std::shared_ptr<detail::ConnHandle> conn, std::shared_ptr<detail::StreamState> state)
    : conn_(std::move(conn)), state_(std::move(state)) {}
RecvStream::RecvStream(RecvStream&&) noexcept = default;
RecvStream& RecvStream::operator=(RecvStream&& other) noexcept {
  if (this != &other) {
    if (state_) stop(0);
    conn_ = std::move(other.conn_);
    state_ = std::move(other.state_);
  }
  return *this;
}
RecvStream::~RecvStream() {
  if (state_) stop(0);
}

std::int64_t RecvStream::id() const { return state_->id; }

Task<Result<std::size_t>> RecvStream::read(std::span<std::uint8_t> out) {
  auto conn = conn_;
  auto state = state_;
  co_return co_await conn->core->read(state, out);
}

std::optional<Result<std::size_t>> RecvStream::try_read(std::span<std::uint8_t> out) {
  return conn_->core->try_read(state_, out);
}

// On failure the first `done` bytes of `out` are already overwritten. An empty `out` succeeds
// without reading.
Task<Status> RecvStream::read_exact(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = co_await read(out.subspan(done));
    if (!n) co_return fail(n.error());
    if (*n == 0) {
      co_return fail("the stream ended after " + std::to_string(done) + " of " + std::to_string(out.size()) +
                     " bytes");
    }
    done += *n;
  }
  co_return ok();
}

Task<Result<Bytes>> RecvStream::read_bytes(std::size_t n) {
  constexpr std::size_t kStep = 16 * 1024;
  Bytes out;
  while (out.size() < n) {
    const std::size_t at = out.size();
    // Grows by one step, then shrinks to what came: for n = 40000 the buffer is sized to 16384,
    // and if 1000 bytes arrive it drops to 1000 and next grows to 17384. At least one byte is
    // asked for each time, so a result of 0 means the end.
    out.resize(at + std::min(kStep, n - at));
    auto got = co_await read(std::span(out).subspan(at));
    if (!got) co_return fail(got.error());
    out.resize(at + *got);
    if (*got == 0)
      co_return fail("the stream ended after " + std::to_string(at) + " of " + std::to_string(n) + " bytes");
  }
  co_return out;
}

Task<Result<Bytes>> RecvStream::read_to_end(std::size_t limit) {
  Bytes out;
  std::uint8_t buf[16 * 1024];
  for (;;) {
    auto n = co_await read(buf);
    if (!n) co_return fail(n.error());
    if (*n == 0) co_return out;
    // Checked before the insert, so `out` never passes the limit: with limit 10 and 8 bytes held,
    // a read of 4 fails. Exactly 10 bytes pass once the next read returns 0.
    if (out.size() + *n > limit) {
      stop(0);
      co_return fail("the stream is longer than " + std::to_string(limit) + " bytes");
    }
    out.insert(out.end(), buf, buf + *n);
  }
}

void RecvStream::stop(std::uint64_t code) { conn_->core->stop(state_, code); }

}  // namespace quor::platform::net
