// Two people's copies of the real application in two homes: each in a
// network namespace of its own behind its own masquerading NAT, a real
// quor-relay in a third standing for the internet. Only A sets the relay, as
// when one friend runs one and the others paste the invite. Skips with the
// reason where namespaces or an X server cannot be had.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/shell/answers.h"
#include "tests/support/shell/first_steps.h"
#include "tests/support/shell/nat_homes.h"

namespace quor::testing::shell {
namespace {

namespace json = formats::json;

class AcrossNats : public ::testing::Test {
 protected:
  void SetUp() override {
    bool skip = false;
    auto homes = NatHomes::start(&skip);
    if (!homes && skip) GTEST_SKIP() << homes.error().message();
    ASSERT_TRUE(homes) << homes.error().message();
    homes_ = std::move(*homes);
  }
  // B goes first: the copies before the namespaces they run in.
  void TearDown() override {
    b_.reset();
    a_.reset();
    homes_.reset();
  }
  std::string logs() const { return (a_ ? a_->log_tail() : "") + (b_ ? b_->log_tail() : ""); }

  // A in lan1 with `a_relay` set (empty: none), B in lan2 with none; each
  // picks a name; A creates a server with a private channel and an invite.
  void meet(const std::string& a_relay) {
    auto a = homes_->start_copy("A", "a", "lan1", a_relay);
    ASSERT_TRUE(a) << a.error().message();
    a_ = std::move(*a);
    auto b = homes_->start_copy("B", "b", "lan2", "");
    ASSERT_TRUE(b) << b.error().message();
    b_ = std::move(*b);
    for (auto [app, name] : {std::pair{a_.get(), "alice"}, std::pair{b_.get(), "bob"}}) {
      auto created = create_account(*app, name);
      ASSERT_TRUE(created) << created.error().message() << "\n" << logs();
    }
    auto created = create_server(*a_, "Harbour", "general");
    ASSERT_TRUE(created) << created.error().message() << "\n" << logs();
    auto invite = make_invite(*a_);
    ASSERT_TRUE(invite) << invite.error().message() << "\n" << logs();
    invite_ = *std::move(invite);
  }

  // Stops B and starts it again with the same folder and no relay; then
  // each writes in the server's channel and both list both messages.
  void restart_b_and_exchange(const std::string& tag) {
    b_.reset();
    auto again = homes_->start_copy("B", "b", "lan2", "");
    ASSERT_TRUE(again) << again.error().message();
    b_ = std::move(*again);
    auto servers = b_->invoke("list_servers", json::Value::Object{});
    ASSERT_TRUE(servers) << servers.error().message() << "\n" << logs();
    ASSERT_EQ(servers->kind(), json::Kind::array);
    ASSERT_EQ(servers->as_array().size(), 1u) << json::to_text(*servers);
    const std::string ns = field(servers->as_array().front(), "namespaceId");
    auto channels = b_->invoke("list_channels", json::Value::Object{{"namespaceId", ns}});
    ASSERT_TRUE(channels) << channels.error().message() << "\n" << logs();
    const json::Value* general = entry_with(*channels, "name", "general");
    ASSERT_TRUE(general) << json::to_text(*channels);
    const json::Value where = json::Value::Object{{"namespaceId", ns}, {"channelId", field(*general, "id")}};
    auto with = [&](json::Value::Object more) {
      json::Value args = where;
      for (auto& [key, value] : more) args.as_object().insert_or_assign(key, std::move(value));
      return args;
    };
    for (auto [app, id] : {std::pair{b_.get(), tag + "-from-b"}, std::pair{a_.get(), tag + "-from-a"}}) {
      auto sent = app->invoke("send_message", with({{"text", "Back again: " + id}, {"clientId", id}}));
      ASSERT_TRUE(sent) << sent.error().message() << "\n" << logs();
    }
    const json::Value page = with({{"before", nullptr}, {"limit", 50}});
    for (RunningApp* app : {a_.get(), b_.get()}) {
      // A may hold on to its connection to the stopped copy until that one's
      // idle limit before it dials the new one: a generous wait.
      auto both = app->invoke_until(
          "both messages " + tag, "list_messages", page,
          [&](const json::Value& list) {
            return entry_with(list, "id", tag + "-from-b") && entry_with(list, "id", tag + "-from-a");
          },
          std::chrono::minutes(3));
      ASSERT_TRUE(both) << both.error().message() << "\n" << logs();
    }
  }

