// servers.json, friends.json and devices.json through the application state.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/public_key.h"
#include "src/p2p/state/state.h"
#include "tests/support/state/app_state.h"

namespace quor::p2p::state {
namespace {

namespace fs = std::filesystem;
using quor::testing::make_state;
using quor::testing::read_text;
using quor::testing::TempDir;
using quor::testing::write_text;

// Gives each test its own folder and one AppState opened on it. A test either writes a JSON file
// behind the state's back and asks the state about it, or calls the state and compares the exact
// text of the file, so key order and spacing in the expected strings count.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = make_state(dir_.path()); }
  // Reads the disk directly and not through the state, so a comparison shows what was really
  // written.
  std::string file(std::string_view name) const { return read_text(dir_ / name); }
  // Only the start of a set-aside name is fixed, "servers.json.unreadable-" for instance, so
  // entries are matched by that prefix and counted.
  int set_aside_count(std::string_view name) const {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename().string().starts_with(std::string(name) + ".unreadable-")) ++n;
    return n;
  }
  // Declared before state_, because members are destroyed in reverse: the fixture lets go of the
  // state before the folder goes.
  TempDir dir_;
  std::shared_ptr<AppState> state_;
};

// Only the address varies, so two calls with the same address compare equal; ServerOperations
// relies on this to tell a repeated binding from a new one. The std::nullopt is unbound_at, which
// HostBindingForm fills in.
core::host::HostBinding binding(std::string address) {
  return {"s1", "node", std::move(address), 10, std::nullopt, "acct", "os", "hs"};
}

TEST_F(RecordsTest, NoFile) {
  // A missing file is an empty list and not an error: value() succeeds here.
  EXPECT_TRUE(state_->server_records().value().empty());
  EXPECT_TRUE(state_->known_servers().value().empty());
  EXPECT_FALSE(state_->server_is_shared("s1"));
  // With no record for s1 the call hands back the id it was offered, but stores nothing: the check
  // after it finds no file.
  EXPECT_EQ(state_->pin_owner_if_unset("s1", "d").value(), "d");
  EXPECT_FALSE(fs::exists(dir_ / "servers.json"));
}

TEST_F(RecordsTest, OlderNamespaceIdsBecomeRecords) {
  // s1 stands twice in the old list and must give one record, so three entries become two records
  // in their first order.
  write_text(dir_ / "servers.json", R"({"namespace_ids":["s1","s1","s2"]})");
  auto records = state_->server_records().value();
  ASSERT_EQ(records.size(), 2u);
  // The old form says nothing about sharing, and a record without that key counts as shared.
  EXPECT_EQ(records[0], (ServerRecord{"s1", {}, {}, {}, true, {}, {}}));
  EXPECT_EQ(records[1].namespace_id, "s2");
  // s2 already reads as shared, yet the call rewrites the whole file in the new form, s1 included.
  // Fields without a value get no key.
  ASSERT_TRUE(state_->set_server_shared("s2", true));
  EXPECT_EQ(file("servers.json"),
            R"({"servers":[{"namespace_id":"s1","shared_with_friends":true},)"
            R"({"namespace_id":"s2","shared_with_friends":true}]})");
}

TEST_F(RecordsTest, ReadingRules) {
  write_text(dir_ / "servers.json",
             R"({"servers":[{"namespace_id":"s1","name":null,"extra":1},{"shared_with_friends":false,"namespace_id":"s2"}]})");
  // A null name counts as no name, the unknown key "extra" is skipped, and the order of keys does
  // not matter. s1 lacks shared_with_friends and so reads as true, while s2 says false.
  auto records = state_->server_records().value();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].shared_with_friends);
  EXPECT_FALSE(records[0].name);
  EXPECT_FALSE(records[1].shared_with_friends);

  // A record without its namespace id makes the whole file unreadable: it is
  // moved aside and reads as no servers.
  write_text(dir_ / "servers.json", R"({"servers":[{"name":"x"}]})");
  EXPECT_TRUE(state_->server_records().value().empty());
  EXPECT_EQ(set_aside_count("servers.json"), 1);
  EXPECT_FALSE(fs::exists(dir_ / "servers.json"));

  // A directory under the file's name cannot be read at all. That is reported as an error, unlike
  // bad content, which is moved aside and reads as empty.
  fs::create_directory(dir_ / "servers.json");
  auto unreadable = state_->server_records();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "reading servers.json");
  // The lookup of a single field has no way to report the error: it gives nullopt, just as for a
  // server without a name.
  EXPECT_EQ(state_->server_name("s1"), std::nullopt);
}

