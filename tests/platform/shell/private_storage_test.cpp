// What WebKit leaves in the web view's storage with the umask's modes is
// narrowed to the user's alone; links are not followed out of it.
#include "platform/shell/private_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/state/temp_dir.h"

namespace quor::platform::shell {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateStorage, WebKitsFoldersAndFilesLoseGroupAndOtherAccess) {
  quor::testing::TempDir dir;
  const fs::path root = dir / "webview";
  fs::create_directories(root / "storage" / "deep");
  fs::create_directories(dir / "outside");
  std::ofstream(root / "hsts-storage.sqlite") << "x";
  std::ofstream(root / "storage" / "deep" / "salt") << "x";
  std::ofstream(dir / "outside" / "mine") << "x";
  struct Case {
    fs::path path;
    mode_t before, after;
  } cases[] = {
      {root, 0755, 0700},
      {root / "storage", 0755, 0700},
      {root / "storage" / "deep", 0775, 0700},
      {root / "hsts-storage.sqlite", 0644, 0600},
      {root / "storage" / "deep" / "salt", 0604, 0600},
      {dir / "outside" / "mine", 0644, 0644},  // reached only through a link
  };
  for (const Case& c : cases) ASSERT_EQ(::chmod(c.path.c_str(), c.before), 0) << c.path;
  fs::create_symlink(dir / "outside", root / "link");

  keep_private(root);
  for (const Case& c : cases) EXPECT_EQ(mode_of(c.path), c.after) << c.path;
  keep_private(dir / "missing");  // nothing there: nothing to do
}

}  // namespace
}  // namespace quor::platform::shell
