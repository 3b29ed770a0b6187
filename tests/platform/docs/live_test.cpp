#include "platform/docs/docs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "platform/blobs/provider.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/blobs/wire.h"
#include "platform/docs/fetch.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "platform/gossip/quic_link.h"
#include "tests/support/gossip/loopback.h"

namespace quor::platform::docs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gossip::NodeId;
using runtime::Task;
using testing::gossip::Loopback;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class LiveTest : public ::testing::Test {
 protected:
  struct Node {
    fs::path dir;
    core::crypto::SigningKey key = core::crypto::SigningKey::generate();
    NodeId id() const { return key.public_key(); }
    Author author() const { return Author::from_bytes(key.seed()); }
    std::shared_ptr<blobs::Store> blobs;
    std::shared_ptr<gossip::Gossip> gossip;
    std::shared_ptr<Docs> docs;
    bool introduce = true;  // to the other nodes, by the test network
    std::chrono::steady_clock::duration content_wait = blobs::kContentFetchWait;
  };

  LiveTest() : rt_(runtime::RuntimeOptions{2}) {
    root_ = fs::temp_directory_path() / ("quor-live-" + std::to_string(std::random_device{}()));
  }
  ~LiveTest() override {
    for (auto& n : nodes_) stop(*n);
    net_.close_all();
    rt_.shutdown();
    fs::remove_all(root_);
  }

  Node& node(bool introduce = true, std::chrono::steady_clock::duration content_wait = blobs::kContentFetchWait) {
    auto n = std::make_unique<Node>();
    n->introduce = introduce;
    n->content_wait = content_wait;
    n->dir = root_ / std::to_string(nodes_.size());
    nodes_.push_back(std::move(n));
    start(*nodes_.back());
    return *nodes_.back();
  }

  // Starts (or restarts) a node on its directory, on a QUIC endpoint of its
  // own on loopback that serves the broadcast, sync and blob protocols.
  void start(Node& n) {
    fs::create_directories(n.dir / "blobs");
    n.blobs = *blobs::Store::open(n.dir / "blobs");
    auto gossip_slot = std::make_shared<std::shared_ptr<gossip::Gossip>>();
    auto docs_slot = std::make_shared<std::shared_ptr<Docs>>();
    auto ep = net_.open(n.key,
                        {{std::string(gossip::Gossip::kAlpn),
                          [gossip_slot](auto l) {
                            if (*gossip_slot) (*gossip_slot)->accept(std::move(l));
                          }},
                         {std::string(Docs::kAlpn),
                          [docs_slot](auto l) {
                            if (*docs_slot) (*docs_slot)->accept(std::move(l));
                          }}},
                        {{std::string(blobs::kAlpn), std::make_shared<blobs::BlobProtocol>(blobs::Provider::create(n.blobs))}},
                        n.introduce);
    n.gossip = gossip::Gossip::start(rt_.executor(), n.id(), std::make_shared<gossip::QuicDialer>(ep));
    EngineParts parts = quic_parts(rt_.executor(), ep, n.gossip, n.blobs);
    parts.content_wait = n.content_wait;
    auto docs = Docs::start(n.dir / "docs", std::move(parts));
    ASSERT_TRUE(docs) << docs.error().message();
    n.docs = *docs;
    *gossip_slot = n.gossip;
    *docs_slot = n.docs;
    ASSERT_TRUE(n.docs->import_author(n.author()));
  }
  void stop(Node& n) {
    net_.close(n.id());
    if (n.docs) n.docs->shutdown();
    if (n.gossip) n.gossip->shutdown();
    n.docs.reset();
    n.gossip.reset();
    n.blobs.reset();
  }

  Doc doc_on(Node& n, const NamespaceSecret& secret) {
    auto d = n.docs->import_namespace(secret);
    EXPECT_TRUE(d);
    return *d;
  }
  void sync(Doc& d, const std::vector<NodeId>& peers) {
    std::vector<net::NodeAddr> addrs;
    for (const NodeId& p : peers) addrs.push_back({p, {}, {}});
    sync_with(d, std::move(addrs));
  }
  void sync_with(Doc& d, std::vector<net::NodeAddr> peers) {
    auto s = rt_.block_on(d.start_sync(std::move(peers)));
    ASSERT_TRUE(s) << s.error().message();
  }
  std::vector<std::string> keys(const Doc& d, Query q = Query::all()) {
    std::vector<std::string> out;
    auto stream = d.query(q);
    if (!stream) return out;
    auto all = stream->collect();
    if (!all) return out;
    for (auto& e : *all) out.emplace_back(e.entry.key.begin(), e.entry.key.end());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Polls until `want` holds; the deadline is generous for loaded machines.
  bool eventually(const std::function<bool()>& want) {
    for (int i = 0; i < 1000; ++i) {
      if (want()) return true;
      rt_.block_on(runtime::sleep(20ms));
    }
    return want();
  }
  std::optional<LiveEvent> next(runtime::Receiver<LiveEvent>& events, LiveEvent::Kind kind) {
    return rt_.block_on([&]() -> Task<std::optional<LiveEvent>> {
      for (;;) {
        auto got = co_await runtime::timeout(20s, events.recv());
        if (!got || !*got) co_return std::nullopt;
        if ((*got)->kind == kind) co_return std::move(**got);
      }
    }());
  }

  runtime::Runtime rt_;
  fs::path root_;
  Loopback net_{rt_};
  std::vector<std::unique_ptr<Node>> nodes_;
  NamespaceSecret secret_ = NamespaceSecret::generate();
};

TEST_F(LiveTest, WritesOnEachOfThreeNodesConverge) {
  Node &a = node(), &b = node(), &c = node();
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_), dc = doc_on(c, secret_);
  ASSERT_TRUE(da.set_bytes(a.author().id(), as_bytes("from/a"), as_bytes("A")));
  ASSERT_TRUE(db.set_bytes(b.author().id(), as_bytes("from/b"), as_bytes("B")));
  ASSERT_TRUE(dc.set_bytes(c.author().id(), as_bytes("from/c"), as_bytes("C")));
  sync(da, {});
  sync(db, {a.id()});
  sync(dc, {a.id()});
  std::vector<std::string> all = {"from/a", "from/b", "from/c"};
  for (Doc* d : {&da, &db, &dc}) EXPECT_TRUE(eventually([&] { return keys(*d) == all; }));
  // Live: a new write reaches every node without another round.
  ASSERT_TRUE(dc.set_bytes(c.author().id(), as_bytes("live"), as_bytes("L")));
  for (Doc* d : {&da, &db}) EXPECT_TRUE(eventually([&] { return keys(*d).size() == 4; }));
  // And a newer write by the same author replaces its older entry everywhere;
  // the entries of other authors under that key stay.
  ASSERT_TRUE(da.set_bytes(a.author().id(), as_bytes("live"), as_bytes("A's")));
  ASSERT_TRUE(dc.set_bytes(c.author().id(), as_bytes("live"), as_bytes("L2")));
  EXPECT_TRUE(eventually([&] {
    auto got = db.get_exact(c.author().id(), as_bytes("live"), false);
    return got && *got && (*got)->entry.content_hash == core::blake3::hash(as_bytes("L2")) &&
           keys(db, Query::key_exact(bytes("live"))).size() == 2;
  }));
}

