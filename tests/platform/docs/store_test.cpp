#include "platform/docs/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/sqlite/syncs.h"

namespace quor::platform::docs {
namespace {

namespace fs = std::filesystem;

ContentHash hash_of(std::string_view s) { return core::blake3::hash(as_bytes(s)); }
Bytes key(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quor-docs-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    reopen();
    ASSERT_TRUE(store_->import_namespace(ns_));
    ASSERT_TRUE(store_->import_author(alice_));
    ASSERT_TRUE(store_->import_author(bob_));
  }
  void TearDown() override {
    store_.reset();
    fs::remove_all(dir_);
  }
  void reopen() {
    store_.reset();
    auto opened = Store::open(dir_ / "docs.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = *opened;
  }
  SignedEntry put(const Author& a, std::string_view k, std::string_view content) {
    auto w = store_->write(ns_.id(), a.id(), as_bytes(k), hash_of(content), content.size());
    EXPECT_TRUE(w) << w.error().message();
    return *w;
  }
  std::vector<std::string> keys_of(Query q) {
    auto stream = store_->query(ns_.id(), std::move(q));
    EXPECT_TRUE(stream);
    auto all = stream->collect();
    EXPECT_TRUE(all) << all.error().message();
    std::vector<std::string> out;
    for (auto& e : *all) out.push_back((e.entry.author == alice_.id() ? "a:" : "b:") + text(e.entry.key));
    return out;
  }

  fs::path dir_;
  std::shared_ptr<Store> store_;
  NamespaceSecret ns_ = NamespaceSecret::generate();
  // Two fixed keys, named so that alice sorts before bob.
  static Author first_of(bool first) {
    Author x = Author::from_bytes(core::crypto::Seed{1});
    Author y = Author::from_bytes(core::crypto::Seed{2});
    return (x.id() < y.id()) == first ? x : y;
  }
  Author alice_ = first_of(true);
  Author bob_ = first_of(false);
};

TEST_F(StoreTest, NewerWriteBySameAuthorReplacesOtherAuthorsStay) {
  ASSERT_LT(alice_.id(), bob_.id()) << "fixture expects alice first";
  SignedEntry first = put(alice_, "k", "one");
  put(bob_, "k", "bob");
  SignedEntry second = put(alice_, "k", "two");
  EXPECT_GT(second.entry.timestamp, first.entry.timestamp);
  auto got = store_->get_exact(ns_.id(), alice_.id(), as_bytes("k"), false);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->entry.content_hash, hash_of("two"));
  EXPECT_EQ(keys_of(Query::key_exact(key("k"))), (std::vector<std::string>{"a:k", "b:k"}));
  // The older one, arriving again from a peer, changes nothing.
  auto again = store_->insert(first);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, InsertOutcome::kNotNewer);
  EXPECT_EQ((*store_->get_exact(ns_.id(), alice_.id(), as_bytes("k"), false))->entry.content_hash, hash_of("two"));
}

TEST_F(StoreTest, InsertChecksSignaturesAndHolding) {
  auto other = NamespaceSecret::generate();
  Entry e{ns_.id(), alice_.id(), key("x"), 5, hash_of("x"), 1};
  EXPECT_EQ(store_->insert(SignedEntry::sign(e, other, alice_)).error().message(),
            "entry is not signed by its document");
  EXPECT_EQ(store_->insert(SignedEntry::sign(e, ns_, bob_)).error().message(), "entry is not signed by its author");
  Entry elsewhere{other.id(), alice_.id(), key("x"), 5, hash_of("x"), 1};
  EXPECT_EQ(store_->insert(SignedEntry::sign(elsewhere, other, alice_)).error().message(), "document not held");
  auto good = store_->insert(SignedEntry::sign(e, ns_, alice_));
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, InsertOutcome::kInserted);
  EXPECT_EQ(*store_->count(ns_.id()), 1u);
}

