// The friend list on a real node: each friend from their card where it has
// arrived, from the record where it has not, reachable ones first.
#include "src/commands/friends/friends.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "formats/friend_card.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/docs/docs.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/state/state.h"
#include "src/standard/standard.h"
#include "tests/src/commands/node_call.h"

namespace quor::commands::friends {
namespace {

namespace docs = platform::docs;
using core::schema::dto::FriendView;

// Tests friends without a second node: records go straight into this node's state, and card
// documents are written into its own store as if they had synced. Commands are then called by
// name, and their answer is compared as text, or parsed by listed(). befriend() must run before
// the call under test, since it fills both places the list draws on.
class FriendList : public testing::NodeCommandTest {
 protected:
  // A friend whose card document is held here, written by one of their devices.
  p2p::state::FriendRecord befriend(const std::string& stored_name, std::optional<p2p::friends::Card> card = {},
                                    std::vector<p2p::friends::SharedServer> servers = {}) {
    // A record with neither card nor servers points at a namespace no store here holds, so the
    // list has to fall back on the record. Passing servers alone still creates the document, just
    // without a card entry in it.
    p2p::state::FriendRecord r;
    r.account = docs::NamespaceSecret::generate().id().to_string();
    r.username = stored_name;
    r.card_ticket = "ticket";
    // Counting up gives the friends of one test distinct, rising times: the first gets
    // 1'700'000'000'001, the second 1'700'000'000'002.
    r.added_at = 1'700'000'000'000 + ++added_;
    if (card || !servers.empty()) {
      const auto docs = node_.stores().first;
      auto doc = docs->create();
      EXPECT_TRUE(doc);
      const docs::Author device = docs::Author::generate();
      // The document is written in this author's name, so the store needs its key before the first
      // set_bytes.
      EXPECT_TRUE(docs->import_author(device));
      // Kept because the device id goes into neither the record nor the card; a test has no other
      // way to learn what the list should name.
      devices_[r.account] = device.id().to_string();
      if (card) {
        // card() leaves the account blank, as it is generated here; the card has to name the same
        // account as the record.
        card->account = r.account;
        EXPECT_TRUE(doc->set_bytes(device.id(), as_bytes(p2p::friends::kCardKey), as_bytes(formats::json::write(*card))));
      }
      // One entry per server under "server/" plus its id, so reading them back gives key order,
      // not the order of the argument.
      for (const auto& s : servers)
        EXPECT_TRUE(doc->set_bytes(device.id(), as_bytes("server/" + s.namespace_id), as_bytes(formats::json::write(s))));
      r.card_namespace = doc->id().to_string();
    } else {
      r.card_namespace = docs::NamespaceSecret::generate().id().to_string();  // not here yet
    }
    EXPECT_TRUE(state->remember_friend(r));
    return r;
  }
  // An answer that is not a list, such as a rejection, fails the test with its text and comes back
  // as an empty vector, so callers can check the size or loop without a special case.
  std::vector<FriendView> listed() {
    const std::string answer = call("list_friends");
    auto views = formats::json::read<std::vector<FriendView>>(std::string_view(answer));
    EXPECT_TRUE(views) << answer;
    return views ? *views : std::vector<FriendView>();
  }
  // Account to device id, filled by befriend() just for friends whose document is held here.
  // Looking up another account with [] would add an empty id.
  std::map<std::string, std::string> devices_;
  int added_ = 0;
};

// The account is left for befriend() to fill in; a fixed updated_at keeps the card's content the
// same on every run.
p2p::friends::Card card(std::string username) {
  p2p::friends::Card c;
  c.username = std::move(username);
  c.updated_at = 5;
  return c;
}

TEST_F(FriendList, NoFriendsIsAnEmptyList) { EXPECT_EQ(call("list_friends"), "[]"); }

// Compares the raw text rather than a parsed view, because the page depends on absent values being
// sent as null or [] instead of being left out. Key order is pinned by this too.
TEST_F(FriendList, FriendWithoutACardShowsTheRecordAndEveryKey) {
  const auto r = befriend("Stored");
  EXPECT_EQ(call("list_friends"), R"([{"accountId":")" + r.account +
                                      R"(","devices":[],"username":"Stored","fullName":null,"avatarHash":null,)"
                                      R"("avatarMime":null,"status":"away","online":false,"addedAt":)" +
                                      std::to_string(r.added_at) + R"(,"servers":[]}])");
}

