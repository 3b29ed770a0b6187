// Reading the answers of native commands in end-to-end runs: a text field,
// an entry of a listing.
#pragma once

#include <string>
#include <string_view>

#include "formats/json/value.h"

namespace quor::testing::shell {

// A field of a command's answer as text; empty when absent.
inline std::string field(const formats::json::Value& v, std::string_view key) {
  const formats::json::Value* f = v.find(key);
  return f && f->kind() == formats::json::Kind::string ? std::string(f->as_string()) : std::string();
}

// The entry of a listing whose `key` is `value`, if there is one.
inline const formats::json::Value* entry_with(const formats::json::Value& list, std::string_view key,
                                              std::string_view value) {
  if (list.kind() != formats::json::Kind::array) return nullptr;
  for (const auto& m : list.as_array())
    if (field(m, key) == value) return &m;
  return nullptr;
}

}  // namespace quor::testing::shell
