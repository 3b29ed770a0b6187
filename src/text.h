// UTF-8 text checks shared by the settings, identity and logging modules:
// validity, lossy repair and trimming of Unicode white space.
#pragma once

#include <string>
#include <string_view>

#include "core/unicode.h"

namespace quor::text {

// One check of well-formed UTF-8 serves the whole program.
using core::is_valid_utf8;

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Strips Unicode White_Space from both ends. Invalid UTF-8 is left alone.
std::string_view trim(std::string_view text);

// Whether the text is empty or only Unicode White_Space.
bool is_blank(std::string_view text);

}  // namespace quor::text
