// Friend requests between real nodes on loopback: A (with a second device
// A2) asks B, B's user answers through `decide`; a raw asker sends Hellos
// the handler must refuse.
#include "src/p2p/friending/friending.h"

#include <gtest/gtest.h>

#include "core/door.h"
#include "formats/friending.h"
#include "platform/net/connection.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/publish.h"
#include "src/p2p/friending/ask.h"
#include "src/p2p/friending/handler.h"
#include "src/p2p/friends/own_card.h"
#include "src/p2p/friends/sync.h"
#include "src/p2p/door.h"
#include "tests/src/p2p/peers_fixture.h"

namespace quor::p2p::friending {
namespace {

namespace net = platform::net;
namespace runtime = platform::runtime;
using p2p::testing::Peer;
using namespace std::chrono_literals;

TEST(FriendCode, ParsesTheAccountDeviceAndRelayOrSaysWhatIsWrong) {
  const std::string key = core::public_key_text(core::crypto::SigningKey::generate().public_key());
  const std::string dev = core::public_key_text(core::crypto::SigningKey::generate().public_key());
  const std::string code = "quor:id/" + key + "/" + dev;
  struct Case {
    std::string text;
    std::optional<std::string> error;
    std::optional<std::string> relay = std::nullopt;
  };
  const std::vector<Case> cases = {
      {code, std::nullopt},
      {" \n" + code + "\t\n", std::nullopt},
      {"quor:id/" + key + "/ " + dev + " ", std::nullopt},
      {code + "/https://relay.example", std::nullopt, "https://relay.example"},
      {code + "/http://10.99.0.1:3340/relay\n", std::nullopt, "http://10.99.0.1:3340/relay"},
      {"QUOR:ID/" + key + "/" + dev, "that is not a friend code \u2014 it should start with quor:id/"},
      {"quor:id" + key + "/" + dev, "that is not a friend code \u2014 it should start with quor:id/"},
      {"quor:id/" + key, "that friend code has no device in it, so there is nowhere to ask"},
      {"quor:id/" + key + "/", "that friend code's device is damaged"},
      {"quor:id/" + key + "/x/https://relay.example", "that friend code's device is damaged"},
      {code + "/x", "that friend code's relay is damaged"},
      {code + "/ftp://relay.example", "that friend code's relay is damaged"},
      {"quor:id/abc/" + dev, "that friend code's account is damaged"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_code(c.text);
    if (c.error) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().message(), *c.error);
    } else {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
      EXPECT_EQ(parsed->account, key);
      EXPECT_EQ(core::public_key_text(parsed->device), dev);
      EXPECT_EQ(parsed->relay, c.relay) << c.text;
    }
  }
}

TEST(FriendFrames, ResponsesReadByTheirTag) {
  EXPECT_EQ(formats::json::write(Response{Declined{}}), R"({"t":"declined"})");
  EXPECT_FALSE(formats::json::read<Response>(std::string_view(R"({"t":"accepted"})")));
}

// Waits for the next remote card entry of a document `to` holds; when its
// content has not come, copies it in from `from`'s store. True when it did.
runtime::Task<bool> supply_content_on_arrival(runtime::Receiver<platform::docs::LiveEvent> events, const Peer& to,
                                              const Peer& from) {
  while (auto e = co_await events.recv()) {
    const Bytes& key = e->entry.entry.key;
    if (e->kind != platform::docs::LiveEvent::Kind::kInsertRemote ||
        std::string_view(reinterpret_cast<const char*>(key.data()), key.size()) != friends::kCardKey)
      continue;
    if (e->content_status == platform::docs::ContentStatus::kComplete) co_return false;
    auto bytes = from.node.stores().second->read(e->entry.entry.content_hash);
    co_return bytes && to.node.stores().second->add_bytes(*bytes);
  }
  co_return false;
}

class FriendRequests : public p2p::testing::PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    start(a);
    start(a2, &a);
    start(b);
    for (Peer* p : {&a, &a2, &b}) {
      ASSERT_TRUE(p->state->set_profile_text(p == &b ? "bee" : "ay", std::nullopt));
      p->node.friending()->serve(p->shell);
      p->node.friending()->set_limits(limits);
      for (Peer* q : {&a, &a2, &b})
        if (q != p) p->node.endpoint().add_node_addr(q->addr());
    }
  }
  void set_limits(Limits l) {
    for (Peer* p : {&a, &a2, &b}) p->node.friending()->set_limits(l);
  }
  // p asks q, in a task of its own.
  runtime::JoinHandle<Result<std::optional<std::string>>> ask(const Peer& p, const Peer& q) {
    return rt.spawn(request_friendship(ctx(p), q.account(), q.node.node_id()));
  }
  bool decide_when_asked(Peer& p, bool yes, std::size_t asked = 1) {
    if (!eventually([&] { return p.emitted("friend-requested").size() >= asked; })) return false;
    return p.node.friending()->decide(yes);
  }
  // A raw asker: sends `payload` framed (or just `header` when given) and
  // reads one answer, which is none when the handler answers nothing.
  std::optional<Response> exchange(const Peer& from, const Peer& to, const std::string& payload,
                                   std::optional<std::uint32_t> header = std::nullopt) {
    return rt.block_on([](const Peer& from, const Peer& to, std::string payload,
                          std::optional<std::uint32_t> header) -> runtime::Task<std::optional<Response>> {
      auto conn = co_await from.node.endpoint().connect(to.node.node_id(), std::string(kFriendAlpn));
      if (!conn) co_return std::nullopt;
      auto streams = co_await conn->open_bi();
      if (!streams) co_return std::nullopt;
      auto& [send, recv] = *streams;
      if (header) {
        const std::uint32_t n = *header;
        const std::array<std::uint8_t, 4> bytes{std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16),
                                                std::uint8_t(n >> 24)};
        (void)co_await send.write_all(bytes);
      } else {
        (void)co_await door::write_payload(send, payload);
      }
      (void)send.finish();
      auto answer = co_await read_response(recv);
      conn->close(0, "done");
      if (!answer) co_return std::nullopt;
      co_return *std::move(answer);
    }(from, to, payload, header));
  }
  std::string hello_of(const Peer& p, const Peer& to) {
    auto hello = make_hello(*p.state, to.account());
    EXPECT_TRUE(hello);
    return formats::json::write(*hello);
  }

  Limits limits{.ask = 60s, .close = 50ms, .waiting = 8};
  Peer a, a2, b;
  Peer c;  // started by the tests that need a third account
};

