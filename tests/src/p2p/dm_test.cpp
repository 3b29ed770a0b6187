// Direct-message conversations between two accounts on loopback: A with two
// devices sharing one master key (A1, A2) and B with one (B1). Friend records
// are exchanged by the fixture, as friending will.
#include "src/p2p/dm/halves.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "core/claim.h"
#include "core/schema_keys.h"
#include "formats/schema_channel.h"
#include "platform/docs/ticket.h"
#include "src/p2p/dm/calls.h"
#include "src/p2p/dm/sync.h"
#include "src/p2p/voice/voice.h"
#include "tests/src/p2p/peers_fixture.h"
#include "tests/support/state/app_state.h"

namespace quor::p2p::dm {
namespace {

namespace docs = platform::docs;
namespace schema = core::schema;
using p2p::testing::Peer;
using namespace std::chrono_literals;

TEST(DmHalves, OursAlwaysThenTheirsWhenItsRecordNamesAUsableOne) {
  quor::testing::TempDir dir;
  auto state = quor::testing::make_state(dir.path());
  ASSERT_TRUE(state);
  const std::string alice(64, 'a'), bob(64, 'b'), carol(64, 'c');
  const auto theirs = docs::NamespaceSecret::generate().id();
  ASSERT_TRUE(state->remember_friend({.account = alice, .dm_namespace = theirs.to_string()}));
  // A record exists but its namespace can't be parsed. That must count the same as having no
  // record, leaving just our own half.
  ASSERT_TRUE(state->remember_friend({.account = bob, .dm_namespace = "not a namespace"}));

  // Our half comes first and theirs second; the checks below rely on that order.
  auto with_alice = both_halves(*state, alice);
  ASSERT_EQ(with_alice.size(), 2u);
  EXPECT_EQ(with_alice[1], theirs);
  EXPECT_EQ(both_halves(*state, bob).size(), 1u);
  auto with_carol = both_halves(*state, carol);  // no record at all
  ASSERT_EQ(with_carol.size(), 1u);
  // Our half depends on the friend: two friends give two different namespaces.
  EXPECT_NE(with_alice[0], with_carol[0]);
}

TEST(DmHalves, DevicesOfOneAccountAgreeOnHalvesAndBothEndsOnTheCallNamespace) {
  quor::testing::TempDir a1_dir, a2_dir, b_dir;
  auto a1 = quor::testing::make_state(a1_dir.path());
  ASSERT_TRUE(a1);
  // The key has to be in place before make_state runs on this directory, so that the second device
  // takes up the first one's account. The comparison of account ids below guards this.
  std::filesystem::copy_file(a1_dir / "master.key", a2_dir / "master.key");
  auto a2 = quor::testing::make_state(a2_dir.path());
  auto b = quor::testing::make_state(b_dir.path());
  ASSERT_TRUE(a2 && b);
  ASSERT_EQ(a1->account_id(), a2->account_id());
  const std::string a = a1->account_id(), b_account = b->account_id();

  // A half follows from the account's master key and the friend's account, not from the device, so
  // two devices reach the same one without talking to each other.
  EXPECT_EQ(our_half(*a1, b_account), our_half(*a2, b_account));
  EXPECT_NE(our_half(*a1, b_account), our_half(*a1, std::string(64, 'c')));
  // Asked again, the half is the one derived; another account's half with
  // the same friend is another.
  const std::string c(64, 'c');
  const auto first = our_half(*b, c);
  // Spells out the derivation: the seed for this friend is the secret key of the namespace, and
  // the half is its public id. Changing the seed would cut existing conversations off from their
  // halves.
  EXPECT_EQ(first, quor::platform::docs::NamespaceSecret::from_bytes(b->master_dm_doc_seed(c)).id());
  EXPECT_EQ(our_half(*b, c), first);
  EXPECT_NE(our_half(*a1, c), first);

  EXPECT_FALSE(call_namespace(*a1, b_account));  // no record of theirs yet
  // Only A remembers B at this point. B still has no record of A and therefore no call namespace,
  // as the next check shows.
  ASSERT_TRUE(a1->remember_friend({.account = b_account, .dm_namespace = our_half(*b, a).to_string()}));
  EXPECT_FALSE(call_namespace(*b, a));
  ASSERT_TRUE(b->remember_friend({.account = a, .dm_namespace = our_half(*a1, b_account).to_string()}));
  const auto from_a = call_namespace(*a1, b_account);
  ASSERT_TRUE(from_a);
  // Both ends get the same namespace although "ours" and "theirs" are swapped between them, so the
  // result can't depend on which half is whose.
  EXPECT_EQ(from_a, call_namespace(*b, a));
  // The way back: from the call namespace to the friend it belongs to, on either side.
  EXPECT_EQ(call_partner(*a1, from_a->to_string()), b_account);
  EXPECT_EQ(call_partner(*b, from_a->to_string()), a);
  // A half of some conversation is not a call namespace, so it finds no partner.
  EXPECT_FALSE(call_partner(*b, our_half(*a1, std::string(64, 'c')).to_string()));
}

TEST(DmCalls, PartnerHungUpOnlyAfterBeingSeen) {
  // The set remembers in which calls the partner was seen and carries over from step to step. It
  // starts with a leftover from another call, c1.
  std::set<std::string> answered{"c1"};
  struct Step {
    bool present;
    bool hung;
    std::set<std::string> after;
  };
  // Seeing the partner in c2 replaces the leftover c1. The partner's absence then counts as
  // hanging up and clears the set. A further absence is no hang-up, since nobody has been seen
  // since.
  for (const Step& step : std::vector<Step>{{true, false, {"c2"}}, {false, true, {}}, {false, false, {}}}) {
    EXPECT_EQ(partner_hung_up(answered, "c2", step.present), step.hung);
    EXPECT_EQ(answered, step.after);
  }
}

TEST(DmCalls, TheCallEndsHereOnceThePartnerSeenInItHasLeft) {
  platform::runtime::Runtime rt{platform::runtime::RuntimeOptions{.worker_threads = 1}};
  quor::testing::TempDir a_dir, b_dir, log_dir;
  // Logging goes to a directory of its own, because the test reads the text back at the end.
  auto log = logging::start(log_dir.path(), false);
  ASSERT_TRUE(log);
  auto a = quor::testing::make_state(a_dir.path());
  auto b = quor::testing::make_state(b_dir.path());
  ASSERT_TRUE(a && b);
  const std::string partner = b->account_id();
  // The check runs on A's side only, so only A needs a record of the other.
  ASSERT_TRUE(a->remember_friend({.account = partner, .dm_namespace = our_half(*b, a->account_id()).to_string()}));
  const std::string ns = call_namespace(*a, partner)->to_string();
  auto neighbours = std::make_shared<p2p::testing::RecordingNeighbours>();
  auto shell = std::make_shared<platform::shell::RecordingShell>();
  sync::Context ctx{shell, a, rt.executor(), {}};
  ctx.neighbours = neighbours;
  auto check = [&](std::string_view where) { rt.block_on(end_call_if_partner_left(ctx, where)); };

  a->voice().set_call(ns, {"c1"});
  check(ns);  // the partner has not come yet: the call goes on
  // Stands for B's presence: it names the same namespace and the same channel, c1, as the call A
  // is in.
  core::claim::Claim claim;
  claim.namespace_id = ns;
  claim.account = partner;
  claim.live_channel = core::claim::LiveChannel{"c1", "call", partner};
  claim.issued_at = schema::now_millis();
  claim.device_cert.device = b->device_id();
  a->remember_presence(ns, claim);
  // Does more than confirm that the call goes on: this is the check that notes the partner as
  // seen. Without it the absence below would look like a partner who has not come yet.
  check(ns);
  EXPECT_EQ(neighbours->leaves.load(), 0);
  ASSERT_TRUE(a->forget_presence_of(ns, b->device_id()));
  check(std::string(64, 'f'));
  EXPECT_EQ(neighbours->leaves.load(), 0);  // another namespace is not this call
  // Now the partner was seen and is gone, so the call is left. That also clears the note, which is
  // why the repeated check leaves nothing a second time.
  check(ns);
  EXPECT_EQ(neighbours->leaves.load(), 1);
  check(ns);
  EXPECT_EQ(neighbours->leaves.load(), 1);  // seen leaving once
  auto text = log->tail(1 << 20);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("the other end hung up; ending the call here too"), std::string::npos);
}

class DmTest : public p2p::testing::PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    start(a1);
    // A2 is started from A1, which gives it the same account; the last line of this method stops
    // the test if that ever fails.
    start(a2, &a1);
    start(b1);
    ASSERT_EQ(a1.account(), a2.account());
  }
  // Each side's record of the other names the other's half and a read
  // ticket of it that lists the device holding it.
  void befriend() {
    // Three directed pairs: both devices of A know B through B1, while B1's ticket for A lists
    // only A1's address.
    for (auto [self, other] : {std::pair{&a1, &b1}, std::pair{&a2, &b1}, std::pair{&b1, &a1}}) {
      const auto theirs = our_half(*other->state, self->account());
      // Opens the half on the side that owns it, so the document exists there before a ticket for
      // it is handed out.
      ASSERT_TRUE(own_half(*other->state, self->account()));
      // The capability is made from the namespace id alone, so the ticket lets its holder read the
      // half but not write to it.
      const docs::DocTicket ticket{docs::Capability(theirs), {other->addr()}};
      ASSERT_TRUE(self->state->remember_friend({.account = other->account(),
                                                .username = "friend",
                                                .card_namespace = "no card yet",
                                                .dm_namespace = theirs.to_string(),
                                                .dm_ticket = ticket.to_string()}));
    }
  }

  Peer a1, a2, b1;
};