TEST_F(LiveTest, DeleteByPrefixReplicates) {
  Node &a = node(), &b = node();
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_);
  ASSERT_TRUE(da.set_bytes(a.author().id(), as_bytes("msg/1"), as_bytes("1")));
  ASSERT_TRUE(da.set_bytes(a.author().id(), as_bytes("msg/2"), as_bytes("2")));
  ASSERT_TRUE(da.set_bytes(a.author().id(), as_bytes("keep"), as_bytes("k")));
  sync(da, {});
  sync(db, {a.id()});
  ASSERT_TRUE(eventually([&] { return keys(db).size() == 3; }));
  auto n = da.delete_prefix(a.author().id(), as_bytes("msg/"));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  EXPECT_TRUE(eventually([&] { return keys(db) == std::vector<std::string>{"keep"}; }));
  EXPECT_EQ(keys(db, Query::all().with_empty()).size(), 3u);
}

// Many values written at once: small and large content, an emptied key,
// the same bytes twice; they reach a peer like single writes. A key too long
// anywhere in the batch writes no entry.
TEST_F(LiveTest, SetManyWritesEveryEntryOrNone) {
  Node &a = node(), &b = node();
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_);
  const AuthorId author = a.author().id();
  ASSERT_TRUE(da.set_bytes(author, as_bytes("gone"), as_bytes("was here")));
  Bytes big(blobs::kGroupSize * 2 + 5);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<KeyValue> writes{
      {bytes("small"), bytes("S")}, {bytes("big"), big}, {bytes("gone"), {}}, {bytes("twin"), bytes("S")}};
  auto written = da.set_many(author, writes);
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_EQ(written->size(), writes.size());
  for (const KeyValue& w : writes) {
    auto entry = da.get_exact(author, w.key, true);
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->entry.content_len, w.value.size());
    if (w.value.empty()) continue;
    EXPECT_EQ(a.blobs->read((*entry)->entry.content_hash).value_or(Bytes{}), w.value);
  }
  sync(da, {});
  sync(db, {a.id()});
  EXPECT_TRUE(eventually([&] { return keys(db) == std::vector<std::string>{"big", "small", "twin"}; }));

  const std::vector<KeyValue> refused{{bytes("fine"), bytes("F")}, {Bytes(kMaxKeyLen + 1, 'k'), bytes("K")}};
  auto failed = da.set_many(author, refused);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "entry key is too long");
  EXPECT_FALSE(*da.get_exact(author, as_bytes("fine"), true));
}

