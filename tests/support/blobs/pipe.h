// Two transfer links joined back to back in memory: what the transfer costs
// on its own, without a transport, for benchmarks and quick tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/blobs/link.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"

namespace quor::testing::blobs {

using platform::blobs::Link;
using platform::blobs::NodeId;
using platform::blobs::Stream;
using platform::runtime::Task;

// One direction of a stream: bytes copied in by the writer (as a transport
// copies into its send buffer) and out by the reader, with room for
// `capacity` bytes in between.
class Pipe {
 public:
  explicit Pipe(std::size_t capacity) : capacity_(capacity) {}

  Task<Status> write(ByteView data) {
    while (!data.empty()) {
      std::size_t n = 0;
      {
        std::lock_guard lock(mutex_);
        if (reader_gone_) co_return fail("the peer stopped reading");
        n = std::min(capacity_ - std::min(capacity_, bytes_), data.size());
        if (n > 0) {
          chunks_.emplace_back(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
          bytes_ += n;
        }
      }
      // Wake-ups outside the lock: a woken task may run at once.
      if (n > 0) {
        readable_.notify_one();
        data = data.subspan(n);
      } else {
        co_await writable_.notified();
      }
    }
    co_return ok();
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    readable_.notify_one();
  }

  void stop_reading() {
    {
      std::lock_guard lock(mutex_);
      reader_gone_ = true;
    }
    writable_.close();
  }

  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) {
    for (;;) {
      std::size_t n = 0;
      {
        std::lock_guard lock(mutex_);
        if (bytes_ == 0 && finished_) co_return std::size_t{0};
        while (n < out.size() && !chunks_.empty()) {
          Bytes& front = chunks_.front();
          std::size_t take = std::min(out.size() - n, front.size() - front_at_);
          std::memcpy(out.data() + n, front.data() + front_at_, take);
          n += take;
          front_at_ += take;
          if (front_at_ == front.size()) {
            chunks_.pop_front();
            front_at_ = 0;
          }
        }
        bytes_ -= n;
      }
      if (n > 0) {
        writable_.notify_one();
        co_return n;
      }
      co_await readable_.notified();
    }
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::deque<Bytes> chunks_;
  std::size_t front_at_ = 0;
  std::size_t bytes_ = 0;
  bool finished_ = false;
  bool reader_gone_ = false;
  platform::runtime::Notify readable_;
  platform::runtime::Notify writable_;
};

class PipeStream : public Stream {
 public:
  PipeStream(std::shared_ptr<Pipe> out, std::shared_ptr<Pipe> in) : out_(std::move(out)), in_(std::move(in)) {}
  ~PipeStream() override {
    out_->finish();
    in_->stop_reading();
  }

  Task<Status> write(ByteView data) override { co_return co_await out_->write(data); }
  Task<Status> finish() override {
    out_->finish();
    co_return ok();
  }
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    co_return co_await in_->read_some(out);
  }

 private:
  std::shared_ptr<Pipe> out_;
  std::shared_ptr<Pipe> in_;
};

class PipeLink : public Link {
 public:
  using Accepted = platform::runtime::Sender<std::unique_ptr<Stream>>;

  PipeLink(NodeId remote, std::size_t capacity) : remote_(remote), capacity_(capacity) {
    auto [tx, rx] = platform::runtime::unbounded_channel<std::unique_ptr<Stream>>();
    incoming_tx_ = std::move(tx);
    incoming_ = std::move(rx);
  }

  // Joins two links: streams one opens, the other accepts. Each holds the
  // only sender of the other's queue, so closing one ends the other's accept.
  static void join(PipeLink& a, PipeLink& b) {
    a.peer_ = std::move(b.incoming_tx_);
    b.peer_ = std::move(a.incoming_tx_);
  }

  Task<Result<std::unique_ptr<Stream>>> open_stream() override {
    std::lock_guard lock(mutex_);
    if (!peer_) co_return fail("the link is closed");
    auto there = std::make_shared<Pipe>(capacity_);
    auto back = std::make_shared<Pipe>(capacity_);
    std::unique_ptr<Stream> theirs = std::make_unique<PipeStream>(back, there);
    if (peer_->try_send(std::move(theirs))) co_return fail("the link is closed");
    co_return std::unique_ptr<Stream>(std::make_unique<PipeStream>(there, back));
  }

  Task<std::optional<std::unique_ptr<Stream>>> accept_stream() override { co_return co_await incoming_.recv(); }

  std::optional<NodeId> remote_node() const override { return remote_; }

  // Ends the peer's accepting once its queue is drained.
  void close() override {
    std::lock_guard lock(mutex_);
    peer_.reset();
  }

 private:
  NodeId remote_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::optional<Accepted> peer_;
  Accepted incoming_tx_;
  platform::runtime::Receiver<std::unique_ptr<Stream>> incoming_;
};

// Two joined links; `capacity` bytes may be in flight per stream direction.
inline std::pair<std::shared_ptr<PipeLink>, std::shared_ptr<PipeLink>> link_pair(NodeId a_id, NodeId b_id,
                                                                                 std::size_t capacity = 4 << 20) {
  auto a = std::make_shared<PipeLink>(b_id, capacity);
  auto b = std::make_shared<PipeLink>(a_id, capacity);
  PipeLink::join(*a, *b);
  return {a, b};
}

}  // namespace quor::testing::blobs
