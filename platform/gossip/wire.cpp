/*
 * Writes and reads the primitive fields of peer messages. Writer appends to one growing buffer,
 * while Reader moves a position through a borrowed view and checks each read against what is left.
 * The length-prefixed forms are built from varint() and fixed(), so their bounds checks are
 * shared.
 */
#include "platform/gossip/wire.h"

namespace quor::platform::gossip::wire {

void Writer::varint(std::uint64_t v) {
  // Seven bits a byte, lowest first, the high bit meaning more follow: 300 becomes AC 02.
  while (v >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::bytes(ByteView b) {
  varint(b.size());
  fixed(b);
}

void Writer::u64_be(std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
}

Result<std::uint8_t> Reader::u8() {
  if (pos_ >= in_.size()) return fail(error());
  return in_[pos_++];
}

Result<std::uint64_t> Reader::varint() {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos_ >= in_.size()) return fail(error());
    std::uint8_t b = in_[pos_++];
    // The tenth byte may carry only the top bit of a 64-bit value.
    if (shift == 63 && b > 1) return fail(error());
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) {
      // One value, one encoding: refuse padded forms such as 0x80 0x00.
      if (b == 0 && shift != 0) return fail(error());
      return v;
    }
  }
  return fail(error());
}

Result<ByteView> Reader::fixed(std::size_t n) {
  if (remaining() < n) return fail(error());
  // A view into the input, not a copy: it is valid only as long as the input's bytes are.
  ByteView out = in_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Result<ByteView> Reader::bytes(std::size_t max) {
  auto len = varint();
  if (!len) return fail(len.error());
  // Compared as 64 bits, before the cast could shorten the value.
  if (*len > max || *len > remaining()) return fail(error());
  return fixed(static_cast<std::size_t>(*len));
}

Result<std::uint64_t> Reader::u64_be() {
  auto view = fixed(8);
  if (!view) return fail(view.error());
  std::uint64_t v = 0;
  for (std::uint8_t b : *view) v = (v << 8) | b;
  return v;
}

Result<std::size_t> Reader::count(std::size_t max, std::size_t min_item_size) {
  auto n = varint();
  if (!n) return fail(n.error());
  if (*n > max) return fail(error());
  // Dividing avoids the overflow that multiplying the count could cause. With 100 bytes left and
  // items of 32, at most 3 pass.
  if (min_item_size > 0 && *n > remaining() / min_item_size) return fail(error());
  return static_cast<std::size_t>(*n);
}

Status Reader::finish() const {
  if (!at_end()) return fail(error());
  return ok();
}

}  // namespace quor::platform::gossip::wire
