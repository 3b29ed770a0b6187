#include "src/context.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "core/base64.h"
#include "harness.h"

namespace quor::run {
namespace {

std::size_t allowed_for(const platform::shell::PermissionTable& t, std::string_view window) {
  std::size_t n = 0;
  for (const auto& [key, grants] : t.allowed)
    if (t.decide(key, window)) ++n;
  return n;
}

TEST(Permissions, ResolvedTableHasItsSize) {
  auto t = permission_table();
  EXPECT_EQ(t.allowed.size(), 135u);
  EXPECT_EQ(t.grant_count(), 479u);
  EXPECT_EQ(t.command_scopes.size(), 6u);
  EXPECT_EQ(t.global_scopes.at("opener").allow.size(), 12u);
  EXPECT_EQ(allowed_for(t, "main"), 130u);
  EXPECT_EQ(allowed_for(t, "channel-ab-c"), 112u);
  EXPECT_EQ(allowed_for(t, "chat-ab"), 131u);
  EXPECT_EQ(allowed_for(t, "friends"), 131u);
  EXPECT_EQ(allowed_for(t, "overlay"), 97u);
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
      {"plugin:window|set_size", "main", false},       {"plugin:autostart|enable", "main", true},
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
  EXPECT_FALSE(main->create);
  EXPECT_EQ(main->options.min_size->width, 650);
  EXPECT_FALSE(main->options.decorations);
  EXPECT_EQ(c->default_window_icon.width, 32);
  EXPECT_EQ(c->default_window_icon.pixels.size(), 4096u);
  EXPECT_EQ(c->asset_scope, std::vector<std::string>{"$APPDATA/**"});
  EXPECT_EQ(c->updater_pubkey, configured_updater_pubkey());
  EXPECT_EQ(c->plugin_config.at("updater"),
            "{\"pubkey\":\"" + c->updater_pubkey + "\",\"windows\":{\"installMode\":\"passive\"}}");
  // The build's key is a key: updates can be checked against it.
  if (!c->updater_pubkey.empty()) {
    EXPECT_TRUE(parse_updater_key(c->updater_pubkey));
  }
}

std::string base64(std::string_view text) {
  return core::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(UpdaterKey, ReadsAKeyTheSigningToolMade) {
  auto dir = std::filesystem::temp_directory_path() / ("quor-minisign-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string command = "minisign -G -W -p " + (dir / "key.pub").string() + " -s " + (dir / "key.sec").string() +
                        " > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "the minisign tool is not installed";
  std::ifstream in(dir / "key.pub");
  std::string comment, key_line;
  std::getline(in, comment);
  std::getline(in, key_line);
  std::filesystem::remove_all(dir);

  auto key = parse_updater_key(base64(comment + "\n" + key_line + "\n"));
  ASSERT_TRUE(key) << key.error().message();
  // The comment names the id as a number (no leading zeros); the key holds it
  // least significant byte first.
  std::uint64_t id = 0;
  for (auto it = key->key_id.rbegin(); it != key->key_id.rend(); ++it) id = (id << 8) | *it;
  EXPECT_TRUE(comment.ends_with(" " + fmt::format("{:X}", id))) << comment;
  auto raw = core::base64_decode(key_line);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(std::equal(key->public_key.begin(), key->public_key.end(), raw->begin() + 10));
}

TEST(UpdaterKey, RefusesWhatIsNoKey) {
  const std::string key_line = "RWQgSIsxnnttSkVK0JNPuN8AqYS7V1mMoKoj4LjOKF7lkKe9A8HdrO1M";
  ASSERT_TRUE(parse_updater_key(base64("untrusted comment: k\n" + key_line)));
  struct Case {
    std::string pubkey;
    const char* why;
  } cases[] = {
      {"not base64!", "not Base64"},
      {base64(key_line), "one line"},
      {base64("comment: k\n" + key_line + "\n"), "no untrusted comment"},
      {base64("untrusted comment: k\nRWQgSIsxnnttSkVK0JNPuN8AqYS7V1mMoKoj4LjOKF7lkKe9A8HdrO1MAA==\n"), "too long"},
      {base64("untrusted comment: k\n" + key_line.substr(0, 52) + "\n"), "too short"},
      {base64("untrusted comment: k\nRUQgSIsxnnttSkVK0JNPuN8AqYS7V1mMoKoj4LjOKF7lkKe9A8HdrO1M\n"), "not Ed"},
  };
  for (const auto& c : cases) {
    auto key = parse_updater_key(c.pubkey);
    ASSERT_FALSE(key) << c.why;
    EXPECT_EQ(key.error().message(), "the updater key is not a minisign public key") << c.why;
  }
  // No key at all: updates are refused, never taken unchecked.
  EXPECT_EQ(parse_updater_key("").error().message(), "this build has no updater key, so updates are refused");
}

}  // namespace
}  // namespace quor::run