TEST_F(FriendRequests, AcceptedRequestMakesBothSidesFriendsAskerFirst) {
  // As at start-up: each side follows its own card, so what it writes later
  // reaches the friend.
  for (Peer* p : {&a, &b}) rt.block_on(friends::sync_all_cards(ctx(*p)));
  auto asking = ask(a, b);
  ASSERT_TRUE(decide_when_asked(b, true));
  auto asked = rt.block_on(asking.join());
  ASSERT_TRUE(asked && *asked) << (asked && !*asked ? asked->error().chain() : "");
  EXPECT_EQ(**asked, b.account());

  auto b_at_a = a.state->friend_record(b.account());
  ASSERT_TRUE(b_at_a);
  EXPECT_EQ(b_at_a->username, "bee");
  EXPECT_EQ(b_at_a->dm_namespace, dm::our_half(*b.state, a.account()).to_string());
  ASSERT_TRUE(eventually([&] { return b.state->friend_record(a.account()).has_value(); }));
  EXPECT_LE(b_at_a->added_at, b.state->friend_record(a.account())->added_at);
  EXPECT_EQ(b.emitted("friend-request-finished").size(), 1u);
  for (Peer* p : {&a, &b}) EXPECT_TRUE(eventually([&] { return !p->emitted("friend-updated").empty(); }));

  // Cards and our halves sync to the other side.
  EXPECT_TRUE(eventually([&] {
    auto card = friends::read_card(*a.state, friends::own_card_id(*b.state));
    return card && *card && (*card)->username == "bee";
  }));
  EXPECT_TRUE(eventually([&] {
    auto docs = a.docs()->open(dm::our_half(*b.state, a.account()));
    return docs && *docs;
  }));
  EXPECT_FALSE(b.node.friending()->decide(true));  // nothing waits any more
}

