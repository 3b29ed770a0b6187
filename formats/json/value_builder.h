// Internal: reads one JSON value into a Value, for the readers that build
// one (text, where it is a whole document, and any Reader within a record).
#pragma once

#include <iterator>
#include <vector>

#include "formats/json/reader.h"
#include "formats/json/string_arena.h"
#include "formats/json/value.h"

namespace quor::formats::json::internal {

// Reads one value into a Value. The elements and members of an open
// container gather in a buffer kept for its depth, read in place there, so
// that most arrays and objects are allocated once, at their size, and the
// buffers serve every container of their depth. A builder kept from one
// document to the next keeps its buffers too, but not its string blocks.
// `R` is the reader's own class where it is known, so its calls need no
// dispatch.
template <class R>
class ValueBuilder {
 public:
  explicit ValueBuilder(R& r) : r_(&r) {}
  ValueBuilder() = default;

  // Reads a whole document of `text_size` bytes.
  Status read(R& r, Value& out, std::size_t text_size) {
    r_ = &r;
    // A document that failed part way leaves its elements behind.
    for (auto& items : items_) items.clear();
    for (auto& members : members_) members.clear();
    strings_.start(text_size);
    Status status = read(out, 0);
    strings_.finish();
    release_large_buffers();
    return status;
  }

  Status read(Value& out, std::size_t depth = 0) {
    R& r = *r_;
    switch (QUOR_TRY(r.peek())) {
      case Kind::null:
        QUOR_TRY(r.null());
        out.v_.template emplace<std::monostate>();
        return ok();
      case Kind::boolean:
        out.v_.template emplace<bool>(QUOR_TRY(r.boolean("a boolean")));
        return ok();
      case Kind::number:
        out.v_.template emplace<Number>(QUOR_TRY(r.number("a number")));
        return ok();
      case Kind::string:
        out.v_.template emplace<ValueString>(strings_.copy(QUOR_TRY(r.string("a string"))));
        return ok();
      case Kind::array: {
        QUOR_TRY(r.begin_array());
        if (items_.size() <= depth) items_.resize(depth + 1);
        while (QUOR_TRY(r.next_element())) QUOR_TRY(read(items_[depth].emplace_back(), depth + 1));
        out.v_.template emplace<Value::Array>(take(items_[depth]));
        return ok();
      }
      case Kind::object: {
        QUOR_TRY(r.begin_object());
        if (members_.size() <= depth) members_.resize(depth + 1);
        while (auto key = QUOR_TRY(r.next_key())) {
          ValueMember& member = members_[depth].emplace_back(KeyText{*key});
          QUOR_TRY(read(member.second, depth + 1));
        }
        out.v_.template emplace<Value::Object>(ValueObject::from_members(take(members_[depth])));
        return ok();
      }
    }
    return ok();
  }

 private:
  // The gathered elements become the container as they are, and the buffer
  // starts again with room for as many: containers of one depth tend to be
  // alike (the records of a listing).
  template <class T>
  static std::vector<T> take(std::vector<T>& buffer) {
    if (buffer.empty()) return {};
    std::vector<T> out = std::move(buffer);
    buffer = {};
    buffer.reserve(out.size());
    return out;
  }

  // Makes a member's key where the member is made: no string is made to be
  // moved there, nor assigned over an empty one.
  struct KeyText {
    std::string_view text;
    operator std::string() const { return std::string(text); }
  };

  // A kept builder holds on to no more than a typical document needs.
  void release_large_buffers() {
    constexpr std::size_t kKeptCapacity = 4096;
    for (auto& items : items_) {
      if (items.capacity() > kKeptCapacity) items = {};
    }
    for (auto& members : members_) {
      if (members.capacity() > kKeptCapacity) members = {};
    }
  }

  R* r_ = nullptr;
  StringArena strings_;
  // Indexed by depth; the reader limits how deep values go.
  std::vector<std::vector<Value>> items_;
  std::vector<std::vector<ValueMember>> members_;
};

}  // namespace quor::formats::json::internal
