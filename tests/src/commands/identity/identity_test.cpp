// The identity commands on a real node: what get_identity and the friend code
// say, the recovery phrase both ways, and what an account switch does to the
// servers and friends this device holds.
#include "src/commands/identity/identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/master.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include <boost/asio/post.hpp>

#include "platform/docs/docs.h"
#include "platform/runtime/spawn.h"
#include "src/p2p/friends/own_card.h"
#include "src/p2p/state/state.h"
#include "tests/src/commands/node_call.h"
#include "tests/support/state/friend_record.h"

namespace quor::commands::identity {
namespace {

namespace schema = core::schema;

// A phrase that is not this device's: the same 32 bytes every run.
std::string other_phrase() {
  // The bytes run 1, 8, 15 up to 31 * 7 + 1 = 218, so none of them overflows.
  core::crypto::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return core::master::MasterKey::from_bytes(seed).phrase();
}

// Fixture that runs the commands as the page does, with JSON in and text out, and then looks at
// the state, the recorded events and the stores behind them.
class IdentityCommands : public testing::NodeCommandTest {
 protected:
  // The phrase is written through the JSON writer because tests pass in tabs and newlines, which
  // need escaping.
  std::string import(const std::string& phrase, bool carry_over) {
    return call("import_master_phrase", R"({"phrase":)" + formats::json::write(phrase) + R"(,"carryOver":)" +
                                            (carry_over ? "true" : "false") + "}");
  }
  // Gives the events of one name as "name payload", in the order they were sent.
  std::vector<std::string> events(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : shell->emitted())
      if (event == name) out.push_back(event + " " + payload);
    return out;
  }
  // Keeps the two kinds of event in one list, so a test can check their order against each other;
  // other events, such as those from creating a server, are left out.
  std::vector<std::string> account_events() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : shell->emitted())
      if (event == "identity-changed" || event == "friend-removed") out.push_back(event + " " + payload);
    return out;
  }
  // On failure the test is marked failed and an empty id comes back, which callers can assert on
  // before they go further.
  std::string create_server(const std::string& name) {
    auto view = formats::json::read<schema::dto::ServerView>(
        std::string_view(call("create_server", R"({"name":")" + name + "\"}")));
    EXPECT_TRUE(view);
    return view ? view->namespace_id : "";
  }
  std::vector<std::string> server_ids() {
    std::vector<std::string> ids;
    const auto records = state->server_records();
    EXPECT_TRUE(records);
    if (records)
      for (const auto& r : *records) ids.push_back(r.namespace_id);
    return ids;
  }
  // The assertion ends this helper alone, so a test goes on after a failed befriend, though it is
  // counted as failed.
  void befriend(const std::string& account, const std::string& username) {
    ASSERT_TRUE(state->remember_friend(quor::testing::friend_record(account, username)));
  }
};

TEST_F(IdentityCommands, IdentityWritesEveryKeyAndListsThisDeviceFirst) {
  using formats::json::write;
  const std::string node_id = write(state->device_id());
  // Comparing the whole text pins the order of the keys and that missing values are written as
  // null. The devices array is left open, so each check adds its own ending.
  const std::string head = R"({"nodeId":)" + node_id + R"(,"accountId":)" + write(state->account_id()) +
                           R"(,"deviceName":)" + write(state->device_cert().device_name) +
                           R"(,"usernameChosen":false,"username":)" + write(state->profile().username) +
                           R"(,"fullName":null,"avatarHash":null,"devices":[)" + node_id;
  EXPECT_EQ(call("get_identity"), head + "]}");

  // Another device of the account, known twice, is listed once after this one.
  const std::string other = platform::docs::NamespaceSecret::generate().id().to_string();
  ASSERT_TRUE(state->add_account_devices(std::vector<std::string>{other, other}));
  EXPECT_EQ(call("get_identity"), head + "," + write(other) + "]}");
}

TEST_F(IdentityCommands, FriendCodeNamesAccountThenDevice) {
  // The account comes first and the device second; swapping them would yield a code of the same
  // shape that names the wrong things.
  EXPECT_EQ(call("get_identity_ticket"),
            formats::json::write("quor:id/" + state->account_id() + "/" + state->device_id()));
}