TEST_F(FriendList, CardGivesNameStatusDevicesAndSharedServers) {
  // The server is made through the command so that this node really holds it; its id is random, so
  // the test can't know whether it sorts before or after the 'c' id.
  auto created = formats::json::read<core::schema::dto::ServerView>(
      std::string_view(call("create_server", R"({"name":"ours"})")));
  ASSERT_TRUE(created);
  auto c = card("Card Name");
  c.full_name = "Full";
  c.avatar_hash = std::string(64, 'b');
  c.avatar_mime = "image/png";
  c.status = core::schema::MemberStatus::kBusy;
  p2p::friends::SharedServer joined{created->namespace_id, "ours", std::nullopt, std::nullopt, std::nullopt, "t", 1};
  p2p::friends::SharedServer other{std::string(64, 'c'), "theirs", "h", "image/gif", std::nullopt, "t", 2};
  // The record says "Stored" and the card "Card Name", so the name in the answer shows which of
  // the two was used.
  const auto r = befriend("Stored", c, {other, joined});

  const auto views = listed();
  ASSERT_EQ(views.size(), 1u);
  const FriendView& v = views[0];
  EXPECT_EQ(v.username, "Card Name");
  EXPECT_EQ(v.full_name, "Full");
  EXPECT_EQ(v.avatar_hash, c.avatar_hash);
  EXPECT_EQ(v.avatar_mime, "image/png");
  EXPECT_EQ(v.status, core::schema::MemberStatus::kBusy);
  // The card's JSON carries no device id, so this one can come only from the author the entries
  // were written by. Card and servers share that author, hence a single device.
  EXPECT_EQ(v.devices, std::vector<std::string>{devices_[r.account]});
  EXPECT_EQ(v.added_at, r.added_at);
  ASSERT_EQ(v.servers.size(), 2u);
  // In key order; only the server this device holds is joined.
  EXPECT_LT(v.servers[0].namespace_id, v.servers[1].namespace_id);
  // Matched by id and name, not by index, since either server may come first.
  for (const auto& s : v.servers) {
    EXPECT_EQ(s.joined, s.namespace_id == created->namespace_id) << s.name;
    if (s.name == "theirs") {
      EXPECT_EQ(s.icon_hash, "h");
      EXPECT_EQ(s.icon_mime, "image/gif");
    }
  }
}

// The friends are added in the order bob, Alice, zed and expected back in exactly the reverse
// order, so a list left in the order of adding would fail. Alice's record has an empty name: hers
// can come only from the card.
TEST_F(FriendList, ReachableFriendsComeFirstThenNamesIgnoringCase) {
  befriend("bob");
  befriend("", card("Alice"));
  const auto zed = befriend("zed");
  // Being reachable hangs on a peer noted for the card's namespace, not on holding the card: zed's
  // is not here, and zed is still online. The device's own id merely serves as a well-formed peer.
  state->add_namespace_peer(zed.card_namespace, state->device_id());
  std::vector<std::string> names;
  std::vector<bool> online;
  for (const auto& v : listed()) {
    names.push_back(v.username);
    online.push_back(v.online);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"zed", "Alice", "bob"}));
  EXPECT_EQ(online, (std::vector<bool>{true, false, false}));
}