// Reads are served from the file as last parsed, but only while it is that
// file. Each change below comes after the file read has settled (its times
// lie behind the clock), so the read before it was kept.
TEST_F(RecordsTest, AFileChangedOutsideIsReadAgain) {
  using Ids = std::vector<std::string>;
  const fs::path path = dir_ / "servers.json";
  // Lets the clock move past the file's last times. Without the pause the state might not keep
  // what it parsed, and the next change would be noticed without testing the kept copy.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(80)); };
  // Asks twice on purpose: the first read may parse the file, the second can be answered from the
  // kept copy, and both must agree.
  const auto kept = [&](const Ids& ids) {
    settle();
    EXPECT_EQ(state_->known_servers().value(), ids);
    EXPECT_EQ(state_->known_servers().value(), ids);
  };
  write_text(path, R"({"namespace_ids":["s1"]})");
  kept(Ids{"s1"});

  // Rewritten in place at the same length: the file's times tell.
  write_text(path, R"({"namespace_ids":["s2"]})");
  EXPECT_EQ(state_->known_servers().value(), Ids{"s2"});
  kept(Ids{"s2"});

  // Replaced by another file of the same length.
  write_text(dir_ / "next.json", R"({"namespace_ids":["s3"]})");
  // The rename puts a different file under the same name while the length stays equal, so a check
  // of the size alone would go on answering s2.
  fs::rename(dir_ / "next.json", path);
  EXPECT_EQ(state_->known_servers().value(), Ids{"s3"});
  kept(Ids{"s3"});

  // Our own writes are read back at once.
  ASSERT_TRUE(state_->remember_server("s4", std::nullopt));
  // The new server goes after the existing one, and the record that came from the outside file
  // survives the write.
  EXPECT_EQ(state_->known_servers().value(), (Ids{"s3", "s4"}));
  ASSERT_TRUE(state_->forget_server("s3"));
  // The record goes as a whole, so nothing is left to look up for s3.
  EXPECT_EQ(state_->pinned_owner("s3"), std::nullopt);
  kept(Ids{"s4"});

  // Spoilt: set aside and no servers; a folder in its place: an error.
  write_text(path, R"({"servers":[{"name":"x"}]})");
  EXPECT_TRUE(state_->known_servers().value().empty());
  EXPECT_EQ(set_aside_count("servers.json"), 1);
  // Moving the spoilt file aside is also what frees the name for the directory created next.
  EXPECT_FALSE(fs::exists(path));
  fs::create_directory(path);
  EXPECT_EQ(state_->known_servers().error().message(), "reading servers.json");
  // Neither the error nor an earlier list is remembered: once the directory is gone, the missing
  // file again reads as no servers.
  fs::remove(path);
  EXPECT_TRUE(state_->known_servers().value().empty());
}

