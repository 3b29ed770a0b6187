// Internal: reads one JSON value into a Value, for the readers that build
// one (text, where it is a whole document, and any Reader within a record).
#pragma once

#include <iterator>
#include <vector>

#include "formats/json/reader.h"
#include "formats/json/value.h"

namespace quor::formats::json::internal {

// Reads one value into a Value. The elements and members of an open
// container gather in a buffer kept for its depth, read in place there, so
// each array and object is allocated once, at its final size, and the
// buffers serve every container of their depth. `R` is the reader's own
// class where it is known, so its calls need no dispatch.
template <class R>
class ValueBuilder {
 public:
  explicit ValueBuilder(R& r) : r_(r) {}

  Status read(Value& out, std::size_t depth = 0) {
    switch (QUOR_TRY(r_.peek())) {
      case Kind::null:
        QUOR_TRY(r_.null());
        out = Value();
        return ok();
      case Kind::boolean:
        out = Value(QUOR_TRY(r_.boolean("a boolean")));
        return ok();
      case Kind::number:
        out = Value(QUOR_TRY(r_.number("a number")));
        return ok();
      case Kind::string:
        out = Value(QUOR_TRY(r_.string("a string")));
        return ok();
      case Kind::array: {
        QUOR_TRY(r_.begin_array());
        if (items_.size() <= depth) items_.resize(depth + 1);
        while (QUOR_TRY(r_.next_element())) QUOR_TRY(read(items_[depth].emplace_back(), depth + 1));
        auto& items = items_[depth];
        out = Value(Value::Array(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())));
        items.clear();
        return ok();
      }
      case Kind::object: {
        QUOR_TRY(r_.begin_object());
        if (members_.size() <= depth) members_.resize(depth + 1);
        while (auto key = QUOR_TRY(r_.next_key())) {
          QUOR_TRY(read(members_[depth].emplace_back(ValueMember{std::string(*key), Value()}).second, depth + 1));
        }
        auto& members = members_[depth];
        out = Value(ValueObject::from_members(members));
        members.clear();
        return ok();
      }
    }
    return ok();
  }

 private:
  R& r_;
  // Indexed by depth; the reader limits how deep values go.
  std::vector<std::vector<Value>> items_;
  std::vector<std::vector<ValueMember>> members_;
};

}  // namespace quor::formats::json::internal
