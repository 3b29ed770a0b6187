// The JSON object of a command call's arguments, read key by key into typed
// values; errors name the command and the key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "formats/json/record.h"

namespace quor::commands {

class Args {
 public:
  // An empty body counts as {}.
  static Result<Args> parse(std::string_view command, std::string_view json);

  // A key that must be present and not null.
  template <class T>
  Result<T> get(std::string_view key) const {
    auto it = members_.find(key);
    if (it == members_.end() || it->second.is_null()) return fail(missing(key));
    return decode<T>(key, it->second);
  }
  // A key that may be absent or null.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    auto it = members_.find(key);
    if (it == members_.end() || it->second.is_null()) return std::optional<T>();
    return std::optional<T>(QUOR_TRY(decode<T>(key, it->second)));
  }

  const std::string& command() const { return command_; }

 private:
  template <class T>
  Result<T> decode(std::string_view key, const formats::json::Value& v) const {
    auto r = formats::json::from_value<T>(v);
    if (!r) return fail(unfit(key, r.error().message()));
    return r;
  }
  std::string missing(std::string_view key) const;
  std::string unfit(std::string_view key, std::string_view why) const;

  std::string command_;
  formats::json::Value::Object members_;
};

}  // namespace quor::commands