TEST_F(RecordsTest, ServerOperations) {
  ASSERT_TRUE(state_->remember_server("s1", std::string("d0")));
  // Remembering a known server again succeeds even with another owner; the second id is simply not
  // taken.
  ASSERT_TRUE(state_->remember_server("s1", std::string("d1")));
  EXPECT_EQ(state_->pinned_owner("s1"), "d0");  // a pin is never replaced

  // A name of nothing but spaces is accepted without error and not stored. Any other name is kept
  // as given, so "  Club  " still has its spaces in the file text at the end.
  ASSERT_TRUE(state_->remember_server_name("s1", "   "));
  EXPECT_EQ(state_->server_name("s1"), std::nullopt);
  ASSERT_TRUE(state_->remember_server_name("s1", "  Club  "));
  EXPECT_EQ(state_->server_name("s1"), "  Club  ");

  // The value tells whether the record changed: true for a new binding, false for the same one
  // again, true when it is cleared. A server without a record gives false and not an error.
  EXPECT_TRUE(state_->set_server_host("s1", binding("addr")).value());
  EXPECT_FALSE(state_->set_server_host("s1", binding("addr")).value());
  EXPECT_EQ(state_->server_host("s1"), binding("addr"));
  EXPECT_TRUE(state_->set_server_host("s1", std::nullopt).value());
  EXPECT_FALSE(state_->set_server_host("nope", binding("addr")).value());

  // Here an unknown server is an error, with a text of its own, unlike set_server_host just above.
  auto shared = state_->set_server_shared("nope", false);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().message(), "that server is not one this device is in");

  // Only a join makes a record with an owning account; pinning one for a
  // server not held (left while its sync task was still running) keeps it gone.
  ASSERT_TRUE(state_->set_pinned_owner_account("s2", "acct"));
  EXPECT_EQ(state_->known_servers().value(), (std::vector<std::string>{"s1"}));
  ASSERT_TRUE(state_->remember_invited_server("s2", "first"));
  // The account given at the join can be replaced, here "first" by "acct". The owner's node id
  // cannot, as the two pins after this show.
  ASSERT_TRUE(state_->set_pinned_owner_account("s2", "acct"));
  EXPECT_EQ(state_->pinned_owner_account("s2"), "acct");
  // Returns the pin in force and not the one offered: d5 is stored, so offering d6 afterwards
  // gives d5 again.
  EXPECT_EQ(state_->pin_owner_if_unset("s2", "d5").value(), "d5");
  EXPECT_EQ(state_->pin_owner_if_unset("s2", "d6").value(), "d5");
  EXPECT_EQ(state_->known_servers().value(), (std::vector<std::string>{"s1", "s2"}));
  // The cleared host leaves no key behind, and s1, which was never given an owner account, has
  // none either.
  EXPECT_EQ(file("servers.json"),
            R"({"servers":[{"namespace_id":"s1","owner_node_id":"d0","name":"  Club  ","shared_with_friends":true},)"
            R"({"namespace_id":"s2","owner_node_id":"d5","owner_account":"acct","shared_with_friends":true}]})");
}

TEST_F(RecordsTest, AnOwnerPinForALeftServerDoesNotBringItBack) {
  ASSERT_TRUE(state_->remember_server("s1", std::string("d0")));
  ASSERT_TRUE(state_->remember_server("s2", std::string("d1")));
  ASSERT_TRUE(state_->forget_server("s1"));
  // Taken after the forget, so that the comparison at the end covers the late pin alone.
  const std::string before = file("servers.json");
  ASSERT_TRUE(state_->set_pinned_owner_account("s1", "acct"));
  EXPECT_EQ(state_->known_servers().value(), (std::vector<std::string>{"s2"}));
  EXPECT_EQ(state_->pinned_owner_account("s1"), std::nullopt);
  EXPECT_EQ(file("servers.json"), before);
}

// Every reading of a server's metadata confirms its pin: the file is
// replaced only when the pin changes.
TEST_F(RecordsTest, AnUnchangedOwnerPinLeavesTheFileAlone) {
  ASSERT_TRUE(state_->remember_server("s1", std::string("d0")));
  ASSERT_TRUE(state_->set_pinned_owner_account("s1", "acct"));
  // Each write replaces the file, so a write shows as a new inode.
  const auto inode = [&] {
    // The struct keyword is needed because stat also names the function called below. A failed
    // call gives 0 in place of an inode.
    struct ::stat st {};
    return ::stat((dir_ / "servers.json").c_str(), &st) == 0 ? st.st_ino : 0;
  };
  // Taken after the first pin, which itself changes the record and so replaces the file.
  const auto before = inode();
  ASSERT_TRUE(state_->set_pinned_owner_account("s1", "acct"));
  EXPECT_EQ(inode(), before);
  ASSERT_TRUE(state_->set_pinned_owner_account("s1", "other"));
  EXPECT_NE(inode(), before);
  EXPECT_EQ(state_->pinned_owner_account("s1"), "other");
}

TEST_F(RecordsTest, HostBindingForm) {
  ASSERT_TRUE(state_->remember_server("s1", std::nullopt));
  auto b = binding("a");
  b.unbound_at = 20;
  // Testing the result itself asks only whether the call succeeded. Whether the record changed is
  // in the bool inside, which other tests read through value().
  ASSERT_TRUE(state_->set_server_host("s1", b));
  // Keys inside "host" are in camel case and use "namespace", unlike the record around them.
  // "unboundAt" is there because it was set above.
  EXPECT_EQ(file("servers.json"),
            R"({"servers":[{"namespace_id":"s1","shared_with_friends":true,"host":{"namespace":"s1","nodeId":"node",)"
            R"("address":"a","boundAt":10,"unboundAt":20,"ownerAccount":"acct","ownerSignature":"os","hostSignature":"hs"}}]})");
}

