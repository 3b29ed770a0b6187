// Shortcut texts ("CommandOrControl+Shift+V", "Mouse4") read into the
// modifiers and key (or mouse button) that a global grab needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quor::platform::shell {

struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;             // an X keysym name ("v", "F9", "space"); empty for a button
  std::optional<int> button;   // X button number for "Mouse3" (2), "Mouse4" (8), "Mouse5" (9)
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace quor::platform::shell
