// Base64 text of bytes (RFC 4648): the standard alphabet with "=" padding and
// the URL-safe alphabet with or without it. Readers are strict so that one
// byte string has exactly one accepted text.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"

namespace quor::core {

enum class Base64Alphabet { standard, url_safe };
enum class Base64Padding { padded, unpadded };

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet = Base64Alphabet::standard,
                          Base64Padding padding = Base64Padding::padded);

// Refuses characters outside the alphabet (white space included), a length
// that no encoding has, padding that is missing, misplaced or not expected,
// and unused trailing bits that are not zero.
Result<Bytes> base64_decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::standard,
                            Base64Padding padding = Base64Padding::padded);

}  // namespace quor::core