TEST_F(LiveTest, PartitionedNodeCatchesUpWhenItReturns) {
  Node &a = node(), &b = node(), &c = node();
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_), dc = doc_on(c, secret_);
  sync(da, {});
  sync(db, {a.id()});
  sync(dc, {a.id()});
  ASSERT_TRUE(dc.set_bytes(c.author().id(), as_bytes("before"), as_bytes("x")));
  ASSERT_TRUE(eventually([&] { return keys(db).size() == 1; }));
  stop(c);
  for (int i = 0; i < 20; ++i) {
    Doc& d = i % 2 ? da : db;
    Node& w = i % 2 ? a : b;
    ASSERT_TRUE(d.set_bytes(w.author().id(), as_bytes("while/" + std::to_string(i)), as_bytes("y")));
  }
  start(c);
  auto reopened = c.docs->open(secret_.id());
  ASSERT_TRUE(reopened && *reopened);
  Doc dc2 = **reopened;
  EXPECT_EQ(keys(dc2).size(), 1u);  // what it held survived the restart
  ASSERT_TRUE(dc2.set_bytes(c.author().id(), as_bytes("offline"), as_bytes("o")));
  sync(dc2, {b.id()});
  EXPECT_TRUE(eventually([&] { return keys(dc2).size() == 22 && keys(da).size() == 22 && keys(db).size() == 22; }));
}

// A round with a peer under way stands in for one more asked for meanwhile,
// which runs once after it: rounds side by side would each carry, check and
// store every entry. The asker has the lower id, so the neighbour's coming
// up starts its round on the asker's side too.
TEST_F(LiveTest, RoundsAskedForWhileOneRunsWithThatPeerFollowItOneAtATime) {
  Node &first = node(), &second = node();
  Node& holder = first.id() < second.id() ? second : first;
  Node& asker = first.id() < second.id() ? first : second;
  Doc held = doc_on(holder, secret_);
  std::vector<KeyValue> writes;
  for (int i = 0; i < 600; ++i) writes.push_back(KeyValue::of("entry/" + std::to_string(i), "value " + std::to_string(i)));
  ASSERT_TRUE(held.set_many(holder.author().id(), writes));
  sync(held, {});
  Doc asking = doc_on(asker, secret_);
  auto events = asking.subscribe();
  ASSERT_TRUE(events);
  sync(asking, {holder.id()});
  sync(asking, {holder.id()});
  ASSERT_TRUE(eventually([&] { return keys(asking).size() == writes.size(); }));
  std::vector<LiveEvent> rounds;
  for (int i = 0; i < 2; ++i) {
    auto round = next(*events, LiveEvent::Kind::kSyncFinished);
    ASSERT_TRUE(round);
    EXPECT_FALSE(round->error) << *round->error;
    rounds.push_back(*std::move(round));
  }
  // Whatever else ended meanwhile.
  while (auto more = events->try_recv())
    if (more->kind == LiveEvent::Kind::kSyncFinished) rounds.push_back(*std::move(more));
  for (std::size_t i = 1; i < rounds.size(); ++i)
    EXPECT_GE(rounds[i].started, rounds[i - 1].finished) << "round " << i << " ran beside the one before";
}

// A local write goes to the peers only once it is stored: one whose commit
// fails (here a refusal the database raises for its keys, as a full disk
// would) reaches nobody, while the writes around it do, in order.
TEST_F(LiveTest, AWriteThatIsNotStoredIsNeverSent) {
  Node &a = node(), &b = node();
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_);
  sync(da, {});
  sync(db, {a.id()});
  ASSERT_TRUE(eventually([&] {
    (void)da.set_bytes(a.author().id(), as_bytes("before"), as_bytes("B"));
    return keys(db) == std::vector<std::string>{"before"};
  }));

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((a.dir / "docs" / "docs.db").c_str(), &raw), SQLITE_OK);
  // The keys "body" and "hash", as bytes.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TRIGGER refuse BEFORE INSERT ON entries WHEN NEW.key IN (X'626f6479', X'68617368') "
                         "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  auto events = da.subscribe();
  ASSERT_TRUE(events);
  EXPECT_FALSE(da.set_bytes(a.author().id(), as_bytes("body"), as_bytes("a message")));
  EXPECT_FALSE(da.set_hash(a.author().id(), as_bytes("hash"), core::blake3::hash(as_bytes("held")), 4));
  const KeyValue after[] = {KeyValue::of("after", "A")};
  ASSERT_TRUE(da.set_many(a.author().id(), after));

  // Pushes of one link arrive in order: once the last is here, the two
  // before it would have been.
  EXPECT_TRUE(eventually([&] { return keys(db) == std::vector<std::string>{"after", "before"}; }));
  EXPECT_EQ(keys(da), (std::vector<std::string>{"after", "before"}));
  // Nor did this node's own subscribers hear of what was not stored.
  auto told = next(*events, LiveEvent::Kind::kInsertLocal);
  ASSERT_TRUE(told);
  EXPECT_EQ(std::string(told->entry.entry.key.begin(), told->entry.entry.key.end()), "after");
}

TEST_F(LiveTest, ForgedEntriesFromAPeerAreRefused) {
  Node &a = node(), &b = node();
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_);
  ASSERT_TRUE(da.set_bytes(a.author().id(), as_bytes("good"), as_bytes("g")));
  // b's replica holds an entry whose author signature does not match: a peer
  // that forged it, or a damaged copy.
  ASSERT_TRUE(db.set_bytes(b.author().id(), as_bytes("forged"), as_bytes("f")));
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((b.dir / "docs" / "docs.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE entries SET author_sig = zeroblob(64)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  auto events = da.subscribe();
  ASSERT_TRUE(events);
  sync(da, {});
  sync(db, {a.id()});
  auto done = next(*events, LiveEvent::Kind::kSyncFinished);
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->error);
  EXPECT_EQ(*done->error, "entry is not signed by its author");
  EXPECT_EQ(keys(da), std::vector<std::string>{"good"});

}

