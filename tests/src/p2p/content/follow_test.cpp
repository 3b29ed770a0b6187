#include "src/p2p/content/follow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "core/blake3.h"
#include "core/public_key.h"
#include "platform/blobs/store.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/content/conversation.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::content {
namespace {

using testing::LoopbackServer;
using testing::Peer;
namespace docs = platform::docs;
namespace schema = core::schema;

// What a follower handed on, and whether each body was here by then: in
// the store, or handed on with the entry and matching its hash.
class Handed {
 public:
  HandOff hand_off(const Peer& p) {
    return [this, blobs = p.node.stores().second](std::vector<Arrival> arrivals) -> Task<void> {
      {
        std::lock_guard lock(mutex_);
        auto& batch = batches_.emplace_back();
        for (const auto& a : arrivals) batch.emplace_back(as_chars(a.entry.entry.key));
      }
      for (const auto& [entry, with] : arrivals) {
        const bool came_with = with && core::blake3::hash(ByteView(*with)) == entry.entry.content_hash;
        const bool body = entry.entry.is_empty() || came_with || blobs->read(entry.entry.content_hash).has_value();
        std::lock_guard lock(mutex_);
        handed_.push_back({std::string(as_chars(entry.entry.key)), body});
        if (came_with) ++came_with_;
      }
      co_return;
    };
  }
  // The keys of each hand-off, in order.
  std::vector<std::vector<std::string>> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  // Entries handed on with their fetched body.
  int came_with() const {
    std::lock_guard lock(mutex_);
    return came_with_;
  }
  // Times the key was handed on, and how many of those came with the body.
  std::pair<int, int> of(std::string_view key) const {
    std::lock_guard lock(mutex_);
    int times = 0, with_body = 0;
    for (const auto& [k, body] : handed_)
      if (k == key) ++times, with_body += body;
    return {times, with_body};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, bool>> handed_;
  std::vector<std::vector<std::string>> batches_;
  int came_with_ = 0;
};

class FollowTest : public LoopbackServer {
 protected:
  // O and M both follow the conversation, each with the other as its peer;
  // M hands on through `at_m` when given, else into `on_m`.
  void follow_both(FollowOptions m_options = {}, HandOff at_m = {}) {
    found();
    take_up(m);
    // The conversation exists before the followers start, so O can watch
    // its neighbours come up: only then do O's pushes reach M.
    auto made = ensure(*o.state, ns, *o.server);
    ASSERT_TRUE(made);
    conversation = *made;
    testing::Neighbours of_o(rt, *conversation);
    spawn_follow(o.shell, o.node, ns, {m.addr()}, on_o.hand_off(o));
    spawn_follow(m.shell, m.node, ns, {o.addr()}, at_m ? std::move(at_m) : on_m.hand_off(m), m_options);
    // A finished round shows each follower listens: it subscribed before syncing.
    ASSERT_TRUE(eventually([&] { return !o.emitted("doc-synced").empty() && !m.emitted("doc-synced").empty(); }));
    ASSERT_TRUE(eventually([&] { return of_o.up() >= 1; }));
  }
  std::string message(std::string id, std::uint64_t at = schema::now_millis()) {
    return schema::message_key("c1", at, o.device(), id);
  }

  // Whether a held hand-off has begun, and the test's leave to go on.
  struct Hold {
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);
  };
  // M's hand-off that holds on the entry at `key` until the test opens it,
  // and records into `on_m`.
  HandOff holding(std::string key, Hold hold) {
    return [key = std::move(key), hold, record = on_m.hand_off(m)](std::vector<Arrival> arrivals) -> Task<void> {
      const bool held = std::any_of(arrivals.begin(), arrivals.end(),
                                    [&](const Arrival& a) { return as_chars(a.entry.entry.key) == key; });
      if (held) {
        hold.held->store(true);
        while (!hold.open->load()) co_await platform::runtime::sleep(std::chrono::milliseconds(5));
      }
      co_await record(std::move(arrivals));
    };
  }

