// The command handler given to the shell until the full dispatcher lands: the
// window commands and app_focused, with their arguments read from the call's
// JSON object.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell/shell.h"

namespace quor::run {

// The top-level members of a JSON object whose values the window commands
// read: strings, booleans and null (other values are kept as their kind only).
class CommandArgs {
 public:
  static Result<CommandArgs> parse(std::string_view command, std::string_view json);

  Result<std::string> text(std::string_view key) const;
  // None when the key is absent or null.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;

 private:
  struct Value {
    enum class Kind { kString, kBool, kNull, kOther } kind = Kind::kNull;
    std::string text;
    bool flag = false;
  };
  std::string command_;
  std::map<std::string, Value, std::less<>> members_;
};

void invoke_handler(platform::shell::Shell& shell, platform::shell::Invocation call,
                    platform::shell::Resolver resolve);

}  // namespace quor::run