// Pushes on a document's topic come from anyone who joins it: one signed by
// another document's key or by another author is dropped, a genuine one sent
// the same way is stored. Whoever watches pushes is told of each as it
// comes, before its signatures are checked and before the store has it:
// the forged ones too, and one the store then refuses as older than what it
// holds.
TEST_F(LiveTest, ForgedPushesOnTheTopicAreDropped) {
  Node &a = node(), &c = node();
  Doc da = doc_on(a, secret_);
  auto events = da.subscribe();
  ASSERT_TRUE(events);
  struct Told {
    std::string key;
    std::uint64_t timestamp;
    bool stored_by_then;
  };
  std::mutex told_mu;
  std::vector<Told> told;
  auto watch = std::make_shared<const PushedFn>([&](const SignedEntry& e, const gossip::NodeId& from) {
    EXPECT_EQ(from, c.id());
    auto held = da.get_exact(e.entry.author, e.entry.key, false);
    const bool stored = held && *held && (*held)->entry.timestamp >= e.entry.timestamp;
    std::lock_guard lock(told_mu);
    told.push_back({std::string(e.entry.key.begin(), e.entry.key.end()), e.entry.timestamp, stored});
  });
  ASSERT_TRUE(da.on_pushed(watch));
  sync(da, {});
  // c speaks on the topic directly, without a replica of its own.
  auto sub = c.gossip->subscribe(secret_.id().bytes(), {a.id()});
  ASSERT_TRUE(sub);
  ASSERT_TRUE(next(*events, LiveEvent::Kind::kNeighborUp));
  // c's broadcasts reach a once c counts a as a neighbour too.
  bool c_sees_a = rt_.block_on([&]() -> Task<bool> {
    for (;;) {
      auto got = co_await runtime::timeout(20s, sub->events.recv());
      if (!got || !*got) co_return false;
      if ((*got)->kind == gossip::Event::Kind::kNeighborUp && (*got)->peer == a.id()) co_return true;
    }
  }());
  ASSERT_TRUE(c_sees_a);
  auto push = [&](const SignedEntry& e) {
    auto sent = rt_.block_on(sub->sender.broadcast(encode(Push(e))));
    ASSERT_TRUE(sent) << sent.error().message();
  };
  auto entry = [&](std::string_view key, std::uint64_t timestamp = 2) {
    return Entry{secret_.id(), c.author().id(), bytes(key), timestamp, core::blake3::hash(as_bytes(key)), key.size()};
  };
  push(SignedEntry::sign(entry("other-document"), NamespaceSecret::generate(), c.author()));
  SignedEntry wrong_author = SignedEntry::sign(entry("other-author"), secret_, c.author());
  wrong_author.author_signature = SignedEntry::sign(entry("other-author"), secret_, a.author()).author_signature;
  push(wrong_author);
  push(SignedEntry::sign(entry("genuine"), secret_, c.author()));
  auto remote = next(*events, LiveEvent::Kind::kInsertRemote);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->peer, c.id());
  EXPECT_EQ(std::string(remote->entry.entry.key.begin(), remote->entry.entry.key.end()), "genuine");
  EXPECT_EQ(keys(da), std::vector<std::string>{"genuine"});

  push(SignedEntry::sign(entry("genuine", 1), secret_, c.author()));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(told_mu);
    return told.size() >= 4;
  }));
  {
    std::lock_guard lock(told_mu);
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[0].key, "other-document");
    EXPECT_EQ(told[1].key, "other-author");
    EXPECT_EQ(told[2].key, "genuine");
    EXPECT_EQ(told[2].timestamp, 2u);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(told[i].stored_by_then) << told[i].key;
    EXPECT_EQ(told[3].key, "genuine");
    EXPECT_EQ(told[3].timestamp, 1u);
  }
  // The older one was refused: what is held is still the newer.
  auto held = da.get_exact(c.author().id(), bytes("genuine"), false);
  ASSERT_TRUE(held && *held);
  EXPECT_EQ((*held)->entry.timestamp, 2u);
  // A watcher let go of is told of nothing more.
  watch.reset();
  push(SignedEntry::sign(entry("later", 3), secret_, c.author()));
  ASSERT_TRUE(next(*events, LiveEvent::Kind::kInsertRemote));
  std::lock_guard lock(told_mu);
  EXPECT_EQ(told.size(), 4u);
}

