// The little Unicode that typed codes, phrases and names need: UTF-8 decoding
// and validation, the White_Space characters that surround or separate words,
// and lower case for sorting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quor::core {

// Decodes the character at `i` and moves `i` past it. A malformed sequence
// (overlong, surrogate, beyond U+10FFFF, cut short) gives none and moves `i`
// one byte on.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// The full Unicode lower-case mapping of the whole text (root locale), for
// orderings that ignore case. Invalid UTF-8 becomes U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace quor::core