  // O writes an entry whose body O itself does not hold, and M's chase of
  // it fails.
  void write_unfetchable(const std::string& key, const std::string& body) {
    const std::size_t failures = count("could not fetch a message as it arrived");
    ASSERT_TRUE(conversation->set_hash(o.author(), as_bytes(key), core::blake3::hash(as_bytes(body)), body.size()));
    ASSERT_TRUE(eventually([&] { return count("could not fetch a message as it arrived") > failures; }));
  }

  Handed on_o, on_m;
  std::optional<docs::Doc> conversation;
};

TEST_F(FollowTest, FreshMessagesArriveWithTheirBodiesEvenWhenTheBodiesAreEqual) {
  ASSERT_NO_FATAL_FAILURE(follow_both());
  // Two plain "ok" messages share one body, so one content hash.
  const std::string first = message("first"), second = message("second");
  o.write(*conversation, first, "ok");
  o.write(*conversation, second, "ok");
  // Each goes on once with the body: the fetched one when it waited for it,
  // or the stored one when the fetch, begun as the first push came,
  // ended before the store took the entry in, as the machine's timing has
  // it. An entry the wait for the shared body forgot would never go on.
  ASSERT_TRUE(eventually([&] { return on_m.of(first).first == 1 && on_m.of(second).first == 1; }));
  EXPECT_EQ(on_m.of(first).second, 1);
  EXPECT_EQ(on_m.of(second).second, 1);
  // The writer's own follower hands on its local inserts.
  EXPECT_EQ(on_o.of(first).first, 1);
  EXPECT_EQ(on_o.came_with(), 0);
}

TEST_F(FollowTest, ABodyIsFetchedWhileAnEarlierEntryIsStillBeingHandedOn) {
  // M's hand-off of the first message holds until the test lets it go.
  const std::string first = message("first"), second = message("second");
  const Hold hold;
  ASSERT_NO_FATAL_FAILURE(follow_both({}, holding(first, hold)));

  o.write(*conversation, first, "first body");
  ASSERT_TRUE(eventually([&] { return hold.held->load(); }));
  o.write(*conversation, second, "second body");
  const auto second_hash = core::blake3::hash(as_bytes(std::string_view("second body")));
  const bool fetched_meanwhile =
      eventually([&] { return m.node.stores().second->read(second_hash).has_value(); });
  // Its entry waits its turn: nothing is handed on while a hand-off runs.
  EXPECT_EQ(on_m.of(second).first, 0);
  hold.open->store(true);
  EXPECT_TRUE(fetched_meanwhile);
  ASSERT_TRUE(eventually([&] { return on_m.of(first).first == 1 && on_m.of(second).first == 1; }));
  EXPECT_EQ(on_m.of(second).second, 1);
}

TEST_F(FollowTest, EntriesThatQueuedWhileAHandOffRanGoOnTogether) {
  const std::string first = message("first");
  const Hold hold;
  ASSERT_NO_FATAL_FAILURE(follow_both({}, holding(first, hold)));
  o.write(*conversation, first, "first body");
  ASSERT_TRUE(eventually([&] { return hold.held->load(); }));
  std::vector<std::string> later;
  std::vector<core::blake3::Hash> bodies;
  const std::uint64_t now = schema::now_millis();
  for (int i = 0; i < 5; ++i) {
    later.push_back(message("later" + std::to_string(i), now + i));
    const std::string body = "body " + std::to_string(i);
    bodies.push_back(core::blake3::hash(as_bytes(body)));
    o.write(*conversation, later.back(), body);
  }
  // Each body's turn is queued by the time the store holds it.
  ASSERT_TRUE(eventually([&] {
    return std::all_of(bodies.begin(), bodies.end(),
                       [&](const auto& hash) { return m.node.stores().second->read(hash).has_value(); });
  }));
  hold.open->store(true);
  ASSERT_TRUE(eventually([&] { return on_m.of(later.back()).first == 1; }));
  // In one hand-off, in the order their bodies came.
  auto batches = on_m.batches();
  ASSERT_FALSE(batches.empty());
  std::sort(batches.back().begin(), batches.back().end());
  EXPECT_EQ(batches.back(), later);
  for (const std::string& key : later) EXPECT_EQ(on_m.of(key), std::make_pair(1, 1)) << key;
}

TEST_F(FollowTest, HistoryIsHandedOnAtOnceWithoutItsBodyAndOtherKeysAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(follow_both());
  const std::string meta_key = "channel/c1/meta";
  o.write(*conversation, meta_key, "{}");
  const std::string old = message("old", schema::now_millis() - 259'200'000 - 60'000);
  o.write(*conversation, old, "from long ago");
  ASSERT_TRUE(eventually([&] { return on_m.of(old).first == 1; }));
  EXPECT_EQ(on_m.of(old).second, 0);
  auto m_conversation = m.docs()->open(conversation->id());
  ASSERT_TRUE(m_conversation && *m_conversation);
  ASSERT_TRUE(eventually([&] {
    auto e = (*m_conversation)->get_exact(o.author(), as_bytes(meta_key), false);
    return e && *e;
  }));
  EXPECT_EQ(on_m.of(meta_key).first, 0);
}

TEST_F(FollowTest, ABodyThatCouldNotBeFetchedIsChasedAgainForTheNextEntry) {
  ASSERT_NO_FATAL_FAILURE(follow_both());
  const std::string body = "late body";
  const std::string lost = message("lost");
  ASSERT_NO_FATAL_FAILURE(write_unfetchable(lost, body));
  // Now the body exists; an entry with the same hash is chased again, even
  // the moment the failure is told.
  const std::string found_again = message("found");
  o.write(*conversation, found_again, body);
  ASSERT_TRUE(eventually([&] { return on_m.of(found_again).first == 1; }));
  EXPECT_EQ(on_m.of(found_again).second, 1);
  EXPECT_EQ(on_m.of(lost).first, 0);
}

// A failed chase forgets its body when it fails, not when the follower
// next takes a turn: held on an earlier entry, the follower cannot take the
// failure's news, and the next entry with that body still chases it.
TEST_F(FollowTest, ABodyIsChasedAgainWhileTheFollowerIsBusyAfterItsChaseFailed) {
  const std::string first = message("first");
  const Hold hold;
  ASSERT_NO_FATAL_FAILURE(follow_both({}, holding(first, hold)));
  o.write(*conversation, first, "first body");
  ASSERT_TRUE(eventually([&] { return hold.held->load(); }));

  const std::string body = "late body";
  const auto hash = core::blake3::hash(as_bytes(body));
  const std::string lost = message("lost");
  ASSERT_NO_FATAL_FAILURE(write_unfetchable(lost, body));
  const std::string found_again = message("found");
  o.write(*conversation, found_again, body);
  const bool fetched_meanwhile = eventually([&] { return m.node.stores().second->read(hash).has_value(); });
  hold.open->store(true);
  EXPECT_TRUE(fetched_meanwhile);
  ASSERT_TRUE(eventually([&] { return on_m.of(found_again).first == 1; }));
  EXPECT_EQ(on_m.of(found_again).second, 1);
  EXPECT_EQ(on_m.of(lost).first, 0);
}

// The chase begun as a push comes can bring the body before the store has
// taken the entry in; the entry then goes on with that body, instead of
// chasing again what is on its way into the store, and the body is stored.
// M checks and stores each push up to 2 ms after the follower saw it, a
// different delay each, so some bodies come while the store takes their
// entries in.
TEST_F(FollowTest, AnEntryStoredAfterItsBodyCameGoesOnWithIt) {
  ASSERT_NO_FATAL_FAILURE(follow_both());
  auto at_m = m.docs()->open(conversation->id());
  ASSERT_TRUE(at_m && *at_m);
  auto late_store = std::make_shared<const docs::PushedFn>(
      [n = std::make_shared<std::atomic<int>>(0)](const docs::SignedEntry&, const platform::gossip::NodeId&) {
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (n->fetch_add(1) % 20)));
      });
  ASSERT_TRUE((*at_m)->on_pushed(late_store));
  // One at a time, as a conversation goes: each must go on within the wait.
  for (int i = 0; i < 60; ++i) {
    const std::string key = message("one-by-one" + std::to_string(i));
    o.write(*conversation, key, "said after a moment, number " + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return on_m.of(key).first == 1; })) << key;
    EXPECT_EQ(on_m.of(key).second, 1) << key;
    // Fetched before its entry was checked, the body is stored once it is.
    const auto hash = core::blake3::hash(as_bytes("said after a moment, number " + std::to_string(i)));
    EXPECT_TRUE(eventually([&] { return m.node.stores().second->read(hash).has_value(); })) << key;
  }
}

