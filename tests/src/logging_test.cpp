/*
 * Exercises the log from its file names and filters to the lines it writes. start() makes the logs
 * folder, prunes old files, opens a new one and writes a banner followed by warnings held from
 * earlier; the free functions such as warn() then write to it. Just one log can be open at a time,
 * so a test must let its Logging go before the next start(). Repeats limits recurring lines,
 * LogFile limits the size, and tail() reads the end back.
 */
#include "src/logging.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "src/log_repeats.h"
#include "tests/support/state/temp_dir.h"

namespace quor::logging {
namespace {

namespace fs = std::filesystem;
using quor::testing::read_text;
using quor::testing::TempDir;
using quor::testing::write_text;

TEST(LoggingTest, FileNames) {
  // Names are in UTC: this value is one second before February 2025. The fixed-width fields make
  // the order of names the order of time, and a time before 1970 is held at zero.
  EXPECT_EQ(log_file_name(1738367999), "quor-20250131-235959.log");
  EXPECT_EQ(log_file_name(0), "quor-19700101-000000.log");
  EXPECT_EQ(log_file_name(-5), "quor-19700101-000000.log");
  EXPECT_EQ(log_file_name(951782400), "quor-20000229-000000.log");  // leap day
  EXPECT_EQ(log_file_name(4102444800), "quor-21000101-000000.log");
}

TEST(LoggingTest, FilterDirectives) {
  auto normal = Filter::parse(kNormalFilter);
  ASSERT_TRUE(normal);
  // The normal filter lets quor targets through from info and others from warn.
  EXPECT_TRUE(normal->enabled(Level::kInfo, "quor::p2p::state"));
  EXPECT_FALSE(normal->enabled(Level::kDebug, "quor::p2p::state"));
  EXPECT_TRUE(normal->enabled(Level::kWarn, "ngtcp2"));
  EXPECT_FALSE(normal->enabled(Level::kInfo, "ngtcp2"));

  auto detailed = Filter::parse(kDetailedFilter);
  ASSERT_TRUE(detailed);
  // The most specific target wins: trace for quor::p2p, debug for the endpoint and only info for
  // quic, although all three begin with quor.
  EXPECT_TRUE(detailed->enabled(Level::kTrace, "quor::p2p::state"));
  EXPECT_FALSE(detailed->enabled(Level::kTrace, "quor::platform::net::endpoint"));
  EXPECT_TRUE(detailed->enabled(Level::kDebug, "quor::platform::net::endpoint"));
  EXPECT_FALSE(detailed->enabled(Level::kDebug, "quor::platform::net::quic"));
  EXPECT_TRUE(detailed->enabled(Level::kInfo, "quor::platform::net::quic"));

  // Without a bare level, other targets are off.
  auto only = Filter::parse("quor::a=debug");
  ASSERT_TRUE(only);
  EXPECT_FALSE(only->enabled(Level::kError, "other"));

  // Refused are an empty text, an unknown level, two bare levels and a target with a space in it.
  for (std::string_view bad : {"", "quor=loud", "quor=info,warn,error", "a b=info"})
    EXPECT_FALSE(Filter::parse(bad)) << bad;
}

TEST(LoggingTest, StartPrunesToSevenOldFilesAndWritesTheBanner) {
  TempDir dir;
  fs::create_directories(dir / "logs");
  // Day 00 is no real date, yet the file is still counted and pruned, so names need not hold a
  // valid date.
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
  // Seven old files are kept and the new log makes eight; of the ten written above, the oldest
  // three go.
  EXPECT_EQ(counted, 8);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(fs::exists(dir.path() / "logs" / ("quor-2020010" + std::to_string(i) + "-000000.log")));
  EXPECT_TRUE(fs::exists(dir.path() / "logs" / "quor-20200103-000000.log"));
  for (auto name : {"Quor-x.log", "quor-x.LOG", "other.log"})
    EXPECT_TRUE(fs::exists(dir.path() / "logs" / name)) << name;

  // The log is still open while it is read, so lines must have reached the file by the time the
  // logging call returns.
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
  // Nothing is open yet. Warnings and errors are held until start(), while info is dropped.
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
  // Assigning a failure destroys the open Logging; without that the next start() would be refused.
  logging = fail("closed");  // a later log holds only its own warnings

  auto next = start(dir.path(), false);
  ASSERT_TRUE(next);
  text = read_text(next->path());  // the same file when started within the same second
  // Both logs may share one file, where the first one's warning is still present, so the search
  // begins at the last banner.
  EXPECT_EQ(text.find("moved an unreadable file aside", text.rfind("Quor starting")), std::string::npos) << text;
}

TEST(LoggingTest, NotesSortAfterDatesSoTheyCountAsNewest) {
  TempDir dir;
  fs::create_directories(dir / "logs");
  for (int i = 0; i < 8; ++i)
    write_text(dir.path() / "logs" / ("quor-2020010" + std::to_string(i) + "-000000.log"), "");
  // The letter n sorts after any digit. With eight dated files that makes nine, so the two oldest
  // dated ones go; were the notes not counted, only the first would.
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
  // The first Logging is still alive here, which is what makes the second start() fail.
  EXPECT_TRUE(second.error().message().starts_with("could not start logging: ")) << second.error().message();
}

TEST(LoggingTest, StartFailsWhenTheDirectoryCannotBeMade) {
  TempDir dir;
  // A plain file stands where the parent folder should be, so no logs folder can be made below it.
  write_text(dir / "blocker", "");
  auto logging = start(dir / "blocker", false);
  ASSERT_FALSE(logging);
  EXPECT_EQ(logging.error().message(), "creating the log directory");
}

TEST(LoggingTest, FileIsMovedAsideAtItsSizeAndStartedAgain) {
  TempDir dir;
  const fs::path path = dir.path() / "quor-20260101-000000.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The limit of 100 is checked against what the file already holds, so a line is never split: the
  // sizes run 40, 80, 120, and the next line finds the part full.
  LogFile file(path, fd, 100);
  for (char c : std::string("abcdefg")) ASSERT_TRUE(file.write(std::string(39, c) + "\n"));
  // 40 bytes a line: a part is full after three, and the fourth starts the next.
  EXPECT_EQ(read_text(path), std::string(39, 'g') + "\n");
  fs::path aside = path;
  aside += ".1";
  // Only one part is kept aside. The lines a to c were moved there first and then replaced by d to
  // f, leaving g alone in the current file.
  EXPECT_EQ(read_text(aside), std::string(39, 'd') + "\n" + std::string(39, 'e') + "\n" + std::string(39, 'f') + "\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file opened after a move must get the same narrow mode as the first one.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LoggingTest, PruningTakesAMovedAsidePartWithItsLog) {
  TempDir dir;
  fs::create_directories(dir / "logs");
  for (int i = 0; i < 9; ++i) {
    const std::string name = "quor-2020010" + std::to_string(i) + "-000000.log";
    write_text(dir.path() / "logs" / name, "old\n");
    write_text(dir.path() / "logs" / (name + ".1"), "older\n");
  }
  auto logging = start(dir.path(), false);
  ASSERT_TRUE(logging) << logging.error().chain();
  for (int i = 0; i < 9; ++i) {
    const std::string name = "quor-2020010" + std::to_string(i) + "-000000.log.1";
    // Nine logs less seven leaves two to prune, and their parts go with them. The .1 files do not
    // count as logs, or more than two would have gone.
    EXPECT_EQ(fs::exists(dir.path() / "logs" / name), i >= 2) << name;
  }
}

TEST(LoggingTest, RepeatsWriteTheFirstThenACountAMinuteOn) {
  Repeats repeats;
  const auto t0 = Repeats::Clock::time_point{} + std::chrono::hours(1);
  using std::chrono::seconds;
  struct Case {
    const char* kind;
    const char* peer;
    seconds at;
    // Empty means the line is left out; a number means it is written, with the count of lines left
    // out since the last one written.
    std::optional<std::uint64_t> written;
  } cases[] = {
      {"bad frame", "p1", seconds(0), 0},
      {"bad frame", "p1", seconds(1), std::nullopt},
      {"bad frame", "p1", seconds(59), std::nullopt},
      {"bad frame", "p2", seconds(59), 0},  // another peer: its own first line
      {"bad claim", "p1", seconds(59), 0},  // another kind
      {"bad frame", "p1", seconds(60), 2},  // the two left out since
      {"bad frame", "p1", seconds(61), std::nullopt},
      {"bad frame", "p1", seconds(300), 1},
  };
  // For p1's bad frame the lines at 1 and 59 seconds are left out, so the one at exactly 60 is
  // written with 2. That restarts the minute: 61 is left out, and 300 reports 1.
  for (const Case& c : cases)
    EXPECT_EQ(repeats.admit(c.kind, c.peer, t0 + c.at), c.written) << c.kind << " " << c.peer << " " << c.at.count();
}

TEST(LoggingTest, RepeatsForgetTheOldestWhenFull) {
  Repeats repeats;
  auto t = Repeats::Clock::time_point{} + std::chrono::hours(1);
  for (std::size_t i = 0; i < Repeats::kRemembered; ++i) {
    ASSERT_EQ(repeats.admit("bad frame", "p" + std::to_string(i), t), 0u);
    // Distinct times make p0 clearly the oldest. The whole fill must take less than a minute, or
    // p1 would be due again below; at 1 ms a step that needs kRemembered under about 60000.
    t += std::chrono::milliseconds(1);
  }
  EXPECT_EQ(repeats.admit("bad frame", "p1", t), std::nullopt);
  // One more peer pushes out p0, the one written first; p1 is still known.
  EXPECT_EQ(repeats.admit("bad frame", "fresh", t), 0u);
  EXPECT_EQ(repeats.admit("bad frame", "p1", t), std::nullopt);
  // Zero shows that p0 is treated as new. This check comes last because adding p0 to a full memory
  // pushes out another entry.
  EXPECT_EQ(repeats.admit("bad frame", "p0", t), 0u);
}

TEST(LoggingTest, WarningsFromAPeerAreWrittenOnceWithTheirPeer) {
  TempDir dir;
  auto logging = start(dir.path(), false);
  ASSERT_TRUE(logging);
  // The thousand calls are expected to fall within one minute, so only the first is written. The
  // peer is added after the caller's own fields.
  for (int i = 0; i < 1000; ++i) warn_from_peer("quor::p2p::voice", "a test warning from a peer", "peer-a", {{"err", "bad"}});
  warn_from_peer("quor::p2p::voice", "a test warning from a peer", "peer-b");
  const std::string text = read_text(logging->path());
  EXPECT_NE(text.find("quor::p2p::voice: a test warning from a peer err=bad peer_id=peer-a\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("a test warning from a peer peer_id=peer-b\n"), std::string::npos) << text;
  std::size_t lines = 0;
  for (std::size_t at = text.find("a test warning"); at != std::string::npos; at = text.find("a test warning", at + 1))
    ++lines;
  // One line for each peer: the limit is kept per peer, so peer-a's flood does not hide peer-b.
  EXPECT_EQ(lines, 2u);
}

TEST(LoggingTest, EventsAreFilteredAndOneLineEach) {
  TempDir dir;
  auto logging = start(dir.path(), false);
  ASSERT_TRUE(logging);
  debug("quor::p2p::state", "hidden at info");
  // A value with a space is quoted, and a line feed inside one is written as \n, so no field can
  // start a log line of its own.
  warn("quor::p2p::state", "could not write down who was last seen",
       {{"error", "writing last_seen.json: disk full"}, {"account", "ab\ncd"}});
  std::string text = read_text(logging->path());
  EXPECT_EQ(text.find("hidden at info"), std::string::npos);
  EXPECT_NE(text.find(" WARN "), std::string::npos);
  EXPECT_NE(text.find("quor::p2p::state: could not write down who was last seen "
                      "error=\"writing last_seen.json: disk full\" account=\"ab\\ncd\"\n"),
            std::string::npos)
      << text;

  // The level changes on the running log without a restart, and the change itself is logged.
  ASSERT_TRUE(logging->set_detailed(true));
  debug("quor::p2p::state", "shown when detailed");
  text = read_text(logging->path());
  EXPECT_NE(text.find("log level changed detailed=true"), std::string::npos);
  EXPECT_NE(text.find("shown when detailed"), std::string::npos);
}

TEST(LoggingTest, FilterVariableOverridesTheDetailedChoice) {
  TempDir dir;
  ::setenv(kFilterVariable, "warn", 1);
  // The variable is removed before the result is asserted, because a failed assertion leaves the
  // test and would leak it into later ones.
  auto logging = start(dir.path(), true);
  ::unsetenv(kFilterVariable);
  ASSERT_TRUE(logging);
  ::setenv(kFilterVariable, "quor=info", 1);
  ASSERT_TRUE(logging->set_detailed(true));
  // Detailed logging alone would show this line; it stays hidden because the variable outranks the
  // choice.
  debug("quor::x", "still hidden");
  ::unsetenv(kFilterVariable);
  std::string text = read_text(logging->path());
  EXPECT_EQ(text.find("still hidden"), std::string::npos);
  EXPECT_NE(text.find("log level changed detailed=true"), std::string::npos);
}

// Opens a real log for each test and then replaces its contents, so that tail() and status() work
// on known bytes.
class TailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = start(dir_.path(), false);
    ASSERT_TRUE(l);
    logging_.emplace(*std::move(l));
  }
  // Overwrites the banner too, which makes the sizes in the tests exact.
  void put(std::string_view bytes) { write_text(logging_->path(), bytes); }
  TempDir dir_;
  // Declared after dir_ and so destroyed before it: the log is closed while its folder still
  // exists.
  std::optional<Logging> logging_;
};

TEST_F(TailTest, WholeFileWhenMaxCoversIt) {
  // 11 + 88 + 1 gives 100 bytes, far below the maximum asked for, so no first line is dropped.
  std::string hundred = "first line\n" + std::string(88, 'x') + "\n";
  put(hundred);
  EXPECT_EQ(logging_->tail(262144).value(), hundred);
}

TEST_F(TailTest, StartsAtAWholeLine) {
  put("aaaa\nbbbb\ncccc\n");
  // The last 12 of 15 bytes begin with the final a of the first line; that remainder is dropped up
  // to its line feed.
  EXPECT_EQ(logging_->tail(12).value(), "bbbb\ncccc\n");
}

TEST_F(TailTest, KeepsEverythingWithoutALineFeed) {
  put("0123456789abcdefghij");
  // With no line feed in the window there is no whole line to start at, and dropping the partial
  // one would leave nothing.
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
  // The size is looked up on each call. A missing file counts as zero for status(), while tail()
  // below reports a failure.
  EXPECT_EQ(logging_->status(false).size_bytes, 0u);
  EXPECT_EQ(logging_->status(false).directory, (dir_.path() / "logs").string());
  EXPECT_FALSE(logging_->tail(10));
}

}  // namespace
}  // namespace quor::logging
