// Internal: the blocks a value builder copies the strings of a document
// into (see value_string.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "formats/json/value_string.h"

namespace quor::formats::json {

namespace internal {

// Hands out the strings of the documents a reader builds, filling one block
// at a time. The arena holds a block by a large claim that it trades, when
// it moves on, for the number of strings it handed out of it: counting each
// string once per block instead of once per string.
class StringArena {
 public:
  StringArena() = default;
  StringArena(const StringArena&) = delete;
  StringArena& operator=(const StringArena&) = delete;
  ~StringArena() { finish(); }

  // Starts a document of `text_size` bytes of text, which its strings
  // cannot outgrow: its first block is no larger.
  void start(std::size_t text_size) {
    finish();
    next_capacity_ = text_size < kLargest ? text_size : kLargest;
  }

  ValueString copy(std::string_view text) {
    if (text.empty()) return ValueString();
    if (!block_ || block_->capacity - used_ < text.size()) {
      if (text.size() > kLargest / 4) return ValueString(text);
      next_block(text.size());
    }
    char* at = block_->bytes() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    ++given_;
    return ValueString(block_, at, text.size());
  }

  // Lets go of the current block (its strings keep it); the next document
  // starts a block of its own.
  void finish();

 private:
  static constexpr std::size_t kLargest = 64 * 1024;
  static constexpr std::size_t kFirst = 256;
  static constexpr std::uint64_t kClaim = std::uint64_t{1} << 62;

  void next_block(std::size_t at_least);
  void finish_block();

  ValueString::Block* block_ = nullptr;
  std::size_t used_ = 0;
  std::uint64_t given_ = 0;
  std::size_t next_capacity_ = kFirst;
};

}  // namespace internal
}  // namespace quor::formats::json