TEST_F(LiveTest, DownloadPolicyAndEventOrder) {
  Node &a = node(), &eager = node(), &lazy = node();
  Doc da = doc_on(a, secret_), de = doc_on(eager, secret_), dl = doc_on(lazy, secret_);
  ASSERT_TRUE(dl.set_download_policy(DownloadPolicy::nothing_except({})));
  auto local = da.subscribe();
  auto ev_e = de.subscribe();
  auto ev_l = dl.subscribe();
  ASSERT_TRUE(local && ev_e && ev_l);
  sync(da, {});
  sync(de, {a.id()});
  sync(dl, {a.id()});
  auto up = next(*ev_e, LiveEvent::Kind::kNeighborUp);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->peer, a.id());
  ASSERT_TRUE(next(*ev_e, LiveEvent::Kind::kSyncFinished));
  ASSERT_TRUE(next(*ev_l, LiveEvent::Kind::kSyncFinished));

  auto written = da.set_bytes(a.author().id(), as_bytes("file"), as_bytes("content"));
  ASSERT_TRUE(written);
  auto mine = next(*local, LiveEvent::Kind::kInsertLocal);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->entry, *written);

  // Eager: remote insert with the content missing, then content ready, then
  // the queue drained.
  std::vector<LiveEvent::Kind> kinds;
  rt_.block_on([&]() -> Task<void> {
    while (kinds.empty() || kinds.back() != LiveEvent::Kind::kPendingContentReady) {
      auto got = co_await runtime::timeout(20s, ev_e->recv());
      if (!got || !*got) co_return;
      if ((*got)->kind == LiveEvent::Kind::kInsertRemote) {
        EXPECT_EQ((*got)->peer, a.id());
        EXPECT_EQ((*got)->content_status, ContentStatus::kMissing);
      }
      if ((*got)->kind == LiveEvent::Kind::kContentReady) {
        EXPECT_EQ((*got)->hash, written->entry.content_hash);
      }
      // Rounds and neighbours come and go beside the content's events.
      if ((*got)->kind == LiveEvent::Kind::kSyncFinished || (*got)->kind == LiveEvent::Kind::kNeighborUp) continue;
      kinds.push_back((*got)->kind);
    }
  }());
  EXPECT_EQ(kinds, (std::vector<LiveEvent::Kind>{LiveEvent::Kind::kInsertRemote, LiveEvent::Kind::kContentReady,
                                                  LiveEvent::Kind::kPendingContentReady}));
  EXPECT_EQ(eager.blobs->status(written->entry.content_hash).kind, blobs::BlobStatus::kComplete);

  // "Nothing except" an empty list: the entry arrives, its content does not.
  auto remote = next(*ev_l, LiveEvent::Kind::kInsertRemote);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->content_status, ContentStatus::kMissing);
  rt_.block_on(runtime::sleep(200ms));
  EXPECT_EQ(lazy.blobs->status(written->entry.content_hash).kind, blobs::BlobStatus::kMissing);
  while (auto e = ev_l->try_recv()) EXPECT_NE(e->kind, LiveEvent::Kind::kContentReady);

  // Leaving stops the live pushes; the data stays.
  ASSERT_TRUE(dl.leave());
  ASSERT_TRUE(da.set_bytes(a.author().id(), as_bytes("later"), as_bytes("z")));
  EXPECT_TRUE(eventually([&] { return keys(de).size() == 2; }));
  EXPECT_EQ(keys(dl), std::vector<std::string>{"file"});
}

// A document left is synced no more, whoever starts the round: a peer's is
// refused and brings nothing, until the document is synced again.
TEST_F(LiveTest, ALeftDocumentRefusesRoundsUntilSyncedAgain) {
  Node &a = node(), &b = node();
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_);
  auto ev_a = da.subscribe();
  auto ev_b = db.subscribe();
  ASSERT_TRUE(ev_a && ev_b);
  sync(da, {});
  sync(db, {a.id()});
  ASSERT_TRUE(next(*ev_b, LiveEvent::Kind::kSyncFinished));
  ASSERT_TRUE(db.leave());
  // The round each side began as the other came up may still be running;
  // it was begun before the leave and may end it.
  EXPECT_TRUE(eventually([&] { return !a.docs->syncing(da.id()) && !b.docs->syncing(db.id()); }));
  ASSERT_TRUE(da.set_bytes(a.author().id(), as_bytes("later"), as_bytes("z")));
  sync(da, {b.id()});
  std::optional<LiveEvent> refused;
  do {
    refused = next(*ev_a, LiveEvent::Kind::kSyncFinished);
  } while (refused && !(refused->peer == b.id() && refused->error));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused->error, "sync peer refused: document not held");
  EXPECT_TRUE(keys(db).empty());

  sync(db, {a.id()});
  EXPECT_TRUE(eventually([&] { return keys(db) == std::vector<std::string>{"later"}; }));
}

TEST_F(LiveTest, OpenImportAndSyncErrors) {
  Node& a = node();
  EXPECT_FALSE(*a.docs->open(secret_.id()));
  Doc d = doc_on(a, secret_);
  auto again = a.docs->import_namespace(secret_);  // held already: the same document
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id(), d.id());
  EXPECT_EQ(*d.capability(), CapabilityKind::kWrite);
  auto read_only = a.docs->import_namespace(NamespaceSecret::generate().id());
  ASSERT_TRUE(read_only);
  EXPECT_EQ(*read_only->capability(), CapabilityKind::kRead);
  EXPECT_FALSE(*read_only->secret());
  EXPECT_EQ(read_only->set_bytes(a.author().id(), as_bytes("k"), as_bytes("v")).error().message(),
            "document is read-only here");

  // A round with a peer that does not hold the document reports the refusal.
  Node& b = node();
  auto events = d.subscribe();
  sync(d, {b.id()});
  auto done = next(*events, LiveEvent::Kind::kSyncFinished);
  ASSERT_TRUE(done && done->error);
  EXPECT_EQ(*done->error, "sync peer refused: document not held");
  EXPECT_EQ(done->peer, b.id());
}

