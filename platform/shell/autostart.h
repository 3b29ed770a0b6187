// Launch at login: an XDG autostart entry that starts this executable with
// fixed arguments when the user's session begins.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace quor::platform::shell {

class Autostart {
 public:
  // The entry is <config home>/autostart/<app id>.desktop.
  Autostart(std::string app_id, std::string name, std::filesystem::path executable,
            std::vector<std::string> args);

  Status enable() const;
  Status disable() const;  // succeeds when there is no entry
  bool is_enabled() const;
  Result<std::filesystem::path> entry_path() const;
  // The text of the entry (Exec quoted as the desktop-entry format asks).
  std::string entry_text() const;

 private:
  std::string app_id_;
  std::string name_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

// One argument quoted for an Exec line.
std::string quote_exec_argument(std::string_view arg);

}  // namespace quor::platform::shell
