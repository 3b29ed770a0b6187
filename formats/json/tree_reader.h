// The pull reader over a value tree in memory: a Value (interface command
// arguments) or Content buffered for a tagged record. Errors carry no
// position of their own, only that of the text the content came from.
#pragma once

#include <vector>

#include "formats/json/reader.h"
#include "formats/json/value.h"

namespace quor::formats::json {

template <class Node>
class TreeReader final : public Reader {
 public:
  // `buffered` selects the rules of buffered content. Errors carry the
  // position of `outer`, the reader the content was taken from, if any.
  TreeReader(const Node& root, bool buffered, const Reader* outer = nullptr);

  Result<Kind> peek() override;
  Status null() override;
  Result<bool> boolean(std::string_view expected) override;
  Result<Number> number(std::string_view expected) override;
  Result<std::string_view> string(std::string_view expected) override;
  Status begin_array() override;
  Result<bool> next_element() override;
  Status begin_object() override;
  Result<std::optional<std::string_view>> next_key() override;
  Status skip() override;
  Result<Content> capture() override;
  Error invalid_type(std::string_view expected) override;
  Error too_many_elements(std::size_t expected) override;
  Error error(std::string message) override;
  std::string position_suffix() const override;
  bool buffered() const override { return buffered_; }

 private:
  using ObjectIter = typename Node::Object::const_iterator;
  struct Level {
    const typename Node::Array* array = nullptr;  // null for an object
    std::size_t index = 0;
    ObjectIter it{};
    ObjectIter end{};
  };

  const Node* take();

  const Node* next_;
  std::vector<Level> stack_;
  bool buffered_;
  const Reader* outer_;
};

extern template class TreeReader<Value>;
extern template class TreeReader<Content>;

// A buffered copy of a value.
Content to_content(const Value& value);

}  // namespace quor::formats::json
