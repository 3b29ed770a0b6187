// A peer that writes the voice protocol by hand: a control stream opened on
// a real connection, on which a test writes whatever frames it likes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/bytes.h"
#include "core/result.h"
#include "platform/net/connection.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/voice/voice.h"
#include "tests/src/p2p/peers_fixture.h"

namespace quor::p2p::voice::testing {

struct Scripted {
  platform::net::Connection connection;
  platform::net::SendStream send;
  platform::net::RecvStream recv;

  // The length prefix as said, whatever the body's own length.
  static void append_frame(Bytes& out, std::uint32_t length, std::string_view body) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), body.begin(), body.end());
  }
  Task<Status> frame(std::uint32_t length, std::string body) {
    Bytes bytes;
    append_frame(bytes, length, body);
    co_return co_await send.write_all(bytes);
  }
  Task<Status> chunk(Bytes bytes) {
    auto stream = co_await connection.open_uni();
    if (!stream) co_return fail(stream.error());
    auto written = co_await stream->write_all(bytes);
    if (!written) co_return written;
    co_return stream->finish();
  }
};

// A control stream from `from` to `to` opened by hand.
inline Result<Scripted> open_script(platform::runtime::Runtime& rt, p2p::testing::Peer& from,
                                    const p2p::testing::Peer& to) {
  auto connected = rt.block_on(from.node.endpoint().connect(to.addr(), kVoiceAlpn));
  if (!connected) return fail(std::move(connected).error());
  Scripted peer{*connected, {}, {}};
  auto opened = rt.block_on(peer.connection.open_bi());
  if (!opened) return fail(std::move(opened).error());
  peer.send = std::move(opened->first);
  peer.recv = std::move(opened->second);
  return peer;
}

}  // namespace quor::p2p::voice::testing