TEST_F(DmTest, WriteMessageKeepsTextAsTypedAndTheClientsIdWhenItIsOne) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> want;
  };
  const std::string b = b1.account();
  // Text of nothing but white space, including a no-break space and an em space, becomes no text
  // at all. Spaces around real words are kept as typed.
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt},
                                         {" \t\u00a0\u2003 ", std::nullopt},
                                         {"  two words  ", "  two words  "},
                                         {"x", "x"}}) {
    auto view = write_message(*a1.state, b, {"hash", "a.txt", 3, "text/plain", std::nullopt}, c.text, "client_id-1");
    ASSERT_TRUE(view) << view.error().chain();
    EXPECT_EQ(view->text, c.want) << c.text.value_or("(none)");
    EXPECT_EQ(view->id, "client_id-1");
    EXPECT_EQ(view->author_node_id, a1.device());
    EXPECT_EQ(view->kind, schema::MessageKind::file);
    ASSERT_TRUE(view->attachments && view->attachments->size() == 1);
    // What the half holds reads back as the same record.
    auto half = own_half(*a1.state, b);
    ASSERT_TRUE(half);
    // The key is built from the time, device and id of the returned view, so finding the entry
    // also proves that the view tells what was stored.
    const std::string key = schema::message_key(kChannel, view->timestamp_ms, a1.device(), view->id);
    auto entry = half->get_exact(a1.author(), as_bytes(key), false);
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ(rt.block_on(read_message(*a1.node.stores().second, (*entry)->entry)), *view);
  }
  // An id of 65 characters is not accepted, but the message is still written, under an id made up
  // for it.
  auto random_id = write_message(*a1.state, b, {"hash", "a", 1, "x", std::nullopt}, "x", std::string(65, 'a'));
  ASSERT_TRUE(random_id);
  EXPECT_NE(random_id->id, std::string(65, 'a'));
  EXPECT_FALSE(random_id->id.empty());
}

