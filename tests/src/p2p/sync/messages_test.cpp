// Received channel messages and deletions, through the entry handler of one
// node: who may delete what, who may write in a gated server, messages of
// removed members, private channels and what reaches the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/groupkey.h"
#include "formats/groupkey.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/sync/messages.h"
#include "src/p2p/sync/task.h"
#include "tests/src/p2p/sync/handler_fixture.h"

namespace quor::p2p::sync::testing {
namespace {

namespace schema = core::schema;

class MessagesTest : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    found(owner, founding);
    join(x, a1);
    join(x, a2);
    join(y, b);
  }
  std::size_t received(std::string_view id) const {
    std::size_t n = 0;
    for (const std::string& p : events("message-received")) n += p.contains("\"id\":\"" + std::string(id) + "\"");
    return n;
  }
  std::size_t deleted(std::string_view id) const {
    std::size_t n = 0;
    for (const std::string& p : events("message-deleted")) n += p.contains("\"messageId\":\"" + std::string(id) + "\"");
    return n;
  }

  const MasterKey owner = MasterKey::generate();
  const MasterKey x = MasterKey::generate();
  const MasterKey y = MasterKey::generate();
  const Device founding, a1, a2, b;
};

TEST_F(MessagesTest, AMessageReachesThePageAsItsWriterWroteIt) {
  schema::MessageEnvelope envelope;
  envelope.text = "hi @ann";
  envelope.mentions = {{"acc-ann", "ann"}, {"acc-bob", "bob"}};
  const std::string key = schema::message_key("c1", 1'000, a1.id(), "m1");
  put_record(a1.author, key, envelope);

  EXPECT_TRUE(handle(a1.author, key));
  const auto got = events("message-received");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].contains("\"namespaceId\":\"" + ns_text + "\",\"channelId\":\"c1\"")) << got[0];
  EXPECT_TRUE(got[0].contains("\"authorNodeId\":\"" + a1.id() + "\",\"timestampMs\":1000")) << got[0];
  EXPECT_TRUE(got[0].contains("\"mentions\":[{\"accountId\":\"acc-ann\",\"name\":\"ann\"}]")) << got[0];
  EXPECT_FALSE(got[0].contains("backfill")) << got[0];

  // The flag of the call goes to the page as it is, and only when set.
  EXPECT_TRUE(handle(entry(a1.author, key), true));
  ASSERT_EQ(events("message-received").size(), 2u);
  EXPECT_TRUE(events("message-received")[1].contains("\"backfill\":true"));
}

