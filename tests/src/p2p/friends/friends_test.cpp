// Card documents on real nodes: what readers take from several devices'
// copies, what publishing writes and withdraws, and how far friends of
// friends reach.
#include "src/p2p/friends/friends.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "formats/friend_card.h"
#include "platform/docs/ticket.h"
#include "src/p2p/friends/own_card.h"
#include "src/p2p/friends/publish.h"
#include "src/p2p/friends/reach.h"
#include "src/p2p/friends/sync.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::friends {
namespace {

namespace docs = platform::docs;
using p2p::testing::Peer;

// This author's entry at `key`, when one (not deleted) is there.
std::optional<docs::Entry> entry_of(const docs::Doc& doc, const docs::AuthorId& author, std::string_view key) {
  // A failed read and an absent entry both come back as nullopt, so a test that expects no entry
  // here cannot tell a withdrawal from a store error. Tests that need the entry assert its
  // presence first.
  auto got = doc.get_exact(author, as_bytes(key), false);
  if (!got || !*got) return std::nullopt;
  return (*got)->entry;
}

// The fixed time keeps two cards built here equal unless a test changes a field. Fields not set
// here keep the defaults of Card.
Card card_of(std::string account, std::string username) {
  Card c;
  c.account = std::move(account);
  c.username = std::move(username);
  c.updated_at = 1;
  return c;
}

TEST(FriendCard, SaysTheSameAsIgnoresOnlyWhenItWasBuilt) {
  const Card base = card_of("acc", "ann");
  struct Case {
    const char* name;
    std::function<void(Card&)> change;
    bool same;
  };
  // Each case changes one field on a fresh copy of the base, so a failure names the field
  // responsible. A full name that is present but empty differs from an absent one, since readers
  // can tell the two apart.
  const std::vector<Case> cases = {
      {"time", [](Card& c) { c.updated_at = 99; }, true},
      {"full name present", [](Card& c) { c.full_name = ""; }, false},
      {"status", [](Card& c) { c.status = core::schema::MemberStatus::kBusy; }, false},
      {"friends of friends", [](Card& c) { c.allow_friends_of_friends = true; }, false},
      {"avatar type", [](Card& c) { c.avatar_mime = "image/png"; }, false},
  };
  for (const Case& c : cases) {
    Card other = base;
    c.change(other);
    EXPECT_EQ(base.says_the_same_as(other), c.same) << c.name;
  }
}

TEST(FriendCard, WrittenCompactInItsOwnKeyOrderWithoutAbsentFields) {
  Card c = card_of("acc", "ann");
  c.updated_at = 5;
  // The status and the friends-of-friends flag are written even at their defaults, while the
  // absent full name and avatar type leave no key at all. The text is compared whole, so a change
  // in key order fails too.
  EXPECT_EQ(formats::json::write(c),
            R"({"account":"acc","username":"ann","status":"online","allow_friends_of_friends":false,"updated_at":5})");
  // Reading is looser than writing: the keys may come in another order, the unknown "x" is
  // skipped, and the missing status and flag take their defaults, which makes the result equal to
  // the card written above.
  auto read = formats::json::read<Card>(std::string_view(R"({"username":"ann","account":"acc","updated_at":5,"x":1})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, c);
  // The time has no default, so a card without updated_at does not read at all.
  EXPECT_FALSE(formats::json::read<Card>(std::string_view(R"({"account":"acc","username":"ann"})")));
}

class FriendCards : public p2p::testing::LoopbackServer {
 protected:
  // A card document of a made-up account, held by `p` for writing.
  docs::Doc card_doc(const Peer& p, const docs::NamespaceSecret& secret) {
    // Tests call this again with a secret already imported and expect the same document back, with
    // its earlier entries still in it.
    auto doc = p.docs()->import_namespace(secret);
    EXPECT_TRUE(doc);
    return *doc;
  }
  void write_as(const Peer& p, const docs::Doc& doc, const docs::Author& author, std::string_view key,
                const std::string& json) {
    // The write below names its author by id alone, so the author's key must be in the store first
    // to sign the entry. A failed assertion here leaves this helper but not the test that called
    // it.
    ASSERT_TRUE(p.docs()->import_author(author));
    ASSERT_TRUE(doc.set_bytes(author.id(), as_bytes(key), as_bytes(json)));
  }
  // Two authors, the smaller first.
  std::pair<docs::Author, docs::Author> two_authors() {
    // Generated ids come in random order. Comparing their text and swapping gives the tests a
    // fixed smaller and larger author on every run.
    auto a = docs::Author::generate(), b = docs::Author::generate();
    if (b.id().to_string() < a.id().to_string()) std::swap(a, b);
    return {std::move(a), std::move(b)};
  }
};

TEST_F(FriendCards, SmallestAuthorsCardWinsAndABrokenOneMeansNone) {
  const auto secret = docs::NamespaceSecret::generate();
  const docs::Doc doc = card_doc(o, secret);
  auto [small, large] = two_authors();
  // Both cards sit under the same key but belong to different authors, so the second write does
  // not replace the first and the reader has to choose between them.
  write_as(o, doc, large, kCardKey, formats::json::write(card_of("acc", "large")));
  write_as(o, doc, small, kCardKey, formats::json::write(card_of("acc", "small")));

  auto card = read_card(*o.state, doc.id());
  ASSERT_TRUE(card && *card);
  EXPECT_EQ((*card)->username, "small");
  EXPECT_EQ(doc_writers(*o.state, doc.id()),
            (std::vector<std::string>{small.id().to_string(), large.id().to_string()}));

  // The same author writing the same key replaces its readable card, while the larger author's
  // card stays in the document. The reader must settle on the author first and parse afterwards:
  // the outcome is a successful read holding no card, not an error.
  write_as(o, doc, small, kCardKey, "not json");
  card = read_card(*o.state, doc.id());
  ASSERT_TRUE(card);
  EXPECT_FALSE(*card);  // the larger author's card does not stand in

  // A document not held here reads as nothing, not as an error.
  auto elsewhere = read_card(*o.state, docs::NamespaceSecret::generate().id());
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(*elsewhere);
}

TEST_F(FriendCards, ReadersListEveryDevicesCopyAndSkipWhatDoesNotRead) {
  const docs::Doc doc = card_doc(o, docs::NamespaceSecret::generate());
  auto [small, large] = two_authors();
  const FriendLink link{"b", "bob", std::nullopt, 7};
  write_as(o, doc, small, "friend/b", formats::json::write(link));
  write_as(o, doc, large, "friend/b", formats::json::write(link));
  // An unfinished JSON object stands for a damaged entry. It must drop out of the list without
  // failing the read of the two good links beside it.
  write_as(o, doc, small, "friend/c", "{");
  const SharedServer server{"ns", "home", std::nullopt, std::nullopt, std::nullopt, "ticket", 3};
  write_as(o, doc, large, "server/ns", formats::json::write(server));

  auto links = read_friend_links(*o.state, doc.id());
  ASSERT_TRUE(links);
  // The two authors' identical links are both returned, so a caller that wants one link per friend
  // has to merge them itself. The server entry in the same document does not show up here because
  // its key starts differently.
  EXPECT_EQ(*links, (std::vector<FriendLink>{link, link}));
  auto servers = read_shared_servers(*o.state, doc.id());
  ASSERT_TRUE(servers);
  EXPECT_EQ(*servers, std::vector<SharedServer>{server});
}

TEST_F(FriendCards, PublishWritesOnlyWhatChangedAndWithdrawsOnlyOwnCopies) {
  found();
  const docs::Doc card = *open_own_card(*o.state);
  const auto author = o.author();
  const std::string key = "server/" + ns_text;

  ASSERT_TRUE(run(publish(*o.state)));
  // These entries are kept whole for later comparison. An entry carries its timestamp, so even
  // rewriting identical bytes would make it differ from the copy taken here.
  const auto first = entry_of(card, author, key);
  ASSERT_TRUE(first);
  const auto own_card = entry_of(card, author, std::string(kCardKey));
  ASSERT_TRUE(own_card);
  auto servers = read_shared_servers(*o.state, card.id());
  ASSERT_TRUE(servers);
  ASSERT_EQ(servers->size(), 1u);
  EXPECT_EQ((*servers)[0].name, "home");
  EXPECT_TRUE(docs::DocTicket::parse((*servers)[0].ticket));

  // Unchanged, and then only the icon's type changed: nothing is written.
  ASSERT_TRUE(run(publish(*o.state)));
  meta.icon_mime = "image/png";
  // The icon type does change in the server's own document, so this publish has new metadata to
  // read and must still find that the shared entry says nothing new.
  ASSERT_TRUE(run(authority::write_server_meta(*o.state, ns, meta, o.account())));
  ASSERT_TRUE(run(publish(*o.state)));
  EXPECT_EQ(entry_of(card, author, key), first);
  EXPECT_EQ(entry_of(card, author, std::string(kCardKey)), own_card);

  // A rename is written again.
  meta.name = "house";
  ASSERT_TRUE(run(authority::write_server_meta(*o.state, ns, meta, o.account())));
  ASSERT_TRUE(run(publish(*o.state)));
  const auto renamed = entry_of(card, author, key);
  ASSERT_TRUE(renamed);
  // A new timestamp shows that the entry was really written again and not merely found under the
  // same key.
  EXPECT_NE(renamed->timestamp, first->timestamp);

  // Another device's stale copy stays when this device withdraws its own.
  const auto other = docs::Author::generate();
  ASSERT_TRUE(o.docs()->import_author(other));
  // This puts a second entry at the very key this device publishes to, under a different author.
  // Withdrawal must therefore delete by author and key together; deleting by key alone would take
  // this copy as well.
  ASSERT_TRUE(card.set_bytes(other.id(), as_bytes(key),
                             as_bytes(formats::json::write(SharedServer{ns_text, "old", {}, {}, {}, "t", 1}))));
  ASSERT_TRUE(o.state->set_server_shared(ns_text, false));
  ASSERT_TRUE(run(publish(*o.state)));
  EXPECT_FALSE(entry_of(card, author, key));
  EXPECT_TRUE(entry_of(card, other.id(), key));
}

// The run writes what changed in one go: every friend and server gets its
// own entry, and only the one that changed is written again.
TEST_F(FriendCards, EveryFriendAndServerGetsItsOwnEntryAndARepeatOnlyTheChanged) {
  found();
  auto second = o.docs()->create();
  ASSERT_TRUE(second);
  const std::string second_text = second->id().to_string();
  ASSERT_TRUE(o.state->remember_server(second_text, o.device()));
  core::schema::ServerMeta other = meta;
  other.name = "away";
  ASSERT_TRUE(run(authority::write_server_meta(*o.state, second->id(), other, o.account())));
  o.write(*second, core::schema::member_key(o.account()), formats::json::write(member_entry(o)));
  const std::vector<std::string> accounts = {"acc-a", "acc-b", "acc-c"};
  // The index serves as added_at, so every link has its own expected value: acc-a gets 0, acc-b
  // gets 1 and acc-c gets 2.
  for (std::size_t i = 0; i < accounts.size(); ++i)
    ASSERT_TRUE(o.state->remember_friend({.account = accounts[i], .username = "friend " + std::to_string(i),
                                          .added_at = i}));

  const docs::Doc card = *open_own_card(*o.state);
  ASSERT_TRUE(run(publish(*o.state)));
  auto links = read_friend_links(*o.state, card.id());
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), accounts.size());
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    // The links are looked up by account because their order is not part of what is tested.
    // Together with the size check above, finding every account also rules out duplicates.
    const auto link = std::find_if(links->begin(), links->end(), [&](const FriendLink& l) { return l.account == accounts[i]; });
    ASSERT_NE(link, links->end()) << accounts[i];
    EXPECT_EQ(*link, (FriendLink{accounts[i], "friend " + std::to_string(i), std::nullopt, i}));
  }
  auto servers = read_shared_servers(*o.state, card.id());
  ASSERT_TRUE(servers);
  ASSERT_EQ(servers->size(), 2u);
  for (const auto& [ns_id, name] : {std::pair{ns_text, "home"}, std::pair{second_text, "away"}})
    EXPECT_TRUE(std::ranges::any_of(*servers, [&](const SharedServer& s) { return s.namespace_id == ns_id && s.name == name; }))
        << name;

