/*
 * Checks the file helpers against a real temporary folder, looking at both contents and permission
 * bits. New folders must end up at 0700 and new files at 0600 under every umask tried, while
 * existing folders change only through narrow_mode. The other tests cover replacing a file,
 * refusing to overwrite one, and moving an unreadable one aside.
 */
#include "src/files.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/state/temp_dir.h"

namespace quor::files {
namespace {

namespace fs = std::filesystem;
using quor::testing::TempDir;

// lstat looks at a link itself, not its target. A missing path gives 0, which no test expects, and
// the mask keeps the set-id and sticky bits so that a stray one shows.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets a umask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(Files, NewFoldersAndFilesGetTheirModeWhateverTheUmask) {
  // 0277 is the hard case: 0700 would shrink to 0500, and a folder without owner write cannot take
  // the next level. 0 removes nothing, so the requested mode must itself be narrow.
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0277)}) {
    Umask umask(mask);
    TempDir dir;
    fs::path deep = dir.path() / "a" / "b" / "c";
    ASSERT_TRUE(create_dirs(deep));
    for (const fs::path& level : {dir.path() / "a", dir.path() / "a" / "b", deep})
      EXPECT_EQ(mode_of(level), 0700u) << level << " umask " << mask;

    ASSERT_TRUE(write_atomically(deep / "settings.json", "{}"));
    EXPECT_EQ(mode_of(deep / "settings.json"), 0600u) << "umask " << mask;
    auto created = create_exclusively(deep / "identity.key", "key");
    ASSERT_TRUE(created && *created);
    EXPECT_EQ(mode_of(deep / "identity.key"), 0600u) << "umask " << mask;
  }
}

TEST(Files, AnExistingFolderKeepsItsModeUntilNarrowed) {
  TempDir dir;
  fs::path wide = dir.path() / "wide";
  ASSERT_EQ(::mkdir(wide.c_str(), 0755), 0);
  // mkdir's mode is cut by the umask, so chmod sets the exact bits.
  ASSERT_EQ(::chmod(wide.c_str(), 0755), 0);
  ASSERT_TRUE(create_dirs(wide));
  EXPECT_EQ(mode_of(wide), 0755u);

  struct Case {
    mode_t before;
    mode_t keep;
    bool narrowed;
    mode_t after;
  };
  // The result is before & keep: 0664 & 0600 gives 0600.
  for (const Case& c : {Case{0755, 0700, true, 0700}, Case{0700, 0700, false, 0700},
                        Case{0500, 0700, false, 0500},  // never adds a bit
                        Case{0664, 0600, true, 0600}, Case{0640, 0600, true, 0600}}) {
    ASSERT_EQ(::chmod(wide.c_str(), c.before), 0);
    auto narrowed = narrow_mode(wide, c.keep);
    ASSERT_TRUE(narrowed) << std::oct << c.before;
    EXPECT_EQ(*narrowed, c.narrowed) << std::oct << c.before;
    EXPECT_EQ(mode_of(wide), c.after) << std::oct << c.before;
  }
  ASSERT_EQ(::chmod(wide.c_str(), 0700), 0);
  EXPECT_FALSE(narrow_mode(dir.path() / "absent", 0700));
}

TEST(Files, AReplacementIsWholeAndALeftoverPartialFileDoesNotLendItsMode) {
  TempDir dir;
  fs::path path = dir.path() / "servers.json";
  { std::ofstream(fs::path(path) += ".partial") << "half of an old write"; }
  // Reusing this leftover would carry 0666 over to the final file.
  ASSERT_EQ(::chmod((fs::path(path) += ".partial").c_str(), 0666), 0);
  ASSERT_TRUE(write_atomically(path, "[1]"));
  ASSERT_TRUE(write_atomically(path, "[1,2]"));
  EXPECT_EQ(*read_file(path), "[1,2]");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(fs::exists(fs::path(path) += ".partial"));

  auto again = create_exclusively(path, "other");
  // An existing file is not an error: the call succeeds and holds false.
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(*read_file(path), "[1,2]");
}

TEST(Files, AnUnreadableFileIsMovedAsideUnderItsOwnName) {
  TempDir dir;
  fs::path path = dir.path() / "settings.json";
  { std::ofstream(path) << "{not json"; }
  auto aside = move_aside(path);
  ASSERT_TRUE(aside) << aside.error().message();
  EXPECT_TRUE(aside->filename().string().starts_with("settings.json.unreadable-"));
  EXPECT_EQ(*read_file(*aside), "{not json");
  EXPECT_FALSE(*path_exists(path));
  EXPECT_FALSE(move_aside(path));  // nothing there any more
}

}  // namespace
}  // namespace quor::files
