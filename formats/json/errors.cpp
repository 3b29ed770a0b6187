/*
 * Builds the wording of JSON read errors from what was found and what was expected. The functions
 * keep no state and return plain text, which codecs hand to the reader's error call to make the
 * failure.
 */
#include "formats/json/errors.h"

#include "formats/json/escape.h"

namespace quor::formats::json {

std::string describe_string(std::string_view s) {
  std::string out = "string ";
  append_quoted(out, s);
  return out;
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

// `found` counts the elements read before the array ended: [7] read as a pair gives "invalid
// length 1, expected a tuple of size 2".
std::string invalid_length_message(std::size_t found, std::string_view expected) {
  return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field_message(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

// The wording follows the number of names: two give "expected `a` or `b`", three give "expected
// one of `a`, `b`, `c`". The value comes from the input, so it passes through lossy_utf8 first;
// the names are used as they are.
std::string unknown_variant_message(std::string_view value, std::span<const std::string_view> names) {
  std::string out = "unknown variant `" + lossy_utf8(value) + "`, ";
  auto ticked = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  switch (names.size()) {
    case 0:
      return out + "there are no variants";
    case 1:
      return out + "expected " + ticked(names[0]);
    case 2:
      return out + "expected " + ticked(names[0]) + " or " + ticked(names[1]);
    default:
      out += "expected one of ";
      for (std::size_t k = 0; k < names.size(); ++k) {
        if (k) out += ", ";
        out += ticked(names[k]);
      }
      return out;
  }
}

std::string count_of_elements(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace quor::formats::json