TEST_F(IdentityCommands, ExportedPhraseIsTwentyFourWordsAndImportingItChangesNothing) {
  auto phrase = formats::json::read<std::string>(std::string_view(call("export_master_phrase")));
  ASSERT_TRUE(phrase);
  // 24 words have 23 single spaces between them; the next check rules out spaces at the ends or
  // doubled ones, which would make this count misleading.
  EXPECT_EQ(std::count(phrase->begin(), phrase->end(), ' '), 23);
  EXPECT_FALSE(phrase->starts_with(" ") || phrase->ends_with(" ") || phrase->find("  ") != std::string::npos);
  const std::string before = state->account_id();
  // The refusal must come before carryOver is acted on: with false, a switch to the same account
  // would otherwise drop the servers and friends.
  EXPECT_EQ(import(*phrase, true), "rejected: this device is already using that account");
  EXPECT_EQ(import(*phrase, false), "rejected: this device is already using that account");
  EXPECT_EQ(state->account_id(), before);
  // A refused import sends no event at all, so no window reloads for nothing.
  EXPECT_TRUE(shell->emitted().empty());
}

TEST_F(IdentityCommands, ImportTakesAPhraseAsTypedAndAnswersItsAccount) {
  const std::string phrase = other_phrase();
  std::string typed = "\n  ";
  // Each space grows into a run of five blanks of mixed kinds and each letter becomes upper case,
  // so "ab cd" is typed as "AB", the blanks, then "CD".
  for (char ch : phrase) typed += ch == ' ' ? std::string(" \t\r\n ") : std::string(1, char(std::toupper(ch)));
  typed += "  \n";
  // The expected account is derived from the clean phrase, independently of the command.
  const std::string account = core::master::MasterKey::from_phrase(phrase)->account_id();
  const std::string node_id = state->device_id();

  EXPECT_EQ(import(typed, true), formats::json::write(account));
  EXPECT_EQ(state->account_id(), account);
  // The export gives the clean phrase back: what is kept is the key, not the text as it was typed.
  EXPECT_EQ(call("export_master_phrase"), formats::json::write(phrase));
  const std::string view = call("get_identity");
  EXPECT_NE(view.find(R"("accountId":")" + account + "\""), std::string::npos) << view;
  // The device keeps its node id through the switch; just the account it speaks for changes.
  EXPECT_NE(view.find(R"({"nodeId":")" + node_id + "\""), std::string::npos) << view;
  // The device certificate has to be issued anew for the new account, or it would still vouch for
  // the old one.
  EXPECT_EQ(state->device_cert().account, account);
  EXPECT_EQ(events("identity-changed").size(), 1u);
}

TEST_F(IdentityCommands, ImportRefusesWhatIsNoQuorPhrase) {
  std::string eleven;
  // Eleven times "abandon" and then "about" is a well-known valid 12-word phrase, so it is the
  // length that gets it refused.
  for (int i = 0; i < 11; ++i) eleven += "abandon ";
  std::string twenty_three;
  for (int i = 0; i < 23; ++i) twenty_three += "abandon ";
  struct Case {
    std::string args;
    std::string answer;
  };
  // The answers are compared in full: a wrong length is reported with its count, while an empty
  // phrase, a bad checksum and an unknown word share one message.
  const Case cases[] = {
      {R"({"phrase":"","carryOver":true})", "rejected: that is not a valid recovery phrase"},
      {R"({"phrase":")" + eleven + R"(about","carryOver":true})",
       "rejected: a Quor recovery phrase is 24 words, this one is 12"},
      // 24 words whose last is not the checksum of the first 23.
      {R"({"phrase":")" + twenty_three + R"(abandon","carryOver":false})",
       "rejected: that is not a valid recovery phrase"},
      {R"({"phrase":")" + twenty_three + R"(notaword","carryOver":false})",
       "rejected: that is not a valid recovery phrase"},
  };
  const std::string before = state->account_id();
  for (const Case& c : cases) EXPECT_EQ(call("import_master_phrase", c.args), c.answer) << c.args;
  // No default for carryOver, and it must be a boolean.
  const std::string phrase = formats::json::write(other_phrase());
  // Only the start of the refusal is looked for, as the rest of the text comes from reading the
  // arguments and is not fixed here.
  EXPECT_NE(call("import_master_phrase", R"({"phrase":)" + phrase + "}").find("rejected: "), std::string::npos);
  EXPECT_NE(call("import_master_phrase", R"({"phrase":)" + phrase + R"(,"carryOver":"yes"})").find("rejected: "),
            std::string::npos);
  // After all six refusals the account is still the first one and no event was sent.
  EXPECT_EQ(state->account_id(), before);
  EXPECT_TRUE(shell->emitted().empty());
}

