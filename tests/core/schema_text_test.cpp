/*
 * Covers the rules for text inside messages: which accounts a text mentions, what passes as an
 * emoji and whose redactions count. Mentions are looked up from a list of candidates, so the
 * result depends on that list and its order as well as on the text.
 */
#include "core/schema_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::core::schema {
namespace {

using Mentions = std::vector<Mention>;

// Taking Mentions by name lets the tests pass braced lists directly.
std::optional<Mentions> find(std::string_view text, const Mentions& candidates) {
  return mentions_in(text, candidates);
}

// A letter, digit or underscore on either side spoils a match, and letters and digits are judged
// by Unicode and not just ASCII. Case must agree. A failed spot does not end the search: in "@anna
// @ann." the second one matches.
TEST(Mentions, WholeWordsOnly) {
  const Mentions ann = {{"a1", "ann"}};
  struct Case {
    std::string_view text;
    bool found;
  };
  const Case cases[] = {
      {"hi @ann!", true},
      {"@ann", true},
      {"hello @ann", true},
      {"(@ann)", true},
      {"@ann_", false},
      {"@annx", false},
      {"@ann1", false},
      {"x@ann", false},
      {"1@ann", false},
      {"_@ann", false},
      {"\xc3\xa9@ann", false},           // accented letter before
      {"@ann\xc3\xa9", false},           // accented letter after
      {"@ann\xd9\xa3", false},           // Arabic-Indic digit three after
      {"@ann\xe2\x85\xa0", false},       // Roman numeral one (a letter number) after
      {"@ann\xe2\x80\x94ok", true},      // an em dash is not a word character
      {"@Ann", false},
      {"@anna @ann.", true},
      {"@anna", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.text, ann).has_value(), c.found) << c.text;
}

// The result follows the candidates, not the text, so ann comes before bob even when bob is named
// first. Two accounts with one name are both found. One account with two names appears once, under
// the first of them that occurs in the text. Names may overlap: "@ann lee" finds both ann and ann
// lee.
TEST(Mentions, TrimsNamesAndKeepsCandidateOrder) {
  EXPECT_EQ(find("hi @ann!", {{"a1", " \xe2\x80\x83" "ann\t"}}), (Mentions{{"a1", "ann"}}));
  EXPECT_EQ(find("@bob then @ann", {{"a1", "ann"}, {"a2", "bob"}}), (Mentions{{"a1", "ann"}, {"a2", "bob"}}));
  EXPECT_EQ(find("@ann and @ann", {{"a1", "ann"}, {"a2", "ann"}}), (Mentions{{"a1", "ann"}, {"a2", "ann"}}));
  EXPECT_EQ(find("just @bob", {{"a1", "ann"}, {"a1", "bob"}}), (Mentions{{"a1", "bob"}}));
  EXPECT_EQ(find("@ann @bob", {{"a1", "ann"}, {"a1", "bob"}}), (Mentions{{"a1", "ann"}}));
  EXPECT_EQ(find("@ann lee", {{"a1", "ann"}, {"a2", "ann lee"}}), (Mentions{{"a1", "ann"}, {"a2", "ann lee"}}));
}

// An empty account id, a name that is blank after trimming or one of 65 letters is passed over; 64
// still works. No match gives nullopt and not an empty list.
TEST(Mentions, SkipsUnusableCandidates) {
  const std::string name64(64, 'n');
  const std::string name65(65, 'n');
  EXPECT_EQ(find("@ann", {{"", "ann"}}), std::nullopt);
  EXPECT_EQ(find("@ ", {{"a1", " \t"}}), std::nullopt);
  EXPECT_EQ(find("@" + name65, {{"a1", name65}}), std::nullopt);
  EXPECT_EQ(find("@" + name64, {{"a1", name64}}), (Mentions{{"a1", name64}}));
  EXPECT_EQ(find("@ann", {}), std::nullopt);
  EXPECT_EQ(find("nobody here", {{"a1", "ann"}}), std::nullopt);
}

// All 25 names occur in the text, so the cut falls on the candidate list after acct19. The space
// after each name keeps @user1 and @user10 apart.
TEST(Mentions, KeepsAtMostTwenty) {
  Mentions candidates;
  std::string text;
  for (int i = 0; i < 25; ++i) {
    candidates.push_back({"acct" + std::to_string(i), "user" + std::to_string(i)});
    text += "@user" + std::to_string(i) + " ";
  }
  const auto found = find(text, candidates);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), kMaxMentions);
  EXPECT_EQ(found->front().account_id, "acct0");
  EXPECT_EQ(found->back().account_id, "acct19");
}

// U+0085 is a control written in two bytes, neither of them an ASCII control, so the check has to
// look at code points. Despite the name, plain text such as "ab" passes.
TEST(Emoji, AcceptsShortTextsWithoutSlashOrControls) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", false},
      {std::string(33, 'a'), false},
      {std::string(32, 'a'), true},
      {"a/b", false},
      {"\t", false},
      {"\n", false},
      {"\x7f", false},
      {"\xc2\x85", false},  // U+0085
      {"\xc2\xa0", true},   // U+00A0, just past the controls
      {"\xf0\x9f\x91\x8d", true},
      {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", true},  // a joined sequence
      {"ab", true},
      {" ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_emoji(c.text), c.valid) << c.text;
}

// The map leads from device to account. A device may redact its own message even if the map does
// not know it. Two different unknown devices do not match, so two failed lookups must not be taken
// for the same account.
TEST(Redaction, OwnDevicesOnly) {
  const std::map<std::string, std::string, std::less<>> devices = {{"d1", "a"}, {"d2", "a"}, {"d3", "b"}};
  EXPECT_TRUE(redaction_applies({}, "d9", "d9"));
  EXPECT_TRUE(redaction_applies(devices, "d1", "d2"));
  EXPECT_FALSE(redaction_applies(devices, "d1", "d3"));
  EXPECT_FALSE(redaction_applies(devices, "d1", "d9"));
  EXPECT_FALSE(redaction_applies(devices, "d9", "d1"));
  EXPECT_FALSE(redaction_applies({}, "d1", "d2"));
}

}  // namespace
}  // namespace quor::core::schema