// A member that follows after a long stretch of fresh messages (back after
// an absence) gets every body, many to a request: more than one request
// carries, so the batches go over their limit. One body its writer lost is
// left for the listing without holding the others up.
TEST_F(FollowTest, AMemberBackAfterAnAbsenceGetsEveryBody) {
  found();
  take_up(m);
  auto made = ensure(*o.state, ns, *o.server);
  ASSERT_TRUE(made);
  conversation = *made;
  constexpr int kMessages = 600;
  std::vector<std::string> keys;
  for (int i = 0; i < kMessages; ++i) {
    keys.push_back(message("away" + std::to_string(i)));
    o.write(*conversation, keys.back(), "written while M was away, number " + std::to_string(i));
  }
  const std::string lost = message("lost"), lost_body = "a body O never kept";
  ASSERT_TRUE(
      conversation->set_hash(o.author(), as_bytes(lost), core::blake3::hash(as_bytes(lost_body)), lost_body.size()));

  spawn_follow(o.shell, o.node, ns, {m.addr()}, on_o.hand_off(o));
  spawn_follow(m.shell, m.node, ns, {o.addr()}, on_m.hand_off(m));
  ASSERT_TRUE(eventually([&] {
    return std::all_of(keys.begin(), keys.end(), [&](const std::string& k) { return on_m.of(k).first == 1; });
  }));
  for (const std::string& k : keys) EXPECT_EQ(on_m.of(k).second, 1) << k;
  ASSERT_TRUE(eventually([&] { return count("could not fetch a message as it arrived") >= 1; }));
  EXPECT_EQ(on_m.of(lost).first, 0);
}