// A batch stores in order up to the first forged entry and says how each
// stored one went; the forged one and those after it are not stored.
TEST_F(StoreTest, BatchStopsAtTheFirstForgedEntry) {
  SignedEntry held = put(alice_, "old", "kept");
  Entry stale = held.entry;
  stale.timestamp -= 1;
  stale.content_hash = hash_of("stale");
  auto entry = [&](std::string_view k) { return Entry{ns_.id(), bob_.id(), key(k), 7, hash_of(k), 1}; };
  std::vector<SignedEntry> batch = {
      SignedEntry::sign(entry("new"), ns_, bob_),
      SignedEntry::sign(stale, ns_, alice_),
      SignedEntry::sign(entry("forged"), ns_, alice_),  // bob's entry, alice's signature
      SignedEntry::sign(entry("after"), ns_, bob_),
  };
  InsertBatch got = store_->insert_many(batch);
  ASSERT_FALSE(got.stopped);
  EXPECT_EQ(got.stopped.error().message(), "entry is not signed by its author");
  EXPECT_EQ(got.outcomes, (std::vector<InsertOutcome>{InsertOutcome::kInserted, InsertOutcome::kNotNewer}));
  EXPECT_EQ(keys_of(Query::all()), (std::vector<std::string>{"a:old", "b:new"}));
  EXPECT_EQ((*store_->get_exact(ns_.id(), alice_.id(), as_bytes("old"), false))->entry.content_hash, hash_of("kept"));

  // A batch for a document not held stores nothing.
  auto other = NamespaceSecret::generate();
  Entry elsewhere{other.id(), bob_.id(), key("x"), 5, hash_of("x"), 1};
  std::vector<SignedEntry> foreign = {SignedEntry::sign(elsewhere, other, bob_)};
  got = store_->insert_many(foreign);
  ASSERT_FALSE(got.stopped);
  EXPECT_EQ(got.stopped.error().message(), "document not held");
  EXPECT_TRUE(got.outcomes.empty());
}

// A batch large enough to be signed on several threads: every entry is
// stored as answered, in the order given, and checks out; a key written
// twice keeps its later value at a later time than both its earlier ones.
TEST_F(StoreTest, LargeBatchIsSignedWholeAndInOrder) {
  const SignedEntry before = put(alice_, "twice", "old");
  std::vector<std::string> keys, contents;
  for (int i = 0; i < 300; ++i) {
    keys.push_back("k" + std::to_string(i));
    contents.push_back("v" + std::to_string(i));
  }
  keys[7] = keys[250] = "twice";
  std::vector<LocalWrite> writes;
  for (std::size_t i = 0; i < keys.size(); ++i)
    writes.push_back(LocalWrite{as_bytes(keys[i]), hash_of(contents[i]), contents[i].size()});
  auto written = store_->write_many(ns_.id(), alice_.id(), writes);
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_EQ(written->size(), writes.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const SignedEntry& e = (*written)[i];
    EXPECT_EQ(text(e.entry.key), keys[i]);
    EXPECT_EQ(e.entry.content_hash, hash_of(contents[i]));
    EXPECT_TRUE(e.verify()) << i;
    if (keys[i] == "twice") continue;
    auto stored = store_->get_exact(ns_.id(), alice_.id(), as_bytes(keys[i]), false);
    ASSERT_TRUE(stored && *stored) << i;
    EXPECT_EQ(**stored, e);
  }
  EXPECT_GT((*written)[7].entry.timestamp, before.entry.timestamp);
  EXPECT_GT((*written)[250].entry.timestamp, (*written)[7].entry.timestamp);
  auto twice = store_->get_exact(ns_.id(), alice_.id(), as_bytes("twice"), false);
  ASSERT_TRUE(twice && *twice);
  EXPECT_EQ(**twice, (*written)[250]);
}