TEST_F(FriendRequests, ACardWhoseContentCameLateIsReadAgainOnTheTick) {
  // The real reading, so what A shows of B comes from B's card.
  sync::Context quick = ctx(a);
  quick.neighbours = standard_neighbours();
  quick.timers.card_tick = 1s;
  for (const sync::Context& c : {quick, ctx(b)}) rt.block_on(friends::sync_all_cards(c));
  auto asking = rt.spawn(request_friendship(quick, b.account(), b.node.node_id()));
  ASSERT_TRUE(decide_when_asked(b, true));
  auto asked = rt.block_on(asking.join());
  ASSERT_TRUE(asked && *asked && **asked);
  const auto b_card = friends::own_card_id(*b.state);
  ASSERT_TRUE(eventually([&] {
    auto card = friends::read_card(*a.state, b_card);
    return card && *card && (*card)->username == "bee";
  }));

  // A takes B's card entries without their content from now on, so a new
  // card arrives with its content missing and no content-ready word follows.
  const auto a_copy = a.docs()->open(b_card);
  ASSERT_TRUE(a_copy && *a_copy);
  ASSERT_TRUE((*a_copy)->set_download_policy(platform::docs::DownloadPolicy::nothing_except({})));
  // B renames itself as users do (the profile, then its card), and the
  // content turns up at A by another way the moment the entry arrives: only
  // the tick reads it. A tick that comes before the content (or while the
  // task still handles the friendship's own changes) is spent, as it should
  // be, so a few renames are tried.
  bool seen = false;
  for (int attempt = 0; attempt < 3 && !seen; ++attempt) {
    const std::string name = "late bee " + std::to_string(attempt);
    auto events = (*a_copy)->subscribe();
    ASSERT_TRUE(events);
    auto supplied = rt.spawn(supply_content_on_arrival(std::move(*events), a, b));
    ASSERT_TRUE(b.state->set_profile_text(name, std::nullopt));
    ASSERT_TRUE(rt.block_on(friends::publish(*b.state)));
    auto got = rt.block_on(supplied.join());
    ASSERT_TRUE(got && *got) << "the card should have arrived without its content";
    // Four periods, well inside the default one of 30 s.
    for (int i = 0; i < 80 && !seen; ++i) {
      rt.block_on(runtime::sleep(50ms));
      seen = count_of(a, "friend-updated", name) > 0;
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(FriendRequests, DeclinedOrUnansweredRequestsLeaveNoFriendship) {
  auto declined = ask(a, b);
  ASSERT_TRUE(decide_when_asked(b, false));
  auto got = rt.block_on(declined.join());
  ASSERT_TRUE(got && *got);
  EXPECT_FALSE(**got);

  set_limits({.ask = 20ms, .close = 50ms, .waiting = 8});
  auto silent = ask(a, b);
  got = rt.block_on(silent.join());
  ASSERT_TRUE(got && *got);
  EXPECT_FALSE(**got);
  EXPECT_EQ(b.emitted("friend-request-finished").size(), 2u);
  EXPECT_FALSE(b.node.friending()->decide(true));
  EXPECT_FALSE(a.state->friend_record(b.account()));
  EXPECT_FALSE(b.state->friend_record(a.account()));
}

TEST_F(FriendRequests, FriendsAreAcceptedAtOnceWhileAnotherRequestWaits) {
  ASSERT_TRUE(b.state->remember_friend({.account = a.account(), .username = "ay"}));
  start(c);
  c.node.endpoint().add_node_addr(b.addr());
  auto waiting = ask(c, b);
  ASSERT_TRUE(eventually([&] { return b.emitted("friend-requested").size() == 1; }));
  auto again = rt.block_on(request_friendship(ctx(a), b.account(), b.node.node_id()));
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(*again, b.account());
  EXPECT_EQ(b.emitted("friend-requested").size(), 1u);  // no question for a friend
  ASSERT_TRUE(b.node.friending()->decide(false));
  auto c_got = rt.block_on(waiting.join());
  ASSERT_TRUE(c_got && *c_got);
  EXPECT_FALSE(**c_got);
}

TEST_F(FriendRequests, OneAccountWaitsOnce) {
  auto first = ask(a, b);
  ASSERT_TRUE(eventually([&] { return b.emitted("friend-requested").size() == 1; }));
  auto second = rt.block_on(request_friendship(ctx(a2), b.account(), b.node.node_id()));
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);  // declined without a question
  EXPECT_EQ(b.emitted("friend-requested").size(), 1u);
  ASSERT_TRUE(b.node.friending()->decide(true));
  auto got = rt.block_on(first.join());
  ASSERT_TRUE(got && *got && **got);
}

// Made-up accounts cost nothing: strangers fill their own few places, and a
// device this account shares a server with goes ahead of them, taking the
// place of a stranger's request shown.
TEST_F(FriendRequests, AFellowMembersRequestGoesAheadOfStrangers) {
  set_limits({.ask = 60s, .close = 50ms, .waiting = 1, .waiting_known = 1});
  auto server = b.docs()->create();
  ASSERT_TRUE(server) << server.error().message();
  const std::string ns = server->id().to_string();
  ASSERT_TRUE(b.state->remember_server(ns, b.device()));
  ASSERT_TRUE(b.state->add_namespace_peer(ns, a.device()));
  start(c);
  c.node.endpoint().add_node_addr(b.addr());

  auto stranger = ask(c, b);
  ASSERT_TRUE(b.shell->wait_emitted("friend-requested", 1, 60s));
  // The strangers' one place is taken: a second stranger is declined unasked.
  auto crowded = rt.block_on(request_friendship(ctx(a2), b.account(), b.node.node_id()));
  ASSERT_TRUE(crowded) << crowded.error().chain();
  EXPECT_FALSE(*crowded);
  EXPECT_TRUE(eventually([&] { return count("too many friend requests are waiting") == 1; }));

  auto member = ask(a, b);
  auto declined = rt.block_on(stranger.join());
  ASSERT_TRUE(declined && *declined) << (declined && !*declined ? declined->error().chain() : "");
  EXPECT_FALSE(**declined);
  ASSERT_TRUE(b.shell->wait_emitted("friend-requested", 2, 60s));
  EXPECT_NE(b.emitted("friend-requested").back().find(a.account()), std::string::npos);
  ASSERT_TRUE(b.node.friending()->decide(true));
  auto accepted = rt.block_on(member.join());
  ASSERT_TRUE(accepted && *accepted) << (accepted && !*accepted ? accepted->error().chain() : "");
  EXPECT_EQ(**accepted, b.account());
}

TEST_F(FriendRequests, OwnAccountIsRefusedBeforeAnyConnection) {
  auto own = rt.block_on(request_friendship(ctx(a2), a.account(), a.node.node_id()));
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().message(), "that code is this account's own");
}

TEST_F(FriendRequests, HellosThatProveNothingOrNameOurOwnDocumentsAreDeclined) {
  const auto devices_before = b.state->account_devices();
  struct Case {
    const char* name;
    const Peer* from;
    const Peer* to;
    std::string payload;
    const char* logged;
  };
  auto hello = *make_hello(*a.state, b.account());
  Hello other_account = hello;
  other_account.account = b.account();
  Hello bad_signature = hello;
  bad_signature.device_cert.device_name += "x";
  Hello our_card = hello;
  const auto b_card = friends::open_own_card(*b.state)->share(platform::docs::CapabilityKind::kRead,
                                                              platform::docs::AddrInfoOptions::kId);
  our_card.card_ticket = b_card->to_string();
  const std::vector<Case> cases = {
      {"account is not the certificate's", &a, &b, formats::json::write(other_account),
       "a friend request arrived without proof of who sent it"},
      {"signature", &a, &b, formats::json::write(bad_signature), "a friend request arrived without proof of who sent it"},
      {"our own card", &a, &b, formats::json::write(our_card), "a friend request named this account's own card"},
      {"own account", &a2, &a, hello_of(a2, a), "a friend request arrived from this very account"},
  };
  for (const Case& c : cases) {
    const std::size_t before = count(c.logged);
    auto answer = exchange(*c.from, *c.to, c.payload);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_TRUE(std::holds_alternative<Declined>(*answer)) << c.name;
    EXPECT_TRUE(eventually([&] { return count(c.logged) > before; })) << c.name;
  }
  // Another device's Hello is dishonest from this one.
  auto answer = exchange(a2, b, hello_of(a, b));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<Declined>(*answer));
  EXPECT_EQ(b.state->account_devices(), devices_before);
  EXPECT_TRUE(b.emitted("friend-requested").empty());
}

TEST_F(FriendRequests, FramesUpToTheLimitAreReadLongerOnesRefusedUnread) {
  // Exactly 65,536 bytes: an own-account Hello padded with spaces is read,
  // and so declined.
  std::string padded = hello_of(a2, a);
  padded.resize(kFrameLimit, ' ');
  auto answer = exchange(a2, a, padded);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<Declined>(*answer));
  EXPECT_EQ(count("friend request frame too large"), 0u);
  // One byte more is refused from its length alone: no answer.
  EXPECT_FALSE(exchange(a2, a, "", kFrameLimit + 1));
  EXPECT_TRUE(eventually([&] { return count("friend request frame too large") == 1; }));
}

}  // namespace
}  // namespace quor::p2p::friending
