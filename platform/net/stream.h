// The two halves of a QUIC stream. A bidirectional stream is a SendStream and
// a RecvStream; a unidirectional one is either half alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/result.h"
#include "platform/runtime/task.h"

namespace quor::platform::net {

namespace detail {
struct ConnHandle;
struct StreamState;
}  // namespace detail

class SendStream {
 public:
  SendStream() = default;
  SendStream(std::shared_ptr<detail::ConnHandle> conn, std::shared_ptr<detail::StreamState> state);
  SendStream(SendStream&&) noexcept;
  SendStream& operator=(SendStream&&) noexcept;
  // Dropping a stream that was not finished resets it: the reader sees the
  // stream broken rather than cut short silently.
  ~SendStream();

  std::int64_t id() const;

  // Queues every byte; waits while the stream's send buffer is full. Fails
  // when the connection is lost or the peer stopped reading.
  runtime::Task<Status> write_all(ByteView data);
  // Queues every byte at once, for callers that cannot wait; false, with
  // nothing queued, when the send buffer lacks room or the stream cannot be
  // written (write_all then says why).
  bool try_write_all(ByteView data);

  // Marks the end of the data; what was written is still delivered.
  Status finish();

  // Abandons the stream; the peer's reads fail with `code`.
  void reset(std::uint64_t code);

  // Waits until the peer has acknowledged every byte and the end.
  runtime::Task<Status> flushed();

 private:
  std::shared_ptr<detail::ConnHandle> conn_;
  std::shared_ptr<detail::StreamState> state_;
};

class RecvStream {
 public:
  RecvStream() = default;
  RecvStream(std::shared_ptr<detail::ConnHandle> conn, std::shared_ptr<detail::StreamState> state);
  RecvStream(RecvStream&&) noexcept;
  RecvStream& operator=(RecvStream&&) noexcept;
  // Dropping a stream before its end tells the peer to stop sending.
  ~RecvStream();

  std::int64_t id() const;

  // Reads some bytes; 0 means the stream has ended. A reset stream or a lost
  // connection is an error.
  runtime::Task<Result<std::size_t>> read(std::span<std::uint8_t> out);
  // read's answer when it need not wait (bytes here, the end, a failure);
  // none when it would wait for the peer.
  std::optional<Result<std::size_t>> try_read(std::span<std::uint8_t> out);

  // Fills `out` completely; a stream that ends first is an error.
  runtime::Task<Status> read_exact(std::span<std::uint8_t> out);
  // Reads exactly `n` bytes into a buffer that grows only as they arrive, so
  // a peer that announces a long frame and sends little costs only what it
  // sent. A stream that ends first is an error.
  runtime::Task<Result<Bytes>> read_bytes(std::size_t n);

  // Reads to the end. A stream longer than `limit` bytes is an error, found
  // before more than `limit` bytes are held.
  runtime::Task<Result<Bytes>> read_to_end(std::size_t limit);

  // Tells the peer to stop sending.
  void stop(std::uint64_t code);

 private:
  std::shared_ptr<detail::ConnHandle> conn_;
  std::shared_ptr<detail::StreamState> state_;
};

}  // namespace quor::platform::net