TEST_F(StoreTest, WriteNeedsWriteCapabilityAndHeldAuthor) {
  auto read_only = NamespaceSecret::generate();
  ASSERT_TRUE(store_->import_namespace(read_only.id()));
  EXPECT_EQ(*store_->capability(read_only.id()), CapabilityKind::kRead);
  EXPECT_EQ(store_->write(read_only.id(), alice_.id(), as_bytes("k"), hash_of("v"), 1).error().message(),
            "document is read-only here");
  // Importing the secret later upgrades; importing the id again never downgrades.
  ASSERT_TRUE(store_->import_namespace(read_only));
  ASSERT_TRUE(store_->import_namespace(read_only.id()));
  EXPECT_EQ(*store_->capability(read_only.id()), CapabilityKind::kWrite);
  EXPECT_TRUE(store_->write(read_only.id(), alice_.id(), as_bytes("k"), hash_of("v"), 1));

  auto stranger = Author::generate();
  EXPECT_EQ(store_->write(ns_.id(), stranger.id(), as_bytes("k"), hash_of("v"), 1).error().message(),
            "author not held");
  EXPECT_EQ(store_->write(NamespaceSecret::generate().id(), alice_.id(), as_bytes("k"), hash_of("v"), 1)
                .error()
                .message(),
            "document not held");
  EXPECT_FALSE(*store_->capability(NamespaceSecret::generate().id()));

  // A document asked about before it was held is seen once it is.
  auto later = NamespaceSecret::generate();
  EXPECT_FALSE(*store_->capability(later.id()));
  EXPECT_EQ(store_->query(later.id(), Query::all()).error().message(), "document not held");
  ASSERT_TRUE(store_->import_namespace(later.id()));
  EXPECT_EQ(*store_->capability(later.id()), CapabilityKind::kRead);
  EXPECT_TRUE(store_->query(later.id(), Query::all()));
  ASSERT_TRUE(store_->import_namespace(later));
  EXPECT_EQ(*store_->capability(later.id()), CapabilityKind::kWrite);
  EXPECT_TRUE(store_->write(later.id(), alice_.id(), as_bytes("k"), hash_of("v"), 1));
}

// The store keeps each seed's key pair once derived: writes that alternate
// between documents and authors are each signed by their own two keys, and
// a document whose secret came after its id signs with that secret.
TEST_F(StoreTest, AlternatingWritersEachSignWithTheirOwnKeys) {
  auto other = NamespaceSecret::generate();
  ASSERT_TRUE(store_->import_namespace(other.id()));
  ASSERT_EQ(store_->write(other.id(), alice_.id(), as_bytes("k"), hash_of("v"), 1).error().message(),
            "document is read-only here");
  ASSERT_TRUE(store_->import_namespace(other));
  struct Case {
    const NamespaceSecret& doc;
    const Author& author;
  };
  const Case cases[] = {{ns_, alice_}, {other, bob_}, {ns_, bob_}, {other, alice_}, {ns_, alice_}, {other, bob_}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto w = store_->write(c.doc.id(), c.author.id(), as_bytes("k" + std::to_string(i)), hash_of("v"), 1);
    ASSERT_TRUE(w) << i << ": " << w.error().message();
    EXPECT_EQ(w->entry.namespace_id, c.doc.id()) << i;
    EXPECT_EQ(w->entry.author, c.author.id()) << i;
    EXPECT_TRUE(w->verify()) << i;
    // The same entry signed here by the test's own keys: Ed25519 signs alike.
    EXPECT_EQ(SignedEntry::sign(w->entry, c.doc, c.author), *w) << i;
  }
}

TEST_F(StoreTest, DeletePrefixEmptiesOnlyThatAuthorUnderThePrefix) {
  put(alice_, "msg/1", "a");
  put(alice_, "msg/2", "b");
  put(alice_, "msh", "outside");
  put(bob_, "msg/1", "bob");
  auto deleted = store_->delete_prefix(ns_.id(), alice_.id(), as_bytes("msg/"));
  ASSERT_TRUE(deleted);
  ASSERT_EQ(deleted->size(), 2u);
  for (auto& e : *deleted) EXPECT_TRUE(e.entry.is_empty());
  EXPECT_EQ(keys_of(Query::all()), (std::vector<std::string>{"a:msh", "b:msg/1"}));
  EXPECT_EQ(keys_of(Query::all().with_empty()),
            (std::vector<std::string>{"a:msg/1", "a:msg/2", "a:msh", "b:msg/1"}));
  // get exact sees the empty entry only when asked to.
  EXPECT_FALSE(*store_->get_exact(ns_.id(), alice_.id(), as_bytes("msg/1"), false));
  auto empty = store_->get_exact(ns_.id(), alice_.id(), as_bytes("msg/1"), true);
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ((*empty)->entry.content_hash, core::blake3::empty_hash());
  // Deleting again writes nothing new.
  EXPECT_TRUE(store_->delete_prefix(ns_.id(), alice_.id(), as_bytes("msg/"))->empty());
}

