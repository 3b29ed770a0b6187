/*
 * Splits a UDP payload into its QUIC packets by reading header fields alone, without decrypting
 * anything. split_coalesced peels off one packet at a time; long_packet_len measures each with a
 * Reader, whose final position is the packet's length. The views returned point into the caller's
 * payload, so that memory must outlive them.
 */
#include "platform/net/packet.h"

#include <cstdint>
#include <optional>

namespace quor::platform::net::detail {

namespace {

// Long header types of QUIC version 1.
constexpr std::uint8_t kInitial = 0, kRetry = 3;

class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  std::size_t pos() const { return pos_; }
  bool skip(std::size_t n) {
    // Subtracting avoids the overflow that pos_ + n could have with a huge n; pos_ never passes
    // the size.
    if (data_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  std::optional<std::uint8_t> byte() {
    if (pos_ >= data_.size()) return std::nullopt;
    return data_[pos_++];
  }
  std::optional<std::uint64_t> varint() {
    auto first = byte();
    if (!first) return std::nullopt;
    // The top two bits give the length: 0x40 0x19 starts with 01, so it takes 2 bytes and yields
    // 25.
    std::size_t len = std::size_t{1} << (*first >> 6);
    std::uint64_t v = *first & 0x3f;
    for (std::size_t i = 1; i < len; ++i) {
      auto b = byte();
      if (!b) return std::nullopt;
      v = (v << 8) | *b;
    }
    return v;
  }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// Length of the long-header packet at the start of `data`, if it has one.
std::optional<std::size_t> long_packet_len(ByteView data) {
  Reader r(data);
  auto first = r.byte();
  if (!first || (*first & 0x80) == 0) return std::nullopt;
  std::uint8_t type = (*first >> 4) & 0x03;
  if (type == kRetry || !r.skip(4)) return std::nullopt;  // a Retry has no length
  for (int i = 0; i < 2; ++i) {  // destination and source connection ids
    auto len = r.byte();
    if (!len || !r.skip(*len)) return std::nullopt;
  }
  if (type == kInitial) {
    auto token = r.varint();
    if (!token || !r.skip(*token)) return std::nullopt;
  }
  auto len = r.varint();
  if (!len || !r.skip(*len)) return std::nullopt;
  return r.pos();
}

}  // namespace

std::vector<ByteView> split_coalesced(ByteView payload) {
  std::vector<ByteView> out;
  while (!payload.empty()) {
    auto len = long_packet_len(payload);
    if (!len) {
      out.push_back(payload);
      break;
    }
    out.push_back(payload.first(*len));
    // A measured packet is at least 8 bytes long, so the loop always moves on.
    payload = payload.subspan(*len);
  }
  return out;
}

}  // namespace quor::platform::net::detail
