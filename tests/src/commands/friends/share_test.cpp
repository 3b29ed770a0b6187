// Servers offered to friends and found through them: the mark and what the
// card then says, discovery over cards held here (friends, friends of
// friends, the take-up limit), and a friend's offer found and joined
// between two nodes on loopback.
#include "src/commands/friends/share.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "formats/friend_card.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/docs/ticket.h"
#include "src/commands/friends/discover.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/own_card.h"
#include "src/p2p/friends/reach.h"
#include "src/p2p/friends/sync.h"
#include "src/p2p/sync/task.h"
#include "src/standard/standard.h"
#include "tests/src/commands/loopback_commands.h"
#include "tests/src/commands/node_call.h"
#include "tests/src/commands/owned_server.h"

namespace quor::commands::friends {
namespace {

namespace docs = platform::docs;
using core::schema::dto::DiscoveredServer;
using p2p::friends::FriendLink;
using p2p::friends::SharedServer;

constexpr char kStandardText[] =
    "rejected: this is a Standard server, on chat.example.org, and this version of Quor cannot do that on one yet";

// Works on a server this node owns and compares two things that can differ: the mark in the state,
// through is_shared(), and what the card really offers, through on_card().
class ShareServer : public commands::testing::OwnedServer {
 protected:
  // fmt writes a bool as true or false, which is valid JSON unquoted. The answer is the mark after
  // the call, or the rejection text.
  std::string share(const std::string& id, bool shared) {
    return call("set_server_shared", fmt::format(R"({{"namespaceId":"{}","shared":{}}})", id, shared));
  }
  std::string is_shared(const std::string& id) {
    return call("server_is_shared", fmt::format(R"({{"namespaceId":"{}"}})", id));
  }
  // What this device's copy of the card offers.
  std::vector<std::string> on_card() {
    // Reads the card document in this node's own store, so no sync has to finish first.
    auto servers = p2p::friends::read_shared_servers(*state, p2p::friends::own_card_id(*state));
    EXPECT_TRUE(servers);
    std::vector<std::string> ids;
    for (const SharedServer& s : servers.value_or(std::vector<SharedServer>{})) ids.push_back(s.namespace_id);
    return ids;
  }
};

TEST_F(ShareServer, SharingPutsTheServerOnTheCardAndUnsharingTakesItOff) {
  // Servers count as shared until turned off, so the mark is cleared first; otherwise the "true"
  // below would prove nothing.
  ASSERT_TRUE(state->set_server_shared(ns_text, false));
  EXPECT_EQ(is_shared(ns_text), "false");
  EXPECT_EQ(share(ns_text, true), "true");
  EXPECT_EQ(is_shared(ns_text), "true");
  EXPECT_EQ(on_card(), std::vector<std::string>{ns_text});
  // Again: still true, still one entry.
  EXPECT_EQ(share(ns_text, true), "true");
  EXPECT_EQ(on_card(), std::vector<std::string>{ns_text});
  EXPECT_EQ(share(ns_text, false), "false");
  EXPECT_EQ(is_shared(ns_text), "false");
  EXPECT_TRUE(on_card().empty());
}

TEST_F(ShareServer, AGatedServerIsNeverSharedButCanAlwaysBeUnshared) {
  server.gated = true;
  // The gate is read from the server's document, so it has to be written there before sharing is
  // tried.
  ASSERT_TRUE(run(p2p::authority::write_server_meta(*state, ns, server, state->account_id())));
  ASSERT_TRUE(state->set_server_shared(ns_text, false));
  EXPECT_EQ(share(ns_text, true), "rejected: permission denied: a gated server is never published to friends");
  // The refusal comes before the mark is touched, so it stays as cleared above.
  EXPECT_EQ(is_shared(ns_text), "false");
  // Marked before it was gated: the mark comes off, and the card never had it.
  ASSERT_TRUE(state->set_server_shared(ns_text, true));
  // Unsharing must not be held up by the gate, or a server marked earlier could never lose its
  // mark.
  EXPECT_EQ(share(ns_text, false), "false");
  EXPECT_EQ(is_shared(ns_text), "false");
  EXPECT_TRUE(on_card().empty());
}

TEST_F(ShareServer, AServerWithoutMetadataIsMarkedAndPublishedOnceItArrives) {
  const std::string waiting = docs::NamespaceSecret::generate().id().to_string();
  // The node knows this server by id but holds no metadata for it, so there is nothing yet to
  // build a card entry from.
  ASSERT_TRUE(state->remember_server(waiting, std::nullopt));
  ASSERT_TRUE(state->set_server_shared(waiting, false));
  EXPECT_EQ(share(waiting, true), "true");
  EXPECT_EQ(is_shared(waiting), "true");
  // The mark is set and the entry still missing: the two are separate, and "true" from the command
  // speaks for the mark alone. Publishing also brought along the fixture's server, which nobody
  // shared by hand.
  const std::vector<std::string> offered = on_card();
  EXPECT_EQ(std::ranges::count(offered, waiting), 0);
  EXPECT_EQ(std::ranges::count(offered, ns_text), 1);  // shared unless turned off
}

TEST_F(ShareServer, IdsThatNameNoServerHereAreAnsweredInTheirOwnWords) {
  const std::string standard = "std-" + std::string(32, 'a');
  const std::string elsewhere = "std-" + std::string(32, 'b');
  state->standard().registry().add_server(*core::standard::ServerId::from_str(standard), "https://chat.example.org");
  const std::string unknown = docs::NamespaceSecret::generate().id().to_string();
  // For one id, the answer to sharing it and the answer to asking whether it is shared. They
  // differ where the question has a plain answer though the change is refused.
  struct Case {
    std::string id;
    std::string set, is;
  };
  // In order: text that is no id, a Standard id that isn't registered, the registered one, and a
  // well-formed id of a server this device is not in. The last two answer "false" when asked, as
  // nothing there is shared.
  const std::vector<Case> cases = {
      {"not a server", "rejected: invalid server id", "rejected: invalid server id"},
      {elsewhere, "rejected: not found: that server is not on this device",
       "rejected: not found: that server is not on this device"},
      {standard, kStandardText, "false"},
      {unknown, "rejected: that server is not one this device is in", "false"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(share(c.id, true), c.set) << c.id;
    EXPECT_EQ(is_shared(c.id), c.is) << c.id;
  }
  // Turning it off is refused as well, unlike for a gated server.
  EXPECT_EQ(share(standard, false), kStandardText);
  EXPECT_EQ(call("join_discovered_server", R"({"namespaceId":")" + standard + "\"}"), kStandardText);
}

// Cards of made-up accounts written into this node's store, as if synced.
class Discovery : public commands::testing::NodeCommandTest {
 protected:
  // A card's document together with the account it belongs to. The ticket grants reading and
  // carries the node's id without addresses; it is empty if sharing fails.
  struct HeldCard {
    docs::Doc doc;
    std::string account;
    std::string ticket() const {
      auto t = doc.share(docs::CapabilityKind::kRead, docs::AddrInfoOptions::kId);
      return t ? t->to_string() : "";
    }
  };
  HeldCard card(std::string account) {
    auto doc = node_.stores().first->create();
    EXPECT_TRUE(doc);
    return {*doc, std::move(account)};
  }
  // Every card is written by the same device author, so tests tell cards apart by account and
  // document, not by who wrote them.
  void write(const HeldCard& c, const std::string& key, const std::string& json) {
    ASSERT_TRUE(c.doc.set_bytes(device.id(), as_bytes(key), as_bytes(json)));
  }
  // The icon is made from the name, so an expected icon shows which card's entry was taken when
  // several offer the same server.
  void offer(const HeldCard& c, const std::string& ns, const std::string& name) {
    write(c, "server/" + ns, formats::json::write(SharedServer{ns, name, "icon-" + name, "image/png", {}, "t", 1}));
  }
  // A link is how one card points to another account's card. The username is what the linking card
  // calls them, and it is the name that discovery then reports.
  void link(const HeldCard& from, const std::string& account, const std::string& username,
            std::optional<std::string> ticket) {
    write(from, "friend/" + account, formats::json::write(FriendLink{account, username, std::move(ticket), 1}));
  }
  // The record points at the document already held here, so the offers in it can be read without a
  // sync.
  void befriend(const HeldCard& c, const std::string& username) {
    ASSERT_TRUE(state->remember_friend(
        {.account = c.account, .username = username, .card_namespace = c.doc.id().to_string(), .card_ticket = c.ticket()}));
  }
  std::vector<DiscoveredServer> discovered(const std::string& args = "{}") {
    const std::string answer = call("discover_servers", args);
    auto found = formats::json::read<std::vector<DiscoveredServer>>(std::string_view(answer));
    EXPECT_TRUE(found) << answer;
    return found.value_or(std::vector<DiscoveredServer>{});
  }
  static std::string account(char c) { return std::string(64, c); }

