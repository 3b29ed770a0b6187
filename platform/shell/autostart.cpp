/*
 * Writes, removes and looks for one desktop file that starts this executable at login. `enable`,
 * `disable` and `is_enabled` share `entry_path`, so they act on the same file. `enable` builds the
 * contents with `entry_text`, which passes the executable and its arguments through
 * `quote_exec_argument`. The object keeps no record of whether the entry exists; the file on disk
 * is the state.
 */
#include "platform/shell/autostart.h"

#include <fstream>
#include <system_error>

#include "platform/shell/paths.h"

namespace quor::platform::shell {

Autostart::Autostart(std::string app_id, std::string name, std::filesystem::path executable,
                     std::vector<std::string> args)
    : app_id_(std::move(app_id)), name_(std::move(name)), executable_(std::move(executable)),
      args_(std::move(args)) {}

std::string quote_exec_argument(std::string_view arg) {
  // Inside double quotes the format reserves " ` $ and \ (each escaped with a
  // backslash); "%" starts a field code everywhere and is doubled.
  std::string out = "\"";
  // For example, the argument 50% $x becomes "50%% \$x", quotes included.
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

Result<std::filesystem::path> Autostart::entry_path() const {
  return QUOR_TRY(config_home()) / "autostart" / (app_id_ + ".desktop");
}

std::string Autostart::entry_text() const {
  std::string exec = quote_exec_argument(executable_.string());
  for (const auto& a : args_) exec += " " + quote_exec_argument(a);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + name_ + "\n"
         "Exec=" + exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status Autostart::enable() const {
  auto path = QUOR_TRY(entry_path());
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("could not create the autostart folder: " + ec.message());
  // The text goes to a neighbour of the target and is then renamed over it, so a failed write
  // leaves an existing entry untouched.
  auto partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << entry_text();
    // Flushing here brings out a failed open or a full disk before the rename; the closing brace
    // then closes the file.
    if (!out.flush()) return fail("could not write the autostart entry");
  }
  std::filesystem::rename(partial, path, ec);
  if (ec) return fail("could not write the autostart entry: " + ec.message());
  return ok();
}

Status Autostart::disable() const {
  auto path = QUOR_TRY(entry_path());
  std::error_code ec;
  // A missing file sets no error, so disabling twice succeeds.
  std::filesystem::remove(path, ec);
  if (ec) return fail("could not remove the autostart entry: " + ec.message());
  return ok();
}

bool Autostart::is_enabled() const {
  auto path = entry_path();
  std::error_code ec;
  return path && std::filesystem::is_regular_file(*path, ec);
}

}  // namespace quor::platform::shell
