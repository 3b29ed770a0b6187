/*
 * Gives a string its own block, header and text in a single allocation; empty text gets none.
 */
#include "formats/json/value_string.h"

#include <cstring>
#include <new>

namespace quor::formats::json {

ValueString::ValueString(std::string_view text) {
  if (text.empty()) return;
  block_ = allocate(text.size(), 1);
  std::memcpy(block_->bytes(), text.data(), text.size());
  data_ = block_->bytes();
  size_ = text.size();
}

ValueString::Block* ValueString::allocate(std::size_t capacity, std::uint64_t refs) {
  void* memory = ::operator new(sizeof(Block) + capacity);
  return new (memory) Block{{refs}, capacity};
}

void ValueString::destroy(Block* block) {
  // Mirrors allocate(): placement new over raw memory needs the destructor and the deallocation as
  // separate steps.
  block->~Block();
  ::operator delete(block);
}

}  // namespace quor::formats::json
