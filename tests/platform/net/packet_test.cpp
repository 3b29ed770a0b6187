#include <gtest/gtest.h>

#include "platform/net/packet.h"

namespace quor::platform::net::detail {
namespace {

// A long-header packet of `type` with an 8-byte destination id, an empty
// source id, for Initial an empty token, and `body` bytes after a two-byte
// length field that claims `claimed` bytes.
Bytes long_packet(std::uint8_t type, std::size_t body, std::size_t claimed) {
  Bytes p = {static_cast<std::uint8_t>(0xc0 | (type << 4)), 0, 0, 0, 1, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0};
  if (type == 0) p.push_back(0);  // token length
  p.push_back(static_cast<std::uint8_t>(0x40 | (claimed >> 8)));
  p.push_back(static_cast<std::uint8_t>(claimed & 0xff));
  p.insert(p.end(), body, 0xaa);
  return p;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Packet, SplitsCoalescedPacketsWhereTheirLengthsSay) {
  auto initial = long_packet(0, 40, 40);
  auto handshake = long_packet(2, 300, 300);
  Bytes short_packet(50, 0x41);
  struct Case {
    const char* name;
    Bytes payload;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {"initial, handshake and 1-RTT", join({initial, handshake, short_packet}),
       {initial.size(), handshake.size(), short_packet.size()}},
      {"handshake then 1-RTT", join({handshake, short_packet}), {handshake.size(), short_packet.size()}},
      {"1-RTT alone", short_packet, {short_packet.size()}},
      // A length past the end: the rest stays one piece, nothing read beyond.
      {"length past the end", join({initial, long_packet(2, 10, 500)}), {initial.size(), 10 + 17}},
      {"header cut short", Bytes{0xe0, 0, 0}, {3}},
      {"empty", Bytes{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = split_coalesced(c.payload);
    std::vector<std::size_t> sizes;
    const std::uint8_t* next = c.payload.data();
    for (auto p : parts) {
      EXPECT_EQ(p.data(), next);  // contiguous, in order
      next = p.data() + p.size();
      sizes.push_back(p.size());
    }
    EXPECT_EQ(sizes, c.sizes);
  }
}

}  // namespace
}  // namespace quor::platform::net::detail
