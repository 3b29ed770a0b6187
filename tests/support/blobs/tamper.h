// A dishonest or broken peer for transfer tests: wraps the streams of a
// connection so what it sends is corrupted or cut short.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/blobs/link.h"

namespace quor::testing::blobs {

using platform::blobs::Link;
using platform::blobs::NodeId;
using platform::blobs::Stream;
using platform::runtime::Task;

// What a dishonest or broken provider does to the bytes it sends.
struct Tamper {
  std::optional<std::uint64_t> flip_at;   // flips one bit of the byte at this offset
  std::optional<std::uint64_t> cut_at;    // ends the stream at this offset
  std::optional<std::uint64_t> stall_at;  // sends nothing from this offset on and never ends
};

// Streams a stalling peer must keep open after their requests end: dropping
// one would reset it, which is no stall.
struct Kept {
  void keep(std::unique_ptr<Stream> stream) {
    std::lock_guard lock(mutex);
    streams.push_back(std::move(stream));
  }
  std::mutex mutex;
  std::vector<std::unique_ptr<Stream>> streams;
};

class TamperStream : public Stream {
 public:
  TamperStream(std::unique_ptr<Stream> inner, Tamper tamper, std::shared_ptr<Kept> kept)
      : inner_(std::move(inner)), tamper_(tamper), kept_(std::move(kept)) {}
  ~TamperStream() override {
    if (tamper_.stall_at) kept_->keep(std::move(inner_));
  }

  Task<Status> write(ByteView data) override {
    if (tamper_.stall_at) {
      if (sent_ >= *tamper_.stall_at) co_return ok();  // swallowed: the peer waits in vain
      data = data.first(std::min<std::uint64_t>(data.size(), *tamper_.stall_at - sent_));
    }
    Bytes copy(data.begin(), data.end());
    if (tamper_.flip_at && *tamper_.flip_at >= sent_ && *tamper_.flip_at < sent_ + copy.size()) {
      copy[*tamper_.flip_at - sent_] ^= 0x01;
    }
    if (tamper_.cut_at) {
      if (sent_ >= *tamper_.cut_at) co_return fail("cut");
      if (sent_ + copy.size() > *tamper_.cut_at) {
        copy.resize(*tamper_.cut_at - sent_);
        sent_ += copy.size();
        auto last = co_await inner_->write(copy);
        (void)last;
        (void)co_await inner_->finish();
        co_return fail("cut");
      }
    }
    sent_ += copy.size();
    co_return co_await inner_->write(copy);
  }
  Task<Status> finish() override {
    if (tamper_.stall_at) co_return ok();
    co_return co_await inner_->finish();
  }
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    co_return co_await inner_->read_some(out);
  }

 private:
  std::unique_ptr<Stream> inner_;
  Tamper tamper_;
  std::shared_ptr<Kept> kept_;
  std::uint64_t sent_ = 0;
};

// Wraps the serving end of a connection so every stream it answers on is tampered with.
class TamperLink : public Link {
 public:
  TamperLink(std::shared_ptr<Link> inner, Tamper tamper) : inner_(std::move(inner)), tamper_(tamper) {}
  Task<Result<std::unique_ptr<Stream>>> open_stream() override { co_return co_await inner_->open_stream(); }
  Task<std::optional<std::unique_ptr<Stream>>> accept_stream() override {
    auto next = co_await inner_->accept_stream();
    if (!next) co_return std::nullopt;
    co_return std::unique_ptr<Stream>(std::make_unique<TamperStream>(std::move(*next), tamper_, kept_));
  }
  std::optional<NodeId> remote_node() const override { return inner_->remote_node(); }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<Link> inner_;
  Tamper tamper_;
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

}  // namespace quor::testing::blobs
