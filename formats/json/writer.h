// Builds JSON text in memory, in the compact form (no white space) or the
// pretty form (two-space indent, "key": value, empty [] and {} on one line).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quor::formats::json {

enum class Style : std::uint8_t { compact, pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::compact) : pretty_(style == Style::pretty) {}

  void null();
  void boolean(bool b);
  void number(std::uint64_t n);
  void number(std::int64_t n);
  void number(double d);  // shortest round-trip form; NaN and infinities as null
  void number(float f);
  void string(std::string_view s);
  // Text that is already one JSON value in compact form.
  void raw(std::string_view json);

  void begin_object();
  void key(std::string_view k);  // then exactly one value
  void end_object();
  void begin_array();
  void end_array();

  std::string take() && { return std::move(out_); }
  const std::string& text() const { return out_; }

 private:
  struct Level {
    bool array;
    std::uint32_t count;
  };
  void before_value();
  void new_line(std::size_t depth);
  void close(char bracket);

  std::string out_;
  std::vector<Level> levels_;
  bool pretty_;
};

}  // namespace quor::formats::json
