// UTF-8 checking and the string escaping of the writer, shared with the
// reader's error texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quor::formats::json {

// Length of the well-formed UTF-8 sequence starting at p (1 to 4), or 0 when
// the bytes there are not UTF-8 (overlong forms and surrogates included).
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end);

// Appends s as a JSON string: quote and backslash escaped, \b \t \n \f \r,
// other control characters as \u00XX, everything else as it is. Bytes that
// are not UTF-8 become U+FFFD so that the output always reads back.
void append_quoted(std::string& out, std::string_view s);

// s with every byte that is not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace quor::formats::json
