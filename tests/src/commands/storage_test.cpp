#include "src/commands/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/src/commands/call.h"

namespace quor::commands::storage {
namespace {

namespace fs = std::filesystem;
using quor::testing::write_text;

// Sets a file's (or a link's own) modification time.
void touch(const fs::path& p, std::int64_t seconds, long nanos) {
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A data folder with every kind of entry the walks meet:
//   docs/a (10), docs/sub/b (5), blobs/c (20), other.json (6),
//   downloads/old.bin (7, at 1 s), downloads/edge.bin (3, at 5 s exactly),
//   downloads/sub/inner (4, at 0.5 s), downloads/link -> ../blobs/c (its own 10
//   bytes, at 2 s), linked -> a folder outside with 1000 bytes (not followed).
class Storage : public testing::CommandTest {
 protected:
  void SetUp() override {
    fs::path d = dir.path();
    for (const char* sub : {"docs/sub", "blobs", "downloads/sub"}) fs::create_directories(d / sub);
    write_text(d / "docs/a", std::string(10, 'a'));
    write_text(d / "docs/sub/b", std::string(5, 'b'));
    write_text(d / "blobs/c", std::string(20, 'c'));
    write_text(d / "other.json", std::string(6, 'o'));
    write_text(d / "downloads/old.bin", std::string(7, 'x'));
    write_text(d / "downloads/edge.bin", std::string(3, 'y'));
    write_text(d / "downloads/sub/inner", std::string(4, 'z'));
    fs::create_directory_symlink("../blobs/c", d / "downloads/link");
    fs::create_directories(outside.path() / "big");
    write_text(outside.path() / "big/file", std::string(1000, 'q'));
    fs::create_directory_symlink(outside.path() / "big", d / "linked");
    touch(d / "downloads/old.bin", 1, 0);
    touch(d / "downloads/edge.bin", 5, 0);
    touch(d / "downloads/sub/inner", 0, 500'000'000);
    touch(d / "downloads/link", 2, 0);
    link_length = (outside.path() / "big").native().size();
  }
  std::string usage(std::uint64_t total, std::uint64_t copies, std::uint64_t other, const std::string& oldest) {
    return R"({"totalBytes":)" + std::to_string(total) + R"(,"areas":[{"key":"history","bytes":15,"clearable":false},)" +
           R"({"key":"files","bytes":20,"clearable":false},{"key":"copies","bytes":)" + std::to_string(copies) +
           R"(,"clearable":true},{"key":"other","bytes":)" + std::to_string(other) + R"(,"clearable":false}],"path":")" +
           dir.path().string() + R"(","oldestCopyMs":)" + oldest + "}";
  }
  quor::testing::TempDir outside;
  std::uint64_t link_length = 0;
};

TEST_F(Storage, UsageCountsLinksByTheirOwnLengthAndNeverFollowsThem) {
  std::uint64_t copies = 7 + 3 + 4 + 10, other = 6 + link_length;
  EXPECT_EQ(call("storage_usage"), usage(15 + 20 + copies + other, copies, other, "500"));
  // The folder asked for may itself be reached through a link; links below it are not walked.
  EXPECT_EQ(dir_size(dir.path() / "linked"), 1000u);
  EXPECT_EQ(dir_size(dir.path() / "missing"), 0u);
}

TEST_F(Storage, ClearingRemovesOnlyRegularFilesStrictlyBeforeTheMoment) {
  write_text(dir.path() / "downloads/just_before.bin", std::string(2, 'j'));
  touch(dir.path() / "downloads/just_before.bin", 4, 999'999'999);  // a nanosecond before 5 s
  EXPECT_EQ(call("clear_storage_before", R"({"beforeMs":5000})"), R"({"filesRemoved":2,"bytesFreed":9})");
  EXPECT_FALSE(fs::exists(dir.path() / "downloads/old.bin"));
  EXPECT_TRUE(fs::exists(dir.path() / "downloads/edge.bin"));  // exactly at the moment: stays
  // Far in the future: the link, the sub-folder and the link's target all stay.
  EXPECT_EQ(call("clear_storage_before", R"({"beforeMs":18446744073709551615})"), R"({"filesRemoved":1,"bytesFreed":3})");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "downloads/link"));
  EXPECT_TRUE(fs::exists(dir.path() / "downloads/sub/inner"));
  EXPECT_TRUE(fs::exists(dir.path() / "blobs/c"));
  EXPECT_TRUE(fs::exists(outside.path() / "big/file"));
  // What was cleared no longer counts; the folder's file still does.
  std::uint64_t copies = 4 + 10, other = 6 + link_length;
  EXPECT_EQ(call("storage_usage"), usage(15 + 20 + copies + other, copies, other, "500"));
}

TEST_F(Storage, BeforeMsZeroClearsOnlyFilesFromBeforeTheEpoch) {
  touch(dir.path() / "downloads/old.bin", -5, 0);
  EXPECT_EQ(call("clear_storage_before", R"({"beforeMs":0})"), R"({"filesRemoved":1,"bytesFreed":7})");
  EXPECT_EQ(Moment::from_ms(1500).seconds, 1);
  EXPECT_EQ(Moment::from_ms(1500).nanos, 500'000'000u);
}

TEST_F(Storage, WithoutDownloadsThereIsNothingToClearAndNoOldestCopy) {
  fs::remove_all(dir.path() / "downloads");
  EXPECT_EQ(call("storage_usage"), usage(15 + 20 + 6 + link_length, 0, 6 + link_length, "null"));
  EXPECT_EQ(call("clear_storage_before", R"({"beforeMs":99999999999})"), R"({"filesRemoved":0,"bytesFreed":0})");
  EXPECT_EQ(oldest_modified(dir.path() / "docs/sub/../missing"), std::nullopt);
}

TEST_F(Storage, OtherNeverGoesBelowZero) {
  // The stores counted from a folder outside the base: the named areas exceed the total.
  auto u = measure_usage(dir.path() / "downloads", dir.path());
  EXPECT_EQ(u.areas[3].key, "other");
  EXPECT_EQ(u.areas[3].bytes, 0u);
}

TEST_F(Storage, RefusalsNameTheirCause) {
  for (const char* args : {R"({})", R"({"beforeMs":-1})", R"({"beforeMs":1.5})", R"({"beforeMs":"1"})"})
    EXPECT_TRUE(call("clear_storage_before", args).starts_with("rejected: ")) << args;
  EXPECT_TRUE(call("clear_storage_before", "{}").find("beforeMs") != std::string::npos);
  shell->data_root.clear();
  EXPECT_EQ(call("storage_usage"), "rejected: could not find the data directory: the application-data directory is unknown");
  EXPECT_EQ(call("clear_storage_before", R"({"beforeMs":1})"),
            "rejected: could not find the data directory: the application-data directory is unknown");
}

}  // namespace
}  // namespace quor::commands::storage
