/*
 * Assembles the context the shell starts from, and the table of which window group may call which
 * plug-in command. Each grant call adds window groups to the entries of its commands, so the
 * rights of a window are the sum of the rows that name its group. make_context fills in the
 * identity, the main window and the page settings, checks the updater key, the version and the
 * window icon on the way, and stops at the first that fails. The groups are label patterns, so
 * they must stay in step with the labels given to windows elsewhere.
 */
#include "src/context.h"

#include <charconv>
#include <initializer_list>

#include "platform/shell/image.h"
#include "src/minisign.h"

namespace quor::run {
namespace {

using platform::shell::Grant;
using platform::shell::PermissionTable;
using platform::shell::Scope;
using platform::shell::ScopeValue;


// Window groups of the capability table.
const std::vector<std::string> kMain = {"main"};
const std::vector<std::string> kChannel = {"channel-*"};
// A new kind of secondary window gets none of the grants below until its label is covered by one
// of these groups.
const std::vector<std::string> kCompanion = {"chat-*", "friends", "scan-lens"};
const std::vector<std::string> kOverlay = {"overlay"};

// Adds one Grant for each group to the entry "plugin:<plugin>|<command>", creating the entry at
// first use. Entries grow and are not replaced: "plugin:event|emit" is granted to all four groups
// and later to two of them again, and ends with six grants. Without `scope` the grant carries no
// scope number.
void grant(PermissionTable& t, std::string_view plugin, std::initializer_list<std::string_view> commands,
           std::initializer_list<const std::vector<std::string>*> groups, std::optional<int> scope = std::nullopt) {
  for (auto command : commands) {
    auto& grants = t.allowed["plugin:" + std::string(plugin) + "|" + std::string(command)];
    for (const auto* group : groups) grants.push_back(Grant{scope, *group});
  }
}

// Takes exactly three numbers with dots between them. "1.4.2" gives 1, 4 and 2; "1.4" fails
// because the text ends where the second dot is due, and "1.4.2-beta" fails because text is left
// over. A number too large for int fails through `ec`.
Result<platform::shell::Version> parse_version(std::string_view text) {
  platform::shell::Version v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // `next == end` is tested before `*next` is read, since a string_view need not have a
    // character after its end.
    if (ec != std::errc() || (i < 2 && (next == end || *next != '.'))) return fail("the version is not x.y.z");
    p = i < 2 ? next + 1 : next;
  }
  if (p != end) return fail("the version is not x.y.z");
  return v;
}

}  // namespace

std::string_view configured_updater_pubkey() { return QUOR_UPDATER_PUBKEY; }