  std::unique_ptr<NatHomes> homes_;
  std::unique_ptr<RunningApp> a_, b_;
  std::string invite_;
};

TEST_F(AcrossNats, OnlyTheInviterHasARelayAndTheyJoinChatAndBefriend) {
  // 1. A, with the relay set, creates a server with a private channel and
  // an invite.
  ASSERT_NO_FATAL_FAILURE(meet(kWanRelayUrl));

  // 2. B, with no relay of its own, joins with it; both write and read.
  auto joined = join_server(*b_, invite_, "Harbour");
  ASSERT_TRUE(joined) << joined.error().message() << "\n" << logs();
  for (auto [app, text] : {std::pair{a_.get(), "Hello from A"}, std::pair{b_.get(), "Hello from B"}}) {
    auto said = say(*app, "general", text);
    ASSERT_TRUE(said) << said.error().message() << "\n" << logs();
  }
  for (RunningApp* app : {a_.get(), b_.get()}) {
    for (const char* text : {"Hello from A", "Hello from B"}) {
      auto row = app->find(text, message_row(text));
      ASSERT_TRUE(row) << row.error().message() << "\n" << logs();
    }
  }

  // 3. B learned its public address through A's relay: the two leave the
  // relay for a direct path through both NATs, to A's NAT's public side.
  auto identity = a_->invoke("get_identity", json::Value::Object{});
  ASSERT_TRUE(identity) << identity.error().message();
  const std::string a_node = field(*identity, "nodeId");
  auto direct = b_->invoke_until("a direct path to A", "connection_graph", json::Value::Object{},
                                 [&](const json::Value& graph) {
                                   const json::Value* peers = graph.find("peers");
                                   const json::Value* peer = peers ? entry_with(*peers, "nodeId", a_node) : nullptr;
                                   const json::Value* addrs = peer ? peer->find("directAddrs") : nullptr;
                                   return addrs && addrs->kind() == json::Kind::array && !addrs->as_array().empty() &&
                                          addrs->as_array().front().kind() == json::Kind::string &&
                                          addrs->as_array().front().as_string().starts_with("10.99.1.2:");
                                 });
  ASSERT_TRUE(direct) << direct.error().message() << "\n" << logs();

  // 4. B is stopped and started again, still with no relay set: only the
  // server's relay, which it kept, leads it back to A, both ways.
  ASSERT_NO_FATAL_FAILURE(restart_b_and_exchange("after-restart"));

  // 5. B asks A to be friends by A's code, A accepts; B writes to A.
  auto code = own_friend_code(*a_);
  ASSERT_TRUE(code) << code.error().message() << "\n" << logs();
  auto asked = ask_to_be_friends(*b_, *code);
  ASSERT_TRUE(asked) << asked.error().message() << "\n" << logs();
  auto accepted = accept_friend(*a_, "bob");
  ASSERT_TRUE(accepted) << accepted.error().message() << "\n" << logs();
  for (auto [app, name] : {std::pair{a_.get(), "bob"}, std::pair{b_.get(), "alice"}}) {
    auto listed = shows_friend(*app, name);
    ASSERT_TRUE(listed) << listed.error().message() << "\n" << logs();
  }
  auto theirs = open_conversation(*b_, "alice");
  ASSERT_TRUE(theirs) << theirs.error().message() << "\n" << logs();
  auto written = say_to(*b_, "alice", "Fair winds, alice");
  ASSERT_TRUE(written) << written.error().message() << "\n" << logs();
  auto opened = open_conversation(*a_, "bob");
  ASSERT_TRUE(opened) << opened.error().message() << "\n" << logs();
  auto arrived = a_->find("B's direct message", message_row("Fair winds, alice"));
  ASSERT_TRUE(arrived) << arrived.error().message() << "\n" << logs();

  // 6. B is stopped and started again: it finds A through everything it
  // learned of A, the friendship's documents among it.
  ASSERT_NO_FATAL_FAILURE(restart_b_and_exchange("after-friends"));
}

TEST_F(AcrossNats, WithNoRelayAnywhereJoiningSaysAtOnceTheOwnerCannotBeReached) {
  ASSERT_NO_FATAL_FAILURE(meet(""));

  // A is online, but nothing carries B's packets to its home network.
  auto joined = b_->invoke("join_server", json::Value::Object{{"ticket", invite_}});
  ASSERT_FALSE(joined) << json::to_text(*joined);
  EXPECT_NE(joined.error().message().find("cannot be reached from this network"), std::string::npos)
      << joined.error().message();
  EXPECT_EQ(joined.error().message().find("nobody is home"), std::string::npos) << joined.error().message();
}

}  // namespace
}  // namespace quor::testing::shell