// Content travels over the blob transfer from whichever node holds it: A
// writes, B fetches from A, A goes away, and C, which meets only B, gets the
// entry from B's round and the content from B's blob store.
TEST_F(LiveTest, ContentReachesAThirdNodeThroughTheSecond) {
  Node &a = node(), &b = node(), &c = node();
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_), dc = doc_on(c, secret_);
  const std::string value(300 * 1024, 'v');  // several transfer groups
  auto written = da.set_bytes(a.author().id(), as_bytes("file"), as_bytes(value));
  ASSERT_TRUE(written);
  const ContentHash hash = written->entry.content_hash;
  auto on_b = db.subscribe();
  ASSERT_TRUE(on_b);
  sync(da, {});
  sync(db, {a.id()});
  auto ready = next(*on_b, LiveEvent::Kind::kContentReady);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->hash, hash);
  stop(a);

  auto on_c = dc.subscribe();
  ASSERT_TRUE(on_c);
  sync(dc, {b.id()});
  auto remote = next(*on_c, LiveEvent::Kind::kInsertRemote);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->entry, *written);
  EXPECT_EQ(remote->peer, b.id());
  ASSERT_TRUE(next(*on_c, LiveEvent::Kind::kContentReady));
  auto got = dc.get_exact(a.author().id(), as_bytes("file"), false);
  ASSERT_TRUE(got && *got);
  auto content = c.blobs->read((*got)->entry.content_hash);
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(std::string(content->begin(), content->end()), value);
}

// Content still on its way when the wait for it ends: the queue of downloads
// counts as drained then, and content ready follows when the content lands.
TEST_F(LiveTest, ContentLandingAfterTheWaitStillRaisesContentReady) {
  Node& a = node();
  Node& b = node(true, /*content_wait=*/0ms);
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_);
  const std::string value(2 << 20, 'w');  // far longer to fetch than no wait at all
  auto written = da.set_bytes(a.author().id(), as_bytes("big"), as_bytes(value));
  ASSERT_TRUE(written);
  auto events = db.subscribe();
  ASSERT_TRUE(events);
  sync(da, {});
  sync(db, {a.id()});
  std::vector<LiveEvent::Kind> kinds;
  rt_.block_on([&]() -> Task<void> {
    while (kinds.empty() || kinds.back() != LiveEvent::Kind::kContentReady) {
      auto got = co_await runtime::timeout(20s, events->recv());
      if (!got || !*got) co_return;
      if ((*got)->kind == LiveEvent::Kind::kContentReady) {
        EXPECT_EQ((*got)->hash, written->entry.content_hash);
      }
      if ((*got)->kind == LiveEvent::Kind::kSyncFinished || (*got)->kind == LiveEvent::Kind::kNeighborUp) continue;
      kinds.push_back((*got)->kind);
    }
  }());
  EXPECT_EQ(kinds, (std::vector<LiveEvent::Kind>{LiveEvent::Kind::kInsertRemote, LiveEvent::Kind::kPendingContentReady,
                                                  LiveEvent::Kind::kContentReady}));
  EXPECT_EQ(b.blobs->status(written->entry.content_hash).kind, blobs::BlobStatus::kComplete);
}

// More bodies than are fetched at once, and than a connection has streams
// for: the rest wait their turn, and the queue drains after the last. (It may
// drain between two batches of a round as well.)
TEST_F(LiveTest, EveryBodyOfManyEntriesArrivesBeforeTheQueueDrains) {
  Node &a = node(), &b = node();
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_);
  constexpr int kEntries = 300;
  std::vector<KeyValue> writes;
  for (int i = 0; i < kEntries; ++i) writes.push_back({bytes("m/" + std::to_string(i)), bytes("body " + std::to_string(i))});
  ASSERT_TRUE(da.set_many(a.author().id(), writes));
  auto events = db.subscribe();
  ASSERT_TRUE(events);
  sync(da, {});
  sync(db, {a.id()});
  int ready = 0;
  bool drained = false;
  rt_.block_on([&]() -> Task<void> {
    while (ready < kEntries || !drained) {
      auto got = co_await runtime::timeout(60s, events->recv());
      if (!got || !*got) co_return;
      if ((*got)->kind == LiveEvent::Kind::kContentReady) {
        ++ready;
        drained = false;
      }
      if ((*got)->kind == LiveEvent::Kind::kPendingContentReady) drained = true;
    }
  }());
  EXPECT_TRUE(drained);
  EXPECT_EQ(ready, kEntries);
  for (const KeyValue& w : writes) {
    auto entry = db.get_exact(a.author().id(), w.key, true);
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ(b.blobs->read((*entry)->entry.content_hash).value_or(Bytes{}), w.value);
  }
}