TEST_F(IdentityCommands, CreatedAccountsDifferAndTakeTheOwnedServerAlong) {
  const std::string first_account = state->account_id();
  // The server has to exist before the first switch, so that it goes through both of them.
  const std::string ns = create_server("home");
  ASSERT_FALSE(ns.empty());

  auto created = formats::json::read<std::string>(std::string_view(call("create_master_key")));
  ASSERT_TRUE(created);
  // Each call has to make a fresh key; a repeated one would give the same account id.
  EXPECT_NE(*created, first_account);
  EXPECT_EQ(state->account_id(), *created);
  auto second = formats::json::read<std::string>(std::string_view(call("create_master_key")));
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *created);
  // One event for each of the two switches.
  EXPECT_EQ(events("identity-changed").size(), 2u);

  // The server moved twice, each time under a handover by the account it left,
  // and this device speaks there for the newest account alone.
  EXPECT_EQ(server_ids(), std::vector<std::string>{ns});
  auto listed = formats::json::read<std::vector<schema::dto::ServerView>>(std::string_view(call("list_servers")));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].owner_account, *second);
  auto doc = *node_.stores().first->open(*platform::docs::NamespaceId::parse(ns));
  ASSERT_TRUE(doc);
  // The author belongs to the device and stays the same across switches, so entries written for
  // all three accounts are found under it and differ by key alone.
  const auto author = node_.identity().author().id();
  for (const std::string& from : {first_account, *created}) {
    // The outer value tells whether the read worked, the inner one whether there is an entry; the
    // checks below need both to tell a withdrawn entry from a failed read.
    auto handover = doc->get_exact(author, as_bytes(schema::handover_key(from)), false);
    ASSERT_TRUE(handover && *handover) << from;
    auto old_entry = doc->get_exact(author, as_bytes(schema::member_key(from)), false);
    ASSERT_TRUE(old_entry);
    EXPECT_FALSE(*old_entry) << "the old account's member entry stays withdrawn";
  }
  // The newest account has its own member entry, without which the device would own the server but
  // not be listed in it.
  auto member = doc->get_exact(author, as_bytes(schema::member_key(*second)), false);
  ASSERT_TRUE(member && *member);
}

TEST_F(IdentityCommands, ASwitchFollowsTheNewAccountsCardAndEveryFriendsCard) {
  // A document in this node's own store stands for the friend's card, so its ticket and namespace
  // are real and can be followed.
  auto card = node_.stores().first->create();
  ASSERT_TRUE(card);
  auto ticket = card->share(platform::docs::CapabilityKind::kRead, platform::docs::AddrInfoOptions::kId);
  ASSERT_TRUE(ticket);
  auto fred = quor::testing::friend_record("fred-account", "fred");
  fred.card_ticket = ticket->to_string();
  fred.card_namespace = card->id().to_string();
  ASSERT_TRUE(state->remember_friend(fred));
  // Remembering a friend does not start the following by itself, so a claim seen after the switch
  // comes from the switch.
  ASSERT_FALSE(state->sync_task_claimed(fred.card_namespace));

  import(other_phrase(), true);
  // Opened after the import, so this is the card of the new account and not of the one left
  // behind.
  auto own = p2p::friends::open_own_card(*state);
  ASSERT_TRUE(own);
  // A claimed sync task is the sign that a document is being followed; both the own card and the
  // friend's need one.
  EXPECT_TRUE(state->sync_task_claimed(own->id().to_string()));
  EXPECT_TRUE(state->sync_task_claimed(fred.card_namespace));
}