TEST_F(DmTest, ReadingTakesTheWriterAsAuthorDropsMentionsAndSkipsOtherKeys) {
  auto half = own_half(*a1.state, b1.account());
  ASSERT_TRUE(half);
  schema::MessageEnvelope envelope;
  envelope.text = "hi @x";
  envelope.mentions = std::vector<schema::Mention>{{"x", "x"}};
  // The key names another device; the entry's writer is A1.
  const std::string key = schema::message_key(kChannel, 7, b1.device(), "m1");
  // The timestamp read back, 7, comes from the key, while the author comes from the entry. A
  // device can therefore not pass a message off as another's by naming it in the key.
  a1.write(*half, key, formats::json::write(envelope));
  a1.write(*half, "react/dm/m1/x/", "1");
  // A proper message key with a value that doesn't parse. The time is padded to a fixed width, so
  // text order is time order and 8 sorts after 7.
  a1.write(*half, "msg/dm/00000000000000000008/" + a1.device() + "/bad", "not an envelope");
  std::vector<std::optional<schema::dto::MessageView>> read;
  auto stream = half->query(docs::Query::all());
  ASSERT_TRUE(stream);
  while (auto item = stream->next()) read.push_back(rt.block_on(read_message(*a1.node.stores().second, (*item)->entry)));
  // All three entries are visited; the two that aren't messages yield nothing instead of ending
  // the read.
  ASSERT_EQ(read.size(), 3u);
  ASSERT_TRUE(read[0]);  // key order: the message sorts first
  EXPECT_EQ(read[0]->author_node_id, a1.device());
  EXPECT_EQ(read[0]->timestamp_ms, 7u);
  EXPECT_FALSE(read[0]->mentions);
  EXPECT_FALSE(read[1]);
  EXPECT_FALSE(read[2]);
}

