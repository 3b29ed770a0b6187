// This device's member entries and the servers an account switch takes
// along, on a real node holding several servers of different owners.
#include "src/p2p/profile.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/blake3.h"

#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/own_card.h"
#include "src/p2p/voice/voice.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::profile {
namespace {

namespace docs = platform::docs;
namespace schema = core::schema;
using p2p::testing::Peer;

class ProfileSpread : public p2p::testing::LoopbackServer {
 protected:
  // A server held by O whose metadata names `owner_account` (none: founded
  // before accounts) and `owner_node`, written as O's entry.
  std::string server(std::optional<std::string> owner_account, std::string owner_node) {
    auto doc = o.docs()->create();
    EXPECT_TRUE(doc);
    docs_.push_back(*doc);
    const std::string id = doc->id().to_string();
    schema::ServerMeta record;
    record.name = "s";
    record.owner_node_id = std::move(owner_node);
    record.owner_account = std::move(owner_account);
    record.created_at = 1;
    EXPECT_TRUE(o.state->remember_server(id, record.owner_node_id));
    // Metadata naming our account is believed only as the owner writes it.
    if (record.owner_account == o.account())
      EXPECT_TRUE(run(authority::write_server_meta(*o.state, doc->id(), record, o.account())));
    else
      o.write(*doc, schema::kServerMetaKey, formats::json::write(record));
    if (record.owner_account) {
      EXPECT_TRUE(o.state->set_pinned_owner_account(id, *record.owner_account));
    }
    return id;
  }
  const docs::Doc& doc_of(std::string_view id) {
    for (const auto& d : docs_)
      if (d.id().to_string() == id) return d;
    ADD_FAILURE() << "no server " << id;
    return docs_.front();
  }
  // O's own member entry in the server, when one reads.
  std::optional<schema::MemberEntry> entry_in(std::string_view id, const docs::AuthorId& by) {
    auto got = doc_of(id).get_exact(by, as_bytes(schema::member_key(o.account())), false);
    if (!got || !*got) return std::nullopt;
    auto bytes = o.node.stores().second->read((*got)->entry.content_hash);
    if (!bytes) return std::nullopt;
    auto e = formats::json::read<schema::MemberEntry>(ByteView(*bytes));
    return e ? std::optional(*e) : std::nullopt;
  }
  std::vector<docs::Doc> docs_;
  // A second device of O's account; a member, so it outlives the test body
  // and the fixture's tear-down can stop it.
  Peer o2;
};

TEST_F(ProfileSpread, MemberEntriesTakeTheirRoleFromThePreviousEntryOrThePins) {
  ASSERT_TRUE(o.state->set_profile_text("oh", std::nullopt));
  const std::string other_account(64, 'a');
  const std::string ours = server(o.account(), o.device());
  const std::string theirs = server(other_account, m.device());
  const std::string founded = server(std::nullopt, o.device());
  const std::string admin = server(other_account, m.device());
  schema::MemberEntry before;
  before.username = "old";
  before.role = schema::MemberRole::admin;
  before.joined_at = 7;
  before.device_cert = o.state->device_cert();
  o.write(doc_of(admin), schema::member_key(o.account()), formats::json::write(before));
  // Another device of the account wrote under the same key: that entry is
  // neither read nor changed, and this device writes its own beside it.
  const std::string sibling = server(other_account, m.device());
  start(o2, &o);
  ASSERT_TRUE(o.docs()->import_author(o2.node.identity().author()));
  schema::MemberEntry theirs_entry = before;
  theirs_entry.device_cert = o2.state->device_cert();
  const std::string sibling_json = formats::json::write(theirs_entry);
  ASSERT_TRUE(doc_of(sibling).set_bytes(o2.author(), as_bytes(schema::member_key(o.account())),
                                        as_bytes(sibling_json)));
  // This device's previous entry whose content never arrived: the pins decide.
  const std::string late = server(std::nullopt, o.device());
  ASSERT_TRUE(doc_of(late).set_hash(o.author(), as_bytes(schema::member_key(o.account())),
                                    core::blake3::hash(as_bytes(std::string_view("never here"))), 10));
  const std::string absent = docs::NamespaceSecret::generate().id().to_string();
  o.state->voice().set_call(ours, {"c1"});

  struct Case {
    std::string server;
    schema::MemberRole role;
    std::optional<std::uint64_t> joined_at;  // none: the time of writing
    std::optional<std::string> voice;
  };
  const std::vector<Case> cases = {
      {ours, schema::MemberRole::owner, std::nullopt, "c1"},
      {theirs, schema::MemberRole::member, std::nullopt, std::nullopt},
      {founded, schema::MemberRole::owner, std::nullopt, std::nullopt},
      {admin, schema::MemberRole::admin, 7, std::nullopt},
      {sibling, schema::MemberRole::member, std::nullopt, std::nullopt},
      {late, schema::MemberRole::owner, std::nullopt, std::nullopt},
  };
  const auto start = schema::now_millis();
  std::vector<std::string> servers{"not a server id", absent};
  for (const Case& c : cases) servers.push_back(c.server);
  run(write_to(*o.state, servers));
  for (const Case& c : cases) {
    const auto e = entry_in(c.server, o.author());
    ASSERT_TRUE(e) << c.server;
    EXPECT_EQ(e->username, "oh");
    EXPECT_EQ(e->role, c.role) << c.server;
    if (c.joined_at)
      EXPECT_EQ(e->joined_at, *c.joined_at);
    else
      EXPECT_GE(e->joined_at, start);
    EXPECT_EQ(e->voice_channel, c.voice) << c.server;
    EXPECT_EQ(e->device_cert, o.state->device_cert());
  }
  EXPECT_EQ(count("invalid server id"), 1u);  // the absent server is passed over in silence
  EXPECT_EQ(count("could not propagate profile update to this server"), 1u);
  const auto untouched = doc_of(sibling).get_exact(o2.author(), as_bytes(schema::member_key(o.account())), false);
  ASSERT_TRUE(untouched && *untouched);
  EXPECT_EQ((*untouched)->entry.content_hash, core::blake3::hash(as_bytes(sibling_json)));
}

// Runs one statement on a store's database beside the store's own
// connection, as a damaged or tampered file would change it.
void alter_store(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(handle);
}

TEST_F(ProfileSpread, AnEntryTheStoreCannotReadIsNotWrittenAgainWithANewJoiningTime) {
  const std::string ours = server(o.account(), o.device());
  schema::MemberEntry before;
  before.username = "oh";
  before.joined_at = 7;
  before.device_cert = o.state->device_cert();
  o.write(doc_of(ours), schema::member_key(o.account()), formats::json::write(before));
  const auto db = o.dir.path() / "docs" / "docs.db";
  alter_store(db, "ALTER TABLE entries RENAME TO entries_away");
  run(write_to(*o.state, {ours}));
  EXPECT_EQ(count("could not propagate profile update to this server"), 1u);
  EXPECT_EQ(count("reading existing member entry"), 1u);
  alter_store(db, "ALTER TABLE entries_away RENAME TO entries");
  const auto after = entry_in(ours, o.author());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->joined_at, 7u);
}