TEST_F(FollowTest, ABodyNotHereInTimeIsLeftForTheListing) {
  ASSERT_NO_FATAL_FAILURE(follow_both(FollowOptions{.fetch_wait = std::chrono::seconds(0)}));
  const std::size_t gave_up = count("gave up fetching a message as it arrived");
  const std::string late = message("late");
  // Many groups long, so that its fetch, begun as the entry's push checks
  // out, outlasts the store's insert of the entry by far even on a busy
  // machine: a small body may land first and be found stored, in time.
  const std::string body(256 * 1024, 's');
  o.write(*conversation, late, body);
  ASSERT_TRUE(eventually([&] { return count("gave up fetching a message as it arrived") > gave_up; }));
  // The download goes on and the body lands, but the entry waits for the listing.
  const auto hash = core::blake3::hash(as_bytes(body));
  ASSERT_TRUE(eventually([&] { return m.node.stores().second->read(hash).has_value(); }));
  EXPECT_EQ(on_m.of(late).first, 0);
}

// A body's chase starts as a pushed entry comes, while its signatures are
// checked and the store takes it in. An entry the store then refuses (older
// than the one it holds) or one that fails its checks leaves its body held
// in memory, never stored, and nothing handed on.
TEST_F(FollowTest, ABodyFetchedForAnEntryRefusedOrForgedIsNeverStored) {
  ASSERT_NO_FATAL_FAILURE(follow_both());
  const std::string kept = message("kept");
  o.write(*conversation, kept, "kept body");
  ASSERT_TRUE(eventually([&] { return on_m.of(kept).first == 1; }));
  // The kept entry may have come with its fetched body or found it stored,
  // as the fetch and the store's insert happened to finish.
  const int came_with_kept = on_m.came_with();

  // N, who holds no conversation, pushes to M as any peer on the topic may,
  // and holds the bodies it pushes the entries of, as a sender does: an
  // older version of O's entry, and a fresh one signed with another
  // document's key.
  auto held = conversation->get_exact(o.author(), as_bytes(kept), false);
  ASSERT_TRUE(held && *held);
  auto secret = conversation->secret();
  ASSERT_TRUE(secret && *secret);
  const std::string refused_body = "refused body", forged_body = "forged body";
  for (const std::string& body : {refused_body, forged_body})
    ASSERT_TRUE(n.node.stores().second->add_bytes(as_bytes(body)));
  docs::Entry older = (*held)->entry;
  older.timestamp -= 1;
  older.content_hash = core::blake3::hash(as_bytes(refused_body));
  older.content_len = refused_body.size();
  const std::string forged_key = message("forged");
  docs::Entry forged = (*held)->entry;
  forged.key = Bytes(forged_key.begin(), forged_key.end());
  forged.content_hash = core::blake3::hash(as_bytes(forged_body));
  forged.content_len = forged_body.size();
  const docs::SignedEntry pushes[] = {
      docs::SignedEntry::sign(older, **secret, o.node.identity().author()),
      docs::SignedEntry::sign(forged, docs::NamespaceSecret::generate(), o.node.identity().author())};

  n.node.endpoint().add_node_addr(m.addr());
  auto topic = n.node.gossip()->subscribe(conversation->id().bytes(), {m.node.node_id()});
  ASSERT_TRUE(topic);
  const bool met = run([&]() -> Task<bool> {
    for (;;) {
      auto got = co_await platform::runtime::timeout(std::chrono::seconds(20), topic->events.recv());
      if (!got || !*got) co_return false;
      if ((*got)->kind == platform::gossip::Event::Kind::kNeighborUp && (*got)->peer == m.node.node_id())
        co_return true;
    }
  }());
  ASSERT_TRUE(met);
  for (const docs::SignedEntry& push : pushes) {
    auto pushed = run(topic->sender.broadcast(docs::encode(docs::Push(push))));
    ASSERT_TRUE(pushed) << pushed.error().message();
  }

  const auto blobs = m.node.stores().second;
  for (const docs::SignedEntry& push : pushes)
    ASSERT_TRUE(eventually([&] { return blobs->held_body(push.entry.content_hash) != nullptr; }));
  // Given time to go wrong: the fetched bodies end their chases with no entry.
  run(platform::runtime::sleep(std::chrono::milliseconds(200)));
  for (const docs::SignedEntry& push : pushes)
    EXPECT_EQ(blobs->status(push.entry.content_hash).kind, platform::blobs::BlobStatus::kMissing);
  EXPECT_EQ(on_m.of(kept), std::make_pair(1, 1));
  EXPECT_EQ(on_m.of(forged_key).first, 0);
  EXPECT_EQ(on_m.came_with(), came_with_kept);
}