TEST_F(MessagesTest, ADeletionHidesAMessageOnlyWhenTheWritersAccountWroteIt) {
  struct Case {
    const char* name;
    const Device* deleter;
    bool hidden;
  } cases[] = {
      {"by the writer", &a1, true},
      {"by the writer's other device", &a2, true},
      {"by another account", &b, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "m" + std::to_string(++n);
    put(c.deleter->author, schema::redaction_key("c1", id), "{}");
    const std::string key = post(a1, "c1", 100 + n, id);
    EXPECT_TRUE(handle(a1.author, key)) << c.name;
    EXPECT_EQ(received(id), c.hidden ? 0u : 1u) << c.name;
  }
}

TEST_F(MessagesTest, ADeletionIsAnnouncedWhenItsWriterCouldDeleteOrNoMessageIsHere) {
  const std::string mine = post(a1, "c1", 10, "mine");
  struct Case {
    const char* name;
    const Device* deleter;
    const char* id;
    bool announced;
  } cases[] = {
      {"the writer", &a1, "mine", true},
      {"another device of the writer's account", &a2, "mine", true},
      {"another account", &b, "mine", false},
      {"a message nobody here holds", &b, "elsewhere", true},
  };
  for (const Case& c : cases) {
    const std::size_t before = deleted(c.id);
    const std::string key = schema::redaction_key("c1", c.id);
    put(c.deleter->author, key, "{}");
    EXPECT_TRUE(handle(c.deleter->author, key)) << c.name;
    EXPECT_EQ(deleted(c.id) - before, c.announced ? 1u : 0u) << c.name;
    ASSERT_TRUE(doc->delete_prefix(c.deleter->author.id(), as_bytes(key)));
  }
  // An emptied deletion has no effect.
  EXPECT_TRUE(handle(entry(a1.author, schema::redaction_key("c1", "mine"))));
  EXPECT_EQ(deleted("mine"), 2u);
}

TEST_F(MessagesTest, AnEmptiedMessageIsADeletionOnlyFromTheDeviceItsKeyNames) {
  const std::string own = post(a1, "c1", 10, "own");
  EXPECT_TRUE(handle(empty_entry(a1.author, own)));
  EXPECT_EQ(deleted("own"), 1u);

  // b writes under a key that names a1, then empties it.
  const std::string forged = schema::message_key("c1", 11, a1.id(), "forged");
  put_record(b.author, forged, schema::MessageEnvelope{});
  EXPECT_TRUE(handle(b.author, forged));
  EXPECT_TRUE(handle(empty_entry(b.author, forged)));
  EXPECT_EQ(deleted("forged"), 0u);
  EXPECT_EQ(received("forged"), 0u);
}

TEST_F(MessagesTest, AGatedServerShowsOnlyTheAdmittedDevices) {
  auto gated = meta(founding, owner.account_id());
  gated.gated = true;
  // Written after the metadata the server was founded with.
  const std::uint64_t later = schema::now_millis() * 1000 + 1'000'000;
  put_record(founding.author, schema::kServerMetaKey, gated, later);

  EXPECT_TRUE(handle(founding.author, post(founding, "c1", 1, "by-founder")));
  EXPECT_TRUE(handle(a1.author, post(a1, "c1", 2, "by-stranger")));
  EXPECT_EQ(received("by-founder"), 1u);
  EXPECT_EQ(received("by-stranger"), 0u);
  EXPECT_TRUE(log_lines(std::string(kTarget)).empty());  // dropped without a word

  // Once the server is open again, the same message shows.
  put_record(founding.author, schema::kServerMetaKey, meta(founding, owner.account_id()), later + 1);
  EXPECT_TRUE(handle(a1.author, post(a1, "c1", 3, "open")));
  EXPECT_EQ(received("open"), 1u);
}

TEST_F(MessagesTest, ARemovedMembersMessagesStopAtTheRemovalTime) {
  constexpr std::uint64_t kRemovedAt = 50'000;
  put_record(founding.author, schema::removed_member_key(x.account_id()),
             schema::RemovedMember{kRemovedAt, owner.account_id()});
  EXPECT_TRUE(handle(a2.author, post(a2, "c1", kRemovedAt - 1, "before")));
  EXPECT_TRUE(handle(a2.author, post(a2, "c1", kRemovedAt, "at")));
  EXPECT_EQ(received("before"), 1u);
  EXPECT_EQ(received("at"), 0u);
}

TEST_F(MessagesTest, PrivateChannelsShowOnlySealedMessagesThisDeviceCanOpen) {
  schema::ChannelMeta secret;
  secret.name = "secret";
  secret.is_private = true;
  secret.created_by = founding.id();
  put_record(founding.author, schema::channel_meta_key("p"), secret);

  EXPECT_TRUE(handle(a1.author, post(a1, "p", 1, "plain-private")));
  EXPECT_TRUE(handle(a1.author, post(a1, "nometa", 2, "plain-open")));
  EXPECT_EQ(received("plain-private"), 0u);
  EXPECT_EQ(received("plain-open"), 1u);

  // Sealed under a key this device was never given: done, and silent.
  schema::MessageEnvelope envelope;
  envelope.text = "hidden";
  const auto key = core::groupkey::new_key();
  auto sealed = core::groupkey::seal_content(key, 3, as_bytes(formats::json::write(envelope)));
  ASSERT_TRUE(sealed);
  const std::string unheld = schema::message_key("p", 3, a1.id(), "sealed-unheld");
  put_record(a1.author, unheld, *sealed);
  EXPECT_TRUE(handle(a1.author, unheld));
  EXPECT_EQ(received("sealed-unheld"), 0u);

  // With the key opened here, the same kind of message shows.
  state->cache_channel_key(ns_text, "p", 3, key);
  const std::string held = schema::message_key("p", 4, a1.id(), "sealed-held");
  put_record(a1.author, held, *sealed);
  EXPECT_TRUE(handle(a1.author, held));
  ASSERT_EQ(received("sealed-held"), 1u);
  EXPECT_TRUE(events("message-received").back().contains("\"text\":\"hidden\""));
}

// What a message is judged by is kept between messages: each case first
// shows a message, so the channel's standing is kept, then changes the
// server just before the next one arrives.
TEST_F(MessagesTest, AChannelMadePrivateJustBeforeAMessageArrivesHidesIt) {
  EXPECT_TRUE(handle(a1.author, post(a1, "c1", 1, "while-open")));
  ASSERT_EQ(received("while-open"), 1u);

  schema::ChannelMeta closed;
  closed.name = "c1";
  closed.is_private = true;
  closed.created_by = founding.id();
  put_record(founding.author, schema::channel_meta_key("c1"), closed);
  EXPECT_TRUE(handle(a1.author, post(a1, "c1", 2, "after-closing")));
  EXPECT_EQ(received("after-closing"), 0u);
  // Another channel's standing is its own.
  EXPECT_TRUE(handle(a1.author, post(a1, "c2", 3, "elsewhere")));
  EXPECT_EQ(received("elsewhere"), 1u);
}

TEST_F(MessagesTest, AWriterRemovedJustBeforeTheirMessageArrivesIsNotShown) {
  EXPECT_TRUE(handle(a2.author, post(a2, "c1", 10, "before-removal")));
  ASSERT_EQ(received("before-removal"), 1u);

  put_record(founding.author, schema::removed_member_key(x.account_id()),
             schema::RemovedMember{50, owner.account_id()});
  EXPECT_TRUE(handle(a2.author, post(a2, "c1", 60, "after-removal")));
  EXPECT_TRUE(handle(a2.author, post(a2, "c1", 40, "dated-before")));
  EXPECT_EQ(received("after-removal"), 0u);
  EXPECT_EQ(received("dated-before"), 1u);
}

// A channel's deletions are kept between messages too: one stored in the
// server's conversation, or taken back, just before a message arrives is
// what that message is judged by.
TEST_F(MessagesTest, ADeletionStoredOrTakenBackJustBeforeAMessageArrivesJudgesIt) {
  auto conversation = content::ensure(*state, ns, *doc);
  ASSERT_TRUE(conversation);
  EXPECT_TRUE(handle(a1.author, post(a1, "c1", 1, "first")));
  ASSERT_EQ(received("first"), 1u);

  const std::string deletion = schema::redaction_key("c1", "later");
  const std::string later = post(a1, "c1", 2, "later");
  ASSERT_TRUE(conversation->set_bytes(a2.author.id(), as_bytes(deletion), as_bytes(std::string_view("{}"))));
  EXPECT_TRUE(handle(a1.author, later));
  EXPECT_EQ(received("later"), 0u);

  ASSERT_TRUE(conversation->delete_prefix(a2.author.id(), as_bytes(deletion)));
  EXPECT_TRUE(handle(a1.author, later));
  EXPECT_EQ(received("later"), 1u);
}

TEST_F(MessagesTest, AChannelDescriptionCountsOnceItsContentArrives) {
  schema::ChannelMeta closed;
  closed.name = "late";
  closed.is_private = true;
  closed.created_by = founding.id();
  const std::string bytes = formats::json::write(closed);
  // The entry is here, its content is not: the channel reads as open.
  {
    auto secret = doc->secret();
    ASSERT_TRUE(secret && *secret);
    const std::string key = schema::channel_meta_key("late");
    docs::Entry e{ns, founding.author.id(), Bytes(key.begin(), key.end()), schema::now_millis() * 1000,
                  core::blake3::hash(as_bytes(bytes)), bytes.size()};
    ASSERT_TRUE(stores.docs->store()->insert(docs::SignedEntry::sign(e, **secret, founding.author)));
  }
  EXPECT_TRUE(handle(a1.author, post(a1, "late", 1, "content-missing")));
  EXPECT_TRUE(handle(a1.author, post(a1, "late", 2, "still-missing")));
  EXPECT_EQ(received("content-missing"), 1u);
  EXPECT_EQ(received("still-missing"), 1u);

  // The content arrives with no change of record: the next message is judged
  // by it all the same.
  ASSERT_TRUE(stores.blobs->add_bytes(as_bytes(bytes)));
  EXPECT_TRUE(handle(a1.author, post(a1, "late", 3, "content-here")));
  EXPECT_EQ(received("content-here"), 0u);
}

TEST_F(MessagesTest, AMessageIsReadFromTheBodyHandedOnWithIt) {
  const std::string key = schema::message_key("c1", 6, a1.id(), "carried");
  put_missing(a1.author, key);
  schema::MessageEnvelope envelope;
  envelope.text = "came along";
  const std::string text = formats::json::write(envelope);
  const Bytes body(text.begin(), text.end());
  const auto parsed = schema::parse_message_key(as_bytes(key));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(run(handle_message(ctx, ns, entry(a1.author, key), *parsed, false, &body)));
  ASSERT_EQ(received("carried"), 1u);
  EXPECT_TRUE(events("message-received").back().contains("\"text\":\"came along\"")) << events("message-received").back();
  EXPECT_TRUE(log_lines("message content not available yet, will retry").empty());
}

TEST_F(MessagesTest, AMessageWhoseContentIsNotHereIsTriedAgainLater) {
  const std::string key = schema::message_key("c1", 5, a1.id(), "later");
  put_missing(a1.author, key);
  EXPECT_FALSE(handle(a1.author, key));
  EXPECT_EQ(log_lines("message content not available yet, will retry").size(), 1u);
  EXPECT_EQ(received("later"), 0u);
}

// Entries that came together go on as they would one by one: the same
// events, in their order, each message judged by itself.
TEST_F(MessagesTest, EntriesHandedOnTogetherReachThePageInTheirOrder) {
  const std::string m1 = post(a1, "c1", 10, "m1");
  const std::string m2 = post(a2, "c1", 11, "m2");
  // Refused amid the run: b writes under a key naming a1, and the writer
  // deletes one of its own.
  const std::string forged = schema::message_key("c1", 12, a1.id(), "forged");
  put_record(b.author, forged, schema::MessageEnvelope{});
  const std::string gone = post(a1, "c1", 13, "gone");
  put(a1.author, schema::redaction_key("c1", "gone"), "{}");
  // One whose body is neither here nor handed on with it.
  const std::string missing = schema::message_key("c1", 14, a1.id(), "missing");
  put_missing(a1.author, missing);
  // One that came with its body, which is not in the store.
  const std::string carried = schema::message_key("c1", 15, a1.id(), "carried");
  put_missing(a1.author, carried);
  schema::MessageEnvelope envelope;
  envelope.text = "came along";
  const std::string text = formats::json::write(envelope);
  // A deletion splits the run of c1, and a message of c2 follows.
  const std::string deletion = schema::redaction_key("c1", "elsewhere");
  put(b.author, deletion, "{}");
  const std::string m3 = post(a1, "c1", 16, "m3");
  const std::string other = post(b, "c2", 17, "other");
  const std::string taken_back = post(a1, "c2", 18, "taken-back");

  std::vector<content::Arrival> arrivals;
  auto arrive = [&](const docs::Author& author, const std::string& key, std::optional<Bytes> body = std::nullopt) {
    arrivals.push_back({docs::SignedEntry{.entry = entry(author, key)}, std::move(body)});
  };
  arrive(a1.author, m1);
  arrive(a2.author, m2);
  arrive(b.author, forged);
  arrive(a1.author, gone);
  arrive(a1.author, missing);
  arrive(a1.author, carried, Bytes(text.begin(), text.end()));
  arrive(b.author, deletion);
  arrive(a1.author, m3);
  arrive(b.author, other);
  arrivals.push_back({docs::SignedEntry{.entry = empty_entry(a1.author, taken_back)}, std::nullopt});

  const std::size_t before = shell->emitted().size();
  run(handle_content_entries(ctx, ns, arrivals));
  std::vector<std::string> got;
  const auto all = shell->emitted();
  for (std::size_t i = before; i < all.size(); ++i) {
    const auto& [name, payload] = all[i];
    for (const char* id : {"m1", "m2", "forged", "gone", "missing", "carried", "elsewhere", "m3", "other", "taken-back"})
      if (payload.contains("\"id\":\"" + std::string(id) + "\"") ||
          payload.contains("\"messageId\":\"" + std::string(id) + "\""))
        got.push_back(name + " " + id);
  }
  const std::vector<std::string> want = {
      "message-received m1",      "message-received m2",      "message-received carried",
      "message-deleted elsewhere", "message-received m3",      "message-received other",
      "message-deleted taken-back",
  };
  EXPECT_EQ(got, want);
  // Read from the body that came with it.
  const auto carried_event =
      std::find_if(all.begin(), all.end(), [](const auto& e) { return e.second.contains("\"id\":\"carried\""); });
  ASSERT_NE(carried_event, all.end());
  EXPECT_TRUE(carried_event->second.contains("\"text\":\"came along\"")) << carried_event->second;
  EXPECT_EQ(log_lines("message content not available yet, will retry").size(), 1u);
}

}  // namespace
}  // namespace quor::p2p::sync::testing
