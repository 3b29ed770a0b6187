/*
 * Checks the rules around a page: which addresses give it a path, how its engine is set up, which
 * files and links are in scope, and how an event becomes a script. Only the settings test needs a
 * display, and it is skipped without one. The file test works on real folders, and the others on
 * values in memory.
 */
#include "platform/shell/gtk_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "tests/support/shell/display.h"

namespace quor::platform::shell::gtk {
namespace {

TEST(PagePath, OwnOriginOnly) {
  EXPECT_EQ(page_path("quor://localhost/index.html?window=friends"), "index.html");
  EXPECT_EQ(page_path("quor://localhost/assets/a%20b.js#x"), "assets/a b.js");
  // The root is a valid address with an empty path, unlike the refusals below, which hold no path
  // at all.
  EXPECT_EQ(page_path("quor://localhost/"), "");
  EXPECT_FALSE(page_path("quor://elsewhere/index.html"));
  EXPECT_FALSE(page_path("https://localhost/index.html"));
  EXPECT_FALSE(page_path("quor://localhost.evil/index.html"));
}

// Walks the engine's whole feature list for the identifier. If it is not there the check here
// fails, and the true that comes back also fails a caller that expects the feature to be off.
bool feature_enabled(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  std::optional<bool> enabled;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == identifier)
      enabled = webkit_settings_get_feature_enabled(settings, feature);
  }
  webkit_feature_list_unref(features);
  EXPECT_TRUE(enabled.has_value()) << identifier << " is not a feature of this engine";
  return enabled.value_or(true);
}

TEST(PageSettings, OverflowingBoxesScrollWithThePage) {
  // The engine's settings read the desktop's: they need a display.
  std::string why;
  // Stays in scope to the end of the test, since the settings made below need its display.
  auto session = testing::shell::DisplaySession::start(&why);
  if (!session) GTEST_SKIP() << "no X server here: " << why;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  for (bool automation : {false, true}) {
    WebKitSettings* settings = page_settings(automation);
    EXPECT_FALSE(feature_enabled(settings, "AsyncOverflowScrolling")) << "automation " << automation;
    // The page itself still scrolls on the engine's own thread.
    EXPECT_TRUE(feature_enabled(settings, "AsyncFrameScrolling"));
    EXPECT_EQ(webkit_settings_get_enable_mock_capture_devices(settings), automation ? TRUE : FALSE);
    g_object_unref(settings);
  }
}

TEST(FileScope, InsideTheDataFolderOnly) {
  auto root = std::filesystem::temp_directory_path() / ("quor-scope-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "blobs");
  auto outside = root.parent_path() / ("quor-scope-out-" + std::to_string(getpid()));
  std::filesystem::create_directories(outside);
  std::filesystem::create_symlink(outside, root / "escape");
  // a.png was never created: a path is judged whether or not the file exists.
  EXPECT_TRUE(file_in_scope(root / "blobs" / "a.png", root));
  EXPECT_TRUE(file_in_scope(root / "wallpaper-1.png", root));
  EXPECT_FALSE(file_in_scope(root, root));
  EXPECT_FALSE(file_in_scope(root / ".." / "etc" / "passwd", root));
  EXPECT_FALSE(file_in_scope(root / "escape" / "secret", root));  // a link that leads out
  EXPECT_FALSE(file_in_scope("relative/a.png", root));
  // Starts with the same characters as the root but is another folder, so comparing plain strings
  // would let it in.
  EXPECT_FALSE(file_in_scope(root.string() + "-sibling/a.png", root));
  // Removes the link but not the folder it leads to, which the next line takes away.
  std::filesystem::remove_all(root);
  std::filesystem::remove_all(outside);
}

TEST(UrlScope, OnlyTheOpenerPatterns) {
  Scope opener;
  for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) opener.allow.push_back({"url", p});
  EXPECT_TRUE(url_in_scope("https://quor.chat/help", &opener));
  EXPECT_TRUE(url_in_scope("mailto:someone@example.org", &opener));
  EXPECT_FALSE(url_in_scope("file:///etc/passwd", &opener));
  EXPECT_FALSE(url_in_scope("javascript:alert(1)", &opener));
  // Patterns are matched with their case, so a scheme in capitals fits none of them.
  EXPECT_FALSE(url_in_scope("HTTPS://quor.chat", &opener));
  EXPECT_FALSE(url_in_scope("https://quor.chat", nullptr));
  opener.deny.push_back({"url", "https://blocked.example/*"});
  EXPECT_FALSE(url_in_scope("https://blocked.example/x", &opener));
}

TEST(Delivery, EventScriptQuotesTheName) {
  // Only the name is quoted; the payload goes in as it stands, so it must already be JSON. The
  // leading test of window.__QUOR__ makes the script do nothing in a page without that object.
  EXPECT_EQ(delivery_script("status-changed", "{\"status\":\"away\"}"),
            "window.__QUOR__&&window.__QUOR__.__deliver(\"status-changed\",{\"status\":\"away\"});");
  EXPECT_EQ(delivery_script("a\"b", "null"), "window.__QUOR__&&window.__QUOR__.__deliver(\"a\\\"b\",null);");
}

}  // namespace
}  // namespace quor::platform::shell::gtk
