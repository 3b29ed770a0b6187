// standard.json through the Standard registry, on real files; session
// tokens in the credential store, never in the file.
#include "src/standard/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/state/temp_dir.h"

namespace quor::standard {
namespace {

namespace fs = std::filesystem;
using quor::testing::read_text;
using quor::testing::TempDir;
using quor::testing::write_text;

// A valid id is `std-` followed by 32 lowercase hexadecimal digits. The unreadable-file test below
// shows that uppercase digits or 31 of them are refused.
const core::standard::ServerId kA = *core::standard::ServerId::from_str("std-0123456789abcdef0123456789abcdef");
const core::standard::ServerId kB = *core::standard::ServerId::from_str("std-ffffffffffffffffffffffffffffffff");

// A file that cannot be read is renamed with this prefix and a varying ending, so counting by
// prefix finds each one kept.
int set_aside_count(const TempDir& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("standard.json.unreadable-")) ++n;
  return n;
}

// Every call brings a new in-memory credential store. Servers and friends survive a second `load`
// through the file, but sessions do not.
std::unique_ptr<Registry> load(const fs::path& dir) { return Registry::load(dir, memory_credentials()); }

TEST(StandardRegistry, ChangesAreWrittenWholeAndReadBack) {
  TempDir dir;
  // The `profile` directory does not exist yet; the registry has to create it before the first
  // save can succeed.
  auto reg = load(dir.path() / "profile");
  reg->add_server(kA, "https://a");
  // The comparison is exact: `removed` is left out while it is false, empty lists are still
  // written, and no newline ends the file.
  EXPECT_EQ(read_text(dir / "profile" / "standard.json"),
            "{\n  \"servers\": [\n    {\n      \"id\": \"std-0123456789abcdef0123456789abcdef\",\n"
            "      \"instance\": \"https://a\"\n    }\n  ],\n  \"friends\": [],\n  \"sessions\": []\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "profile" / "standard.json").c_str(), &st), 0);
  // The mask keeps only the permission bits: the owner may read and write, and nobody else has
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  reg->add_server(kB, "https://b");
  // The result tells whether anything changed, so a repeated call and an unknown id both give
  // false.
  EXPECT_TRUE(reg->mark_removed(kA));
  EXPECT_FALSE(reg->mark_removed(kA));  // already marked
  EXPECT_FALSE(reg->mark_removed(*core::standard::ServerId::from_str("std-00000000000000000000000000000000")));
  EXPECT_TRUE(reg->server(kA)->removed);
  reg->add_server(kA, "https://a2");  // back again: not removed, new instance, same place
  reg->add_friend("f1", "https://a");
  reg->add_friend("f2", "https://a");
  reg->add_friend("f1", "https://b");  // moves to the end
  const std::vector<ServerRecord> servers{{kA, "https://a2", false}, {kB, "https://b", false}};
  const std::vector<FriendRecord> friends{{"f2", "https://a"}, {"f1", "https://b"}};
  EXPECT_EQ(reg->servers(), servers);
  EXPECT_EQ(reg->friends(), friends);
  // A second registry reads the same directory, so these checks cover what was saved and not just
  // what `reg` holds in memory.
  auto again = load(dir.path() / "profile");
  EXPECT_EQ(again->servers(), servers);
  EXPECT_EQ(again->friends(), friends);
  EXPECT_EQ(reg->instances(), (std::vector<std::string>{"https://a", "https://a2", "https://b"}));

  reg->forget_server(kB);
  EXPECT_TRUE(reg->forget_friend("f2"));
  EXPECT_FALSE(reg->forget_friend("f2"));
  again = load(dir.path() / "profile");
  EXPECT_EQ(again->servers(), (std::vector<ServerRecord>{{kA, "https://a2", false}}));
  EXPECT_EQ(again->friends(), (std::vector<FriendRecord>{{"f1", "https://b"}}));
  EXPECT_EQ(reg->friend_record("f1")->instance, "https://b");
  EXPECT_FALSE(reg->friend_record("f2"));
}

TEST(StandardRegistry, InstancesCountRemovedServersAndFriendsOnce) {
  TempDir dir;
  auto reg = load(dir.path());
  reg->add_server(kA, "b");
  reg->add_server(kB, "a");
  reg->add_friend("f", "a");
  reg->mark_removed(kA);
  // `b` comes from a server already marked as removed, and `a` is listed once although a server
  // and a friend share it. The order is sorted, not that of adding.
  EXPECT_EQ(reg->instances(), (std::vector<std::string>{"a", "b"}));
}

TEST(StandardRegistry, OneSessionPerInstanceAndOnlyItsOwnTokenForgetsIt) {
  TempDir dir;
  auto reg = load(dir.path());
  // An instance has one session slot, and the account is stored with it. Asking for another
  // account gives nothing rather than someone else's token.
  reg->set_session("https://x", "A", "t1");
  EXPECT_EQ(reg->session("https://x", "A"), "t1");
  EXPECT_FALSE(reg->session("https://x", "B"));
  reg->set_session("https://x", "B", "t2");  // another account on the same instance
  EXPECT_FALSE(reg->session("https://x", "A"));
  EXPECT_EQ(reg->session("https://x", "B"), "t2");
  // The token must match the stored one. Otherwise a late refusal of `t1` would throw away `t2`,
  // which replaced it in the meantime.
  reg->forget_session("https://x", "t1");  // an older token: the newer stays
  EXPECT_EQ(reg->session("https://x", "B"), "t2");
  reg->forget_session("https://x", "t2");
  EXPECT_FALSE(reg->session("https://x", "B"));
  // Never in the file.
  reg->set_session("https://y", "A", "secret-token");
  EXPECT_EQ(read_text(dir / "standard.json").find("secret-token"), std::string::npos);
  EXPECT_FALSE(load(dir.path())->session("https://y", "A"));  // memory: this run only
}

TEST(StandardRegistry, SessionsOfAnOlderFileMoveToTheStoreAndLeaveTheFileAtOnce) {
  TempDir dir;
  write_text(dir / "standard.json",
             R"({"servers":[{"id":"std-0123456789abcdef0123456789abcdef","instance":"https://x","removed":false,"x":1}],
                 "sessions":[{"instance":"https://x","account":"A","token":"old"},
                             {"instance":"https://y","account":"A","token":"y1"},
                             {"instance":"https://x","account":"B","token":"new"}],
                 "later":{"anything":[1]}})");
  auto reg = load(dir.path());
  EXPECT_EQ(reg->session("https://x", "B"), "new");
  EXPECT_FALSE(reg->session("https://x", "A"));
  EXPECT_EQ(reg->session("https://y", "A"), "y1");
  // No change was made after `load`, so loading itself must have rewritten the file without the
  // tokens.
  EXPECT_EQ(read_text(dir / "standard.json"),
            "{\n  \"servers\": [\n    {\n      \"id\": \"std-0123456789abcdef0123456789abcdef\",\n"
            "      \"instance\": \"https://x\"\n    }\n  ],\n  \"friends\": [],\n  \"sessions\": []\n}");
}

TEST(StandardRegistry, AnUnreadableFileIsKeptAside) {
  // In order: uppercase digits in an id, an id one digit short, a repeated key, a session without
  // its token, text after the object, an empty file, and one of white space only.
  for (std::string_view bad : {R"({"servers":[{"id":"std-0123456789ABCDEF0123456789ABCDEF","instance":"i"}]})",
                               R"({"servers":[{"id":"std-0123456789abcdef0123456789abcde","instance":"i"}]})",
                               R"({"friends":[{"account":"a","instance":"i","instance":"j"}]})",
                               R"({"sessions":[{"instance":"i","account":"a"}]})", "{} x", "", "  \n"}) {
    // A new directory for each case, so the count of files set aside starts at zero.
    TempDir dir;
    write_text(dir / "standard.json", bad);
    auto reg = load(dir.path());
    EXPECT_TRUE(reg->servers().empty() && reg->friends().empty()) << bad;
    EXPECT_EQ(set_aside_count(dir), 1) << bad;
    // The first save after a bad file writes a fresh `standard.json`. The copy set aside must
    // survive it, and the new file must load without being set aside in turn.
    reg->add_friend("f", "i");
    EXPECT_EQ(set_aside_count(dir), 1) << bad;
    EXPECT_EQ(load(dir.path())->friends().size(), 1u);
  }
}

TEST(StandardRegistry, MissingFileOrMissingLists) {
  TempDir dir;
  EXPECT_TRUE(load(dir.path())->servers().empty());
  write_text(dir / "standard.json", R"({"servers":[{"id":"std-0123456789abcdef0123456789abcdef","instance":"i"}]})");
  auto reg = load(dir.path());
  EXPECT_EQ(reg->servers().size(), 1u);
  EXPECT_TRUE(reg->friends().empty());
  // Absent lists count as empty and not as damage, unlike a missing field inside an entry, so
  // nothing is set aside.
  EXPECT_EQ(set_aside_count(dir), 0);
}

TEST(StandardRegistry, AFailedSaveKeepsTheChangeInMemory) {
  TempDir dir;
  auto reg = load(dir.path() / "ro");
  // This save happens while the directory is still writable, so there is a complete file to
  // compare with later.
  reg->add_server(kA, "https://a");
  const std::string before = read_text(dir / "ro" / "standard.json");
  // Mode 0500 forbids creating or replacing entries in the directory. The file's own mode would
  // still allow writing in place, so the failure depends on saves going through a new directory
  // entry.
  ASSERT_EQ(::chmod((dir.path() / "ro").c_str(), 0500), 0);
  // Permission bits do not stop a privileged user such as root, and the save would then succeed.
  if (::access((dir.path() / "ro").c_str(), W_OK) == 0) GTEST_SKIP() << "this user writes anywhere";
  reg->add_server(kB, "https://b");
  // The running program keeps working with both servers, while the file stays whole with only the
  // first one.
  EXPECT_EQ(reg->servers().size(), 2u);
  EXPECT_EQ(read_text(dir / "ro" / "standard.json"), before);
  ::chmod((dir.path() / "ro").c_str(), 0700);
}

// Runs only where a Secret Service answers: the check runs this program
// under a session bus of its own with a keyring daemon (see CMakeLists).
TEST(StandardCredentials, TheSecretServiceKeepsSessionsAcrossRuns) {
  TempDir dir;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The pointer is tested before it is read, and the store is only asked when a bus address is
  // set. A store that is not lasting could not pass the checks across runs.
  if (!bus || !*bus || !system_credentials(dir.path())->lasting()) GTEST_SKIP() << "no Secret Service answers here";
  {
    // The inner scope destroys this registry before the next one loads, so the sessions read
    // afterwards can only come from the Secret Service.
    auto reg = Registry::load(dir.path(), system_credentials(dir.path()));
    reg->set_session("https://x", "A", "t1");
    reg->set_session("https://x", "B", "t2");
    reg->set_session("https://y", "A", "t3");
  }
  auto reg = Registry::load(dir.path(), system_credentials(dir.path()));
  // Setting B's session replaced A's in the store too, so the rule of one session per instance
  // also holds across runs.
  EXPECT_FALSE(reg->session("https://x", "A"));
  EXPECT_EQ(reg->session("https://x", "B"), "t2");
  EXPECT_EQ(reg->session("https://y", "A"), "t3");
  reg->forget_session("https://x", "t1");
  // Forgetting with the outdated `t1` must leave the stored `t2` alone. Each check loads a new
  // registry to look at the store and not at what `reg` remembers.
  EXPECT_EQ(Registry::load(dir.path(), system_credentials(dir.path()))->session("https://x", "B"), "t2");
  reg->forget_session("https://x", "t2");
  EXPECT_FALSE(Registry::load(dir.path(), system_credentials(dir.path()))->session("https://x", "B"));
  // Another data directory sees none of them.
  TempDir other;
  EXPECT_FALSE(Registry::load(other.path(), system_credentials(other.path()))->session("https://y", "A"));
  EXPECT_EQ(read_text(dir / "standard.json").find("t3"), std::string::npos);
}

}  // namespace
}  // namespace quor::standard
