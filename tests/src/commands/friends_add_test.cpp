// Making friends from the page between loopback nodes: O runs a server that
// M and N are members of; M asks O by code or as a fellow member.
#include "src/commands/friends_add.h"

#include <gtest/gtest.h>

#include "formats/schema_dto.h"
#include "src/p2p/friending_handler.h"
#include "tests/src/commands/loopback_commands.h"

namespace quor::commands::friends {
namespace {

using p2p::testing::Peer;

// Fixture with three peers, o, m and n, that reach each other over loopback. A test makes one peer
// run a command and lets another's user answer through asked().
class AddFriend : public testing::LoopbackCommands {
 protected:
  void SetUp() override {
    LoopbackCommands::SetUp();
    found();
    join_members();
    // Each peer must answer friend requests and know the addresses of the other two before a test
    // starts, as an ask is sent to a device given by its id.
    for (Peer* p : {&o, &m, &n}) {
      p->node.friending()->serve(p->shell);
      for (Peer* q : {&o, &m, &n})
        if (q != p) p->node.endpoint().add_node_addr(q->addr());
    }
  }
  std::string code_of(const Peer& p) { return "quor:id/" + p.account() + "/" + p.device(); }
  // Runs `name` for `asker` while `answerer`'s user answers `yes`.
  std::string asked(Peer& asker, const std::string& name, const std::string& args, Peer& answerer, bool yes) {
    // Counted before the ask goes out, so a request left from an earlier ask is not taken for the
    // new one: on the second ask of a test the count starts at 1 and the task waits for 2.
    const std::size_t before = answerer.emitted("friend-requested").size();
    // The pointer and values go in as parameters, not captures: parameters are copied into the
    // coroutine frame, while the lambda itself is gone once this statement ends.
    auto answering = rt.spawn([](Peer* p, std::size_t before, bool yes) -> platform::runtime::Task<bool> {
      // 1500 rounds of 20 ms give the request about 30 seconds to arrive.
      for (int i = 0; i < 1500; ++i) {
        if (p->emitted("friend-requested").size() > before) co_return p->node.friending()->decide(yes);
        co_await platform::runtime::sleep(std::chrono::milliseconds(20));
      }
      co_return false;
    }(&answerer, before, yes));
    // The ask returns only after the other side has decided, so the answering task has to be
    // running already.
    std::string answer = call(asker, name, args);
    // False here means that the request never came, that the task failed, or that decide() found
    // nothing to answer.
    EXPECT_TRUE(rt.block_on(answering.join()).value_or(false));
    return answer;
  }
};

TEST_F(AddFriend, ByCodeDeclinedThenAccepted) {
  // In a raw string the \n stays a JSON escape, so the command receives two spaces before the code
  // and a newline after it, and has to accept both.
  const std::string args = R"({"code":"  )" + code_of(o) + R"(\n"})";
  EXPECT_EQ(asked(m, "add_friend", args, o, false), "rejected: they did not accept");
  EXPECT_EQ(call(m, "list_friends", "{}"), "[]");
  const std::string answer = asked(m, "add_friend", args, o, true);
  auto view = formats::json::read<core::schema::dto::FriendView>(std::string_view(answer));
  ASSERT_TRUE(view) << answer;
  EXPECT_EQ(view->account_id, o.account());
  EXPECT_EQ(call(m, "add_friend", R"({"code":"quor:id"})"),
            "rejected: that is not a friend code \u2014 it should start with quor:id/");
}

TEST_F(AddFriend, InServerAsksTheMembersDevice) {
  // The namespace is not a valid id, yet the answer is about the account: asking oneself is
  // refused before the server is looked up.
  EXPECT_EQ(call(m, "add_friend_in_server", R"({"namespaceId":"nonsense","accountId":")" + m.account() + R"("})"),
            "rejected: that is you");
  // 64 hex digits have the shape of an account id, so it is membership that fails here.
  EXPECT_EQ(call(m, "add_friend_in_server",
                 R"({"namespaceId":")" + ns_text + R"(","accountId":")" + std::string(64, 'f') + R"("})"),
            "rejected: they are not a member of that server");
  const std::string args = R"({"namespaceId":")" + ns_text + R"(","accountId":")" + o.account() + R"("})";
  const std::string answer = asked(m, "add_friend_in_server", args, o, true);
  auto view = formats::json::read<core::schema::dto::FriendView>(std::string_view(answer));
  ASSERT_TRUE(view) << answer;
  EXPECT_EQ(view->account_id, o.account());
  // The answer reaches m without waiting for o to store its own record, so o's side is polled if
  // it is not there yet.
  EXPECT_TRUE(o.state->friend_record(m.account()) || eventually([&] {
    return o.state->friend_record(m.account()).has_value();
  }));
}

TEST_F(AddFriend, AnsweringWithNothingWaitingIsFalse) {
  EXPECT_EQ(call(o, "answer_friend_request", R"({"allow":true})"), "false");
}

}  // namespace
}  // namespace quor::commands::friends
