// What the transfer needs of a connection to a peer: bidirectional byte
// streams and the peer's node id. The QUIC connection provides it; the
// transfer code itself never sees the transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/crypto.h"
#include "core/result.h"
#include "platform/runtime/task.h"

namespace quor::platform::blobs {

using runtime::Task;
using NodeId = core::crypto::PublicKey;

class Stream {
 public:
  virtual ~Stream() = default;
  virtual Task<Status> write(ByteView data) = 0;
  // Ends our sending side; the peer then reads the end of the stream.
  virtual Task<Status> finish() = 0;
  // Up to out.size() bytes; 0 once the peer has finished its side.
  virtual Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) = 0;
  // A step that ends at once needs no time limit, nor the timer that keeps
  // it. write_now() writes all of `data` when that needs no wait, and is
  // false with nothing written otherwise (write() then waits, or says why
  // it fails); read_now() is what read_some() gives when it need not wait,
  // and none when it would.
  virtual bool write_now(ByteView) { return false; }
  virtual std::optional<Result<std::size_t>> read_now(std::span<std::uint8_t>) { return std::nullopt; }
  // Whether abandon() works on this stream. A step's time limit then needs
  // only a timer beside the step; otherwise the step runs as a task of its
  // own that the timer races, which costs every step a hop between threads
  // even when its bytes are already here.
  virtual bool can_abandon() const { return false; }
  // Gives the stream up from any thread: the read or write waiting on it,
  // and every later one, fails at once.
  virtual void abandon() {}
};

class Link {
 public:
  virtual ~Link() = default;
  virtual Task<Result<std::unique_ptr<Stream>>> open_stream() = 0;
  // The next stream the peer opened; none once the connection is gone.
  virtual Task<std::optional<std::unique_ptr<Stream>>> accept_stream() = 0;
  // The peer's node id, when the transport knows it.
  virtual std::optional<NodeId> remote_node() const = 0;
  // False once the connection has ended, from either side.
  virtual bool is_open() const { return true; }
  virtual void close() = 0;
};

// Every network step of the transfer is bounded by this.
inline constexpr std::chrono::seconds kStepTimeout{30};
// The error of a read whose step limit passed first.
inline constexpr const char* kPeerTooSlow = "the peer took too long to answer";

// Whole reads and writes with a time limit per step, and length-framed
// messages of at most kMaxFrame bytes.
Task<Status> read_exact(Stream& stream, std::span<std::uint8_t> out,
                        std::chrono::steady_clock::duration limit = kStepTimeout);
// Reads into `out` until at least `least` bytes are in, taking whatever more
// has arrived. When the peer pauses for `idle`, fails, or ends the stream
// first, gives the bytes already read; with none, that failure. One timer per
// call, not per read, so a fast stream costs no timer per packet.
Task<Result<std::size_t>> read_at_least(Stream& stream, std::span<std::uint8_t> out, std::size_t least,
                                        std::chrono::steady_clock::duration idle = kStepTimeout);
Task<Status> write_all(Stream& stream, ByteView data,
                       std::chrono::steady_clock::duration limit = kStepTimeout);
Task<Result<Bytes>> read_frame(Stream& stream, std::chrono::steady_clock::duration limit = kStepTimeout);
Task<Status> write_frame(Stream& stream, const Bytes& body,
                         std::chrono::steady_clock::duration limit = kStepTimeout);

}  // namespace quor::platform::blobs
