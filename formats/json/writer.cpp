/*
 * Appends JSON text straight to out_, with levels_ recording the open containers and how many
 * items each has so far. Value methods call before_value(), which writes the comma and line break
 * inside an array; for object members key() has done so already.
 */
#include "formats/json/writer.h"

#include <charconv>

#include "formats/json/escape.h"
#include "formats/json/number.h"

namespace quor::formats::json {

inline void Writer::new_line(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// Array elements get their separator here; object members get it in key().
inline void Writer::before_value() {
  if (levels_.empty() || !levels_.back().array) return;
  Level& top = levels_.back();
  if (top.count++ > 0) out_ += ',';
  if (pretty_) new_line(levels_.size());
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::number(std::uint64_t n) {
  before_value();
  // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, res.ptr);
}

void Writer::number(std::int64_t n) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, res.ptr);
}

void Writer::number(double d) {
  before_value();
  append_double(out_, d);
}

void Writer::number(float f) {
  before_value();
  append_float(out_, f);
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
}

void Writer::begin_object() {
  // Goes before the push, so that this container is counted in its parent rather than in itself.
  before_value();
  out_ += '{';
  levels_.push_back({false, 0});
}

void Writer::key(std::string_view k) {
  Level& top = levels_.back();
  if (top.count++ > 0) out_ += ',';
  if (pretty_) new_line(levels_.size());
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
}

void Writer::close(char bracket) {
  // Read before the pop discards it. The new line after the pop uses the parent's depth, which
  // lines the bracket up with the line that opened the container.
  bool empty = levels_.back().count == 0;
  levels_.pop_back();
  if (pretty_ && !empty) new_line(levels_.size());
  out_ += bracket;
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({true, 0});
}

void Writer::end_array() { close(']'); }

}  // namespace quor::formats::json