// Which records each committed write changed, by number: local writes, the
// remote entries that were stored (not those that were older), deletions;
// a failed write tells nothing.
TEST_F(StoreTest, EveryStoredChangeIsToldInOrderAndNothingElse) {
  const ChangeLog& log = store_->changes();
  const std::uint64_t start = log.last();
  auto told = [&](std::uint64_t after) {
    std::vector<std::string> out;
    auto since = log.since(after);
    EXPECT_TRUE(since);
    if (!since) return out;
    for (const RecordChange& c : since->changes)
      out.push_back(std::to_string(c.number - after) + (c.author == alice_.id() ? " a:" : " b:") + text(c.key));
    return out;
  };
  SignedEntry first = put(alice_, "msg/1", "a");
  const std::vector<LocalWrite> two = {{as_bytes("msg/2"), hash_of("b"), 1}, {as_bytes("x"), hash_of("x"), 1}};
  ASSERT_TRUE(store_->write_many(ns_.id(), bob_.id(), two));
  EXPECT_EQ(told(start), (std::vector<std::string>{"1 a:msg/1", "2 b:msg/2", "3 b:x"}));

  const std::uint64_t written = log.last();
  Entry newer{ns_.id(), bob_.id(), key("msg/2"), first.entry.timestamp + 1'000'000'000, hash_of("c"), 1};
  const std::vector<SignedEntry> remote = {first, SignedEntry::sign(newer, ns_, bob_)};  // the first is not newer
  ASSERT_TRUE(store_->insert_many(remote).stopped);
  ASSERT_TRUE(store_->delete_prefix(ns_.id(), alice_.id(), as_bytes("msg/")));
  // Not held: nothing stored, nothing told.
  EXPECT_FALSE(store_->write(NamespaceSecret::generate().id(), alice_.id(), as_bytes("y"), hash_of("y"), 1));
  EXPECT_EQ(told(written), (std::vector<std::string>{"1 b:msg/2", "2 a:msg/1"}));
  EXPECT_EQ(log.last(), written + 2);
  EXPECT_TRUE(told(log.last()).empty());
}

// Past its capacity the log drops the oldest changes, and a reader that
// missed some of them is told it cannot know, as is one asking from a
// number the log never gave.
TEST(ChangeLog, SaysItCannotTellOnceWhatWasAskedForIsDropped) {
  ChangeLog log(3);
  const NamespaceId ns = NamespaceSecret::generate().id();
  const AuthorId author = Author::generate().id();
  EXPECT_EQ(log.last(), 0u);
  ASSERT_TRUE(log.since(0));
  EXPECT_TRUE(log.since(0)->changes.empty());
  EXPECT_FALSE(log.since(1));
  for (int i = 1; i <= 5; ++i) log.record(ns, author, as_bytes(std::to_string(i)));
  EXPECT_EQ(log.last(), 5u);
  // 3, 4 and 5 are kept: from 2 on the reader misses nothing.
  EXPECT_FALSE(log.since(0));
  EXPECT_FALSE(log.since(1));
  const auto from_two = log.since(2);
  ASSERT_TRUE(from_two);
  EXPECT_EQ(from_two->last, 5u);
  ASSERT_EQ(from_two->changes.size(), 3u);
  EXPECT_EQ(from_two->changes.front().number, 3u);
  EXPECT_EQ(text(from_two->changes.front().key), "3");
  EXPECT_EQ(log.since(4)->changes.size(), 1u);
  EXPECT_TRUE(log.since(5)->changes.empty());
  EXPECT_FALSE(log.since(6));
}

TEST_F(StoreTest, QueryOrdersFiltersAndLimits) {
  put(bob_, "b", "1");
  put(alice_, "c", "2");
  put(alice_, "a", "3");
  put(bob_, "a", "4");
  put(alice_, "b", "5");
  ASSERT_TRUE(store_->delete_prefix(ns_.id(), bob_.id(), as_bytes("b")));
  using O = Query::Order;
  struct Case {
    const char* name;
    Query query;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"author then key", Query::all(), {"a:a", "a:b", "a:c", "b:a"}},
      {"with empty", Query::all().with_empty(), {"a:a", "a:b", "a:c", "b:a", "b:b"}},
      {"key then author descending", Query::all().sort(O::kKeyAuthor, true), {"a:c", "a:b", "b:a", "a:a"}},
      {"descending with limit", Query::all().sort(O::kKeyAuthor, true).limited(2), {"a:c", "a:b"}},
      {"key ascending", Query::all().sort(O::kKeyAuthor, false), {"a:a", "b:a", "a:b", "a:c"}},
      {"exact key", Query::key_exact(key("a")), {"a:a", "b:a"}},
      {"exact key, one author", Query::key_exact(key("a")).by_author(bob_.id()), {"b:a"}},
      {"prefix, one author", Query::key_prefix(key("")).by_author(alice_.id()), {"a:a", "a:b", "a:c"}},
      {"prefix b with empty", Query::key_prefix(key("b")).with_empty(), {"a:b", "b:b"}},
      {"limit zero", Query::all().limited(0), {}},
      {"below a key, descending", Query::all().sort(O::kKeyAuthor, true).below(key("b")), {"b:a", "a:a"}},
      {"prefix below a key", Query::key_prefix(key("")).below(key("bz")), {"a:a", "a:b", "b:a"}},
      {"prefix below a key past its end", Query::key_prefix(key("a")).below(key("zz")), {"a:a", "b:a"}},
      {"prefix below its own start", Query::key_prefix(key("b")).with_empty().below(key("b")), {}},
  };
  Query offset = Query::all();
  offset.offset = 1;
  offset.limit = 2;
  cases.push_back({"offset", offset, {"a:b", "a:c"}});
  for (auto& c : cases) EXPECT_EQ(keys_of(c.query), c.want) << c.name;
  EXPECT_EQ(*store_->authors(ns_.id()), (std::vector<AuthorId>{alice_.id(), bob_.id()}));
}