  void SetUp() override {
    // The base class comes first, since the store has to be up before the author can be imported;
    // without the import no card could be written.
    NodeCommandTest::SetUp();
    ASSERT_TRUE(node_.stores().first->import_author(device));
  }

  docs::Author device = docs::Author::generate();
};

// Covers ranking, naming and merging in one list. Friends' offers come before those of friends of
// friends, more names before fewer, and equal counts are settled by name in byte order.
TEST_F(Discovery, FriendsOffersComeFirstThenMoreNamesThenNameBytewise) {
  EXPECT_EQ(call("discover_servers"), "[]");
  const std::string mine = docs::NamespaceSecret::generate().id().to_string();
  // Being remembered is enough to count as in the server, so bea's offer of it must drop out.
  ASSERT_TRUE(state->remember_server(mine, std::nullopt));
  const HeldCard bea = card(account('b')), cy = card(account('c')), twin = card(account('f'));
  const HeldCard dee = card(account('d')), eve = card(account('e'));
  befriend(bea, "bea");
  befriend(cy, "cy");
  befriend(twin, "bea");  // another friend by the same name
  // A friend whose card id is damaged is not held back by it: a link to
  // them brings their card in as a friend of a friend's.
  const HeldCard damaged = card(account('a'));
  // The card id can't be parsed while the ticket is good, so this friend's card can't be opened
  // from the record and is found through cy's link instead.
  ASSERT_TRUE(state->remember_friend(
      {.account = damaged.account, .username = "al", .card_namespace = "damaged", .card_ticket = damaged.ticket()}));
  link(cy, damaged.account, "al", damaged.ticket());
  link(cy, dee.account, "dee", dee.ticket());
  link(cy, eve.account, "eve", eve.ticket());

  offer(bea, mine, "mine");  // this device is in it: never listed
  offer(bea, "s-beta", "beta");
  offer(cy, "s-beta", "beta as cy calls it");  // the first card names it
  // A third card offering s-beta, but under a name already counted: through lists "bea" once, so
  // the server has two names, not three.
  offer(twin, "s-beta", "beta");
  offer(bea, "s-alpha", "alpha");
  offer(cy, "s-gamma", "Gamma");
  offer(dee, "s-zeta", "zeta");  // two names, but only friends of friends
  offer(eve, "s-zeta", "zeta");
  offer(damaged, "s-linked", "linked");

  // Gamma comes before alpha, each with one name, because G (47) is below a (61) in bytes. zeta
  // has two names like beta, yet stays behind both, as friends of friends rank last; linked
  // follows it with one.
  const std::vector<DiscoveredServer> want = {
      {"s-beta", "beta", "icon-beta", "image/png", {"bea", "cy"}, true},
      {"s-gamma", "Gamma", "icon-Gamma", "image/png", {"cy"}, true},
      {"s-alpha", "alpha", "icon-alpha", "image/png", {"bea"}, true},
      {"s-zeta", "zeta", "icon-zeta", "image/png", {"dee", "eve"}, false},
      {"s-linked", "linked", "icon-linked", "image/png", {"al"}, false},
  };
  EXPECT_EQ(discovered(), want);
}

TEST_F(Discovery, ReachTakesUpFortyFriendOfFriendCardsACall) {
  const HeldCard bea = card(account('b')), cy = card(account('c'));
  befriend(bea, "bea");
  befriend(cy, "cy");
  // Links back to this account and to a friend are never followed.
  const docs::NamespaceId never_mine = docs::NamespaceSecret::generate().id();
  const docs::NamespaceId never_cy = docs::NamespaceSecret::generate().id();
  // Tickets to made-up namespaces without any addresses: nothing can arrive from them, so the test
  // watches just whether the node opens a document for them.
  link(bea, state->account_id(), "me", docs::DocTicket{docs::Capability(never_mine), {}}.to_string());
  link(bea, cy.account, "cy", docs::DocTicket{docs::Capability(never_cy), {}}.to_string());
  std::vector<docs::NamespaceId> theirs;
  for (int i = 0; i < 50; ++i) {
    // {:064} pads the number with zeros to the length of an account id, which gives 50 distinct
    // keys. They all start with a digit and so sort before the 'a' account's link.
    theirs.push_back(docs::NamespaceSecret::generate().id());
    link(bea, fmt::format("{:064}", i), "fof", docs::DocTicket{docs::Capability(theirs.back()), {}}.to_string());
  }
  // A friend whose card id is damaged is reached through a link like anybody
  // else; its link is read last.
  const docs::NamespaceId al_card = docs::NamespaceSecret::generate().id();
  ASSERT_TRUE(state->remember_friend({.account = account('a'), .username = "al", .card_namespace = "damaged"}));
  link(bea, account('a'), "al", docs::DocTicket{docs::Capability(al_card), {}}.to_string());
  // Opening a document the store doesn't have succeeds with an empty value, so both the result and
  // its content are checked.
  auto holds = [&](const docs::NamespaceId& ns) {
    auto doc = node_.stores().first->open(ns);
    return doc && doc->has_value();
  };
  auto held = [&] { return std::ranges::count_if(theirs, holds); };
  // A missing, null or false reach must all just list what is held; taking up cards happens on
  // request alone.
  for (const char* args : {"{}", R"({"reach":null})", R"({"reach":false})"}) {
    EXPECT_TRUE(discovered(args).empty());
    EXPECT_EQ(held(), 0) << args;
  }
  EXPECT_TRUE(discovered(R"({"reach":true})").empty());
  // 40 of the 50 are taken up, which uses up the call's limit before al's link is read.
  EXPECT_EQ(held(), 40);
  // The next call passes over the cards already in sync and reaches the rest.
  EXPECT_FALSE(holds(al_card));
  // Ten cards are left, plus al's: 11, well within the limit. Had the 40 from before counted
  // again, none of these would be reached.
  discovered(R"({"reach":true})");
  EXPECT_EQ(held(), 50);
  EXPECT_TRUE(holds(al_card));
  for (const docs::NamespaceId& ns : {never_mine, never_cy}) {
    auto doc = node_.stores().first->open(ns);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->has_value());
  }
}

// bea's card is held but empty, so there is a card to search and the refusal comes from finding no
// offer on it. The id itself is valid, unlike "nonsense", which is refused earlier.
TEST_F(Discovery, JoiningWhatNobodyOffersNowIsRefused) {
  const HeldCard bea = card(account('b'));
  befriend(bea, "bea");
  const std::string gone = docs::NamespaceSecret::generate().id().to_string();
  EXPECT_EQ(call("join_discovered_server", R"({"namespaceId":")" + gone + "\"}"),
            "rejected: nobody you know is publishing that server any more");
  EXPECT_EQ(call("join_discovered_server", R"({"namespaceId":"nonsense"})"), "rejected: invalid server id");
  auto records = state->server_records();
  ASSERT_TRUE(records);
  // Neither refusal may leave a server record behind.
  EXPECT_TRUE(records->empty());
}