PermissionTable permission_table() {
  PermissionTable t;
  // Pointers, because grant() takes its groups as a list of pointers; it copies each group into
  // the Grant.
  const auto* M = &kMain;
  const auto* C = &kChannel;
  const auto* K = &kCompanion;
  const auto* O = &kOverlay;
  // The core default set, read-only queries and resources, for every group.
  grant(t, "app",
        {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
         "version", "shell_version"},
        {M, C, K, O});
  grant(t, "event", {"emit", "emit_to", "listen", "unlisten"}, {M, C, K, O});
  grant(t, "image", {"from_bytes", "from_path", "new", "rgba", "size"}, {M, C, K, O});
  grant(t, "menu",
        {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
         "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
         "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
         "text"},
        {M, C, K, O});
  grant(t, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
         "resolve_external_bin"},
        {M, C, K, O});
  grant(t, "resources", {"close"}, {M, C, K, O});
  grant(t, "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
         "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
         "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible", "show_menu"},
        {M, C, K, O});
  grant(t, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
        {M, C, K, O});
  grant(t, "window",
        {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
         "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
         "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
         "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
         "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
        {M, C, K, O});
  // Plug-ins and window powers by group.
  grant(t, "autostart", {"disable", "enable", "is_enabled"}, {M});
  grant(t, "dialog", {"message", "open", "save"}, {M, C, K});
  grant(t, "notification",
        {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
         "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
         "register_listener", "remove_active", "remove_listener", "request_permission", "show"},
        {M, K});
  grant(t, "opener", {"open_url", "reveal_item_in_dir"}, {M, C, K});
  grant(t, "window", {"close", "minimize", "set_title", "start_dragging", "start_resize_dragging", "toggle_maximize"},
        {M, C, K});
  grant(t, "window", {"request_user_attention"}, {M, K});
  // The main group is not in this row: its page cannot use these two commands, while show_main
  // raises that window from the C++ side.
  grant(t, "window", {"set_focus", "show"}, {C, K});
  grant(t, "window", {"destroy"}, {C});
  // The main window puts itself back at the size and place it last had, as the
  // companions do.
  grant(t, "window", {"set_position", "set_size"}, {M, K});
  // The companion and channel groups name emit, and the companion group the
  // geometry queries, once more on their own.
  grant(t, "event", {"emit"}, {C, K});
  grant(t, "window", {"current_monitor", "outer_position", "outer_size", "scale_factor"}, {K});
  // Opening and revealing paths inside the data directory only.
  const Scope data_dir{{ScopeValue{"path", "$APPDATA/**"}}, {}};
  // Each pair of group and command gets a scope number of its own, which ties the grant to its
  // entry in command_scopes. Three groups and two commands use the numbers 1 to 6: main has 1 and
  // 2, the channels 3 and 4, the companions 5 and 6.
  int scope = 1;
  for (const auto* group : {M, C, K}) {
    for (std::string_view command : {"open_path", "reveal_item_in_dir"}) {
      t.command_scopes[scope] = data_dir;
      grant(t, "opener", {command}, {group}, scope);
      ++scope;
    }
  }
  Scope urls;
  for (int group = 0; group < 3; ++group)
    for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
      urls.allow.push_back({"url", std::string(pattern)});
  // Kept under the plug-in's name, with no command or group attached, unlike the numbered scopes
  // above.
  t.global_scopes["opener"] = urls;
  return t;
}

Result<platform::shell::Context> make_context(platform::shell::Assets page, Icons icons) {
  platform::shell::Context c;
  c.product_name = "quor";
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);

  platform::shell::WindowEntry main;
  // The entry describes the main window but does not ask for it to be created.
  main.create = false;
  main.options.label = "main";
  main.options.url = "index.html";
  main.options.title = "Quor";
  main.options.inner_size = {1100, 720};
  // Only the width has a real lower limit; the minimum height is zero.
  main.options.min_size = platform::shell::LogicalSize{650, 0};
  main.options.decorations = false;
  // Closing it keeps the application in the tray: the tray, a second launch
  // and reopen show the same page again.
  main.options.hide_on_close = true;
  c.windows.push_back(main);

  // The page carries its own policy in index.html; the configuration adds none.
  c.content_security_policy = std::nullopt;
  c.asset_scope = {"$APPDATA/**"};
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.updater_pubkey = std::string(configured_updater_pubkey());
  // A key that is set must parse as a minisign key, or no context is made at all. This comes
  // before the key is pasted into the JSON text below.
  if (!c.updater_pubkey.empty())
    if (auto key = with_context(minisign::parse_public_key(c.updater_pubkey), "reading the updater key"); !key)
      return fail(key.error());
  // Base64 needs no escaping inside a JSON string.
  c.plugin_config["updater"] =
      "{\"pubkey\":\"" + c.updater_pubkey + "\",\"windows\":{\"installMode\":\"passive\"}}";

  c.package.name = "quor";
  c.package.version = QUOR_TRY(with_context(parse_version(kVersion), "reading the application version"));
  c.package.description = "Peer-to-peer, serverless chat client";
  c.package.authors = "Quor";
  c.package.package_name = "quor";

  c.tray_icon_png = icons.tray;
  // Decoded here, so a damaged window icon fails the whole context; the tray picture is handed on
  // still encoded as PNG.
  c.default_window_icon = QUOR_TRY(with_context(platform::shell::decode_png(icons.window), "reading the window icon"));

  c.permissions = permission_table();
  c.assets = std::move(page);
  return c;
}

}  // namespace quor::run
