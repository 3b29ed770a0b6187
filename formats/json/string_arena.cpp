/*
 * Moves the arena from one block of string bytes to the next: the old block's surplus claim is
 * released first, and capacities double up to kLargest.
 */
#include "formats/json/string_arena.h"

namespace quor::formats::json {

namespace internal {

void StringArena::next_block(std::size_t at_least) {
  finish_block();
  std::size_t capacity = at_least > next_capacity_ ? at_least : next_capacity_;
  block_ = ValueString::allocate(capacity, kClaim);
  // Starting from kFirst this gives 256, 512, 1024 and so on.
  next_capacity_ = next_capacity_ * 2 < kLargest ? next_capacity_ * 2 : kLargest;
}

void StringArena::finish_block() {
  if (!block_) return;
  // Keeps one reference per string handed out.
  ValueString::release(block_, kClaim - given_);
  block_ = nullptr;
  used_ = 0;
  given_ = 0;
}

void StringArena::finish() {
  finish_block();
  next_capacity_ = kFirst;
}

}  // namespace internal
}  // namespace quor::formats::json
