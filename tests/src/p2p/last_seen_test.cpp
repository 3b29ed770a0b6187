// Last-seen times through the application state, and their file.
#include <gtest/gtest.h>

#include "src/p2p/state/state.h"
#include "tests/support/state/app_state.h"

namespace quor::p2p::state {
namespace {

namespace fs = std::filesystem;
using quor::testing::make_state;
using quor::testing::read_text;
using quor::testing::TempDir;
using quor::testing::write_text;

// The 3 noted after 5 is older and is dropped, so the order of calls does not matter. The note for
// the state's own account adds no row, which leaves a table of one.
TEST(LastSeenTest, NotesKeepTheLatestAndSkipThisAccount) {
  TempDir dir;
  auto state = make_state(dir.path());
  state->note_last_seen("a", 5);
  state->note_last_seen("a", 3);
  state->note_last_seen(state->account_id(), 9);
  auto table = state->last_seen();
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("a"), 5u);
}

// A write needs both an unsaved change and 60'000 ms since the last attempt. The time is passed
// in, so no test has to wait.
TEST(LastSeenTest, WrittenAtMostOnceAMinute) {
  TempDir dir;
  auto state = make_state(dir.path());
  EXPECT_FALSE(state->save_last_seen_if_due_at(100'000).value());  // nothing changed
  state->note_last_seen("b", 0);
  EXPECT_FALSE(state->save_last_seen_if_due_at(100'000).value());  // a new key at 0 changes nothing
  state->note_last_seen("a", 7);
  // The calls at 100'000 had nothing to write and did not start a new minute: the first one still
  // counts from 0, so 59'999 is too early and 60'000 is due.
  EXPECT_FALSE(state->save_last_seen_if_due_at(59'999).value());
  EXPECT_TRUE(state->save_last_seen_if_due_at(60'000).value());
  auto on_disk = formats::last_seen::LastSeen::load(dir / "last_seen.json").all();
  // The entry at 0 did not make a write due, but it is saved along with the next one.
  EXPECT_EQ(on_disk, (formats::last_seen::LastSeen::Map{{"a", 7}, {"b", 0}}));
  state->note_last_seen("a", 8);
  EXPECT_FALSE(state->save_last_seen_if_due_at(119'999).value());
  EXPECT_TRUE(state->save_last_seen_if_due_at(120'000).value());

  auto again = make_state(dir.path());
  EXPECT_EQ(again->last_seen(), state->last_seen());
}

TEST(LastSeenTest, FailedWriteWaitsAMinuteAndKeepsTheOldFile) {
  TempDir dir;
  auto state = make_state(dir.path());
  state->note_last_seen("a", 1);
  ASSERT_TRUE(state->save_last_seen_if_due_at(60'000).value());
  state->note_last_seen("a", 2);
  // A directory in the place of the temporary file makes the write fail before last_seen.json is
  // touched.
  fs::create_directory(dir / "last_seen.json.partial");
  auto failed = state->save_last_seen_if_due_at(120'000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "writing last_seen.json");
  EXPECT_EQ(read_text(dir / "last_seen.json"), R"({"a":1})");
  fs::remove(dir / "last_seen.json.partial");
  // The failed attempt at 120'000 counts as well, so the next is due at 180'000. The change stays
  // pending and needs no new note.
  EXPECT_FALSE(state->save_last_seen_if_due_at(179'999).value());
  EXPECT_TRUE(state->save_last_seen_if_due_at(180'000).value());
  EXPECT_EQ(read_text(dir / "last_seen.json"), R"({"a":2})");
}

TEST(LastSeenTest, BadFilesLoadEmpty) {
  // One bad value spoils the whole file: "b" is valid beside the negative "a", yet it is not
  // loaded.
  for (std::string_view bad : {"", "{\"a\":", "[1]", "{\"a\":-1,\"b\":2}", "{\"a\":1.5}"}) {
    TempDir dir;
    write_text(dir / "last_seen.json", bad);
    auto state = make_state(dir.path());
    EXPECT_TRUE(state->last_seen().empty()) << bad;
    EXPECT_FALSE(fs::exists(dir / "last_seen.json")) << bad;  // set aside, not lost
  }
  TempDir dir;
  // A repeated key does not make the file bad; the later 4 is what gets loaded.
  write_text(dir / "last_seen.json", R"({"a":1,"a":4})");
  EXPECT_EQ(make_state(dir.path())->last_seen().at("a"), 4u);
}

}  // namespace
}  // namespace quor::p2p::state
