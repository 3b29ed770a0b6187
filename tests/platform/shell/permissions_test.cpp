/*
 * Checks what each window may do, going by its label. glob_match compares a text with a pattern,
 * check_page_event decides which window may raise which event, and PermissionTable turns its
 * grants into a decision that carries the matching scopes, or into an error that names the window
 * and the command.
 */
#include "platform/shell/permissions.h"

#include <gtest/gtest.h>

namespace quor::platform::shell {
namespace {

// A star stands for any run of characters, even none, and the pattern must cover the whole text:
// chat-* takes "chat-" but not "chat", and a*b*c refuses "axxbyy" for want of a final c.
TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},        {"main", "mains", false},     {"chat-*", "chat-", true},
      {"chat-*", "chat-abc", true},  {"chat-*", "chat", false},    {"channel-*", "chat-x", false},
      {"*", "", true},               {"a*b*c", "axxbyyc", true},   {"a*b*c", "axxbyy", false},
      {"*-*", "x-y-z", true},        {"https://*", "https://q.org/a", true},
      {"https://*", "javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Window and event must both fit, and the label is compared whole: scan-lens-2 is refused although
// it begins with the permitted label.
TEST(PageEvents, OnlyTheLensRaisesOnlyItsScan) {
  struct Case {
    const char* window;
    const char* event;
    bool allowed;
  } cases[] = {
      {"scan-lens", "qr-scanned", true},         {"main", "qr-scanned", false},
      {"friends", "qr-scanned", false},          {"scan-lens-2", "qr-scanned", false},
      {"scan-lens", "pairing-requested", false}, {"main", "pairing-requested", false},
      {"main", "join-requested", false},         {"chat-ab12", "message-received", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_page_event(c.window, c.event).has_value(), c.allowed) << c.window << " " << c.event;
  EXPECT_EQ(check_page_event("main", "pairing-requested").error().message(),
            "the window \"main\" may not raise \"pairing-requested\"");
}

TEST(PermissionTable, DecidesByWindowAndCollectsScopes) {
  PermissionTable t;
  t.command_scopes[1] = Scope{{ScopeValue{"path", "$APPDATA/**"}}, {}};
  // The 1 is the key into command_scopes, which is how this command gets its path pattern; the
  // grant below has nullopt and so names no scope.
  t.allowed["plugin:opener|open_path"] = {Grant{1, {"main"}}};
  t.allowed["plugin:window|close"] = {Grant{std::nullopt, {"chat-*", "friends"}}};
  // Global scopes are keyed by plugin, here the "opener" between the colon and the bar of the
  // command's key.
  t.global_scopes["opener"] = Scope{{ScopeValue{"url", "https://*"}}, {}};

  auto open = t.decide("plugin:opener|open_path", "main");
  ASSERT_TRUE(open);
  ASSERT_EQ(open->command_scopes.size(), 1u);
  EXPECT_EQ(open->command_scopes[0]->allow[0].pattern, "$APPDATA/**");
  ASSERT_NE(open->global_scope, nullptr);

  EXPECT_TRUE(t.decide("plugin:window|close", "chat-ab12"));
  auto refused = t.decide("plugin:window|close", "overlay");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the window \"overlay\" may not call plugin:window|close");
  EXPECT_FALSE(t.decide("plugin:window|unknown", "main"));
  // The entry in allowed still covers friends, but a denied command is refused whatever its grants
  // say.
  t.denied.push_back("plugin:window|close");
  EXPECT_FALSE(t.decide("plugin:window|close", "friends"));
}

TEST(PermissionTable, PluginOfKey) {
  EXPECT_EQ(plugin_of("plugin:window|close"), "window");
  EXPECT_EQ(plugin_of("list_servers"), std::nullopt);
  // An empty name between the colon and the bar gives no plugin, not a plugin with an empty name.
  EXPECT_EQ(plugin_of("plugin:|x"), std::nullopt);
}

}  // namespace
}  // namespace quor::platform::shell