TEST_F(ProfileSpread, TheCardIsWrittenOnlyWhenItChanged) {
  const auto card = friends::open_own_card(*o.state);
  ASSERT_TRUE(card);
  const auto entry = [&] {
    auto got = card->get_exact(o.author(), as_bytes(friends::kCardKey), false);
    return got && *got ? std::optional((*got)->entry) : std::nullopt;
  };
  run(propagate_profile(*o.state));  // no servers: still the card
  const auto first = entry();
  ASSERT_TRUE(first);
  run(propagate_profile(*o.state));
  EXPECT_EQ(entry(), first);
  o.state->set_chosen_status(schema::MemberStatus::kBusy);
  run(propagate_status(*o.state));
  ASSERT_TRUE(entry());
  EXPECT_NE(entry()->timestamp, first->timestamp);
  auto read = friends::read_card(*o.state, card->id());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->status, schema::MemberStatus::kBusy);
}

TEST_F(ProfileSpread, ServersToMoveAreThoseOnlyThisDeviceHoldsForTheOldAccount) {
  start(o2, &o);
  const std::string account = o.account();
  const std::string founded = server(std::nullopt, o.device());
  const std::string alone = server(account, o.device());
  const std::string shared = server(account, o.device());
  server(std::string(64, 'a'), m.device());  // another account's
  server(std::nullopt, m.device());          // founded by another device
  // Metadata naming the account counts as a device of the account wrote it,
  // and O's device speaks for the account through its certified entry.
  schema::MemberEntry own;
  own.username = "o";
  own.device_cert = o.state->device_cert();
  for (const std::string& id : {alone, shared}) o.write(doc_of(id), schema::member_key(account), formats::json::write(own));
  // O2, another device of the account, is certified in `shared`.
  ASSERT_TRUE(o.docs()->import_author(o2.node.identity().author()));
  schema::MemberEntry e;
  e.username = "o2";
  e.device_cert = o2.state->device_cert();
  ASSERT_TRUE(doc_of(shared).set_bytes(o2.author(), as_bytes(schema::member_key(account)),
                                       as_bytes(formats::json::write(e))));
  // Owned by the account with no device certified for it: the founding
  // device's metadata names the account before any account is pinned.
  auto bare = o.docs()->create();
  ASSERT_TRUE(bare);
  docs_.push_back(*bare);
  const std::string uncertified = bare->id().to_string();
  schema::ServerMeta bare_meta;
  bare_meta.name = "s";
  bare_meta.owner_node_id = o.device();
  bare_meta.owner_account = account;
  bare_meta.created_at = 1;
  ASSERT_TRUE(o.state->remember_server(uncertified, o.device()));
  o.write(*bare, schema::kServerMetaKey, formats::json::write(bare_meta));
  // One whose document is not held here.
  ASSERT_TRUE(o.state->remember_server(docs::NamespaceSecret::generate().id().to_string(), o.device()));

  const auto moving = run(servers_to_move(*o.state, account));
  std::vector<std::string> ids;
  for (const auto& s : moving) ids.push_back(s.namespace_id);
  EXPECT_EQ(ids, (std::vector<std::string>{founded, alone, uncertified}));
  EXPECT_EQ(count("that account has other devices here"), 1u);
  EXPECT_TRUE(run(servers_to_move(*o2.state, account)).empty());  // no server records

  // Withdrawing takes only this device's entries; one not held is nothing.
  e.device_cert = o.state->device_cert();
  o.write(doc_of(shared), schema::member_key(account), formats::json::write(e));
  o.write(doc_of(shared), schema::member_key(o.device()), formats::json::write(e));
  ASSERT_TRUE(run(withdraw_old_member_entries(*o.state, shared, account)));
  EXPECT_FALSE(o.holds(doc_of(shared), o.author(), schema::member_key(account)));
  EXPECT_FALSE(o.holds(doc_of(shared), o.author(), schema::member_key(o.device())));
  EXPECT_TRUE(o.holds(doc_of(shared), o2.author(), schema::member_key(account)));
  ASSERT_TRUE(run(withdraw_old_member_entries(*o.state, shared, account)));  // neither is there now
  EXPECT_TRUE(run(withdraw_old_member_entries(*o.state, docs::NamespaceSecret::generate().id().to_string(), account)));
  auto bad = run(withdraw_old_member_entries(*o.state, "nonsense", account));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid server id");
}

}  // namespace
}  // namespace quor::p2p::profile
