/*
 * Checks what the application's context fixes at start: which window may call which command, the
 * opener's scopes, and the identifier, version, icon and main window options. The permission tests
 * query the resolved table through decide and need no shell, while the context tests borrow a
 * Harness for its icon bytes. The last test ties the context to the log, by comparing the version
 * that a command reports with the one in the log's start line.
 */
#include "src/context.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "src/commands/update.h"
#include "src/logging.h"
#include "tests/support/state/temp_dir.h"
#include "src/minisign.h"

namespace quor::run {
namespace {

// Asks decide about each key of the allowed map, so window patterns apply here just as they do in
// the tests below.
std::size_t allowed_for(const platform::shell::PermissionTable& t, std::string_view window) {
  std::size_t n = 0;
  for (const auto& [key, grants] : t.allowed)
    if (t.decide(key, window)) ++n;
  return n;
}

TEST(Permissions, ResolvedTableHasItsSize) {
  auto t = permission_table();
  // These are exact counts: a command or grant that is added or removed has to be followed by a
  // change here.
  EXPECT_EQ(t.allowed.size(), 135u);
  EXPECT_EQ(t.grant_count(), 481u);
  EXPECT_EQ(t.command_scopes.size(), 6u);
  EXPECT_EQ(t.global_scopes.at("opener").allow.size(), 12u);
  // So main is refused 3 of the 135 commands; plugin:window|destroy is one, granted to channel
  // windows but not to main.
  EXPECT_EQ(allowed_for(t, "main"), 132u);
  EXPECT_EQ(allowed_for(t, "channel-ab-c"), 112u);
  EXPECT_EQ(allowed_for(t, "chat-ab"), 131u);
  EXPECT_EQ(allowed_for(t, "friends"), 131u);
  EXPECT_EQ(allowed_for(t, "overlay"), 97u);
  // A label that no grant matches gets nothing, so there is no default access.
  EXPECT_EQ(allowed_for(t, "somewhere-else"), 0u);
}

TEST(Permissions, WhoMayCallWhat) {
  auto t = permission_table();
  struct Case {
    const char* command;
    const char* window;
    bool allowed;
  } cases[] = {
      {"plugin:window|close", "overlay", false},       {"plugin:window|set_title", "overlay", false},
      {"plugin:window|is_focused", "overlay", true},   {"plugin:window|show", "main", false},
      {"plugin:window|set_focus", "main", false},      {"plugin:window|destroy", "main", false},
      {"plugin:window|destroy", "channel-a-b", true},  {"plugin:window|destroy", "chat-a", false},
      {"plugin:window|set_position", "friends", true}, {"plugin:window|set_size", "scan-lens", true},
      {"plugin:window|set_size", "main", true},        {"plugin:window|set_position", "main", true},
      {"plugin:window|set_size", "channel-a-b", false}, {"plugin:autostart|enable", "main", true},
      {"plugin:autostart|enable", "friends", false},   {"plugin:notification|notify", "main", true},
      {"plugin:notification|notify", "chat-a", true},  {"plugin:notification|notify", "channel-a-b", false},
      {"plugin:notification|notify", "overlay", false}, {"plugin:updater|check", "main", false},
      {"plugin:global-shortcut|register", "main", false}, {"plugin:window|start_dragging", "main", true},
      {"plugin:event|emit", "overlay", true},
  };
  for (const auto& c : cases) EXPECT_EQ(t.decide(c.command, c.window).has_value(), c.allowed) << c.command << " " << c.window;
}

TEST(Permissions, OpenerScopes) {
  auto t = permission_table();
  auto open_path = t.decide("plugin:opener|open_path", "main");
  ASSERT_TRUE(open_path);
  // Checked before the index below, which would read past the end of an empty list.
  ASSERT_EQ(open_path->command_scopes.size(), 1u);
  EXPECT_EQ(open_path->command_scopes[0]->allow[0], (platform::shell::ScopeValue{"path", "$APPDATA/**"}));
  auto reveal = t.decide("plugin:opener|reveal_item_in_dir", "chat-a");
  ASSERT_TRUE(reveal);
  EXPECT_EQ(reveal->command_scopes.size(), 1u);  // the unscoped grant adds none
  ASSERT_NE(reveal->global_scope, nullptr);
  EXPECT_FALSE(t.decide("plugin:opener|open_path", "overlay"));
}

TEST(Context, CompiledValues) {
  testing::Harness h;
  auto c = make_context({}, Icons{h.tray_png, h.window_png});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->identifier, "com.quor.chat");
  EXPECT_EQ(c->package.version, (platform::shell::Version{0, 0, 72}));
  EXPECT_EQ(c->package.description, "Peer-to-peer, serverless chat client");
  ASSERT_EQ(c->windows.size(), 1u);
  const auto* main = c->window("main");
  ASSERT_NE(main, nullptr);
  // The context only describes the main window; setup is what builds it, hidden until the node has
  // started.
  EXPECT_FALSE(main->create);
  EXPECT_EQ(main->options.min_size->width, 650);
  EXPECT_FALSE(main->options.decorations);
  EXPECT_EQ(c->default_window_icon.width, 32);
  // 32 x 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(c->default_window_icon.pixels.size(), 4096u);
  EXPECT_EQ(c->asset_scope, std::vector<std::string>{"$APPDATA/**"});
  EXPECT_EQ(c->updater_pubkey, configured_updater_pubkey());
  // Compared as text, so the order of the members and the lack of spaces count. An empty key still
  // gives a pubkey member.
  EXPECT_EQ(c->plugin_config.at("updater"),
            "{\"pubkey\":\"" + c->updater_pubkey + "\",\"windows\":{\"installMode\":\"passive\"}}");
  // The build's key is a key: updates can be checked against it.
  if (!c->updater_pubkey.empty()) {
    EXPECT_TRUE(minisign::parse_public_key(c->updater_pubkey));
  }
}

// One build setting: the log's start line and the version every command
// reports (the update check's current version) are the same text.
TEST(Context, TheLogAndTheCommandsReportOneVersion) {
  testing::Harness h;
  auto c = make_context({}, Icons{h.tray_png, h.window_png});
  ASSERT_TRUE(c);
  // The context moves into the shell here, so c must not be read after this line.
  platform::shell::RecordingShell shell(std::move(*c));
  const std::string reported = commands::update::current_version(shell);

  quor::testing::TempDir dir;
  auto log = logging::start(dir.path(), false);
  ASSERT_TRUE(log);
  // The log is still open at this point, so its start line must have reached the file by the time
  // start returns.
  std::ifstream in(log->path());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The space at the end closes the version: without it a reported 0.0.7 would also match a logged
  // 0.0.72.
  EXPECT_NE(text.find("Quor starting version=" + reported + " "), std::string::npos) << text;
  EXPECT_EQ(reported, std::string(kVersion));
}

}  // namespace
}  // namespace quor::run