TEST_F(StoreTest, PrefixQueryHandlesFfBytes) {
  std::string ff = "\xff\xff";
  put(alice_, ff + "a", "1");
  put(alice_, "\xff", "2");
  put(alice_, "zz", "3");
  EXPECT_EQ(keys_of(Query::key_prefix(key(ff))).size(), 1u);
  EXPECT_EQ(keys_of(Query::key_prefix(key("\xff"))).size(), 2u);
}

TEST_F(StoreTest, KeyOrderedPagesKeepToTheRangeInBothDirections) {
  // Over two pages of rows under "m", from two authors, between rows that
  // lie just outside the prefix on each side.
  std::vector<std::string> ascending;
  for (int i = 0; i < 300; ++i) {
    const std::string k = "m" + std::to_string(1000 + i).substr(1);
    put(alice_, k, "v");
    put(bob_, k, "v");
    ascending.push_back("a:" + k);
    ascending.push_back("b:" + k);
  }
  for (const char* outside : {"l", "lz", "n", "n0"}) put(bob_, outside, "v");
  using O = Query::Order;
  EXPECT_EQ(keys_of(Query::key_prefix(key("m")).sort(O::kKeyAuthor, false)), ascending);
  std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
  EXPECT_EQ(keys_of(Query::key_prefix(key("m")).sort(O::kKeyAuthor, true)), descending);
  // Below a key: the rows under it, newest first, across page boundaries.
  std::vector<std::string> under(descending.begin() + 300, descending.end());
  EXPECT_EQ(keys_of(Query::key_prefix(key("m")).sort(O::kKeyAuthor, true).below(key("m150"))), under);
  std::vector<std::string> under_ascending(under.rbegin(), under.rend());
  EXPECT_EQ(keys_of(Query::key_prefix(key("m")).sort(O::kKeyAuthor, false).below(key("m150"))), under_ascending);
}

