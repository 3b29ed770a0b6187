/*
 * Carries one length-prefixed payload at a time over a QUIC stream, with the JSON templates in the
 * header built on top. Both functions leave the frame layout to core's door helpers and pass
 * stream errors on unchanged.
 */
#include "src/p2p/door.h"

#include <array>

#include "core/door.h"

namespace quor::p2p::door {

platform::runtime::Task<Result<std::string>> read_payload(platform::net::RecvStream& stream, std::uint32_t limit,
                                                          const char* too_large) {
  std::array<std::uint8_t, core::door::kFrameHeaderLen> header{};
  Status got = co_await stream.read_exact(header);
  if (!got) co_return fail(std::move(got).error());
  auto length = core::door::read_frame_length(header, limit);
  // The body is still unread in the stream here, so a caller cannot go on to another frame after
  // this error.
  if (!length) co_return fail(too_large);
  // Grown as the bytes come: the announced length is only the peer's word.
  auto payload = co_await stream.read_bytes(*length);
  if (!payload) co_return fail(std::move(payload).error());
  co_return std::string(payload->begin(), payload->end());
}

platform::runtime::Task<Status> write_payload(platform::net::SendStream& stream, std::string_view payload) {
  auto frame = core::door::write_frame(payload);
  if (!frame) co_return fail(std::move(frame).error());
  co_return co_await stream.write_all(*frame);
}

}  // namespace quor::p2p::door
