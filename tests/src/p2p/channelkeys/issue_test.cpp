// Issuing channel keys between three nodes on loopback: owner O, members M
// and N, each judging the synced server document on its own.
#include <gtest/gtest.h>

#include "core/public_key.h"
#include "formats/groupkey.h"
#include "src/commands/server/server.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::channelkeys {
namespace {

using core::groupkey::SealedKey;
using testing::LoopbackServer;
using testing::Peer;
namespace docs = platform::docs;
namespace schema = core::schema;

class IssueTest : public LoopbackServer {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    // A failed ASSERT in a helper returns only from that helper. This wrapper ends the set-up too,
    // so later steps do not run on a half-made server.
    ASSERT_NO_FATAL_FAILURE(found());
    ASSERT_NO_FATAL_FAILURE(join_members());
  }

  // The copy `writer` wrote for `account`, once `reader` holds it whole.
  std::optional<SealedKey> copy_at(Peer& reader, const Peer& writer, std::string_view channel, std::uint32_t epoch,
                                   const std::string& account) {
    const std::string key = schema::channel_key_key(channel, epoch, account);
    // The unchecked dereferences below rely on this wait: the entry and its content must both have
    // reached the reader.
    if (!eventually([&] { return reader.holds(*reader.server, writer.author(), key); })) return std::nullopt;
    auto entry = reader.server->get_exact(writer.author(), as_bytes(key), false);
    auto bytes = reader.node.stores().second->read((*entry)->entry.content_hash);
    return authority::read::decode<SealedKey>(std::optional<Bytes>(*bytes));
  }
  // Uses the peer's own copy of the server metadata, so each node judges for itself. Unreadable or
  // absent metadata gives the same empty result as a missing key.
  std::optional<ChannelKey> key_of(Peer& p, std::string_view channel, std::uint32_t epoch) {
    auto read = run(commands::server::read_server_meta(*p.state, ns));
    if (!read || !*read) return std::nullopt;
    return run(channel_key(*p.state, ns, **read, channel, epoch));
  }
};

TEST_F(IssueTest, TheOwnersKeyReachesEveryValidAccountWithoutProof) {
  // The invalid account stands between two valid ones, so an issue that stopped there would leave
  // N without a copy.
  ASSERT_TRUE(run(issue(*o.state, ns, "c1", 0, {m.account(), "not an account", n.account()})));
  // O is not among the recipients, yet the key it made for the epoch is in its own cache.
  const auto key = o.state->cached_channel_key(ns_text, "c1", 0);
  ASSERT_TRUE(key);
  for (Peer* p : {&m, &n}) {
    auto copy = copy_at(*p, o, "c1", 0, p->account());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->from_account, o.account());
    EXPECT_FALSE(copy->issued_at);
    EXPECT_FALSE(copy->delegated_by);
    EXPECT_EQ(key_of(*p, "c1", 0), key);
  }
  // The empty account matches copies for any recipient by any author. Exactly two means that the
  // invalid account got none and O wrote none for itself.
  auto written = o.server->query(docs::Query::key_prefix(as_bytes(schema::channel_key_key("c1", 0, ""))));
  ASSERT_TRUE(written);
  auto all = written->collect();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
}

TEST_F(IssueTest, AnAdminHandsOnTheOwnersKeyWithItsAdmissionAsProof) {
  const schema::Admission grant = o.state->sign_admission(ns_text, m.account(), schema::MemberRole::admin);
  o.write_record(schema::admit_key(m.account()), grant);
  ASSERT_TRUE(run(issue(*o.state, ns, "c1", 0, {m.account()})));
  // M must hold its own copy and its admission before it issues: the first gives it the key to
  // hand on, the second is the proof it attaches.
  ASSERT_TRUE(copy_at(m, o, "c1", 0, m.account()));
  ASSERT_TRUE(eventually([&] { return m.holds(*m.server, o.author(), schema::admit_key(m.account())); }));

  ASSERT_TRUE(run(issue(*m.state, ns, "c1", 0, {n.account()})));
  auto copy = copy_at(n, m, "c1", 0, n.account());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->from_account, m.account());
  ASSERT_TRUE(copy->delegated_by);
  EXPECT_EQ(**copy->delegated_by, grant);
  EXPECT_TRUE(copy->issued_at);
  // N ends with O's key, so M sealed the existing key again instead of making a new one.
  EXPECT_EQ(key_of(n, "c1", 0), o.state->cached_channel_key(ns_text, "c1", 0));
}

TEST_F(IssueTest, AnEpochGetsOneKeyAndJunkDoesNotStopItsFirst) {
  // O keys epoch 0 for M only; N holds no copy and may not make another key.
  ASSERT_TRUE(run(issue(*o.state, ns, "c1", 0, {m.account()})));
  // N has to see that epoch 0 already has a copy. Before that the epoch would look unkeyed to N,
  // and the refusal below would depend on timing.
  ASSERT_TRUE(copy_at(n, o, "c1", 0, m.account()));
  const Status refused = run(issue(*n.state, ns, "c1", 0, {n.account()}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "this device does not hold that channel key");
  // The refusal must also leave nothing in the cache, or N would go on using a key nobody else
  // has.
  EXPECT_FALSE(n.state->cached_channel_key(ns_text, "c1", 0));

  // A member's junk under epoch 1 is no copy: the epoch's first key is made.
  m.write(*m.server, schema::channel_key_key("c1", 1, n.account()), "junk");
  // N must hold the junk before issuing, or the issue could succeed without ever having met it.
  ASSERT_TRUE(eventually([&] { return n.holds(*n.server, m.author(), schema::channel_key_key("c1", 1, n.account())); }));
  ASSERT_TRUE(run(issue(*n.state, ns, "c1", 1, {n.account()})));
  EXPECT_TRUE(n.state->cached_channel_key(ns_text, "c1", 1));
}

TEST_F(IssueTest, IssuingIntoAServerNotHeldFails) {
  // O and the recipient are both valid, so the unknown namespace is the only thing that can fail
  // here.
  const Status missing = run(issue(*o.state, docs::NamespaceSecret::generate().id(), "c1", 0, {m.account()}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "server not found");
}

}  // namespace
}  // namespace quor::p2p::channelkeys