// added_at serves as a label for each entry, so the expected order can be written as numbers.
// Online zoë (5) leads; then "em" (6), the tied "emma" pair as given (3, 4), "ébène" (2) and
// "émile" (1), where b sorts before m.
TEST(FriendSort, LowerCaseIsUnicodeAndTiesKeepTheirOrder) {
  auto view = [](std::string name, bool online, std::uint64_t added) {
    FriendView v;
    v.username = std::move(name);
    v.online = online;
    v.added_at = added;
    return v;
  };
  // Lowering ASCII letters alone would leave É as C3 89, before é at C3 A9, and put Émile (1)
  // ahead of ébène (2).
  std::vector<FriendView> list{view("Émile", false, 1), view("ébène", false, 2), view("EMMA", false, 3),
                               view("emma", false, 4),  view("zoë", true, 5),    view("Em", false, 6)};
  sort_friends(list);
  std::vector<std::uint64_t> order;
  for (const auto& v : list) order.push_back(v.added_at);
  // "é" (C3 A9) sorts after every ASCII letter; "em" before "emma" (a prefix).
  EXPECT_EQ(order, (std::vector<std::uint64_t>{5, 6, 3, 4, 2, 1}));
}

TEST_F(FriendList, RemovingAFriendStopsTheirSyncsAndTellsThePageOnce) {
  // Run with and without the friend's half of the conversation, because dm_namespace is optional
  // in the record while our own half can be worked out from the account either way.
  for (bool with_half : {true, false}) {
    auto r = befriend("gone");
    if (with_half) {
      r.dm_namespace = docs::NamespaceSecret::generate().id().to_string();
      // Remembering the same account again replaces the record, which is how it gains its
      // dm_namespace.
      ASSERT_TRUE(state->remember_friend(r));
    }
    const std::string own_half = p2p::dm::our_half(*state, r.account).to_string();
    // Collected before the removal, as the record they come from is gone afterwards.
    std::vector<std::string> keys{r.card_namespace, own_half};
    if (r.dm_namespace) keys.push_back(*r.dm_namespace);
    // Claimed by hand so that there is something to release for every namespace; the checks after
    // the call would otherwise pass without remove_friend doing anything.
    for (const auto& k : keys) ASSERT_TRUE(state->claim_sync_task(k));

    const std::string args = R"({"accountId":")" + r.account + "\"}";
    EXPECT_EQ(call("remove_friend", args), "null");
    for (const auto& k : keys) EXPECT_FALSE(state->sync_task_claimed(k)) << k;
    EXPECT_FALSE(state->friend_record(r.account));
    // No longer a friend: nothing to end, nothing to tell.
    EXPECT_EQ(call("remove_friend", args), "null");
    // Emitted events pile up over both rounds, so the count matches on the payload's account too.
    // Each match adds 1, and two calls to remove_friend must still give 1.
    std::size_t told = 0;
    for (const auto& [event, payload] : shell->emitted())
      told += event == "friend-removed" && payload == R"({"accountId":")" + r.account + "\"}";
    EXPECT_EQ(told, 1u);
  }
}

TEST_F(FriendList, AStandardFriendshipEndsOnlyWhereItsInstanceAnswers) {
  // This friendship lives in the Standard registry, not among the friend records the other tests
  // write.
  state->standard().registry().add_friend("acct", "https://chat.example");
  EXPECT_EQ(call("remove_friend", R"({"accountId":"acct"})"),
            "rejected: chat.example could not be reached (nothing answered)");
  // The refusal must leave both sides agreeing: the friendship stays in the registry, and the page
  // is not told that it ended.
  EXPECT_TRUE(state->standard().registry().friend_record("acct"));
  for (const auto& [event, payload] : shell->emitted()) EXPECT_NE(event, "friend-removed");
}

// Both values are set in turn, so whichever is the default, one of the calls has to change the
// stored setting.
TEST_F(FriendList, FriendsOfFriendsSwitchIsStored) {
  EXPECT_EQ(call("set_friends_of_friends", R"({"allowed":false})"), "false");
  EXPECT_FALSE(state->settings().friends_of_friends);
  EXPECT_EQ(call("set_friends_of_friends", R"({"allowed":true})"), "true");
  EXPECT_TRUE(state->settings().friends_of_friends);
}

TEST_F(FriendList, UnreadableFriendsFileFailsTheList) {
  // A directory in the file's place can't be read as a file, whatever the user's permissions. The
  // list must then be refused: an answer of [] would look like having no friends.
  std::filesystem::create_directories(dir.path() / "friends.json" / "in-the-way");
  EXPECT_EQ(call("list_friends"), "rejected: reading friends.json");
}

}  // namespace
}  // namespace quor::commands::friends
