/*
 * Decides whether a window may call a plug-in command and gathers the scopes for that call.
 * decide() matches window labels with glob_match() and uses plugin_of() to find the plug-in's
 * global scope. Its result points into the table, which must outlive it unchanged.
 */
#include "platform/shell/permissions.h"

#include <algorithm>

namespace quor::platform::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: linear in practice, no recursion
  // on hostile labels.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and retries. For "a*b" on "acbb" the star first
      // takes "c", the first "b" matches with text left over, and the retry with "cb" succeeds.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Status check_page_event(std::string_view window, std::string_view event) {
  if (window == "scan-lens" && event == "qr-scanned") return ok();
  return fail("the window \"" + std::string(window) + "\" may not raise \"" + std::string(event) + "\"");
}

std::optional<std::string_view> plugin_of(std::string_view command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!command.starts_with(kPrefix)) return std::nullopt;
  auto rest = command.substr(kPrefix.size());
  auto bar = rest.find('|');
  // "plugin:close" has no bar and "plugin:|close" has an empty name; neither yields a plug-in.
  if (bar == std::string_view::npos || bar == 0) return std::nullopt;
  return rest.substr(0, bar);
}

Result<Decision> PermissionTable::decide(std::string_view command, std::string_view window) const {
  auto refused = [&] {
    return fail("the window \"" + std::string(window) + "\" may not call " + std::string(command));
  };
  // Checked before the grants, so a denied command stays refused whatever grants it has.
  if (std::find(denied.begin(), denied.end(), command) != denied.end()) return refused();
  auto it = allowed.find(command);
  if (it == allowed.end()) return refused();
  Decision decision;
  bool any = false;
  // The loop does not stop at the first match: scopes of all grants that name the window are
  // collected.
  for (const Grant& grant : it->second) {
    bool matches = std::any_of(grant.windows.begin(), grant.windows.end(),
                               [&](const std::string& p) { return glob_match(p, window); });
    if (!matches) continue;
    any = true;
    if (grant.scope) {
      auto scope = command_scopes.find(*grant.scope);
      if (scope != command_scopes.end()) decision.command_scopes.push_back(&scope->second);
    }
  }
  if (!any) return refused();
  if (auto plugin = plugin_of(command)) {
    auto global = global_scopes.find(*plugin);
    if (global != global_scopes.end()) decision.global_scope = &global->second;
  }
  return decision;
}

std::size_t PermissionTable::grant_count() const {
  std::size_t n = 0;
  for (const auto& [key, grants] : allowed) n += grants.size();
  return n;
}

}  // namespace quor::platform::shell
