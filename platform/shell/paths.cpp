/*
 * Finds the per-user folders from the environment and only builds their paths; nothing is created
 * on disk.
 */
#include "platform/shell/paths.h"

#include <cstdlib>

namespace quor::platform::shell {
namespace {

// The base-directory rules ignore relative values.
Result<std::filesystem::path> base(const char* variable, const char* fallback) {
  // An unset, empty or relative value falls through to HOME: with XDG_DATA_HOME=data and
  // HOME=/home/u the result is /home/u/.local/share.
  if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return fail("the home folder is unknown (HOME is not set)");
  return std::filesystem::path(home) / fallback;
}

}  // namespace

Result<std::filesystem::path> config_home() { return base("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> data_dir(std::string_view app_id) {
  return QUOR_TRY(base("XDG_DATA_HOME", ".local/share")) / app_id;
}

Result<std::filesystem::path> config_dir(std::string_view app_id) {
  return QUOR_TRY(config_home()) / app_id;
}

}  // namespace quor::platform::shell
