// Which window may call which of the shell's own plug-in commands, and with
// which scopes. Application commands are not in this table: every window may
// call every application command.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quor::platform::shell {

// One allowed value of a scope, such as {"path": "$APPDATA/**"}.
struct ScopeValue {
  std::string key;
  std::string pattern;
  friend bool operator==(const ScopeValue&, const ScopeValue&) = default;
};

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct Grant {
  std::optional<int> scope;           // a key of PermissionTable::command_scopes
  std::vector<std::string> windows;   // glob patterns over window labels
};

// The scopes that apply to an allowed call.
struct Decision {
  std::vector<const Scope*> command_scopes;
  const Scope* global_scope = nullptr;  // the plug-in's, when it has one
};

struct PermissionTable {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;  // "plugin:window|close" -> grants
  std::vector<std::string> denied;
  std::map<int, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;  // plug-in name -> scope

  // Refused when the key is unknown, denied, or no grant names the window.
  Result<Decision> decide(std::string_view command, std::string_view window) const;

  std::size_t grant_count() const;
};

// "*" matches any run of characters (also none); every other character
// matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether a page in `window` may raise `event` itself. Only the QR lens's
// "qr-scanned" goes from page to page; any other event a page raised would
// pass for the native side's own ("pairing-requested", "join-requested"), and
// a "qr-scanned" from elsewhere would be joined as if the lens had read it.
Status check_page_event(std::string_view window, std::string_view event);

// The plug-in name of a command key: "window" for "plugin:window|close".
std::optional<std::string_view> plugin_of(std::string_view command);

}  // namespace quor::platform::shell
