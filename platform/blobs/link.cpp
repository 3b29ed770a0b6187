#include "platform/blobs/link.h"

#include <array>

#include "platform/blobs/wire.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::blobs {

Task<Status> read_exact(Stream& stream, std::span<std::uint8_t> out, std::chrono::steady_clock::duration limit) {
  while (!out.empty()) {
    auto got = co_await runtime::timeout(limit, stream.read_some(out));
    if (!got) co_return fail("the peer took too long to answer");
    std::size_t n = QUOR_CO_TRY(std::move(*got));
    if (n == 0) co_return fail("the peer ended the transfer early");
    out = out.subspan(n);
  }
  co_return ok();
}

Task<Status> write_all(Stream& stream, ByteView data, std::chrono::steady_clock::duration limit) {
  auto done = co_await runtime::timeout(limit, stream.write(data));
  if (!done) co_return fail("the peer took too long to take the data");
  co_return std::move(*done);
}

Task<Result<Bytes>> read_frame(Stream& stream, std::chrono::steady_clock::duration limit) {
  std::array<std::uint8_t, 4> head;
  auto head_read = co_await read_exact(stream, head, limit);
  QUOR_CO_TRY(std::move(head_read));
  std::uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | std::uint32_t{head[3]} << 24;
  if (n > kMaxFrame) co_return fail("the peer sent a message that is too large");
  Bytes body(n);
  auto body_read = co_await read_exact(stream, body, limit);
  QUOR_CO_TRY(std::move(body_read));
  co_return body;
}

Task<Status> write_frame(Stream& stream, const Bytes& body, std::chrono::steady_clock::duration limit) {
  const Bytes framed = frame(body);
  auto written = co_await write_all(stream, framed, limit);
  co_return written;
}

}  // namespace quor::platform::blobs