// A round of many entries whose sender lacks some of their bodies: every
// body it holds arrives with one content ready each, those it lacks raise
// none and stay missing, and the queue drains once their fetches have ended.
TEST_F(LiveTest, BodiesTheSenderLacksEndWithoutContentReadyAndTheQueueDrains) {
  Node &a = node(), &b = node();
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_);
  constexpr int kEntries = 50;
  std::set<ContentHash> held, lacking;
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = "m/" + std::to_string(i), body = "body " + std::to_string(i);
    if (i % 5 == 0) {
      const ContentHash hash = core::blake3::hash(as_bytes(body));
      ASSERT_TRUE(da.set_hash(a.author().id(), as_bytes(key), hash, body.size()));
      lacking.insert(hash);
    } else {
      auto written = da.set_bytes(a.author().id(), as_bytes(key), as_bytes(body));
      ASSERT_TRUE(written);
      held.insert(written->entry.content_hash);
    }
  }
  auto events = db.subscribe();
  ASSERT_TRUE(events);
  sync(da, {});
  sync(db, {a.id()});
  std::set<ContentHash> ready;
  int remote = 0;
  bool drained = false;
  rt_.block_on([&]() -> Task<void> {
    while (remote < kEntries || ready.size() < held.size() || !drained) {
      auto got = co_await runtime::timeout(60s, events->recv());
      if (!got || !*got) co_return;
      if ((*got)->kind == LiveEvent::Kind::kInsertRemote) ++remote;
      if ((*got)->kind == LiveEvent::Kind::kContentReady) {
        EXPECT_TRUE(ready.insert((*got)->hash).second);
        drained = false;
      }
      // Drained with every entry in and every held body here: what it
      // lacks has been given up on too.
      if ((*got)->kind == LiveEvent::Kind::kPendingContentReady) drained = remote == kEntries;
    }
  }());
  EXPECT_TRUE(drained);
  EXPECT_EQ(ready, held);
  for (const ContentHash& hash : lacking) EXPECT_EQ(b.blobs->status(hash).kind, blobs::BlobStatus::kMissing);
  while (auto e = events->try_recv()) EXPECT_NE(e->kind, LiveEvent::Kind::kContentReady);
}

// A node that starts on a document two peers hold takes its entries in one
// round: the rounds with the second peer, its own and the one that peer
// opens, wait for the first and then find nothing left to carry, where two
// rounds at once had each entry sent, checked and offered twice. A round a
// peer opens waits only for one of ours with a larger id than ours, so the
// joining node here has the smallest.
TEST_F(LiveTest, ANodeMeetingTwoHoldersAtOnceTakesTheEntriesInOneRound) {
  std::vector<Node*> by_id = {&node(), &node(), &node()};
  std::sort(by_id.begin(), by_id.end(), [](const Node* l, const Node* r) { return l->id() < r->id(); });
  Node &x = *by_id[0], &a = *by_id[1], &b = *by_id[2];
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_), dx = doc_on(x, secret_);
  // More than the receiving side stores in one transaction, so two rounds
  // at once both bring entries before either has stored them all.
  constexpr int kEntries = 6000;
  std::vector<KeyValue> writes;
  for (int i = 0; i < kEntries; ++i) writes.push_back({bytes("m/" + std::to_string(i)), bytes("b" + std::to_string(i))});
  ASSERT_TRUE(da.set_many(a.author().id(), writes));
  sync(da, {});
  sync(db, {a.id()});
  ASSERT_TRUE(eventually([&] { return keys(db).size() == kEntries; }));
  auto events = dx.subscribe();
  ASSERT_TRUE(events);
  sync(dx, {a.id(), b.id()});
  std::map<NodeId, int> from;
  int remote = 0;
  rt_.block_on([&]() -> Task<void> {
    while (remote < kEntries) {
      auto got = co_await runtime::timeout(20s, events->recv());
      if (!got || !*got) co_return;
      if ((*got)->kind != LiveEvent::Kind::kInsertRemote) continue;
      ++remote;
      ++from[(*got)->peer];
    }
  }());
  EXPECT_EQ(remote, kEntries);
  EXPECT_EQ(from.size(), 1u);
  EXPECT_EQ(keys(dx).size(), static_cast<std::size_t>(kEntries));
}

// The peer that sent an entry may not hold its content (it does not fetch
// content by itself); the author's node is asked next.
TEST_F(LiveTest, ContentComesFromTheAuthorWhenTheSenderLacksIt) {
  Node &a = node(), &b = node(), &c = node();
  Doc da = doc_on(a, secret_), db = doc_on(b, secret_), dc = doc_on(c, secret_);
  ASSERT_TRUE(db.set_download_policy(DownloadPolicy::nothing_except({})));
  auto written = da.set_bytes(a.author().id(), as_bytes("k"), as_bytes("from a"));
  ASSERT_TRUE(written);
  auto on_b = db.subscribe();
  ASSERT_TRUE(on_b);
  sync(da, {});
  sync(db, {a.id()});
  ASSERT_TRUE(next(*on_b, LiveEvent::Kind::kInsertRemote));
  EXPECT_EQ(b.blobs->status(written->entry.content_hash).kind, blobs::BlobStatus::kMissing);

  auto on_c = dc.subscribe();
  ASSERT_TRUE(on_c);
  sync(dc, {b.id()});
  ASSERT_TRUE(next(*on_c, LiveEvent::Kind::kContentReady));
  auto content = c.blobs->read(written->entry.content_hash);
  ASSERT_TRUE(content);
  EXPECT_EQ(std::string(content->begin(), content->end()), "from a");
}

