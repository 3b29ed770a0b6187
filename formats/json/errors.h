// The record-level error texts of the reader, shared by every source.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quor::formats::json {

// "string \"abc\"": a found text as errors show it.
std::string describe_string(std::string_view s);

std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(std::size_t found, std::string_view expected);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (bytes that are not
// UTF-8 shown as U+FFFD).
std::string unknown_variant_message(std::string_view value, std::span<const std::string_view> names);

// "struct Name with 3 elements", "2 elements in sequence" and the like.
std::string count_of_elements(std::size_t n);

}  // namespace quor::formats::json
