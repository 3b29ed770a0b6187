// Per-user directories of the application, after the XDG base-directory rules.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace quor::platform::shell {

// $XDG_DATA_HOME/<app id>, or ~/.local/share/<app id>.
Result<std::filesystem::path> data_dir(std::string_view app_id);
// $XDG_CONFIG_HOME/<app id>, or ~/.config/<app id>.
Result<std::filesystem::path> config_dir(std::string_view app_id);
// $XDG_CONFIG_HOME, or ~/.config.
Result<std::filesystem::path> config_home();

}  // namespace quor::platform::shell