TEST_F(DmTest, RedactedIdsCountOnlyDeletionsThatStand) {
  auto half = own_half(*a1.state, b1.account());
  ASSERT_TRUE(half);
  a1.write(*half, schema::redaction_key(kChannel, "gone"), "1");
  a1.write(*half, schema::redaction_key(kChannel, "back"), "1");
  // Takes back the second redaction, so its message must no longer count as deleted.
  ASSERT_TRUE(half->delete_prefix(a1.author(), as_bytes(schema::redaction_key(kChannel, "back"))));
  EXPECT_EQ(redacted_ids(*a1.docs(), half->id()), std::set<std::string>{"gone"});
  // A namespace that this node doesn't have gives an empty set, not a failure.
  EXPECT_TRUE(redacted_ids(*a1.docs(), docs::NamespaceSecret::generate().id()).empty());
}

TEST_F(DmTest, ConversationPeersListEachOtherDeviceOnceAndNeverThisOne) {
  befriend();
  const std::string b = b1.account();
  // This device itself, the other one twice, and a text that is no device id: of these only A2 may
  // survive, and once.
  std::vector<std::string> remembered{a1.device(), a2.device(), "not a device", a2.device()};
  ASSERT_TRUE(a1.state->add_account_devices(remembered));
  const std::string theirs = *a1.state->friend_record(b)->dm_namespace;
  // Peers are gathered from both halves as well as from the account's devices. A2 is entered again
  // through our half, and this device through theirs, to show that duplicates and self are dropped
  // across all sources.
  a1.state->add_namespace_peer(theirs, b1.device());
  a1.state->add_namespace_peer(our_half(*a1.state, b).to_string(), a2.device());
  a1.state->add_namespace_peer(theirs, a1.device());
  std::vector<std::string> peers;
  for (const auto& p : conversation_peers(*a1.state, b)) peers.push_back(core::public_key_text(p.node_id));
  // The account's own devices come before those known from the halves.
  EXPECT_EQ(peers, (std::vector<std::string>{a2.device(), b1.device()}));
}

