/*
 * Checks the login entry, the quoting of its command line and the choice of XDG folders. The code
 * under test takes its folders from the environment, so the tests set those variables through
 * ScopedEnv, which puts the old values back at the end of its scope. The entry test writes real
 * files, in a folder that temp_dir makes for this process.
 */
#include "platform/shell/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/shell/paths.h"

namespace quor::platform::shell {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied, because setenv may invalidate the pointer getenv returned. An empty old_ means the
    // variable was not set, and the destructor then unsets it instead of leaving an empty value.
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

std::filesystem::path temp_dir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / (std::string("quor-") + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(Autostart, EntryAppearsAndDisappears) {
  auto dir = temp_dir("autostart");
  ScopedEnv env("XDG_CONFIG_HOME", dir.string());
  Autostart autostart("com.quor.chat", "Quor", "/opt/quor app/quor", {"--minimized"});
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled());
  std::ifstream in(dir / "autostart" / "com.quor.chat.desktop");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/opt/quor app/quor\" \"--minimized\"\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "com.quor.chat.desktop.partial"));
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(autostart.disable());  // nothing to remove is not a failure
  std::filesystem::remove_all(dir);
}

TEST(Autostart, QuotesReservedCharacters) {
  // A percent sign starts a field code in an Exec line, so 100% must become 100%%; quotes,
  // dollars, backticks and backslashes each get a backslash in front.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"$HOME`x`\\", "\"\\$HOME\\`x\\`\\\\\""},
      {"100%", "\"100%%\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.in), c.out) << c.in;
}

TEST(Paths, FollowXdgVariablesAndIgnoreRelativeOnes) {
  ScopedEnv data("XDG_DATA_HOME", "/tmp/xdg-data");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(*data_dir("com.quor.chat"), "/tmp/xdg-data/com.quor.chat");
  ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");
  EXPECT_EQ(*config_dir("com.quor.chat"), "/home/someone/.config/com.quor.chat");
  // An empty variable counts as unset, so with both empty there is no folder to give. Guards end
  // in reverse order: this one puts back /home/someone, then the first one the real HOME.
  ScopedEnv no_home("HOME", "");
  ScopedEnv no_data("XDG_DATA_HOME", "");
  EXPECT_FALSE(data_dir("com.quor.chat"));
}

}  // namespace
}  // namespace quor::platform::shell