TEST_F(RecordsTest, ContentNamespaces) {
  platform::docs::NamespaceId id = platform::docs::NamespaceSecret::generate().id();
  std::string text = id.to_string();
  write_text(dir_ / "servers.json", R"({"servers":[{"namespace_id":"s1"}]})");
  // The record exists but names no content namespace, which is nullopt and not an error.
  EXPECT_EQ(state_->content_namespace("s1"), std::nullopt);
  ASSERT_TRUE(state_->set_content_namespace("s1", id));
  EXPECT_NE(file("servers.json").find(text), std::string::npos);
  EXPECT_EQ(state_->content_namespace("s1"), id);

  // Already recorded: the file is not written again.
  write_text(dir_ / "servers.json", R"({"servers":[{"namespace_id":"s1","content_namespace":")" + text + "\"}]}");
  // The text just written has no shared_with_friends key. A write by the state would add it, as
  // other tests show, so equal bytes prove that no write took place.
  std::string bytes = file("servers.json");
  ASSERT_TRUE(state_->set_content_namespace("s1", id));
  EXPECT_EQ(file("servers.json"), bytes);

  // A server without a record: memory only.
  ASSERT_TRUE(state_->set_content_namespace("s9", id));
  // The call succeeds for s9 although it has no record, and it must not create one.
  EXPECT_EQ(file("servers.json"), bytes);
  EXPECT_EQ(state_->content_namespace("s9"), id);

  // Read from the file when not cached.
  auto fresh = make_state(dir_.path());
  EXPECT_EQ(fresh->content_namespace("s1"), id);
}

TEST_F(RecordsTest, TheRelayAServerWasJoinedThroughIsKeptForTheNextStart) {
  // An older file has no relay; a server not held gets none recorded.
  write_text(dir_ / "servers.json", R"({"servers":[{"namespace_id":"s1"}]})");
  EXPECT_EQ(state_->server_relay("s1"), std::nullopt);
  // Reports success for a server without a record. The file still lacks the shared_with_friends
  // key, which a rewrite would have added, so it was left alone.
  ASSERT_TRUE(state_->remember_server_relay("s9", "http://10.99.0.1:3340"));
  EXPECT_EQ(file("servers.json"), R"({"servers":[{"namespace_id":"s1"}]})");

  ASSERT_TRUE(state_->remember_server_relay("s1", "http://10.99.0.1:3340"));
  EXPECT_EQ(file("servers.json"),
            R"({"servers":[{"namespace_id":"s1","shared_with_friends":true,"relay":"http://10.99.0.1:3340"}]})");
  // A second state on the same folder starts with nothing in memory, so its answer has to come
  // from the file.
  EXPECT_EQ(make_state(dir_.path())->server_relay("s1"), "http://10.99.0.1:3340");
}

// Each call has to read the list, add to it and write it back as one step. If two of them
// overlapped, the later write would drop the other's server.
TEST_F(RecordsTest, HundredConcurrentRemembersAllSurvive) {
  std::vector<std::thread> threads;
  // t is captured by value because the loop moves on while threads start. ASSERT_TRUE returns only
  // from the lambda, so one failure does not stop the other threads.
  for (int t = 0; t < 100; ++t)
    threads.emplace_back([&, t] { ASSERT_TRUE(state_->remember_server("s" + std::to_string(t), std::nullopt)); });
  for (auto& t : threads) t.join();
  auto records = state_->server_records().value();
  // The size rules out lost records; the set below rules out a duplicate standing in for a lost
  // one.
  EXPECT_EQ(records.size(), 100u);
  std::set<std::string> ids;
  for (auto& r : records) ids.insert(r.namespace_id);
  EXPECT_EQ(ids.size(), 100u);
}

// The two empty braces leave optional fields unset, and an unset field gets no key in the file.
FriendRecord friend_record(std::string account, std::string name, std::uint64_t added) {
  return {std::move(account), std::move(name), "card-ns", "card-ticket", {}, {}, added};
}

TEST_F(RecordsTest, Friends) {
  ASSERT_TRUE(state_->remember_friend(friend_record("a", "Ana", 100)));
  auto updated = friend_record("a", "Ana L", 999);
  updated.dm_namespace = "dm";
  // The same account means an update: the name and dm_namespace are taken over, but 999 does not
  // replace the first added_at.
  ASSERT_TRUE(state_->remember_friend(updated));
  auto a = state_->friend_record("a").value();
  EXPECT_EQ(a.username, "Ana L");
  EXPECT_EQ(a.dm_namespace, "dm");
  EXPECT_EQ(a.added_at, 100u);  // kept from the first time

  // False means that nothing changed, either because the name is the same or because the account
  // is unknown. Neither is an error.
  EXPECT_FALSE(state_->rename_friend("a", "Ana L").value());
  EXPECT_FALSE(state_->rename_friend("zz", "x").value());
  EXPECT_TRUE(state_->rename_friend("a", "Ann").value());
  EXPECT_EQ(file("friends.json"),
            R"({"friends":[{"account":"a","username":"Ann","card_namespace":"card-ns","card_ticket":"card-ticket",)"
            R"("dm_namespace":"dm","added_at":100}]})");

  // write_friends stores the list as given, with b in it twice. Forgetting b removes both entries
  // and returns the first, B1, which leaves only c.
  ASSERT_TRUE(state_->write_friends({friend_record("b", "B1", 1), friend_record("b", "B2", 2), friend_record("c", "C", 3)}));
  auto removed = state_->forget_friend("b").value();
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->username, "B1");
  EXPECT_EQ(state_->friends().value().size(), 1u);
  EXPECT_EQ(state_->forget_friend("b").value(), std::nullopt);
}

