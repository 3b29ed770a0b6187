#include "src/logging.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/state/temp_dir.h"

namespace quor::logging {
namespace {

namespace fs = std::filesystem;
using quor::testing::read_text;
using quor::testing::TempDir;
using quor::testing::write_text;

TEST(LoggingTest, FileNames) {
  EXPECT_EQ(log_file_name(1738367999), "quor-20250131-235959.log");
  EXPECT_EQ(log_file_name(0), "quor-19700101-000000.log");
  EXPECT_EQ(log_file_name(-5), "quor-19700101-000000.log");
  EXPECT_EQ(log_file_name(951782400), "quor-20000229-000000.log");  // leap day
  EXPECT_EQ(log_file_name(4102444800), "quor-21000101-000000.log");
}

TEST(LoggingTest, FilterDirectives) {
  auto normal = Filter::parse(kNormalFilter);
  ASSERT_TRUE(normal);
  EXPECT_TRUE(normal->enabled(Level::kInfo, "quor::p2p::state"));
  EXPECT_FALSE(normal->enabled(Level::kDebug, "quor::p2p::state"));
  EXPECT_TRUE(normal->enabled(Level::kWarn, "ngtcp2"));
  EXPECT_FALSE(normal->enabled(Level::kInfo, "ngtcp2"));

  auto detailed = Filter::parse(kDetailedFilter);
  ASSERT_TRUE(detailed);
  EXPECT_TRUE(detailed->enabled(Level::kTrace, "quor::p2p::state"));
  EXPECT_FALSE(detailed->enabled(Level::kTrace, "quor::platform::net::endpoint"));
  EXPECT_TRUE(detailed->enabled(Level::kDebug, "quor::platform::net::endpoint"));
  EXPECT_FALSE(detailed->enabled(Level::kDebug, "quor::platform::net::quic"));
  EXPECT_TRUE(detailed->enabled(Level::kInfo, "quor::platform::net::quic"));

  // Without a bare level, other targets are off.
  auto only = Filter::parse("quor::a=debug");
  ASSERT_TRUE(only);
  EXPECT_FALSE(only->enabled(Level::kError, "other"));

  for (std::string_view bad : {"", "quor=loud", "quor=info,warn,error", "a b=info"})
    EXPECT_FALSE(Filter::parse(bad)) << bad;
}

TEST(LoggingTest, StartPrunesToSevenOldFilesAndWritesTheBanner) {
  TempDir dir;
  fs::create_directories(dir / "logs");
  for (int i = 0; i < 10; ++i)
    write_text(dir.path() / "logs" / ("quor-2020010" + std::to_string(i) + "-000000.log"), "old\n");
  // Never counted: other prefixes, another case, other extensions.
  for (auto name : {"Quor-x.log", "quor-x.LOG", "other.log"}) write_text(dir.path() / "logs" / name, "");

  auto logging = start(dir.path(), false);
  ASSERT_TRUE(logging) << logging.error().chain();
  int counted = 0;
  for (auto& e : fs::directory_iterator(dir / "logs")) {
    auto name = e.path().filename().string();
    if (name.starts_with("quor-") && e.path().extension() == ".log") ++counted;
  }
  EXPECT_EQ(counted, 8);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(fs::exists(dir.path() / "logs" / ("quor-2020010" + std::to_string(i) + "-000000.log")));
  EXPECT_TRUE(fs::exists(dir.path() / "logs" / "quor-20200103-000000.log"));
  for (auto name : {"Quor-x.log", "quor-x.LOG", "other.log"})
    EXPECT_TRUE(fs::exists(dir.path() / "logs" / name)) << name;

  std::string text = read_text(logging->path());
  EXPECT_NE(text.find(" INFO "), std::string::npos) << text;
  EXPECT_NE(text.find("quor: Quor starting version="), std::string::npos) << text;
  EXPECT_NE(text.find("os=linux"), std::string::npos);
  EXPECT_NE(text.find("detailed=false"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);  // never colour codes

  struct stat st;
  ASSERT_EQ(::stat(logging->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LoggingTest, WarningsFromBeforeTheLogOpensAreWrittenOnceItDoes) {
  TempDir dir;
  info("quor::settings", "an early note is not kept");
  warn("quor::p2p::state", "moved an unreadable file aside", {{"aside", "settings.json.unreadable-1"}});
  error("quor::lib", "an early error");
  auto logging = start(dir.path(), false);
  ASSERT_TRUE(logging);
  std::string text = read_text(logging->path());
  auto banner = text.find("Quor starting");
  auto moved = text.find("quor::p2p::state: moved an unreadable file aside aside=settings.json.unreadable-1\n");
  ASSERT_NE(moved, std::string::npos) << text;
  EXPECT_LT(banner, moved);
  EXPECT_NE(text.find("quor::lib: an early error"), std::string::npos) << text;
  EXPECT_EQ(text.find("an early note"), std::string::npos) << text;
  logging = fail("closed");  // a later log holds only its own warnings

  auto next = start(dir.path(), false);
  ASSERT_TRUE(next);
  text = read_text(next->path());  // the same file when started within the same second
  EXPECT_EQ(text.find("moved an unreadable file aside", text.rfind("Quor starting")), std::string::npos) << text;
}

TEST(LoggingTest, NotesSortAfterDatesSoTheyCountAsNewest) {
  TempDir dir;
  fs::create_directories(dir / "logs");
  for (int i = 0; i < 8; ++i)
    write_text(dir.path() / "logs" / ("quor-2020010" + std::to_string(i) + "-000000.log"), "");
  write_text(dir.path() / "logs" / "quor-notes.log", "");
  auto logging = start(dir.path(), false);
  ASSERT_TRUE(logging);
  EXPECT_TRUE(fs::exists(dir.path() / "logs" / "quor-notes.log"));
  EXPECT_FALSE(fs::exists(dir.path() / "logs" / "quor-20200100-000000.log"));
  EXPECT_FALSE(fs::exists(dir.path() / "logs" / "quor-20200101-000000.log"));
}

TEST(LoggingTest, SecondStartIsRefused) {
  TempDir dir;
  auto first = start(dir.path(), false);
  ASSERT_TRUE(first);
  auto second = start(dir.path(), false);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message().starts_with("could not start logging: ")) << second.error().message();
}

TEST(LoggingTest, StartFailsWhenTheDirectoryCannotBeMade) {
  TempDir dir;
  write_text(dir / "blocker", "");
  auto logging = start(dir / "blocker", false);
  ASSERT_FALSE(logging);
  EXPECT_EQ(logging.error().message(), "creating the log directory");
}

TEST(LoggingTest, EventsAreFilteredAndOneLineEach) {
  TempDir dir;
  auto logging = start(dir.path(), false);
  ASSERT_TRUE(logging);
  debug("quor::p2p::state", "hidden at info");
  warn("quor::p2p::state", "could not write down who was last seen",
       {{"error", "writing last_seen.json: disk full"}, {"account", "ab\ncd"}});
  std::string text = read_text(logging->path());
  EXPECT_EQ(text.find("hidden at info"), std::string::npos);
  EXPECT_NE(text.find(" WARN "), std::string::npos);
  EXPECT_NE(text.find("quor::p2p::state: could not write down who was last seen "
                      "error=\"writing last_seen.json: disk full\" account=\"ab\\ncd\"\n"),
            std::string::npos)
      << text;

  ASSERT_TRUE(logging->set_detailed(true));
  debug("quor::p2p::state", "shown when detailed");
  text = read_text(logging->path());
  EXPECT_NE(text.find("log level changed detailed=true"), std::string::npos);
  EXPECT_NE(text.find("shown when detailed"), std::string::npos);
}

TEST(LoggingTest, FilterVariableOverridesTheDetailedChoice) {
  TempDir dir;
  ::setenv(kFilterVariable, "warn", 1);
  auto logging = start(dir.path(), true);
  ::unsetenv(kFilterVariable);
  ASSERT_TRUE(logging);
  ::setenv(kFilterVariable, "quor=info", 1);
  ASSERT_TRUE(logging->set_detailed(true));
  debug("quor::x", "still hidden");
  ::unsetenv(kFilterVariable);
  std::string text = read_text(logging->path());
  EXPECT_EQ(text.find("still hidden"), std::string::npos);
  EXPECT_NE(text.find("log level changed detailed=true"), std::string::npos);
}

class TailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = start(dir_.path(), false);
    ASSERT_TRUE(l);
    logging_.emplace(*std::move(l));
  }
  void put(std::string_view bytes) { write_text(logging_->path(), bytes); }
  TempDir dir_;
  std::optional<Logging> logging_;
};

TEST_F(TailTest, WholeFileWhenMaxCoversIt) {
  std::string hundred = "first line\n" + std::string(88, 'x') + "\n";
  put(hundred);
  EXPECT_EQ(logging_->tail(262144).value(), hundred);
}

TEST_F(TailTest, StartsAtAWholeLine) {
  put("aaaa\nbbbb\ncccc\n");
  EXPECT_EQ(logging_->tail(12).value(), "bbbb\ncccc\n");
}

TEST_F(TailTest, KeepsEverythingWithoutALineFeed) {
  put("0123456789abcdefghij");
  EXPECT_EQ(logging_->tail(10).value(), "abcdefghij");
}

TEST_F(TailTest, CutCharacterOnlyInTheDroppedLine) {
  // The window starts inside "é" (C3 A9): its second byte is replaced, and
  // dropped with the partial line.
  put("x\xC3\xA9y\nok \xC3\xA9\n");
  EXPECT_EQ(logging_->tail(10).value(), "ok \xC3\xA9\n");
}

TEST_F(TailTest, StatusOfADeletedFileIsZero) {
  put("12345");
  EXPECT_EQ(logging_->status(true).size_bytes, 5u);
  EXPECT_TRUE(logging_->status(true).detailed);
  fs::remove(logging_->path());
  EXPECT_EQ(logging_->status(false).size_bytes, 0u);
  EXPECT_EQ(logging_->status(false).directory, (dir_.path() / "logs").string());
  EXPECT_FALSE(logging_->tail(10));
}

}  // namespace
}  // namespace quor::logging