TEST_F(DmTest, AFileMessageReachesBothDevicesOfTheFriendAndItsDeletionFollows) {
  befriend();
  const std::string a = a1.account(), b = b1.account();
  // B1 keeps its half in sync with A's devices; each of A's devices takes
  // B's half up from the ticket in its record, and starts its own.
  rt.block_on(open_half(ctx(b1), {a1.addr(), a2.addr()}, a));
  for (Peer* p : {&a1, &a2}) rt.block_on(adopt_half(ctx(*p), b));
  const auto theirs = our_half(*b1.state, a);
  // Adopting starts a task for each half, and the claim is what keeps a second one from being
  // started for the same namespace.
  EXPECT_TRUE(a1.state->sync_task_claimed(theirs.to_string()));
  EXPECT_TRUE(a1.state->sync_task_claimed(our_half(*a1.state, b).to_string()));
  ASSERT_TRUE(eventually([&] { return !a1.emitted("doc-synced").empty() && !a2.emitted("doc-synced").empty(); }));
  // Every such event names the conversation by the friend's account, not by the half's namespace,
  // so a listener sees both halves as one conversation.
  EXPECT_EQ(count_of(a1, "doc-synced", "\"namespaceId\":\"quor:dm/" + b + "\""), a1.emitted("doc-synced").size());

  auto sent = write_message(*b1.state, a, {"hash", "f.txt", 3, "text/plain", std::nullopt}, "look", "m1");
  ASSERT_TRUE(sent);
  for (Peer* p : {&a1, &a2}) {
    ASSERT_TRUE(eventually([&] { return count_of(*p, "direct-message", "\"id\":\"m1\"") == 1; }));
    // The account and the writing device are separate fields: the first picks the conversation,
    // the second tells which of the friend's devices wrote.
    const std::string payload = p->emitted("direct-message").front();
    EXPECT_NE(payload.find("\"accountId\":\"" + b + "\""), std::string::npos);
    EXPECT_NE(payload.find("\"authorNodeId\":\"" + b1.device() + "\""), std::string::npos);
    EXPECT_NE(payload.find("\"mentions\":null"), std::string::npos);
  }
  // B1's peers came up: the call presence was fed and the friend shown again.
  EXPECT_TRUE(eventually([&] { return !a1.emitted("friend-updated").empty(); }));
  EXPECT_GT(neighbours->joins.load(), 0);
  EXPECT_TRUE(b1.emitted("direct-message").empty());  // its own message is not news to it

  auto half = own_half(*b1.state, a);
  ASSERT_TRUE(half);
  b1.write(*half, schema::reaction_key(kChannel, "m1", "x"), "1");
  b1.write(*half, schema::redaction_key(kChannel, "m1"), "1");
  // Unlike a new message, a deletion is also announced on the device that made it.
  for (Peer* p : {&a1, &b1})
    ASSERT_TRUE(eventually([&] { return count_of(*p, "dm-message-deleted", "\"messageId\":\"m1\"") == 1; }));
  ASSERT_TRUE(eventually([&] { return count_of(a1, "dm-reactions-changed", b) == 1; }));
  // Tells only whose conversation changed, not which reaction or message.
  EXPECT_EQ(a1.emitted("dm-reactions-changed").front(), "{\"accountId\":\"" + b + "\"}");

  // A deletion taken back deletes nothing; a message taken back is deleted.
  ASSERT_TRUE(half->delete_prefix(b1.author(), as_bytes(schema::redaction_key(kChannel, "m1"))));
  // Sent after m1's redaction was taken back. Once m2 and its deletion have come through, a wrong
  // event for m1 would have been noticed too.
  auto second = write_message(*b1.state, a, {"hash", "g", 1, "x", std::nullopt}, std::nullopt, "m2");
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&] { return count_of(a1, "direct-message", "\"id\":\"m2\"") == 1; }));
  const std::string key = schema::message_key(kChannel, second->timestamp_ms, b1.device(), "m2");
  // Deletes the message entry itself, without a redaction; listeners get the same event as for a
  // redacted one.
  ASSERT_TRUE(half->delete_prefix(b1.author(), as_bytes(key)));
  for (Peer* p : {&a1, &b1})
    ASSERT_TRUE(eventually([&] { return count_of(*p, "dm-message-deleted", "\"messageId\":\"m2\"") == 1; }));
  // Still one on each side: taking the redaction back raised no second deletion.
  EXPECT_EQ(count_of(a1, "dm-message-deleted", "\"messageId\":\"m1\""), 1u);
  EXPECT_EQ(count_of(b1, "dm-message-deleted", "\"messageId\":\"m1\""), 1u);

  // A second start of a running half adds peers to it, not a second task.
  spawn_dm_sync_task(ctx(a1), theirs, {b1.addr()}, b);
  auto third = write_message(*b1.state, a, {"hash", "h", 1, "x", std::nullopt}, std::nullopt, "m3");
  ASSERT_TRUE(third);
  ASSERT_TRUE(eventually([&] { return count_of(a1, "direct-message", "\"id\":\"m3\"") == 1; }));
  // Serves as a marker behind m3. When m4 has arrived, a second task would have had time to report
  // m3 twice, so the count below is worth checking.
  auto fourth = write_message(*b1.state, a, {"hash", "i", 1, "x", std::nullopt}, std::nullopt, "m4");
  ASSERT_TRUE(fourth);
  ASSERT_TRUE(eventually([&] { return count_of(a1, "direct-message", "\"id\":\"m4\"") == 1; }));
  EXPECT_EQ(count_of(a1, "direct-message", "\"id\":\"m3\""), 1u);
}