TEST_F(StoreTest, LongQueriesPageAndCallersMayWriteMidway) {
  for (int i = 0; i < 600; ++i) put(alice_, "k" + std::to_string(1000 + i), "v");
  auto stream = store_->query(ns_.id(), Query::key_prefix(key("k")));
  ASSERT_TRUE(stream);
  int n = 0;
  while (auto item = stream->next()) {
    ASSERT_TRUE(*item);
    // Writing while walking must not deadlock (no lock is held between items).
    if (n == 10) put(bob_, "other", "x");
    ++n;
  }
  EXPECT_EQ(n, 600);
}

// Walking far more entries than the cache may hold, as the start's search
// warm-up does, leaves the page cache at its bound.
TEST_F(StoreTest, WalkingEveryEntryKeepsThePageCacheBounded) {
  constexpr int kEntries = 2500;  // long keys: some 5 MiB of rows and index
  std::vector<std::string> keys;
  for (int i = 0; i < kEntries; ++i) keys.push_back(std::to_string(10000 + i) + std::string(kMaxKeyLen - 5, 'k'));
  std::vector<LocalWrite> writes;
  for (const std::string& k : keys) writes.push_back(LocalWrite{as_bytes(k), hash_of(k), 1});
  ASSERT_TRUE(store_->write_many(ns_.id(), alice_.id(), writes));
  reopen();
  auto stream = store_->query(ns_.id(), Query::all());
  ASSERT_TRUE(stream);
  auto all = stream->collect();
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->size(), keys.size());
  // SQLite counts each page with its header; a quarter over the bound is that.
  EXPECT_LE(store_->cache_bytes(), kCacheKiB * 1024 * 5 / 4);
  EXPECT_GT(store_->cache_bytes(), 0u);
}

// Once the start's walks are over, the cache gives back what they left in
// it, and the entries read as before, from the file.
TEST_F(StoreTest, ReleasingMemoryEmptiesThePageCacheAndEntriesStillRead) {
  constexpr int kEntries = 1000;
  std::vector<std::string> keys;
  for (int i = 0; i < kEntries; ++i) keys.push_back(std::to_string(10000 + i) + std::string(kMaxKeyLen - 5, 'k'));
  std::vector<LocalWrite> writes;
  for (const std::string& k : keys) writes.push_back(LocalWrite{as_bytes(k), hash_of(k), 1});
  ASSERT_TRUE(store_->write_many(ns_.id(), alice_.id(), writes));
  // Every key, in order; none when the walk fails.
  auto walk = [&] {
    std::vector<std::string> read;
    auto stream = store_->query(ns_.id(), Query::all());
    if (!stream) return read;
    auto all = stream->collect();
    if (!all) return read;
    for (const SignedEntry& e : *all) read.emplace_back(as_chars(e.entry.key));
    return read;
  };
  const std::vector<std::string> before = walk();
  ASSERT_EQ(before.size(), keys.size());
  const std::size_t filled = store_->cache_bytes();
  ASSERT_GT(filled, kCacheKiB * 1024 / 2) << "the walk left too little in the cache for the test to show anything";

  store_->release_memory();
  EXPECT_LT(store_->cache_bytes(), filled / 16);
  EXPECT_EQ(walk(), before);
}

