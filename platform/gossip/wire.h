// Compact binary encoding for peer messages: unsigned LEB128 integers,
// fixed-size fields and length-prefixed byte strings. Readers never trust a
// length they have not checked against what is left.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "core/result.h"

namespace quor::platform::gossip::wire {

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void varint(std::uint64_t v);
  void fixed(ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  // Length, then the bytes.
  void bytes(ByteView bytes);
  void u64_be(std::uint64_t v);

  const Bytes& data() const { return out_; }
  Bytes take() { return std::move(out_); }
  std::size_t size() const { return out_.size(); }

 private:
  Bytes out_;
};

// Every read fails with `error_text` (the caller's own words for a damaged
// message) once the input is short or malformed.
class Reader {
 public:
  Reader(ByteView in, std::string error_text) : in_(in), error_(std::move(error_text)) {}

  Result<std::uint8_t> u8();
  Result<std::uint64_t> varint();
  Result<ByteView> fixed(std::size_t n);
  template <std::size_t N>
  Result<std::array<std::uint8_t, N>> array() {
    auto view = fixed(N);
    if (!view) return fail(view.error());
    std::array<std::uint8_t, N> out;
    std::copy(view->begin(), view->end(), out.begin());
    return out;
  }
  // A length-prefixed byte string of at most `max` bytes.
  Result<ByteView> bytes(std::size_t max);
  Result<std::uint64_t> u64_be();
  // A count of items that each take at least `min_item_size` bytes, so a
  // forged count cannot make the caller reserve more than the input holds.
  Result<std::size_t> count(std::size_t max, std::size_t min_item_size);

  bool at_end() const { return pos_ == in_.size(); }
  std::size_t remaining() const { return in_.size() - pos_; }
  // Fails unless every byte was read.
  Status finish() const;
  Error error() const { return Error(error_); }

 private:
  ByteView in_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace quor::platform::gossip::wire
