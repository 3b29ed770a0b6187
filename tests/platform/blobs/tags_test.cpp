/*
 * Checks a Tags table as a map from name to hash that can be asked both ways: contains() by name,
 * keeping() by hash. Each test fills a Tags of its own, so none depends on another. Names made by
 * added_tag() get the closest look, since they are derived from a hash yet must behave like names
 * chosen freely.
 */
#include "platform/blobs/tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "tests/support/blobs/hash_of.h"

namespace quor::platform::blobs {
namespace {

using quor::testing::blobs::hash_of;

TEST(TagsTest, AddedAndNamedTagsListInNameOrderAndKeepTheirHashes) {
  const Hash a = hash_of("a"), b = hash_of("b"), c = hash_of("c");
  Tags tags;
  tags.set("doc/entry", c);
  tags.set(added_tag(b), b);
  tags.set(added_tag(a), a);
  tags.set("Avatar", a);
  std::vector<Tag> expected = {{"Avatar", a}, {added_tag(a), a}, {added_tag(b), b}, {"doc/entry", c}};
  // The two added names depend on hash values, so their order is worked out here rather than
  // written into the list.
  std::sort(expected.begin(), expected.end(), [](const Tag& x, const Tag& y) { return x.name < y.name; });
  EXPECT_EQ(tags.list(), expected);
  EXPECT_TRUE(tags.contains(added_tag(b)));
  EXPECT_TRUE(tags.contains("doc/entry"));
  EXPECT_FALSE(tags.contains(added_tag(c)));
  // Only b and c are looked up: a is held under two names, and either could be the answer.
  EXPECT_EQ(tags.keeping(b), added_tag(b));
  EXPECT_EQ(tags.keeping(c), "doc/entry");
  EXPECT_EQ(tags.keeping(hash_of("d")), std::nullopt);
}

// A name of the added form may still be set to any hash, as blobs.db may
// hold it; it names one hash at a time, whichever was set last.
TEST(TagsTest, AnAddedNameNamesWhatWasSetLast) {
  const Hash a = hash_of("a"), b = hash_of("b");
  Tags tags;
  tags.set(added_tag(a), b);
  EXPECT_EQ(tags.list(), (std::vector<Tag>{{added_tag(a), b}}));
  // The name was made from a but holds b, so a lookup by hash must go by the hash set, not the one
  // the name was made from.
  EXPECT_EQ(tags.keeping(a), std::nullopt);
  EXPECT_EQ(tags.keeping(b), added_tag(a));
  tags.set(added_tag(a), a);
  EXPECT_EQ(tags.list(), (std::vector<Tag>{{added_tag(a), a}}));
  EXPECT_EQ(tags.keeping(b), std::nullopt);
  tags.set(added_tag(a), b);
  EXPECT_EQ(tags.list(), (std::vector<Tag>{{added_tag(a), b}}));
  EXPECT_EQ(tags.keeping(a), std::nullopt);
  tags.erase(added_tag(a));
  EXPECT_TRUE(tags.list().empty());
  EXPECT_FALSE(tags.contains(added_tag(a)));
}

TEST(TagsTest, ANameWrittenOtherwiseIsKeptAsWritten) {
  const Hash a = hash_of("a");
  std::string upper = added_tag(a);
  // The first six characters stay as they are; only what follows them changes case.
  std::transform(upper.begin() + 6, upper.end(), upper.begin() + 6, [](char ch) { return std::toupper(ch); });
  Tags tags;
  tags.set(upper, a);
  EXPECT_EQ(tags.list(), (std::vector<Tag>{{upper, a}}));
  EXPECT_FALSE(tags.contains(added_tag(a)));
  tags.set(added_tag(a), a);
  // Same hash, but names differing in case are two entries, so erasing one leaves the other.
  EXPECT_EQ(tags.list().size(), 2u);
  tags.erase(upper);
  EXPECT_EQ(tags.list(), (std::vector<Tag>{{added_tag(a), a}}));
}

}  // namespace
}  // namespace quor::platform::blobs
