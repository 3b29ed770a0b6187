/*
 * Checks how two replicas of a document are brought to the same entries by exchanging messages
 * about ranges of records. Writers signs the entries and MemoryReplica holds them. Some tests hand
 * a Reconciler a single built message, while the convergence and traffic tests let exchange() run
 * whole rounds between two replicas and then compare both sides. A Reconciler works in two steps:
 * process() plans the replies to a message, and fill() then loads the entries of one reply. The
 * remaining tests cover the index built from loose items and the wire decoding.
 */
#include "platform/docs/reconcile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/support/docs/memory_replica.h"

namespace quor::platform::docs::reconcile {
namespace {

using testing::docs::exchange;
using testing::docs::MemoryReplica;

struct Writers {
  NamespaceSecret ns = NamespaceSecret::generate();
  std::vector<Author> authors = {Author::generate(), Author::generate(), Author::generate()};

  // The content defaults to one fixed value, so entries made without it differ only in author, key
  // and time.
  SignedEntry make(std::size_t author, const std::string& key, std::uint64_t ts, std::string_view content = "v") {
    Entry e{ns.id(), authors[author].id(), Bytes(key.begin(), key.end()), ts,
            core::blake3::hash(as_bytes(content)), content.size()};
    return SignedEntry::sign(std::move(e), ns, authors[author]);
  }
};

// Equal sizes plus finding each id of a in b are enough, because ids are unique in the map: b has
// no room for an extra one. A failed ASSERT leaves only this helper, and the calling test goes on.
void expect_same(const MemoryReplica& a, const MemoryReplica& b) {
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (auto& [id, e] : a.entries) {
    auto it = b.entries.find(id);
    ASSERT_NE(it, b.entries.end());
    EXPECT_EQ(it->second, e);
  }
}

// A peer that holds nothing asks for the whole document; the entries are
// read one message at a time as the replies are filled, never all at once.
TEST(Reconcile, RepliesReadTheirEntriesOnlyWhenFilled) {
  Writers w;
  MemoryReplica a{w.ns.id(), {}};
  for (int i = 0; i < 1000; ++i) a.add(w.make(i % 3, "key/" + std::to_string(i), 100));
  auto index = a.index();
  std::size_t loads = 0;
  EntryLoader counting = [&, inner = a.loader()](const RecordId& id) {
    ++loads;
    return inner(id);
  };
  Options options;
  options.max_entries_per_message = 100;
  Reconciler sender(w.ns.id(), index, counting, options);
  // Range{} has no upper bound, so this one part covers the whole document, and its fingerprint
  // does not match a thousand entries.
  Message empty_peer{{FingerprintPart{Range{}, Fingerprint{}}}};
  auto step = sender.process(empty_peer);
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_EQ(loads, 0u);
  ASSERT_EQ(step->replies.size(), 10u);
  std::size_t sent = 0;
  for (const Reply& reply : step->replies) {
    auto message = sender.fill(reply);
    ASSERT_TRUE(message) << message.error().message();
    std::size_t in_message = 0;
    // std::get throws if a part is not an ItemsPart, so this also requires that the replies carry
    // nothing but items.
    for (const Part& part : message->parts) in_message += std::get<ItemsPart>(part).entries.size();
    EXPECT_EQ(in_message, 100u);
    sent += in_message;
    // Holds after each fill: 100 loads after the first reply, 200 after the second. Reading ahead
    // would break it at once.
    EXPECT_EQ(loads, sent);
  }
  EXPECT_EQ(sent, 1000u);
}

// Items handed over out of order, or more than one per record, make the same
// index as the store's ordered reading of one per record: the newest of each
// record is kept (the later time, then the larger hash).
TEST(Reconcile, IndexOrdersItemsAndKeepsTheNewestOfEachRecord) {
  Writers w;
  std::vector<ItemIndex::Item> ordered;
  for (int i = 0; i < 60; ++i) ordered.push_back(ItemIndex::item_of(w.make(i % 3, "key/" + std::to_string(i), 500).entry));
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<ItemIndex::Item> mixed = ordered;
  std::shuffle(mixed.begin(), mixed.end(), std::mt19937(3));
  // Records 0, 7, up to 56 gain two rivals each, so 78 items must shrink back to 60. One rival
  // goes to the front and one to the back, so neither keeping the first seen nor the last seen
  // would pass.
  for (std::size_t i = 0; i < ordered.size(); i += 7) {
    ItemIndex::Item earlier = ordered[i];
    earlier.timestamp -= 1;
    ItemIndex::Item smaller_hash = ordered[i];
    smaller_hash.content_hash = ContentHash();
    mixed.insert(mixed.begin(), earlier);
    mixed.push_back(smaller_hash);
  }
  // In order but for one record twice: not taken as already in order.
  std::vector<ItemIndex::Item> repeated = ordered;
  // Positions 30 and 31 now share an id, and the next line makes the first of them older (499
  // against 500). The ids still never decrease, so a check for descending neighbours alone would
  // miss the repeat.
  repeated.insert(repeated.begin() + 30, repeated[30]);
  repeated[30].timestamp -= 1;

  const ItemIndex expected(ordered);
  for (const auto& items : {mixed, repeated}) {
    const ItemIndex index(items);
    ASSERT_EQ(index.size(), expected.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
      EXPECT_EQ(index.at(i).id, expected.at(i).id) << i;
      EXPECT_EQ(index.at(i).timestamp, expected.at(i).timestamp) << i;
      EXPECT_EQ(index.at(i).content_hash, expected.at(i).content_hash) << i;
    }
    EXPECT_EQ(index.fingerprint(0, index.size()), expected.fingerprint(0, expected.size()));
  }
}

TEST(Reconcile, ConvergesInEveryShape) {
  struct Case {
    const char* name;
    int only_a, only_b, shared, a_newer, b_newer;
  };
  const Case cases[] = {
      {"both empty", 0, 0, 0, 0, 0},
      {"a empty", 0, 40, 0, 0, 0},
      {"b empty", 700, 0, 0, 0, 0},  // more than one message's worth
      {"identical", 0, 0, 100, 0, 0},
      {"one missing", 0, 1, 200, 0, 0},
      {"disjoint", 30, 30, 0, 0, 0},
      {"scattered", 5, 7, 500, 3, 4},
      {"versions only", 0, 0, 50, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writers w;
    MemoryReplica a{w.ns.id(), {}}, b{w.ns.id(), {}};
    int n = 0;
    // The counter runs on through the whole case, so no key repeats: in "scattered" the shared
    // keys are 0 to 499, those only in a 500 to 504, and those only in b 505 to 511.
    auto key = [&] { return "key/" + std::to_string(n++); };
    for (int i = 0; i < c.shared; ++i) {
      auto e = w.make(i % 3, key(), 100);
      a.add(e);
      b.add(e);
    }
    for (int i = 0; i < c.only_a; ++i) a.add(w.make(i % 3, key(), 100));
    for (int i = 0; i < c.only_b; ++i) b.add(w.make(i % 3, key(), 100));
    // Same record, different versions: the newer must win on both sides.
    std::vector<SignedEntry> winners;
    // In "scattered", i from 0 to 2 gives a the newer version and i from 3 to 6 gives it to b.
    for (int i = 0; i < c.a_newer + c.b_newer; ++i) {
      std::string k = "ver/" + std::to_string(i);
      auto old_e = w.make(i % 3, k, 100, "old");
      auto new_e = w.make(i % 3, k, 200, "new");
      (i < c.a_newer ? a : b).add(new_e);
      (i < c.a_newer ? b : a).add(old_e);
      winners.push_back(new_e);
    }
    auto stats = exchange(a, b);
    ASSERT_TRUE(stats) << stats.error().message();
    expect_same(a, b);
    // Equal replicas are not enough, since both could have settled on the old version.
    for (auto& win : winners) EXPECT_EQ(a.entries.at(win.entry.id()), win);
    // A second round finds nothing to do: one message, answered by silence.
    auto again = exchange(a, b);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rounds, 1u);
    EXPECT_EQ(again->entries_sent, 0u);
  }
}

TEST(Reconcile, SendsFarLessThanTheDocumentForFewDifferences) {
  Writers w;
  MemoryReplica a{w.ns.id(), {}}, b{w.ns.id(), {}};
  for (int i = 0; i < 2000; ++i) {
    auto e = w.make(i % 3, "k/" + std::to_string(i), 100);
    a.add(e);
    b.add(e);
  }
  // One author and one prefix put the five new records side by side in record order.
  for (int i = 0; i < 5; ++i) b.add(w.make(0, "new/" + std::to_string(i), 100));
  MemoryReplica fresh{w.ns.id(), {}};
  // The cost of copying all 2005 entries to an empty replica, as the yardstick for the byte count
  // below.
  auto full = exchange(b, fresh);
  auto stats = exchange(a, b);
  ASSERT_TRUE(stats && full);
  // Neighbours of a difference may travel too when a range is listed whole.
  EXPECT_GE(stats->entries_sent, 5u);
  EXPECT_LE(stats->entries_sent, 20u);
  // Multiplying instead of dividing full->bytes avoids rounding.
  EXPECT_LT(stats->bytes * 10, full->bytes);
  expect_same(a, b);
}

TEST(Reconcile, RefusesEntriesOutsideTheirRangeOrDocument) {
  Writers w;
  MemoryReplica a{w.ns.id(), {}};
  auto index = a.index();
  Reconciler r(w.ns.id(), index, a.loader());
  SignedEntry e = w.make(0, "zzz", 1);
  Range before{RecordId{}, RecordId{e.entry.author, Bytes{'a'}}};
  // The range has to be well formed, or a refusal could come from its bounds and not from the
  // entry.
  if (!(before.lower < *before.upper)) GTEST_SKIP();
  Message outside{{ItemsPart{before, {e}, true}}};
  ASSERT_FALSE(r.process(outside));
  EXPECT_EQ(r.process(outside).error().message(), "sync peer sent an entry outside its range");

  Writers other;
  // The unbounded range admits any key, so only the foreign document can be the reason for the
  // refusal.
  Message foreign{{ItemsPart{Range{}, {other.make(0, "k", 1)}, true}}};
  EXPECT_EQ(r.process(foreign).error().message(), "sync peer sent an entry of another document");
}

TEST(Reconcile, DecodeRefusesMalformedMessages) {
  Writers w;
  Message m{{FingerprintPart{Range{}, Fingerprint{1}},
             ItemsPart{Range{}, {w.make(0, "k", 1)}, false}}};
  Bytes wire = encode(m);
  auto back = decode(wire, w.ns.id());
  ASSERT_TRUE(back);
  // The intact bytes must decode first, or the refusals below would prove nothing about the
  // damage.
  EXPECT_EQ(*back, m);

  Bytes trailing = wire;
  trailing.push_back(0);
  Bytes huge_count = {0xff, 0xff, 0x03};
  Bytes bad_kind = wire;
  bad_kind[1] = 7;
  // A range whose upper bound is not above its lower bound.
  Range inverted{RecordId{w.authors[0].id(), Bytes{'b'}}, RecordId{w.authors[0].id(), Bytes{'a'}}};
  // encode() writes the inverted range without complaint, so it is decode() that has to catch it.
  Bytes inverted_wire = encode(Message{{FingerprintPart{inverted, {}}}});
  for (const Bytes& bad : {Bytes(wire.begin(), wire.end() - 1), trailing, huge_count, bad_kind, inverted_wire}) {
    auto r = decode(bad, w.ns.id());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "malformed sync message");
  }
}

}  // namespace
}  // namespace quor::platform::docs::reconcile