  const auto before_b = entry_of(card, o.author(), "friend/acc-b");
  const auto before_c = entry_of(card, o.author(), "friend/acc-c");
  const auto before_away = entry_of(card, o.author(), "server/" + second_text);
  // The friend is dropped and remembered again between two publishes, so publishing sees just the
  // end result. Its added_at of 2 is the value the loop gave acc-c, which leaves the username as
  // the one difference in the link.
  ASSERT_TRUE(o.state->forget_friend("acc-c"));
  ASSERT_TRUE(o.state->remember_friend({.account = "acc-c", .username = "renamed", .added_at = 2}));
  ASSERT_TRUE(run(publish(*o.state)));
  EXPECT_EQ(entry_of(card, o.author(), "friend/acc-b"), before_b);
  EXPECT_EQ(entry_of(card, o.author(), "server/" + second_text), before_away);
  const auto after_c = entry_of(card, o.author(), "friend/acc-c");
  ASSERT_TRUE(after_c);
  EXPECT_NE(after_c, before_c);
}

TEST_F(FriendCards, GatedAndLeftServersAreWithdrawn) {
  found();
  const docs::Doc card = *open_own_card(*o.state);
  const std::string key = "server/" + ns_text;
  // The order of the two cases matters. Each round starts by writing ungated metadata and
  // expecting the entry to be published, and nothing remembers the server again once it is
  // forgotten, so forgetting has to come last.
  for (const auto& hide : std::vector<std::function<void()>>{
           [&] {
             meta.gated = true;
             ASSERT_TRUE(run(authority::write_server_meta(*o.state, ns, meta, o.account())));
           },
           [&] { ASSERT_TRUE(o.state->forget_server(ns_text)); }}) {
    meta.gated = false;
    ASSERT_TRUE(run(authority::write_server_meta(*o.state, ns, meta, o.account())));
    ASSERT_TRUE(run(publish(*o.state)));
    // Without this check, a publish that had written nothing would let the withdrawal below pass
    // for no reason.
    ASSERT_TRUE(entry_of(card, o.author(), key));
    hide();
    ASSERT_TRUE(run(publish(*o.state)));
    EXPECT_FALSE(entry_of(card, o.author(), key));
  }
}