// O shares its server; M, O's friend, follows O's card, finds the server
// there and joins it.
class DiscoverAndJoin : public commands::testing::LoopbackCommands {
 protected:
  void TearDown() override {
    // o syncs this server from the test body and m may do so once joined, so the tasks are stopped
    // on both before the base class tears down.
    for (p2p::testing::Peer* p : {&o, &m}) p->state->stop_sync_task(ns_text);
    LoopbackCommands::TearDown();
  }
};

TEST_F(DiscoverAndJoin, AFriendsSharedServerIsFoundAndJoinedUnderItsSharedName) {
  found();
  p2p::sync::spawn_message_sync_task(ctx(o), ns, {});
  // o's card is synced before the server is shared, so that m can later fetch it from o.
  rt.block_on(p2p::friends::sync_all_cards(ctx(o)));
  EXPECT_EQ(call(o, "set_server_shared", R"({"namespaceId":")" + ns_text + R"(","shared":true})"), "true");
  // The server is renamed later without the card hearing of it.
  meta.name = "renamed";
  // Written straight to the metadata, past the command that updates the card. From here on the
  // card says "home" and the server "renamed", so the name tells where it was read.
  ASSERT_TRUE(run(p2p::authority::write_server_meta(*o.state, ns, meta, o.account())));

  // The ticket below carries o's id without addresses, so m has to be told where to reach o.
  m.node.endpoint().add_node_addr(o.addr());
  auto card = p2p::friends::open_own_card(*o.state);
  ASSERT_TRUE(card);
  auto ticket = card->share(docs::CapabilityKind::kRead, docs::AddrInfoOptions::kId);
  ASSERT_TRUE(ticket);
  ASSERT_TRUE(m.state->remember_friend({.account = o.account(), .username = "oscar",
                                        .card_namespace = card->id().to_string(),
                                        .card_ticket = ticket->to_string()}));
  // Remembering the friend stores the record; this call is what starts m following the card.
  ASSERT_TRUE(p2p::friends::take_up_card(ctx(m), ticket->to_string()));

  const std::string listed = R"([{"namespaceId":")" + ns_text +
                             R"(","name":"home","iconHash":null,"iconMime":null,"through":["oscar"],"throughFriends":true}])";
  // The card arrives in the background, so the command is asked again until the list matches. On
  // failure the message shows a fresh answer.
  EXPECT_TRUE(eventually([&] { return call(m, "discover_servers", "{}") == listed; }))
      << call(m, "discover_servers", "{}");

  const std::string answer = call(m, "join_discovered_server", R"({"namespaceId":")" + ns_text + "\"}");
  auto view = formats::json::read<core::schema::dto::ServerView>(std::string_view(answer));
  ASSERT_TRUE(view) << answer;
  EXPECT_EQ(view->namespace_id, ns_text);
  EXPECT_EQ(view->owner_account, o.account());
  // The server keeps the name it was offered under, although its metadata has said "renamed" since
  // before the join.
  EXPECT_EQ(m.state->server_name(ns_text), "home");
  // Now in it: no longer discovered.
  EXPECT_EQ(call(m, "discover_servers", "{}"), "[]");
}

}  // namespace
}  // namespace quor::commands::friends
