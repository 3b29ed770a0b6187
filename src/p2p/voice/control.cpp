#include "src/p2p/voice/control.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>

#include "formats/json/record.h"
#include "src/log_repeats.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice {

Result<Bytes> frame_control(const Control& frame) {
  // Writing a record cannot fail; the frames stay far below the length the
  // prefix can say.
  const std::string body = formats::json::write(frame);
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) return fail("control frame too large");
  const auto n = static_cast<std::uint32_t>(body.size());
  Bytes out;
  out.reserve(4 + body.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

platform::runtime::Task<Status> write_control(platform::net::SendStream& stream, const Control& frame) {
  auto framed = frame_control(frame);
  if (!framed) co_return fail(framed.error());
  const Bytes bytes = *std::move(framed);
  co_return co_await stream.write_all(bytes);
}

platform::runtime::Task<std::optional<Control>> read_control(platform::net::RecvStream& stream,
                                                             const std::string& peer) {
  // The body grows by this much at a time, so a peer that announces a long
  // frame and sends nothing costs no more than this.
  constexpr std::size_t kReadStep = 16'384;
  for (;;) {
    std::array<std::uint8_t, 4> prefix{};
    auto got = co_await stream.read_exact(prefix);
    if (!got) co_return std::nullopt;
    const std::uint32_t n = prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) | (std::uint32_t(prefix[3]) << 24);
    if (n > kControlLimit) co_return std::nullopt;
    Bytes body;
    while (body.size() < n) {
      const std::size_t at = body.size();
      body.resize(at + std::min<std::size_t>(n - at, kReadStep));
      auto read = co_await stream.read_exact(std::span(body).subspan(at));
      if (!read) co_return std::nullopt;
    }
    auto frame = formats::json::read<Control>(ByteView(body));
    if (frame) co_return *std::move(frame);
    logging::warn_from_peer(kLogTarget, "skipped a voice control frame this build cannot read", peer,
                            {{"err", frame.error().message()}});
  }
}

}  // namespace quor::p2p::voice
