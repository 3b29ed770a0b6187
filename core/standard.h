// Identifiers of servers that live on a Standard instance.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quor::core::standard {

// "std-" followed by 32 lower-case hexadecimal digits.
class ServerId {
 public:
  // Whether the text claims to be a Standard id: longer than 3 bytes and
  // beginning "std-". It may still fail to parse.
  static bool is_standard(std::string_view text);
  static Result<ServerId> from_str(std::string_view text);

  const std::string& as_str() const { return text_; }
  friend bool operator==(const ServerId&, const ServerId&) = default;
  friend auto operator<=>(const ServerId&, const ServerId&) = default;

 private:
  explicit ServerId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace quor::core::standard
