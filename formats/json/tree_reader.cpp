/*
 * Walks a value tree in memory through the Reader calls. next_ is the one node waiting to be read:
 * scalar reads, skip() and capture() use it up through take(), while begin_array() and
 * begin_object() trade it for a Level on stack_. next_element() and next_key() then set next_ to
 * the following child, and pop the level when it runs out, so a container once begun has to be
 * read to its end before its parent is asked for more. Nodes are held by pointer, so the tree must
 * outlive the reader and stay unchanged meanwhile.
 */
#include "formats/json/tree_reader.h"

#include "formats/json/errors.h"

namespace quor::formats::json {

namespace {

template <class Node>
Kind kind_of(const Node& n) {
  // Holds because both variants list their alternatives in the order of Kind: index 3, say, is the
  // string in each.
  return static_cast<Kind>(n.storage().index());
}

Content copy_content(const Content& c) { return c; }

std::string_view string_of(const Value& n) { return n.as_string(); }
std::string_view string_of(const Content& n) { return std::get<std::string>(n.storage()); }

}  // namespace

Content to_content(const Value& value) {
  Content out;
  switch (value.kind()) {
    case Kind::null: break;
    case Kind::boolean: out.v = value.as_bool(); break;
    case Kind::number: out.v = value.as_number(); break;
    case Kind::string: out.v.emplace<std::string>(value.as_string()); break;
    case Kind::array: {
      Content::Array items;
      items.reserve(value.as_array().size());
      for (const auto& e : value.as_array()) items.push_back(to_content(e));
      out.v = std::move(items);
      break;
    }
    case Kind::object: {
      Content::Object members;
      members.reserve(value.as_object().size());
      for (const auto& [k, e] : value.as_object()) members.emplace_back(k, to_content(e));
      out.v = std::move(members);
      break;
    }
  }
  return out;
}

template <class Node>
TreeReader<Node>::TreeReader(const Node& root, bool buffered, const Reader* outer)
    : next_(&root), buffered_(buffered), outer_(outer) {}

template <class Node>
std::string TreeReader<Node>::position_suffix() const {
  return outer_ ? outer_->position_suffix() : std::string();
}

template <class Node>
Error TreeReader<Node>::error(std::string message) {
  return Error(std::move(message) + position_suffix());
}

template <class Node>
const Node* TreeReader<Node>::take() {
  // Clearing next_ makes a second read of the same node fail with "expected value".
  const Node* n = next_;
  next_ = nullptr;
  return n;
}

template <class Node>
Result<Kind> TreeReader<Node>::peek() {
  if (!next_) return fail(error("expected value"));
  return kind_of(*next_);
}

template <class Node>
Status TreeReader<Node>::null() {
  // next_ is tested first, as kind_of() dereferences it. On a mismatch invalid_type() uses the
  // node up too, so the caller cannot retry it as another kind.
  if (!next_ || kind_of(*next_) != Kind::null) return fail(invalid_type("null"));
  take();
  return ok();
}

template <class Node>
Result<bool> TreeReader<Node>::boolean(std::string_view expected) {
  if (!next_ || kind_of(*next_) != Kind::boolean) return fail(invalid_type(expected));
  return std::get<bool>(take()->storage());
}

template <class Node>
Result<Number> TreeReader<Node>::number(std::string_view expected) {
  if (!next_ || kind_of(*next_) != Kind::number) return fail(invalid_type(expected));
  return std::get<Number>(take()->storage());
}

template <class Node>
Result<std::string_view> TreeReader<Node>::string(std::string_view expected) {
  if (!next_ || kind_of(*next_) != Kind::string) return fail(invalid_type(expected));
  return string_of(*take());
}

template <class Node>
Status TreeReader<Node>::begin_array() {
  if (!next_ || kind_of(*next_) != Kind::array) return fail(invalid_type("a sequence"));
  Level level;
  level.array = &std::get<typename Node::Array>(take()->storage());
  stack_.push_back(level);
  return ok();
}

template <class Node>
Result<bool> TreeReader<Node>::next_element() {
  Level& top = stack_.back();
  // With two elements, index goes 0, 1, 2: the first two calls hand out a child, the third finds
  // index equal to the size, pops the level and answers false.
  if (top.index < top.array->size()) {
    next_ = &(*top.array)[top.index++];
    return true;
  }
  stack_.pop_back();
  return false;
}

template <class Node>
Status TreeReader<Node>::begin_object() {
  if (!next_ || kind_of(*next_) != Kind::object) return fail(invalid_type("a map"));
  const auto& object = std::get<typename Node::Object>(take()->storage());
  Level level;
  level.it = object.begin();
  level.end = object.end();
  stack_.push_back(level);
  return ok();
}

template <class Node>
Result<std::optional<std::string_view>> TreeReader<Node>::next_key() {
  Level& top = stack_.back();
  if (top.it == top.end) {
    stack_.pop_back();
    return std::optional<std::string_view>();
  }
  const auto& member = *top.it++;
  next_ = &member.second;
  return std::optional<std::string_view>(member.first);
}

template <class Node>
Status TreeReader<Node>::skip() {
  if (!next_) return fail(error("expected value"));
  // No level is opened, so a whole container is passed over without visiting its children.
  take();
  return ok();
}

template <class Node>
Result<Content> TreeReader<Node>::capture() {
  if (!next_) return fail(error("expected value"));
  if constexpr (std::is_same_v<Node, Content>) {
    return copy_content(*take());
  } else {
    return to_content(*take());
  }
}

template <class Node>
Error TreeReader<Node>::invalid_type(std::string_view expected) {
  if (!next_) return error("expected value");
  const Node& n = *take();
  std::string found;
  switch (kind_of(n)) {
    case Kind::null: found = buffered_ ? "unit value" : "null"; break;
    case Kind::boolean: found = std::get<bool>(n.storage()) ? "boolean `true`" : "boolean `false`"; break;
    case Kind::number: found = describe(std::get<Number>(n.storage())); break;
    case Kind::string: found = describe_string(string_of(n)); break;
    case Kind::array: found = "sequence"; break;
    case Kind::object: found = "map"; break;
  }
  return error(invalid_type_message(found, expected));
}

template <class Node>
Error TreeReader<Node>::too_many_elements(std::size_t expected) {
  // Needs an array level on top, so it must come before next_element() answers false and pops it;
  // for an object level array is null.
  std::size_t found = stack_.back().array->size();
  return error(invalid_length_message(found, count_of_elements(expected) + " in sequence"));
}

// The header declares these two extern, so their code has to be emitted here; another Node type
// would need its own line.
template class TreeReader<Value>;
template class TreeReader<Content>;

}  // namespace quor::formats::json