// A ticket carries the capability and the sharer's addresses: a node that
// was never told where the sharer is reaches it through the ticket alone.
TEST_F(LiveTest, SharedTicketsGrantWhatTheySay) {
  Node& a = node();
  Doc da = doc_on(a, secret_);
  ASSERT_TRUE(da.set_bytes(a.author().id(), as_bytes("hello"), as_bytes("world")));
  sync(da, {});

  auto write = da.share(CapabilityKind::kWrite, AddrInfoOptions::kRelayAndAddresses);
  auto read = da.share(CapabilityKind::kRead, AddrInfoOptions::kRelayAndAddresses);
  ASSERT_TRUE(write && read);
  ASSERT_EQ(write->nodes.size(), 1u);
  EXPECT_EQ(write->nodes[0].node_id, a.id());
  EXPECT_FALSE(write->nodes[0].direct_addresses.empty());
  EXPECT_EQ(write->namespace_of(), read->namespace_of());
  EXPECT_EQ(da.share(CapabilityKind::kRead, AddrInfoOptions::kId)->nodes[0].direct_addresses.size(), 0u);

  // The writer: the ticket text alone lets it sync and write.
  Node& w = node(/*introduce=*/false);
  auto ticket = DocTicket::parse(write->to_string() + "\n");
  ASSERT_TRUE(ticket);
  auto dw = w.docs->import_capability(ticket->capability);
  ASSERT_TRUE(dw);
  EXPECT_EQ(*dw->capability(), CapabilityKind::kWrite);
  sync_with(*dw, ticket->nodes);
  EXPECT_TRUE(eventually([&] { return keys(*dw) == std::vector<std::string>{"hello"}; }));
  ASSERT_TRUE(dw->set_bytes(w.author().id(), as_bytes("from/w"), as_bytes("x")));
  EXPECT_TRUE(eventually([&] { return keys(da).size() == 2; }));

  // The reader syncs too, but may neither write nor hand on write access.
  Node& r = node(/*introduce=*/false);
  auto read_ticket = DocTicket::parse(read->to_string());
  ASSERT_TRUE(read_ticket);
  auto dr = r.docs->import_capability(read_ticket->capability);
  ASSERT_TRUE(dr);
  EXPECT_EQ(*dr->capability(), CapabilityKind::kRead);
  sync_with(*dr, read_ticket->nodes);
  EXPECT_TRUE(eventually([&] { return keys(*dr).size() == 2; }));
  EXPECT_EQ(dr->set_bytes(r.author().id(), as_bytes("k"), as_bytes("v")).error().message(),
            "document is read-only here");
  EXPECT_EQ(dr->share(CapabilityKind::kWrite, AddrInfoOptions::kId).error().message(),
            "document is read-only here");
  // Taking up the write ticket later upgrades it; the read one never downgrades.
  ASSERT_TRUE(r.docs->import_capability(ticket->capability));
  EXPECT_EQ(*dr->capability(), CapabilityKind::kWrite);
  ASSERT_TRUE(r.docs->import_capability(read_ticket->capability));
  EXPECT_EQ(*dr->capability(), CapabilityKind::kWrite);
}

// Sharing many documents at once answers for each what sharing it alone
// does, in the order asked.
TEST_F(LiveTest, SharingManyAnswersEachAsSharingOneDoes) {
  Node& a = node();
  Doc writable = doc_on(a, secret_);
  const NamespaceId read_only = NamespaceSecret::generate().id();
  ASSERT_TRUE(a.docs->import_namespace(read_only));
  const NamespaceId missing = NamespaceSecret::generate().id();
  const std::vector<NamespaceId> ids{writable.id(), read_only, missing, writable.id()};

  struct Case {
    CapabilityKind mode;
    std::vector<std::string> answers;  // a ticket's kind, or the error
  };
  const std::vector<Case> cases{
      {CapabilityKind::kWrite, {"write", "document is read-only here", "document not held", "write"}},
      {CapabilityKind::kRead, {"read", "read", "document not held", "read"}},
  };
  for (const Case& c : cases) {
    auto tickets = a.docs->share(ids, c.mode, AddrInfoOptions::kId);
    ASSERT_TRUE(tickets);
    ASSERT_EQ(tickets->size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Result<DocTicket>& t = (*tickets)[i];
      if (!t) {
        EXPECT_EQ(t.error().message(), c.answers[i]) << i;
        continue;
      }
      EXPECT_EQ(t->capability.kind() == CapabilityKind::kWrite ? "write" : "read", c.answers[i]) << i;
      EXPECT_EQ(t->namespace_of(), ids[i]);
      ASSERT_EQ(t->nodes.size(), 1u);
      EXPECT_EQ(t->nodes[0].node_id, a.id());
    }
  }
  // The same text as sharing the one document, secret included.
  auto many = a.docs->share(ids, CapabilityKind::kWrite, AddrInfoOptions::kId);
  auto one = writable.share(CapabilityKind::kWrite, AddrInfoOptions::kId);
  ASSERT_TRUE(many && one && (*many)[0]);
  EXPECT_EQ((*many)[0]->to_string(), one->to_string());
  EXPECT_EQ((*many)[0]->capability.secret()->bytes(), secret_.bytes());
}

}  // namespace
}  // namespace quor::platform::docs