TEST_F(DmTest, TheBacklogHoldsAtMost256HashesAndKeepsWhatStillCannotBeRead) {
  const auto half = our_half(*a1.state, b1.account());
  // The task is not spawned: events are handed to it one at a time, which makes the moment the
  // backlog fills exact.
  HalfTask task(ctx(a1), half, b1.account());
  auto remote = [&](const docs::ContentHash& hash) {
    docs::LiveEvent event;
    event.kind = docs::LiveEvent::Kind::kInsertRemote;
    // Missing content is what sends a message to the backlog, to be read when its content arrives.
    event.content_status = docs::ContentStatus::kMissing;
    const std::string key = schema::message_key(kChannel, 1, b1.device(), "m");
    event.entry.entry.key.assign(key.begin(), key.end());
    event.entry.entry.content_hash = hash;
    event.entry.entry.content_len = 10;
    return event;
  };
  std::vector<docs::ContentHash> hashes;
  for (std::size_t i = 0; i < kBacklogLimit; ++i) {
    // Random hashes, distinct in practice and present in no store, so none of these messages can
    // be read during the test.
    hashes.push_back(docs::ContentHash(core::crypto::random_array<32>()));
    rt.block_on(task.on_event(remote(hashes.back())));
  }
  // Exactly the limit fits without a warning; the next event is the first to be dropped.
  EXPECT_EQ(count("pending-content backlog full"), 0u);
  rt.block_on(task.on_event(remote(docs::ContentHash(core::crypto::random_array<32>()))));
  rt.block_on(task.on_event(remote(hashes[0])));  // its hash waits already, yet there is no room
  EXPECT_EQ(count("pending-content backlog full, dropping a message (recoverable on the next read)"), 2u);
  // Dropping leaves the waiting hashes as they were: nothing older is pushed out to make room.
  EXPECT_EQ(task.backlog().hashes(), kBacklogLimit);

  docs::LiveEvent ready;
  ready.kind = docs::LiveEvent::Kind::kContentReady;
  ready.hash = hashes[1];
  // The event claims that the content has arrived, but the store doesn't have it. The entry has to
  // stay, or the message would be lost when the content really comes.
  rt.block_on(task.on_event(ready));
  EXPECT_EQ(task.backlog().hashes(), kBacklogLimit);  // still unreadable: it waits on
}

TEST_F(DmTest, CallPresenceIsJoinedOrRetriedAtMostTenTimes) {
  befriend();
  const std::string b = b1.account();
  rt.block_on(join_call_presence(ctx(a1), b));
  EXPECT_EQ(neighbours->spawns.load(), 1);
  // The fixture's topic takes nobody by default, so the first join is followed by every retry:
  // with ten retries that makes 11. They run on after the call has returned, hence the polling.
  ASSERT_TRUE(eventually([&] { return neighbours->joins.load() == 1 + kPresenceRetries; }));
  // Called directly, the retry loop adds its own ten, 21 in all, and is finished when it returns.
  rt.block_on(retry_call_presence(ctx(a1), "ns", {}));
  EXPECT_EQ(neighbours->joins.load(), 1 + 2 * kPresenceRetries);

  neighbours->join_takes = true;
  // One more join, 22 with ten retries, and no retry after it, because this time the topic accepts
  // the peers.
  rt.block_on(join_call_presence(ctx(a1), b));
  EXPECT_EQ(neighbours->spawns.load(), 1);  // the topic took them: nothing started
  rt.block_on(join_call_presence(ctx(a1), std::string(64, 'c')));  // no call without their half
  // Covers both calls above: the accepted join added one, and the friend without a record added
  // none.
  EXPECT_EQ(neighbours->joins.load(), 2 + 2 * kPresenceRetries);
}

}  // namespace
}  // namespace quor::p2p::dm