TEST_F(IdentityCommands, ImportWithoutCarryOverLeavesServersAndForgetsFriendsInOrder) {
  const std::string ns = create_server("left behind");
  befriend(platform::docs::NamespaceSecret::generate().id().to_string(), "zed");
  befriend(platform::docs::NamespaceSecret::generate().id().to_string(), "amy");
  // Copied before the import, which empties the list. The events must follow this order, whatever
  // it is, not the order in which zed and amy were added.
  const auto friends = *state->friends();

  const std::string account = core::master::MasterKey::from_phrase(other_phrase())->account_id();
  ASSERT_EQ(import(other_phrase(), false), formats::json::write(account));
  EXPECT_TRUE(server_ids().empty());
  EXPECT_TRUE(state->friends()->empty());
  // The removals come first and identity-changed last, so a page that reloads on the last event
  // finds the friends already gone.
  EXPECT_EQ(account_events(), (std::vector<std::string>{
                                  "friend-removed {\"accountId\":\"" + friends[0].account + "\"}",
                                  "friend-removed {\"accountId\":\"" + friends[1].account + "\"}",
                                  "identity-changed null",
                              }));
  // The server that was left must give up its sync task too, or the device would keep following it
  // for an account it no longer uses.
  EXPECT_FALSE(state->sync_task_claimed(ns));
}

// Account switches take turns through one guard. The test holds it, starts a second taker, and
// checks that this one finishes only after the guard is let go.
TEST_F(IdentityCommands, SecondSwitchWaitsForTheFirst) {
  // Optional, so the guard can outlive the coroutine that took it and be released at a chosen
  // point by reset().
  std::optional<SwitchGuard> first;
  auto take_first = [&]() -> platform::runtime::Task<void> {
    SwitchGuard held = co_await hold_account_switch();
    first.emplace(std::move(held));
  };
  rt.block_on(take_first());
  ASSERT_TRUE(first);
  // Named, so the captures outlive the spawned frame.
  auto take_second = [this]() -> platform::runtime::Task<std::string> {
    const SwitchGuard held = co_await hold_account_switch();
    co_return state->account_id();
  };
  auto second = rt.spawn(take_second());
  // Give the second every chance to run on the pool: it must still wait.
  auto yield = []() -> platform::runtime::Task<void> {
    const auto ex = co_await platform::runtime::current_executor();
    // Each post puts this coroutine at the back of the queue, so other ready work gets its turn
    // 200 times without a fixed sleep.
    for (int i = 0; i < 200; ++i) co_await boost::asio::post(ex, platform::runtime::use_task);
  };
  rt.block_on(yield());
  EXPECT_FALSE(second.is_finished());
  // Destroying the guard is what lets the waiting task go on; the join below would hang without
  // it.
  first.reset();
  auto joined = rt.block_on(second.join());
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, state->account_id());
}

TEST_F(IdentityCommands, SwitchThatCannotStoreTheKeyKeepsServersAndFriends) {
  const std::string ns = create_server("kept");
  befriend(platform::docs::NamespaceSecret::generate().id().to_string(), "zed");
  const std::string before = state->account_id();
  // A folder where the key file goes cannot be replaced by a file.
  const auto key_path = dir.path() / "master.key";
  std::filesystem::remove(key_path);
  // The folder is also not empty, so it cannot be removed as an empty one to make room for the
  // file.
  std::filesystem::create_directories(key_path / "in-the-way");

  const std::string answer = import(other_phrase(), false);
  // With 0 as the last argument, rfind matches at the start alone, so this tests for a prefix.
  EXPECT_EQ(answer.rfind("rejected: ", 0), 0u) << answer;
  // The key has to be stored before anything is given up. With carryOver false a later failure
  // would have cost the server and the friend, so all three are checked along with the events.
  EXPECT_EQ(state->account_id(), before);
  EXPECT_EQ(server_ids(), std::vector<std::string>{ns});
  EXPECT_EQ(state->friends()->size(), 1u);
  EXPECT_TRUE(account_events().empty());
}

}  // namespace
}  // namespace quor::commands::identity