TEST_F(StoreTest, ThreadsWritingAndReadingAtOnceEachSeeWholeEntries) {
  // The store's lock is what keeps one connection to one thread at a time.
  constexpr int kThreads = 4, kWrites = 150;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string prefix = "t" + std::to_string(t) + "/";
      const Author& author = t % 2 ? bob_ : alice_;
      for (int i = 0; i < kWrites; ++i) {
        const std::string k = prefix + std::to_string(1000 + i);
        if (!store_->write(ns_.id(), author.id(), as_bytes(k), hash_of(k), k.size())) {
          failures[t] = "writing " + k;
          return;
        }
        auto stream = store_->query(ns_.id(), Query::key_prefix(key(prefix)).sort(Query::Order::kKeyAuthor, false));
        if (!stream) {
          failures[t] = "querying " + prefix;
          return;
        }
        auto all = stream->collect();
        if (!all || all->size() != static_cast<std::size_t>(i + 1) || all->back().entry.key != key(k) ||
            all->back().entry.content_hash != hash_of(k)) {
          failures[t] = "reading back " + k;
          return;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(*store_->count(ns_.id()), static_cast<std::uint64_t>(kThreads * kWrites));
}

// A write's commit never copies the log back into the database, with its
// syncs of both files, however far past its bound it takes the log: the
// log is copied on another thread, beside the writes, and once they pause
// the database is synced there; what was written reads back, there and
// once reopened.
TEST_F(StoreTest, TheLogIsCopiedBackBesideTheWritesNotInThem) {
  testing::sqlite::SyncWatch watch;
  struct CloseFirst {
    std::shared_ptr<Store>& store;
    ~CloseFirst() { store.reset(); }
  } close_first{store_};  // opened through the watch, closed before it goes
  reopen();
  // Each write adds a few pages to the log: these take it past its bound
  // of a thousand pages, well short of where a commit copies it itself.
  constexpr int kWrites = 400;
  for (int i = 0; i < kWrites; ++i) put(alice_, "msg/" + std::to_string(i), "body " + std::to_string(i));
  ASSERT_TRUE(watch.wait_for_database_syncs(1, std::chrono::seconds(60))) << "the log was not copied back";
  for (const testing::sqlite::Sync& sync : watch.syncs()) {
    if (sync.log) continue;
    EXPECT_NE(sync.thread, std::this_thread::get_id()) << "a write synced the database";
  }
  EXPECT_EQ(keys_of(Query::key_prefix(key("msg/"))).size(), static_cast<std::size_t>(kWrites));
  reopen();
  EXPECT_EQ(keys_of(Query::key_prefix(key("msg/"))).size(), static_cast<std::size_t>(kWrites));
  auto last = store_->get_exact(ns_.id(), alice_.id(), as_bytes("msg/399"), false);
  ASSERT_TRUE(last && *last);
  EXPECT_EQ((*last)->entry.content_hash, hash_of("body 399"));
}

TEST_F(StoreTest, DamagedRowYieldsErrorMidStream) {
  for (int i = 0; i < 300; ++i) put(alice_, "k" + std::to_string(1000 + i), "v");
  // Damage one row behind the store's back: its hash is no longer 32 bytes.
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "docs.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE entries SET hash = x'00' WHERE key = CAST('k1270' AS BLOB)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(raw), 1);
    sqlite3_close(raw);
  }
  auto stream = store_->query(ns_.id(), Query::all());
  ASSERT_TRUE(stream);
  int good = 0;
  std::optional<Error> error;
  while (auto item = stream->next()) {
    if (!*item) {
      error = item->error();
      continue;
    }
    ++good;
  }
  EXPECT_EQ(good, 270);  // every row before the damaged one
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "reading the document");
  EXPECT_EQ(error->chain(), "reading the document: a stored entry is damaged");
}

TEST_F(StoreTest, DataAndPolicySurviveReopen) {
  put(alice_, "k", "v");
  auto policy = DownloadPolicy::nothing_except({});
  ASSERT_TRUE(store_->set_download_policy(ns_.id(), policy));
  reopen();
  EXPECT_EQ(*store_->download_policy(ns_.id()), policy);
  EXPECT_EQ(*store_->count(ns_.id()), 1u);
  EXPECT_TRUE(*store_->author(alice_.id()));
  auto secret = store_->namespace_secret(ns_.id());
  ASSERT_TRUE(secret && *secret);
  EXPECT_EQ((*secret)->id(), ns_.id());
  EXPECT_EQ(store_->set_download_policy(NamespaceSecret::generate().id(), policy).error().message(),
            "document not held");
  EXPECT_EQ(fs::status(dir_ / "docs.db").permissions() & fs::perms::others_read, fs::perms::none);
}

// What is held, and how, is read for every document as the store opens.
TEST_F(StoreTest, HoldingsAreWhatTheRowsSayAfterAReopen) {
  const NamespaceSecret read_only = NamespaceSecret::generate();
  ASSERT_TRUE(store_->import_namespace(read_only.id()));
  reopen();
  EXPECT_EQ(*store_->capability(ns_.id()), CapabilityKind::kWrite);
  EXPECT_EQ(*store_->capability(read_only.id()), CapabilityKind::kRead);
  EXPECT_EQ(*store_->capability(NamespaceSecret::generate().id()), std::nullopt);
  // Gaining the secret after the open is seen too.
  ASSERT_TRUE(store_->import_namespace(read_only));
  EXPECT_EQ(*store_->capability(read_only.id()), CapabilityKind::kWrite);
}

