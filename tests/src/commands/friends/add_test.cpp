// Making friends from the page between loopback nodes: O runs a server that
// M and N are members of; M asks O by code or as a fellow member.
#include "src/commands/friends/add.h"

#include <gtest/gtest.h>

#include "core/master.h"
#include "core/public_key.h"
#include "formats/schema_dto.h"
#include "src/commands/server/server.h"
#include "src/invoke.h"
#include "src/p2p/friending/friending.h"
#include "src/p2p/friending/handler.h"
#include "tests/src/commands/loopback_commands.h"
#include "tests/src/p2p/scripted_greeter.h"

namespace quor::commands::friends {
namespace {

using p2p::testing::Peer;
using testing::PendingAnswer;

class AddFriend : public testing::LoopbackCommands {
 protected:
  void SetUp() override {
    LoopbackCommands::SetUp();
    found();
    join_members();
    for (Peer* p : {&o, &m, &n}) {
      p->node.friending()->serve(p->shell);
      for (Peer* q : {&o, &m, &n})
        if (q != p) p->node.endpoint().add_node_addr(q->addr());
    }
  }
  std::string code_of(const Peer& p) { return "quor:id/" + p.account() + "/" + p.device(); }
  std::string in_server_args(const std::string& account) {
    return R"({"namespaceId":")" + ns_text + R"(","accountId":")" + account + R"("})";
  }
  // A member entry of `account` by `device`, put straight into M's copy of
  // the server as if it had synced there.
  void member_at_m(const platform::docs::Author& device, const core::master::MasterKey& account) {
    ASSERT_TRUE(m.docs()->import_author(device));
    core::schema::MemberEntry e = member_entry(m);
    e.device_cert = account.certify(device.id().to_string(), "phone", 1);
    ASSERT_TRUE(m.server->set_bytes(device.id(), as_bytes(core::schema::member_key(account.account_id())),
                                    as_bytes(formats::json::write(e))));
  }
  // The member's devices in the order M's member list gives them.
  std::vector<std::string> devices_at_m(const std::string& account) {
    auto members = run(server::list_members_inner(*m.state, ns, meta));
    EXPECT_TRUE(members);
    if (!members) return {};
    for (const auto& v : *members)
      if (v.account_id == account) return v.devices;
    return {};
  }
  // Runs `name` for `asker` while `answerer`'s user answers `yes`.
  std::string asked(Peer& asker, const std::string& name, const std::string& args, Peer& answerer, bool yes) {
    const std::size_t before = answerer.emitted("friend-requested").size();
    auto answering = rt.spawn([](Peer* p, std::size_t before, bool yes) -> platform::runtime::Task<bool> {
      for (int i = 0; i < 1500; ++i) {
        if (p->emitted("friend-requested").size() > before) co_return p->node.friending()->decide(yes);
        co_await platform::runtime::sleep(std::chrono::milliseconds(20));
      }
      co_return false;
    }(&answerer, before, yes));
    std::string answer = call(asker, name, args);
    EXPECT_TRUE(rt.block_on(answering.join()).value_or(false));
    return answer;
  }

  Peer n2;  // a second device of N's account, for the tests that start it
};

TEST_F(AddFriend, ByCodeDeclinedThenAccepted) {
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
  EXPECT_EQ(call(m, "add_friend_in_server", R"({"namespaceId":"nonsense","accountId":")" + m.account() + R"("})"),
            "rejected: that is you");
  EXPECT_EQ(call(m, "add_friend_in_server",
                 R"({"namespaceId":")" + ns_text + R"(","accountId":")" + std::string(64, 'f') + R"("})"),
            "rejected: they are not a member of that server");
  const std::string args = R"({"namespaceId":")" + ns_text + R"(","accountId":")" + o.account() + R"("})";
  const std::string answer = asked(m, "add_friend_in_server", args, o, true);
  auto view = formats::json::read<core::schema::dto::FriendView>(std::string_view(answer));
  ASSERT_TRUE(view) << answer;
  EXPECT_EQ(view->account_id, o.account());
  EXPECT_TRUE(o.state->friend_record(m.account()) || eventually([&] {
    return o.state->friend_record(m.account()).has_value();
  }));
}

TEST_F(AddFriend, InServerGoesOnPastAnOfflineDeviceAndStopsAtADecline) {
  // N's account has three devices: one that is nowhere (listed first), N
  // and a second real device N2; whichever of the two is listed next
  // declines, and the last must not be asked.
  start(n2, &n);
  n2.node.friending()->serve(n2.shell);
  m.node.endpoint().add_node_addr(n2.addr());
  const auto n_key = core::master::MasterKey::from_phrase(n.state->master_phrase());
  ASSERT_TRUE(n_key);
  member_at_m(n2.node.identity().author(), *n_key);
  auto nowhere = platform::docs::Author::generate();
  while (nowhere.id().to_string() > std::min(n.device(), n2.device())) nowhere = platform::docs::Author::generate();
  member_at_m(nowhere, *n_key);
  const std::vector<std::string> devices = devices_at_m(n.account());
  ASSERT_EQ(devices.size(), 3u);
  ASSERT_EQ(devices[0], nowhere.id().to_string());
  Peer& second = devices[1] == n.device() ? n : n2;
  Peer& third = &second == &n ? n2 : n;

  EXPECT_EQ(asked(m, "add_friend_in_server", in_server_args(n.account()), second, false),
            "rejected: they did not accept");
  EXPECT_EQ(second.emitted("friend-requested").size(), 1u);
  EXPECT_TRUE(third.emitted("friend-requested").empty());
  EXPECT_FALSE(m.state->friend_record(n.account()));
}

TEST_F(AddFriend, InServerWithEveryDeviceOfflineSaysNoneAnswered) {
  const auto stranger = core::master::MasterKey::generate();
  for (int i = 0; i < 2; ++i) member_at_m(platform::docs::Author::generate(), stranger);
  ASSERT_EQ(devices_at_m(stranger.account_id()).size(), 2u);
  EXPECT_EQ(call(m, "add_friend_in_server", in_server_args(stranger.account_id())),
            "rejected: none of their devices answered");
}

TEST_F(AddFriend, AsksWaitingOnASilentDeviceLeaveOtherCommandsAnswered) {
  // A device that takes the request and never says a word.
  p2p::testing::ScriptedGreeter silent(rt, std::nullopt, std::string(p2p::kFriendAlpn));
  m.node.endpoint().add_node_addr(silent.addr());
  const std::string code = "quor:id/" + core::master::MasterKey::generate().account_id() + "/" +
                           core::public_key_text(silent.addr().node_id);
  std::vector<PendingAnswer> asks(5);
  for (auto& pending : asks)
    run::invoke_handler(*m.shell, {.command = "add_friend", .args_json = R"({"code":")" + code + R"("})",
                                   .window = "main"},
                        pending.resolver());
  PendingAnswer status;
  run::invoke_handler(*m.shell, {.command = "get_status", .args_json = "{}", .window = "main"}, status.resolver());
  const auto got = status.wait(*m.shell, std::chrono::seconds(10));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "\"online\"");
  for (const auto& pending : asks) EXPECT_FALSE(pending.answered());

  // Once the device is gone every ask ends, each answered once.
  rt.block_on(silent.close());
  for (auto& pending : asks) {
    const auto answer = pending.wait(*m.shell);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_EQ(pending.times_answered(), 1);
  }
}

TEST_F(AddFriend, AnsweringWithNothingWaitingIsFalse) {
  EXPECT_EQ(call(o, "answer_friend_request", R"({"allow":true})"), "false");
}

}  // namespace
}  // namespace quor::commands::friends
