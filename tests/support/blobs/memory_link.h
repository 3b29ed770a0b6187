// Connections for the transfer without a network: byte pipes between two
// links in one process, and a wrapper that makes a serving peer corrupt or
// cut short what it sends.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/blobs/link.h"
#include "platform/runtime/channel.h"

namespace quor::testing::blobs {

using platform::blobs::Link;
using platform::blobs::NodeId;
using platform::blobs::Stream;
using platform::runtime::Task;

// One end of a two-way byte pipe: a channel of chunks for each direction. Chunk borders do not
// survive, because a read may take part of a chunk and leaves the rest in pending_ for the next
// one.
class PipeStream : public Stream {
 public:
  PipeStream(platform::runtime::Sender<Bytes> out, platform::runtime::Receiver<Bytes> in)
      : out_(std::move(out)), in_(std::move(in)) {}

  Task<Status> write(ByteView data) override {
    // out_ is empty once finish() has run.
    if (!out_) co_return fail("the stream is finished");
    // The chunk needs its own bytes: the peer reads it later, when the caller's view may be gone.
    Bytes copy(data.begin(), data.end());
    auto sent = co_await out_->send(std::move(copy));
    co_return sent;
  }
  Task<Status> finish() override {
    // Dropping the sender is what ends the peer's reading. This end can still read what the peer
    // sends.
    out_.reset();
    co_return ok();
  }
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    // A loop and not a single test, so an empty chunk is skipped; returning 0 for it would look
    // like the end of the stream.
    while (at_ == pending_.size()) {
      auto next = co_await in_.recv();
      if (!next) co_return std::size_t{0};
      pending_ = std::move(*next);
      at_ = 0;
    }
    // A chunk of 10 bytes read into a buffer of 4 comes out as 4, 4 and 2.
    std::size_t n = std::min(out.size(), pending_.size() - at_);
    std::memcpy(out.data(), pending_.data() + at_, n);
    at_ += n;
    co_return n;
  }

 private:
  std::optional<platform::runtime::Sender<Bytes>> out_;
  platform::runtime::Receiver<Bytes> in_;
  Bytes pending_;
  std::size_t at_ = 0;
};

// Crosses the two channels: what the first end writes into ab the second reads, and ba goes the
// other way.
inline std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>> pipe() {
  auto ab = platform::runtime::channel<Bytes>(16);
  auto ba = platform::runtime::channel<Bytes>(16);
  return {std::make_unique<PipeStream>(std::move(ab.first), std::move(ba.second)),
          std::make_unique<PipeStream>(std::move(ba.first), std::move(ab.second))};
}

// Opens a stream by making a pipe, keeping one end and sending the other to the peer, whose
// accept_stream() receives it. The link carries only these ends; the bytes travel through each
// pipe's own channels.
class MemoryLink : public Link {
 public:
  using Incoming = platform::runtime::Receiver<std::unique_ptr<Stream>>;
  using Outgoing = platform::runtime::Sender<std::unique_ptr<Stream>>;
  // `remote` is the id of the peer, not of this end.
  MemoryLink(std::optional<NodeId> remote, Outgoing to_peer, Incoming incoming)
      : remote_(remote), to_peer_(std::move(to_peer)), incoming_(std::move(incoming)) {}

  Task<Result<std::unique_ptr<Stream>>> open_stream() override {
    // Empty after close(), so no stream can be opened on this end any more.
    if (!to_peer_) co_return fail("the connection is closed");
    auto ends = pipe();
    auto sent = co_await to_peer_->send(std::move(ends.second));
    if (!sent) co_return fail("the connection is closed");
    co_return std::move(ends.first);
  }
  Task<std::optional<std::unique_ptr<Stream>>> accept_stream() override { co_return co_await incoming_.recv(); }
  std::optional<NodeId> remote_node() const override { return remote_; }
  void close() override {
    // Ends opening and accepting. Streams already handed out have channels of their own and are
    // not touched here.
    to_peer_.reset();
    incoming_.close();
  }

 private:
  std::optional<NodeId> remote_;
  std::optional<Outgoing> to_peer_;
  Incoming incoming_;
};

// Two ends of one connection; each knows the other's node id when given.
inline std::pair<std::shared_ptr<Link>, std::shared_ptr<Link>> memory_links(std::optional<NodeId> a,
                                                                            std::optional<NodeId> b) {
  auto to_b = platform::runtime::channel<std::unique_ptr<Stream>>(16);
  auto to_a = platform::runtime::channel<std::unique_ptr<Stream>>(16);
  // The first link is a's end and therefore reports b; it sends into to_b and accepts from to_a.
  return {std::make_shared<MemoryLink>(b, std::move(to_b.first), std::move(to_a.second)),
          std::make_shared<MemoryLink>(a, std::move(to_a.first), std::move(to_b.second))};
}

// What a dishonest or broken provider does to the bytes it sends.
struct Tamper {
  std::optional<std::uint64_t> flip_at;   // flips one bit of the byte at this offset
  std::optional<std::uint64_t> cut_at;    // ends the stream at this offset
};

// Changes only what is written through it; reads pass straight on. Offsets run over the whole
// stream, however the writes divide it.
class TamperStream : public Stream {
 public:
  TamperStream(std::unique_ptr<Stream> inner, Tamper tamper) : inner_(std::move(inner)), tamper_(tamper) {}

  Task<Status> write(ByteView data) override {
    Bytes copy(data.begin(), data.end());
    // With flip_at 10 and writes of 8 bytes, the second write covers offsets 8 to 15, so its byte
    // 2 is changed.
    if (tamper_.flip_at && *tamper_.flip_at >= sent_ && *tamper_.flip_at < sent_ + copy.size()) {
      copy[*tamper_.flip_at - sent_] ^= 0x01;
    }
    if (tamper_.cut_at) {
      // Once the cut is reached, later writes fail without touching the inner stream.
      if (sent_ >= *tamper_.cut_at) co_return fail("cut");
      // A write that ends exactly at the cut passes whole. With cut_at 10 and 8 bytes sent,
      // another 8 are shortened to 2; the inner stream is then finished, so the peer sees an early
      // end while the writer gets an error.
      if (sent_ + copy.size() > *tamper_.cut_at) {
        copy.resize(*tamper_.cut_at - sent_);
        sent_ += copy.size();
        // The result is dropped because the writer is told "cut" either way.
        auto last = co_await inner_->write(copy);
        (void)last;
        (void)co_await inner_->finish();
        co_return fail("cut");
      }
    }
    sent_ += copy.size();
    co_return co_await inner_->write(copy);
  }
  Task<Status> finish() override { co_return co_await inner_->finish(); }
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    co_return co_await inner_->read_some(out);
  }

 private:
  std::unique_ptr<Stream> inner_;
  Tamper tamper_;
  // Bytes let through so far, the position that flip_at and cut_at are measured against.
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
    // Each accepted stream gets a wrapper with its own count, so the offsets start again at 0 for
    // every stream.
    co_return std::unique_ptr<Stream>(std::make_unique<TamperStream>(std::move(*next), tamper_));
  }
  std::optional<NodeId> remote_node() const override { return inner_->remote_node(); }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<Link> inner_;
  Tamper tamper_;
};

}  // namespace quor::testing::blobs