// The node imports its author at every start: once held, that costs no
// write, while a row whose secret was damaged is still put right.
TEST_F(StoreTest, ImportingAnAuthorAlreadyHeldWritesNothing) {
  reopen();
  const fs::path log = dir_ / "docs.db-wal";
  const auto log_size = [&] { return fs::exists(log) ? fs::file_size(log) : 0; };
  const auto before = log_size();
  ASSERT_TRUE(store_->import_author(alice_));
  EXPECT_EQ(log_size(), before);
  store_.reset();
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "docs.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE authors SET secret = zeroblob(32)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  reopen();
  ASSERT_TRUE(store_->import_author(alice_));
  auto held = store_->author(alice_.id());
  ASSERT_TRUE(held && *held);
  EXPECT_EQ((*held)->id(), alice_.id());
}

// The policy is kept in memory once read: a change after that read is what
// the next read gives, and a document not held still has none.
TEST_F(StoreTest, PolicyReadBeforeAChangeGivesTheChange) {
  ASSERT_EQ(*store_->download_policy(ns_.id()), DownloadPolicy::everything());
  const auto none = DownloadPolicy::nothing_except({});
  ASSERT_TRUE(store_->set_download_policy(ns_.id(), none));
  EXPECT_EQ(*store_->download_policy(ns_.id()), none);
  ASSERT_TRUE(store_->set_download_policy(ns_.id(), DownloadPolicy::everything()));
  EXPECT_EQ(*store_->download_policy(ns_.id()), DownloadPolicy::everything());
  EXPECT_EQ(store_->download_policy(NamespaceSecret::generate().id()).error().message(), "document not held");
}

TEST_F(StoreTest, AnOlderFileKeepsItsEntriesAndIsWalkedInKeyOrderFromItsNewIndex) {
  for (int i = 0; i < 300; ++i) {
    const std::string k = "m" + std::to_string(1000 + i);
    put(i % 3 ? alice_ : bob_, k, "v");
  }
  using O = Query::Order;
  const Query walk = Query::key_prefix(key("m")).sort(O::kKeyAuthor, false);
  const std::vector<std::string> want = keys_of(walk);
  ASSERT_EQ(want.size(), 300u);
  store_.reset();
  // Back to the indexes a file of an earlier version holds.
  const auto indexes = [&] {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open((dir_ / "docs.db").c_str(), &raw), SQLITE_OK);
    std::vector<std::string> names;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name", -1,
                       &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(raw);
    return names;
  };
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "docs.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "DROP INDEX entries_in_key_order; "
                           "CREATE INDEX entries_by_key ON entries(ns, key, author);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  ASSERT_EQ(indexes(), std::vector<std::string>{"entries_by_key"});
  reopen();
  EXPECT_EQ(keys_of(walk), want);
  put(bob_, "m0", "v");
  EXPECT_EQ(keys_of(walk).front(), "b:m0");
  EXPECT_EQ(indexes(), std::vector<std::string>{"entries_in_key_order"});
}

TEST(DownloadPolicy, Filters) {
  auto none = DownloadPolicy::nothing_except({});
  EXPECT_FALSE(none.should_download(as_bytes("anything")));
  EXPECT_TRUE(DownloadPolicy::everything().should_download(as_bytes("anything")));
  auto some = DownloadPolicy::nothing_except({{KeyFilter::Kind::kPrefix, key("card")},
                                               {KeyFilter::Kind::kExact, key("meta")}});
  EXPECT_TRUE(some.should_download(as_bytes("card/1")));
  EXPECT_TRUE(some.should_download(as_bytes("meta")));
  EXPECT_FALSE(some.should_download(as_bytes("meta2")));
  EXPECT_FALSE(some.should_download(as_bytes("car")));
}

}  // namespace
}  // namespace quor::platform::docs