TEST_F(FriendCards, FriendLinksCarryTheCardTicketOnlyWhenTheFriendAllowsIt) {
  // M's card, as O holds it after taking it up.
  ASSERT_TRUE(m.state->set_friends_of_friends(false));
  const docs::Doc m_card = *open_own_card(*m.state);
  ASSERT_TRUE(write_own_card(*m.state, m_card));
  const auto ticket = m_card.share(docs::CapabilityKind::kRead, docs::AddrInfoOptions::kId);
  ASSERT_TRUE(ticket);
  // The ticket carries a read capability, so this copy can follow the card but cannot write to it.
  // Changes have to arrive by syncing.
  auto held = o.docs()->import_capability(ticket->capability);
  ASSERT_TRUE(held);
  ASSERT_TRUE(run(held->start_sync({m.addr()})));
  // Publishing consults the copy held here to learn what the friend allows, so the card must have
  // arrived before the first publish.
  ASSERT_TRUE(eventually([&] { return o.holds(*held, m.author(), std::string(kCardKey)); }));
  ASSERT_TRUE(o.state->remember_friend(
      {.account = m.account(), .username = "em", .card_namespace = m_card.id().to_string(),
       .card_ticket = ticket->to_string(), .added_at = 4}));

  const docs::Doc card = *open_own_card(*o.state);
  const std::string key = "friend/" + m.account();
  ASSERT_TRUE(run(publish(*o.state)));
  auto links = read_friend_links(*o.state, card.id());
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 1u);
  // The friend record does hold a ticket, but the card says false, so the link is published with
  // an empty ticket field.
  EXPECT_EQ((*links)[0], (FriendLink{m.account(), "em", std::nullopt, 4}));
  const auto first = entry_of(card, o.author(), key);

  ASSERT_TRUE(m.state->set_friends_of_friends(true));
  ASSERT_TRUE(write_own_card(*m.state, m_card));
  ASSERT_TRUE(run(held->start_sync({m.addr()})));  // a new round brings the change
  // Starting a sync does not mean the new card has been read yet. Publishing before the flag shows
  // as true here would repeat the old link without its ticket.
  ASSERT_TRUE(eventually([&] {
    auto c = read_card(*o.state, m_card.id());
    return c && *c && (*c)->allow_friends_of_friends;
  }));
  ASSERT_TRUE(run(publish(*o.state)));
  links = read_friend_links(*o.state, card.id());
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 1u);
  EXPECT_EQ((*links)[0].card_ticket, ticket->to_string());

  ASSERT_TRUE(run(publish(*o.state)));
  EXPECT_NE(entry_of(card, o.author(), key), first);
  ASSERT_TRUE(o.state->forget_friend(m.account()));
  ASSERT_TRUE(run(publish(*o.state)));
  EXPECT_FALSE(entry_of(card, o.author(), key));
}

