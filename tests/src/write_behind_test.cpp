// A file written behind its changes, on real files.
#include "src/write_behind.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/state/temp_dir.h"

namespace quor::files {
namespace {

namespace fs = std::filesystem;
using quor::testing::read_text;
using quor::testing::TempDir;

// The content a test hands over, with a count of how often it was taken.
struct Source {
  // Atomic because the content is taken on another thread than the one that calls changed().
  std::atomic<int> version{0};
  std::atomic<int> taken{0};
  // The function keeps a pointer to this Source, so the Source must outlive the WriteBehind. The
  // tests declare it first, which destroys it last.
  WriteBehind::Content content() {
    return [this]() -> Result<std::string> {
      ++taken;
      return "v" + std::to_string(version.load());
    };
  }
};

// For tests in which each write must succeed: a reported failure fails the test.
WriteBehind::OnFailure no_failure() {
  return [](const Error& e) { ADD_FAILURE() << e.chain(); };
}

TEST(WriteBehind, FlushReturnsOnceTheNewestContentIsWholeOnDisk) {
  TempDir dir;
  Source source;
  WriteBehind file(dir / "f.json", source.content(), no_failure());
  source.version = 1;
  file.changed();
  file.flush();
  EXPECT_EQ(read_text(dir / "f.json"), "v1");
  // The partial file must not be left behind once flush() has returned.
  EXPECT_FALSE(fs::exists(dir / "f.json.partial"));
  file.flush();  // nothing pending: at once, and nothing written again
  EXPECT_EQ(source.taken, 1);
}

TEST(WriteBehind, ChangesMadeDuringAWriteGoTogetherIntoTheNext) {
  TempDir dir;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> version{0}, taken{0};
  auto content = [&]() -> Result<std::string> {
    // Only the first call stops here. A second set_value() on the same promise would throw.
    if (taken++ == 0) {
      entered.set_value();
      released.wait();  // the first write stands still until the test lets it go
    }
    return "v" + std::to_string(version.load());
  };
  WriteBehind file(dir / "f.json", content, no_failure());
  version = 1;
  file.changed();
  // Waits until the first write is inside content(), so the changes below surely arrive during a
  // write and cannot be part of the request that started it.
  entered.get_future().wait();
  // None of these waits for the write that stands still.
  for (int v = 2; v <= 50; ++v) {
    version = v;
    file.changed();
  }
  release.set_value();
  file.flush();
  EXPECT_EQ(read_text(dir / "f.json"), "v50");
  // One take for the write that stood still and one for all 49 changes from 2 to 50.
  EXPECT_EQ(taken, 2);
}

TEST(WriteBehind, AFailedWriteIsToldAndTheNextChangeWritesAgain) {
  TempDir dir;
  Source source;
  std::vector<std::string> failures;
  // The folder does not exist yet, so the first write has to fail.
  WriteBehind file(dir / "missing" / "f.json", source.content(),
                   [&](const Error& e) { failures.push_back(e.chain()); });
  file.changed();
  file.flush();
  // flush() also returns after a failed write, and by then the failure has been told exactly once.
  ASSERT_EQ(failures.size(), 1u);
  fs::create_directory(dir / "missing");
  source.version = 2;
  file.changed();
  file.flush();
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(read_text(dir / "missing" / "f.json"), "v2");
}

TEST(WriteBehind, ContentThatCannotBeMadeIsToldAndNothingIsWritten) {
  TempDir dir;
  std::vector<std::string> failures;
  WriteBehind file(
      dir / "f.json", []() -> Result<std::string> { return fail("encoding"); },
      [&](const Error& e) { failures.push_back(e.chain()); });
  file.changed();
  file.flush();
  EXPECT_EQ(failures, std::vector<std::string>{"encoding"});
  EXPECT_FALSE(fs::exists(dir / "f.json"));
}

TEST(WriteBehind, WhatIsPendingIsWrittenBeforeItGoes) {
  TempDir dir;
  Source source;
  {
    WriteBehind file(dir / "f.json", source.content(), no_failure());
    source.version = 7;
    // No flush() here: the destructor at the end of the block has to write v7 before it returns.
    file.changed();
  }
  EXPECT_EQ(read_text(dir / "f.json"), "v7");
}

}  // namespace
}  // namespace quor::files
