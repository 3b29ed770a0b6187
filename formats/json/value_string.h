// The text of a string value. Strings read from JSON text are copied into
// blocks shared with the strings read near them, so a document costs an
// allocation per block rather than one per string (every id of a listing is
// longer than std::string keeps inline). A block is counted by the strings
// that point into it and freed with the last of them; a copy shares the
// block, so it stays valid however long it outlives the tree it came from.
// A block holds at most the strings of one document and 64 KiB, which bounds
// what one kept string holds on to. A string built by code has its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace quor::formats::json {

namespace internal {
class StringArena;
}

class ValueString {
 public:
  ValueString() = default;
  explicit ValueString(std::string_view text);
  ValueString(const ValueString& other) noexcept : block_(other.block_), data_(other.data_), size_(other.size_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  ValueString(ValueString&& other) noexcept : block_(other.block_), data_(other.data_), size_(other.size_) {
    other.block_ = nullptr;
    other.data_ = "";
    other.size_ = 0;
  }
  ValueString& operator=(const ValueString& other) noexcept {
    ValueString copy(other);
    swap(copy);
    return *this;
  }
  ValueString& operator=(ValueString&& other) noexcept {
    ValueString moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~ValueString() {
    if (block_) release(block_, 1);
  }

  std::string_view view() const { return {data_, size_}; }

  friend bool operator==(const ValueString& a, const ValueString& b) { return a.view() == b.view(); }

 private:
  friend class internal::StringArena;

  // The bytes follow the header.
  struct Block {
    std::atomic<std::uint64_t> refs;
    std::size_t capacity;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
  };

  ValueString(Block* block, const char* data, std::size_t size) : block_(block), data_(data), size_(size) {}

  static Block* allocate(std::size_t capacity, std::uint64_t refs);
  // Drops `count` references; the last one frees the block. Acquire-release:
  // the last holder sees every other holder done with it.
  static void release(Block* block, std::uint64_t count) {
    if (block->refs.fetch_sub(count, std::memory_order_acq_rel) == count) destroy(block);
  }
  static void destroy(Block* block);

  void swap(ValueString& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

  Block* block_ = nullptr;  // none for the empty string
  const char* data_ = "";
  std::size_t size_ = 0;
};

}  // namespace quor::formats::json
