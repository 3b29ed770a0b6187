#include "platform/blobs/entries.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/blobs/hash_of.h"

namespace quor::platform::blobs {
namespace {

using quor::testing::blobs::hash_of;

// Every kind of entry the store keeps reads back as it was put, whichever
// form holds it.
TEST(EntriesTest, EveryKindOfEntryReadsBackAsPut) {
  struct Case {
    std::string what;
    Entry entry;
  };
  GroupRanges some;
  some.insert(0, 2);
  some.insert(5, 7);
  const std::vector<Case> cases = {
      {"a body kept in blobs.db", Entry{71, true, {}, true, true}},
      {"a complete file", Entry{std::uint64_t{5} << 30, true, {}, true, false}},
      {"a complete entry listed with its size unproven", Entry{300, true, {}, false, false}},
      {"the largest size a blob may have", Entry{kMaxBlobSize, true, {}, true, false}},
      {"a size no word holds beside the flags", Entry{~std::uint64_t{0}, true, {}, true, true}},
      {"an empty blob", Entry{0, true, {}, true, true}},
      {"a partial blob with groups", Entry{9 * 16384, false, some, true, false}},
      {"a partial blob with none yet", Entry{20000, false, {}, false, false}},
  };
  Entries entries;
  for (const Case& c : cases) entries.put(hash_of(c.what), c.entry);
  EXPECT_EQ(entries.size(), cases.size());
  for (const Case& c : cases) {
    EXPECT_TRUE(entries.contains(hash_of(c.what))) << c.what;
    EXPECT_EQ(entries.find(hash_of(c.what)), c.entry) << c.what;
  }
  std::map<Hash, Entry> listed;
  entries.for_each([&](const Hash& hash, const Entry& entry) { EXPECT_TRUE(listed.emplace(hash, entry).second); });
  ASSERT_EQ(listed.size(), cases.size());
  for (const Case& c : cases) EXPECT_EQ(listed[hash_of(c.what)], c.entry) << c.what;
}

// A partial blob that completes, a complete one that a partial copy
// restarts, and one removed: each hash has the entry put last, once.
TEST(EntriesTest, AnEntryPutAgainReplacesTheOldOneWhicheverFormEitherTakes) {
  const Hash h = hash_of("body");
  GroupRanges first;
  first.insert(0, 1);
  Entries entries;
  entries.put(h, Entry{40000, false, first, false, false});
  entries.put(h, Entry{40000, true, {}, true, false});
  EXPECT_EQ(entries.find(h), (Entry{40000, true, {}, true, false}));
  EXPECT_EQ(entries.size(), 1u);
  entries.put(h, Entry{40000, false, first, true, false});
  EXPECT_EQ(entries.find(h), (Entry{40000, false, first, true, false}));
  EXPECT_EQ(entries.size(), 1u);
  entries.erase(h);
  EXPECT_EQ(entries.find(h), std::nullopt);
  EXPECT_FALSE(entries.contains(h));
  EXPECT_EQ(entries.size(), 0u);
  entries.erase(hash_of("never there"));
  EXPECT_EQ(entries.size(), 0u);
}

// As many bodies as a long history holds: each stays findable while the
// table grows, and those removed are gone.
TEST(EntriesTest, ManyBodiesStayFindableAsTheTableGrowsAndShrinks) {
  constexpr int kBodies = 20000;
  Entries entries;
  for (int i = 0; i < kBodies; ++i) entries.put(hash_of(std::to_string(i)), Entry{std::uint64_t(i), true, {}, true, true});
  for (int i = 0; i < kBodies; i += 2) entries.erase(hash_of(std::to_string(i)));
  EXPECT_EQ(entries.size(), std::size_t{kBodies / 2});
  for (int i = 0; i < kBodies; ++i) {
    const auto found = entries.find(hash_of(std::to_string(i)));
    if (i % 2 == 0) {
      EXPECT_EQ(found, std::nullopt) << i;
    } else {
      ASSERT_TRUE(found) << i;
      EXPECT_EQ(found->size, std::uint64_t(i));
    }
  }
}

}  // namespace
}  // namespace quor::platform::blobs
