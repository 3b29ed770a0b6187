// For targets that open what a peer sealed: the fuzz input is laid over a
// well-sealed value byte by byte (xor), so an input of zeros is the value
// itself and every other input changes it, cuts it short or extends it.
// Whatever opens must then be exactly what was sealed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace quor::fuzz {

inline Bytes overlay(ByteView sealed, ByteView input) {
  Bytes out(input.begin(), input.end());
  for (std::size_t i = 0; i < out.size() && i < sealed.size(); ++i) out[i] ^= sealed[i];
  return out;
}

// A record of several texts: the input covers them one after another, each
// field taking as many bytes as its sealed form has (the last takes the
// rest); an input that ends early leaves the later fields short or empty.
inline std::vector<std::string> overlay_fields(const std::vector<std::string_view>& sealed, ByteView input) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    std::size_t take = i + 1 == sealed.size() ? input.size() : std::min(sealed[i].size(), input.size());
    ByteView text(reinterpret_cast<const std::uint8_t*>(sealed[i].data()), sealed[i].size());
    auto bytes = overlay(text, input.first(take));
    out.emplace_back(bytes.begin(), bytes.end());
    input = input.subspan(take);
  }
  return out;
}

}  // namespace quor::fuzz
