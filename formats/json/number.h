// A JSON number as the reader met it: a non-negative integer, a negative
// integer or a floating-point value, so that integer fields can tell a
// fraction or an exponent from an integer that is merely out of range.
#pragma once

#include <cstdint>
#include <string>

namespace quor::formats::json {

struct Number {
  enum class Kind : std::uint8_t { unsigned_int, negative_int, floating };

  static Number of(std::uint64_t v) { return {Kind::unsigned_int, v, 0, 0}; }
  static Number of(std::int64_t v) {
    return v < 0 ? Number{Kind::negative_int, 0, v, 0} : of(static_cast<std::uint64_t>(v));
  }
  static Number of(double v) { return {Kind::floating, 0, 0, v}; }

  // The value as a double, whatever the kind.
  double as_double() const;

  friend bool operator==(const Number& a, const Number& b);

  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;  // unsigned_int
  std::int64_t i = 0;   // negative_int
  double f = 0;         // floating
};

// Appends the shortest decimal text that reads back to the same value; a
// value without fraction or exponent gets ".0" so it stays a float when read
// back into a generic value. Non-finite values are written as null.
void append_double(std::string& out, double v);
void append_float(std::string& out, float v);

// "integer `5`", "floating point `1.5`": the found-value text of errors.
std::string describe(const Number& n);

}  // namespace quor::formats::json
