// standard.json through the Standard registry, on real files.
#include "src/standard/registry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/state/temp_dir.h"

namespace quor::standard {
namespace {

namespace fs = std::filesystem;
using quor::testing::read_text;
using quor::testing::TempDir;
using quor::testing::write_text;

const core::standard::ServerId kA = *core::standard::ServerId::from_str("std-0123456789abcdef0123456789abcdef");
const core::standard::ServerId kB = *core::standard::ServerId::from_str("std-ffffffffffffffffffffffffffffffff");

int set_aside_count(const TempDir& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("standard.json.unreadable-")) ++n;
  return n;
}

TEST(StandardRegistry, ChangesAreWrittenWholeAndReadBack) {
  TempDir dir;
  auto reg = Registry::load(dir.path() / "profile");
  reg->add_server(kA, "https://a");
  EXPECT_EQ(read_text(dir / "profile" / "standard.json"),
            "{\n  \"servers\": [\n    {\n      \"id\": \"std-0123456789abcdef0123456789abcdef\",\n"
            "      \"instance\": \"https://a\"\n    }\n  ],\n  \"friends\": [],\n  \"sessions\": []\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "profile" / "standard.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds session tokens

  reg->add_server(kB, "https://b");
  EXPECT_TRUE(reg->mark_removed(kA));
  EXPECT_FALSE(reg->mark_removed(*core::standard::ServerId::from_str("std-00000000000000000000000000000000")));
  reg->add_server(kA, "https://a2");  // back again: not removed, new instance
  reg->add_friend("f1", "https://a");
  reg->add_friend("f2", "https://a");
  reg->add_friend("f1", "https://b");  // moves to the end
  reg->set_session("https://a", "me", "t1");
  reg->set_session("https://b", "me", "t2");
  reg->set_session("https://a", "other", "t3");  // one per instance
  const Book want{{{kA, "https://a2", false}, {kB, "https://b", false}},
                  {{"f2", "https://a"}, {"f1", "https://b"}},
                  {{"https://b", "me", "t2"}, {"https://a", "other", "t3"}}};
  EXPECT_EQ(reg->book(), want);
  EXPECT_EQ(Registry::load(dir.path() / "profile")->book(), want);

  reg->forget_server(kB);
  reg->forget_friend("f2");
  reg->forget_session("https://a", "t3");
  EXPECT_EQ(Registry::load(dir.path() / "profile")->book(),
            (Book{{{kA, "https://a2", false}}, {{"f1", "https://b"}}, {{"https://b", "me", "t2"}}}));
  EXPECT_EQ(reg->server(kA)->instance, "https://a2");
  EXPECT_EQ(reg->friend_record("f1")->instance, "https://b");
  EXPECT_FALSE(reg->friend_record("f2"));
}

TEST(StandardRegistry, AnUnreadableFileIsKeptAside) {
  for (std::string_view bad : {R"({"servers":[{"id":"std-0123456789ABCDEF0123456789ABCDEF","instance":"i"}]})",
                               R"({"sessions":[{"instance":"i","account":"a"}]})", "{} x"}) {
    TempDir dir;
    write_text(dir / "standard.json", bad);
    auto reg = Registry::load(dir.path());
    EXPECT_EQ(reg->book(), Book{}) << bad;
    EXPECT_EQ(set_aside_count(dir), 1) << bad;
    reg->add_friend("f", "i");
    EXPECT_EQ(set_aside_count(dir), 1) << bad;
    EXPECT_EQ(Registry::load(dir.path())->book().friends.size(), 1u);
  }
}

TEST(StandardRegistry, MissingOrEmptyFile) {
  TempDir dir;
  EXPECT_EQ(Registry::load(dir.path())->book(), Book{});
  write_text(dir / "standard.json", "{}");
  EXPECT_EQ(Registry::load(dir.path())->book(), Book{});
  EXPECT_EQ(set_aside_count(dir), 0);
}

}  // namespace
}  // namespace quor::standard