TEST_F(FriendCards, ReachableCardsAreFriendsThenTheirLinksOnceEachToDepthTwo) {
  // O's friends M and N; their cards are written here into O's store.
  struct Account {
    std::string id;
    docs::NamespaceSecret secret = docs::NamespaceSecret::generate();
    std::string ticket() const {
      // The capability is made from the id alone and the ticket lists no addresses, which is
      // enough because the test contacts nobody.
      return docs::DocTicket{docs::Capability(secret.id()), {}}.to_string();
    }
  };
  Account carol{std::string(64, 'c')}, dave{std::string(64, 'd')}, erin{std::string(64, 'e')};
  const auto m_secret = docs::NamespaceSecret::generate(), n_secret = docs::NamespaceSecret::generate();
  ASSERT_TRUE(o.state->remember_friend({.account = m.account(), .username = "em",
                                        .card_namespace = m_secret.id().to_string()}));
  ASSERT_TRUE(o.state->remember_friend({.account = "broken", .username = "x", .card_namespace = "not an id"}));
  ASSERT_TRUE(o.state->remember_friend({.account = n.account(), .username = "en",
                                        .card_namespace = n_secret.id().to_string()}));
  const docs::Author author = docs::Author::generate();
  auto link = [&](const docs::NamespaceSecret& in, const std::string& account, std::string name,
                  std::optional<std::string> ticket) {
    write_as(o, card_doc(o, in), author, "friend/" + account,
             formats::json::write(FriendLink{account, std::move(name), std::move(ticket), 1}));
  };
  // The links aimed at accounts that must not be listed again carry Carol's valid ticket, so it is
  // the account and not a bad ticket that rules them out. If one slipped through, its username,
  // "me" or "en again", would show in the result.
  link(m_secret, o.account(), "me", carol.ticket());     // back to us: never
  link(m_secret, n.account(), "en again", carol.ticket());  // a friend: listed as one
  link(m_secret, dave.id, "dave", std::nullopt);          // seen without a ticket
  link(m_secret, carol.id, "carol", carol.ticket());
  link(n_secret, dave.id, "dave", dave.ticket());         // already seen
  link(n_secret, carol.id, "carol again", carol.ticket());
  // Carol's document is held here and Erin's ticket is valid, so the depth limit is the one thing
  // that keeps Erin out.
  link(carol.secret, erin.id, "erin", erin.ticket());     // three steps away
  // A friend whose card id is damaged is reached through a link.
  const auto broken_card = docs::NamespaceSecret::generate();
  // This card's document is not imported here, so listing it shows that a ticket is enough for a
  // card to count as reachable.
  link(n_secret, "broken", "x by link", docs::DocTicket{docs::Capability(broken_card.id()), {}}.to_string());

  const auto reach = reachable_cards(*o.state);
  std::vector<std::tuple<std::string, std::string, bool>> got;
  for (const auto& r : reach) got.emplace_back(r.username, r.namespace_id.to_string(), r.direct);
  // The order is part of the check. The direct friends come first as em and en, with the damaged
  // record skipped. M's links then add carol, and N's add "x by link". Dave stays out although N's
  // link has a ticket, because M's link without one had already marked him as seen.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, bool>>{
                     {"em", m_secret.id().to_string(), true},
                     {"en", n_secret.id().to_string(), true},
                     {"carol", carol.secret.id().to_string(), false},
                     {"x by link", broken_card.id().to_string(), false}}));
}

}  // namespace
}  // namespace quor::p2p::friends
