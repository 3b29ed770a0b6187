/*
 * Checks how a device moves its own history out of a server's document into that server's
 * conversation: copy_own copies the entries and returns the key prefixes it found, and clear_own
 * later deletes by those prefixes. The conversation has to be recorded before a copy, and the
 * follower test also holds the clearing back until a round with a peer. The fixture fills the
 * server's document with history that must move and with neighbouring entries that must stay.
 */
#include "src/p2p/content/migrate.h"

#include <gtest/gtest.h>

#include "src/p2p/content/conversation.h"
#include "src/p2p/content/follow.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::content {
namespace {

using testing::LoopbackServer;
using testing::Peer;
namespace docs = platform::docs;
namespace schema = core::schema;

TEST(ClearingPrefix, NamesTheKindOfHistory) {
  // A legacy prefix keeps its channel id, so clearing channel/c1/msg/ leaves the channel's
  // metadata alone. Keys of no known kind fall back to everything through the first slash, or to
  // the whole key when it has none: channel/c1 gives channel/ and abc gives abc.
  const std::pair<std::string, std::string> cases[] = {
      {schema::message_key("c1", 5, "dev", "m1"), "msg/"},
      {schema::reaction_key("c1", "m1", "x"), "react/"},
      {schema::redaction_key("c1", "m1"), "del/"},
      {schema::legacy_message_prefix("c1") + "00000000000000000005/dev/m1", "channel/c1/msg/"},
      {"channel/", "channel/"},
      {"channel/c1", "channel/"},
      {"abc", "abc"},
  };
  for (const auto& [key, prefix] : cases) EXPECT_EQ(clearing_prefix(key), prefix) << key;
}

class MigrateTest : public LoopbackServer {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    ASSERT_NO_FATAL_FAILURE(found());
    const std::uint64_t t = schema::now_millis() - 10'000'000;
    // substr(6) cuts the six characters of msg/a/ so that the remaining time, device and id can
    // follow the legacy prefix. The four keys span four prefixes, one for each legacy channel.
    own_history = {schema::message_key("c1", t, o.device(), "m1"), schema::reaction_key("c1", "m1", "x"),
                   schema::legacy_message_prefix("a") + schema::message_key("a", t, o.device(), "m2").substr(6),
                   schema::legacy_message_prefix("b") + schema::message_key("b", t, o.device(), "m3").substr(6)};
    for (const std::string& key : own_history) o.write(*o.server, key, "history " + key);
    // Channel metadata is structure, and an own empty entry is no history.
    o.write(*o.server, schema::channel_meta_key("c1"), "{}");
    ASSERT_TRUE(o.server->set_hash(o.author(), as_bytes(schema::redaction_key("c1", "gone")),
                                   core::blake3::hash({}), 0));
    // Another device's history stays until that device moves it.
    other_key = schema::message_key("c1", t, other.id().to_string(), "m9");
    ASSERT_TRUE(o.docs()->import_author(other));
    ASSERT_TRUE(o.server->set_bytes(other.id(), as_bytes(other_key), as_bytes("theirs")));
  }

  // An empty entry counts as absent here, since get_exact is told not to return empties, and so
  // does a failed lookup.
  bool in(const docs::Doc& doc, const std::string& key, const docs::AuthorId& by) {
    auto e = doc.get_exact(by, as_bytes(key), false);
    return e && *e;
  }
  std::size_t entries(const docs::Doc& doc) {
    auto all = doc.query(docs::Query::all().with_empty());
    auto listed = all ? all->collect() : Result<std::vector<docs::SignedEntry>>(fail("query"));
    return listed ? listed->size() : 0;
  }

  std::vector<std::string> own_history;
  std::string other_key;
  docs::Author other = docs::Author::generate();
};

TEST_F(MigrateTest, OwnHistoryIsCopiedOnceAndClearedByKind) {
  auto conversation = ensure(*o.state, ns, *o.server);
  ASSERT_TRUE(conversation);
  // A message already deleted in the conversation is not brought back.
  ASSERT_TRUE(conversation->set_hash(o.author(), as_bytes(own_history[0]), core::blake3::hash({}), 0));

  auto first = copy_own(*o.state, ns);
  ASSERT_TRUE(first) << first.error().chain();
  // msg/ is still returned although its one own message was not copied: the original remains in
  // the server's document and has to be cleared too.
  EXPECT_EQ(*first, (std::set<std::string>{"channel/a/msg/", "channel/b/msg/", "msg/", "react/"}));
  EXPECT_FALSE(in(*conversation, own_history[0], o.author()));
  for (std::size_t i = 1; i < own_history.size(); ++i) {
    auto original = o.server->get_exact(o.author(), as_bytes(own_history[i]), false);
    auto copy = conversation->get_exact(o.author(), as_bytes(own_history[i]), false);
    ASSERT_TRUE(original && *original && copy && *copy) << own_history[i];
    EXPECT_EQ((*copy)->entry.content_hash, (*original)->entry.content_hash);
    EXPECT_EQ((*copy)->entry.content_len, (*original)->entry.content_len);
  }
  EXPECT_FALSE(in(*conversation, schema::channel_meta_key("c1"), o.author()));
  EXPECT_FALSE(in(*conversation, other_key, other.id()));

  // A rerun finds the same kinds and writes nothing.
  const std::size_t written = entries(*conversation);
  EXPECT_EQ(copy_own(*o.state, ns), first);
  EXPECT_EQ(entries(*conversation), written);

  // other_key also starts with msg/, so the clearing must match the author as well as the prefix.
  clear_own(*o.state, ns, *first);
  for (const std::string& key : own_history) EXPECT_FALSE(in(*o.server, key, o.author())) << key;
  EXPECT_TRUE(in(*o.server, schema::channel_meta_key("c1"), o.author()));
  EXPECT_TRUE(in(*o.server, other_key, other.id()));
  EXPECT_EQ(count("this device's history now lives in the server's conversation"), 1u);
}

TEST_F(MigrateTest, APassWithoutARecordedConversationFails) {
  // ensure was not called, so no conversation is recorded, and the pass must report an error
  // instead of an empty set, which would read as nothing to move.
  auto pass = copy_own(*o.state, ns);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().message(), "the server's conversation is not known yet");
}

TEST_F(MigrateTest, TheFollowerClearsOnlyAfterARoundWithAPeer) {
  const HandOff ignore = [](std::vector<Arrival>) -> Task<void> { co_return; };
  // Alone, O copies its history and waits: no round, no deletion.
  spawn_follow(o.shell, o.node, ns, {}, ignore);
  ASSERT_TRUE(eventually([&] { return count("moving this device's history into the server's conversation") == 1; }));
  auto recorded = o.state->content_namespace(ns_text);
  ASSERT_TRUE(recorded);
  auto conversation = o.docs()->open(*recorded);
  ASSERT_TRUE(conversation && *conversation);
  for (const std::string& key : own_history) {
    EXPECT_TRUE(in(**conversation, key, o.author())) << key;
    EXPECT_TRUE(in(*o.server, key, o.author())) << key;
  }

  // M follows too; the first round lets O clear its copies away.
  take_up(m);
  // O was started with no peer addresses, so the round comes about through M, which is given O's
  // address.
  spawn_follow(m.shell, m.node, ns, {o.addr()}, ignore);
  ASSERT_TRUE(eventually([&] { return count("this device's history now lives in the server's conversation") == 1; }));
  for (const std::string& key : own_history) EXPECT_FALSE(in(*o.server, key, o.author())) << key;
  EXPECT_TRUE(in(*o.server, other_key, other.id()));
}

}  // namespace
}  // namespace quor::p2p::content
