// The pull reader over JSON text: exact UTF-8, escape and number rules,
// nesting limited to 127 levels, errors ending in " at line L column C".
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "formats/json/reader.h"

namespace quor::formats::json {

// Arrays and objects that may be open at once; opening one more fails.
inline constexpr int kMaxDepth = 127;

class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text);

  // After the one value: only white space may follow ("trailing characters").
  Status finish();

  std::string position_suffix() const override;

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
  Error key_error(std::string message) override;
  bool buffered() const override { return false; }

 private:
  bool skip_white_space();
  // A syntax error; `at_next` counts the byte at the current position as read.
  Error syntax(std::string_view message, bool at_next = true);
  std::string suffix_at(const char* where) const;
  Status literal(std::string_view word);
  Status enter();
  Result<std::string_view> parse_string(std::string& scratch);
  Result<Number> parse_number();
  Status skip_value();
  Result<Content> capture_value();

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  // Per open level: whether no element or key has been taken yet.
  std::array<bool, kMaxDepth + 2> first_{};
  const char* key_end_ = nullptr;  // the last key's colon, after any white space before it
  std::string key_scratch_;
  std::string value_scratch_;
};

}  // namespace quor::formats::json