TEST_F(RecordsTest, FriendsFileMissingAKeyReadsEmpty) {
  TempDir dir;
  // card_ticket is the key left out. One incomplete friend makes the whole list read as empty, and
  // the file no longer stands under its name.
  write_text(dir / "friends.json", R"({"friends":[{"account":"a","username":"A","card_namespace":"n","added_at":1}]})");
  auto state = make_state(dir.path());
  EXPECT_TRUE(state->friends().value().empty());
  EXPECT_TRUE(fs::exists(dir / "friends.json") == false);
}

TEST_F(RecordsTest, AccountDevices) {
  std::string own = state_->device_id();
  std::vector<std::string> only_own{own};
  // This device is never stored among the account's devices. With its own id filtered out there is
  // nothing to add, and no file is made.
  ASSERT_TRUE(state_->add_account_devices(only_own));
  EXPECT_FALSE(fs::exists(dir_ / "devices.json"));

  // A list that belongs to another account reads as empty, and the next add replaces it: d1 is not
  // carried over. From "d2", own, "d2" a single d2 remains.
  write_text(dir_ / "devices.json", R"({"account":"someone-else","devices":["d1"]})");
  EXPECT_TRUE(state_->account_devices().empty());
  std::vector<std::string> d2{"d2", own, "d2"};
  ASSERT_TRUE(state_->add_account_devices(d2));
  EXPECT_EQ(file("devices.json"), R"({"account":")" + state_->account_id() + R"(","devices":["d2"]})");

  auto key = core::crypto::SigningKey::generate().public_key();
  std::vector<core::crypto::PublicKey> keys{key};
  ASSERT_TRUE(state_->add_account_device_keys(keys));
  // Keys are stored in their text form, after the ids already present.
  EXPECT_EQ(state_->account_devices(), (std::vector<std::string>{"d2", core::public_key_text(key)}));

  // True only when a device was really removed: an empty list and the unknown d9 both give false.
  EXPECT_FALSE(state_->forget_account_devices({}).value());
  std::vector<std::string> gone{"d9"};
  EXPECT_FALSE(state_->forget_account_devices(gone).value());
  gone = {"d2"};
  EXPECT_TRUE(state_->forget_account_devices(gone).value());
  EXPECT_EQ(state_->account_devices(), (std::vector<std::string>{core::public_key_text(key)}));
}

}  // namespace
}  // namespace quor::p2p::state
