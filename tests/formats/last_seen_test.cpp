/*
 * Drives a table of last-seen times through loading, noting and saving, with the clock passed in
 * as milliseconds so that no test has to wait. A note that raises a time marks the table dirty,
 * and save_if_due writes only a dirty table, at least 60'000 after the previous attempt. A save
 * goes to a `.partial` file that then replaces the real one, so a failed write leaves the old file
 * whole. Loading a file that can't be used gives an empty table and keeps the bad file under
 * another name.
 */
#include "formats/last_seen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/json/record.h"
#include "tests/support/state/temp_dir.h"

namespace quor::formats::last_seen {
namespace {

namespace fs = std::filesystem;

// Matches only the start of the name, since what follows the dash is left to the code that sets
// the file aside.
int count_unreadable(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("last_seen.json.unreadable-")) ++n;
  }
  return n;
}

TEST(LastSeen, PathIsInTheDataDirectory) {
  EXPECT_EQ(LastSeen::path("/data"), fs::path("/data/last_seen.json"));
}

TEST(LastSeen, UnusableFilesLoadEmptyAndAreKeptAside) {
  // One bad entry spoils the whole file: in the fourth text `b` is valid, yet it is not kept. The
  // last number is 2^64, one more than a 64-bit unsigned time can hold.
  const std::string bad[] = {"", "{\"a\":1", "[1,2]", "{\"a\":-1,\"b\":2}", "{\"a\":1.5}", "{\"a\":1} x",
                             "{\"a\":18446744073709551616}"};
  for (const auto& text : bad) {
    testing::TempDir dir;
    const fs::path path = LastSeen::path(dir.path());
    testing::write_text(path, text);
    LastSeen table = LastSeen::load(path);
    EXPECT_TRUE(table.all().empty()) << text;
    EXPECT_FALSE(table.dirty());
    EXPECT_EQ(count_unreadable(dir.path()), 1) << text;
    table.note("a", 70'000);
    ASSERT_TRUE(table.save_if_due(path, 70'000).value());
    // The save puts a new file in place and leaves the one set aside alone, so the count stays at
    // 1.
    EXPECT_EQ(count_unreadable(dir.path()), 1);
  }
  testing::TempDir dir;
  // A missing file is a normal first start: the table is empty and nothing is set aside.
  EXPECT_TRUE(LastSeen::load(LastSeen::path(dir.path())).all().empty());
  EXPECT_EQ(count_unreadable(dir.path()), 0);
}

TEST(LastSeen, ReadsTheFileWithTheLastOfRepeatedKeys) {
  testing::TempDir dir;
  const fs::path path = LastSeen::path(dir.path());
  testing::write_text(path, " {\"a\":1,\"b\":18446744073709551615,\"a\":3}\n");
  const auto all = LastSeen::load(path).all();
  EXPECT_EQ(all, (LastSeen::Map{{"a", 3}, {"b", UINT64_MAX}}));
}

TEST(LastSeen, NoteKeepsTheLatestAndTracksChanges) {
  LastSeen table;
  // A time of 0 adds the key but changes nothing worth saving, so the table stays clean.
  table.note("k", 0);
  EXPECT_EQ(table.all().at("k"), 0u);
  EXPECT_FALSE(table.dirty());
  table.note("k", 5);
  EXPECT_TRUE(table.dirty());
  testing::TempDir dir;
  // Saving clears the dirty flag, so the checks below show that an older time (3) and an equal one
  // (5) do not set it again.
  ASSERT_TRUE(table.save_if_due(LastSeen::path(dir.path()), 60'000).value());
  table.note("k", 3);
  table.note("k", 5);
  EXPECT_FALSE(table.dirty());
  EXPECT_EQ(table.all().at("k"), 5u);
}

TEST(LastSeen, SavesAtMostOnceAMinute) {
  testing::TempDir dir;
  // The `nested` directory does not exist yet; the save has to create it.
  const fs::path path = LastSeen::path(dir.path() / "nested");
  LastSeen table;
  EXPECT_FALSE(table.save_if_due(path, 100'000).value());  // nothing noted
  table.note("a", 1);
  // A table that was never saved counts its wait from 0, so 59'999 is one millisecond early and
  // 60'000 is due.
  EXPECT_FALSE(table.save_if_due(path, 59'999).value());
  EXPECT_TRUE(table.save_if_due(path, 60'000).value());
  EXPECT_EQ(testing::read_text(path), "{\"a\":1}");
  table.note("b", 2);
  EXPECT_FALSE(table.save_if_due(path, 119'999).value());
  // A clock that stepped back counts as no time passed.
  EXPECT_FALSE(table.save_if_due(path, 10).value());
  // The early calls did not restart the wait: it still runs from the save at 60'000 and ends at
  // 120'000.
  EXPECT_TRUE(table.save_if_due(path, 120'000).value());
  EXPECT_EQ(LastSeen::load(path).all(), (LastSeen::Map{{"a", 1}, {"b", 2}}));
  EXPECT_FALSE(fs::exists(dir.path() / "nested" / "last_seen.json.partial"));
}

TEST(LastSeen, OnlyZeroTimesAreNeverWritten) {
  testing::TempDir dir;
  LastSeen table;
  table.note("a", 0);
  EXPECT_FALSE(table.save_if_due(LastSeen::path(dir.path()), 1'000'000).value());
  EXPECT_FALSE(fs::exists(LastSeen::path(dir.path())));
}

TEST(LastSeen, FailedWritesKeepTheOldFileAndWaitAMinute) {
  testing::TempDir dir;
  const fs::path path = LastSeen::path(dir.path());
  LastSeen table;
  table.note("a", 1);
  ASSERT_TRUE(table.save_if_due(path, 60'000).value());

  // The temporary name is taken by a directory: the write fails.
  fs::create_directory(dir.path() / "last_seen.json.partial");
  table.note("b", 2);
  auto failed = table.save_if_due(path, 120'000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "writing last_seen.json");
  // The message names the step that failed, and the source carries the underlying cause.
  ASSERT_NE(failed.error().source(), nullptr);
  EXPECT_EQ(testing::read_text(path), "{\"a\":1}");
  EXPECT_TRUE(table.dirty());
  fs::remove(dir.path() / "last_seen.json.partial");
  // A failed attempt restarts the wait as well. After the failure at 120'000 the next try is due
  // at 180'000, even though the obstacle is already gone.
  EXPECT_FALSE(table.save_if_due(path, 179'999).value());
  EXPECT_TRUE(table.save_if_due(path, 180'000).value());

  // The file's own name is a directory with something in it: the rename fails.
  testing::TempDir other;
  const fs::path blocked = LastSeen::path(other.path());
  fs::create_directories(blocked / "inside");
  // A fresh table has its own wait, counted from 0, so 60'000 is due. Here the temporary file can
  // be written, and the different message shows that the second step failed.
  LastSeen t2;
  t2.note("a", 1);
  auto replaced = t2.save_if_due(blocked, 60'000);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "replacing last_seen.json");
}

}  // namespace
}  // namespace quor::formats::last_seen