TEST_F(FollowTest, RoundsAreReportedUnderTheServerAndOneTaskRunsPerServer) {
  found();
  take_up(m);
  spawn_follow(m.shell, m.node, ns, {o.addr()}, on_m.hand_off(m));
  // A second start while the first runs changes nothing.
  spawn_follow(m.shell, m.node, ns, {}, on_m.hand_off(m));
  EXPECT_TRUE(m.state->sync_task_claimed(p2p::state::content_task_key(ns_text)));
  spawn_follow(o.shell, o.node, ns, {m.addr()}, on_o.hand_off(o));
  const std::string peer = core::public_key_text(o.node.node_id());
  ASSERT_TRUE(eventually([&] { return !m.emitted("doc-synced").empty(); }));
  const std::string payload = m.emitted("doc-synced").front();
  EXPECT_NE(payload.find("\"namespaceId\":\"" + ns_text + "\""), std::string::npos) << payload;
  EXPECT_NE(payload.find("\"peer\":\"" + peer + "\""), std::string::npos) << payload;
  EXPECT_EQ(payload.find("\"startedMs\":0"), std::string::npos) << payload;
}

TEST_F(FollowTest, AFollowerEndsWhenTheServerIsNotHeld) {
  const docs::NamespaceId absent = docs::NamespaceSecret::generate().id();
  const std::string key = p2p::state::content_task_key(absent.to_string());
  spawn_follow(o.shell, o.node, absent, {}, on_o.hand_off(o));
  // The claim goes with the task, so the next start may try again.
  ASSERT_TRUE(eventually([&] { return !o.state->sync_task_claimed(key); }));
}

}  // namespace
}  // namespace quor::p2p::content
