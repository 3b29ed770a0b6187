// The compiled application context: everything the shell needs before the
// first window exists. Built once at start-up, read-only afterwards.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/shell/assets.h"
#include "platform/shell/permissions.h"
#include "platform/shell/tray.h"
#include "platform/shell/window.h"

namespace quor::platform::shell {

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string description;
  std::string authors;
  std::string package_name;
};

struct WindowEntry {
  WindowOptions options;
  bool create = true;  // false: code builds it from this entry
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;  // the application id: "com.quor.chat"
  PackageInfo package;
  std::vector<WindowEntry> windows;
  // None: the shell adds no policy of the configuration's own to responses.
  std::optional<std::string> content_security_policy;
  std::vector<std::string> asset_scope;  // path patterns, "$APPDATA/**"
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::map<std::string, std::string> plugin_config;  // plug-in name -> JSON text
  // The key update packages must be signed with: Base64 of the minisign
  // public-key text. Empty when the build names none; every update is then
  // refused.
  std::string updater_pubkey;
  RgbaImage default_window_icon;
  std::span<const std::uint8_t> tray_icon_png;  // the tray glyph, tinted at run time
  PermissionTable permissions;
  Assets assets;

  const WindowEntry* window(std::string_view label) const {
    for (const auto& w : windows)
      if (w.options.label == label) return &w;
    return nullptr;
  }
};

}  // namespace quor::platform::shell
