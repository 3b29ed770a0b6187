/*
 * Pins how the Standard messages read from and write to JSON. Text goes through read into a typed
 * value, or a built value goes through to_value and to_text, whose output has its object keys in
 * sorted order, so whole strings can be compared. Refusals are matched by the start of the message
 * or handed to expect_refused as a table of text and error.
 */
#include "formats/standard.h"

#include <gtest/gtest.h>

#include "tests/formats/read_cases.h"

namespace quor::formats::json {
namespace {

using namespace testing;

using namespace core::standard;

TEST(StandardJson, ServerIdReadsOnlyItsForm) {
  EXPECT_EQ(read<ServerId>(R"("std-0123456789abcdef0123456789abcdef")")->as_str(),
            "std-0123456789abcdef0123456789abcdef");
  // The prefix is right here, so the refusal comes from the part after it, which is not 32 hex
  // digits.
  const auto bad = read<ServerId>(R"("std-nope")");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("not a Standard server id: expected std- and 32 lowercase hex"));
}

TEST(StandardJson, ChannelKeyKeepsSealedAsItCame) {
  const auto key = read<ChannelKey>(R"({"account":"a","epoch":2,"sealed":{"nonce":"n","from_account":"f"}})");
  ASSERT_TRUE(key);
  // An absent channelId is accepted and reads as an empty string, while an absent sealed is
  // refused below.
  EXPECT_EQ(key->channel_id, "");
  // The sealed object is held as JSON text with sorted keys: nonce came first in the input, but
  // from_account leads here.
  EXPECT_EQ(key->sealed.text, R"({"from_account":"f","nonce":"n"})");
  EXPECT_FALSE(formats::standard::sealed_key(*key));  // no ciphertext
  // A null counts as present, so the read succeeds and only sealed_key, which needs the real
  // contents, yields nothing.
  const auto null_sealed = read<ChannelKey>(R"({"account":"a","epoch":2,"sealed":null})");
  ASSERT_TRUE(null_sealed);
  EXPECT_FALSE(formats::standard::sealed_key(*null_sealed));
  const auto missing = read<ChannelKey>(R"({"account":"a","epoch":2})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("missing field `sealed`"));
}

TEST(StandardJson, ChannelKeyRoundTripsASealedKeyInByteOrder) {
  // The unset last member leaves no key in the text expected below; it is not written as null.
  core::groupkey::SealedKey sealed{"from", "00aa", "bb", 7, std::nullopt};
  const ChannelKey key = formats::standard::new_channel_key("c", "acc", 3, sealed);
  EXPECT_EQ(formats::standard::sealed_key(key), sealed);
  EXPECT_EQ(to_text(to_value(key)),
            R"({"account":"acc","channelId":"c","epoch":3,"sealed":{"ciphertext":"bb","from_account":"from",)"
            R"("issued_at":7,"nonce":"00aa"}})");
  EXPECT_EQ(read<ChannelKey>(write(key)), key);
}

TEST(StandardJson, SignInAndProfileAsSent) {
  SignIn in;
  in.nonce = "n";
  in.cert = {"a", "d", "pc", 1, "s"};
  in.signature = "sig";
  EXPECT_EQ(to_text(to_value(in)),
            R"({"cert":{"account":"a","device":"d","device_name":"pc","issued_at":1,"signature":"s"},)"
            R"("nonce":"n","signature":"sig"})");
  // An unset profile or signup code is left out entirely, as above, but inside a profile that is
  // set an unset full name is written as null.
  in.profile = Profile{"ann", std::nullopt};
  in.signup_code = "code";
  EXPECT_EQ(to_text(to_value(in)),
            R"({"cert":{"account":"a","device":"d","device_name":"pc","issued_at":1,"signature":"s"},)"
            R"("nonce":"n","profile":{"fullName":null,"username":"ann"},"signature":"sig","signupCode":"code"})");
}

TEST(StandardJson, ChannelKeyChallengeAndSessionEdgeCases) {
  // Arrays are read by position. The first element, channelId, may be absent, so an empty array
  // fails only at the second, giving length 1 where Challenge below gives length 0.
  const Refused keys[] = {{"[]", "invalid length 1, expected struct ChannelKey with 4 elements"},
                          {R"({"channelId":"c","account":"a","epoch":2})", "missing field `sealed`"}};
  expect_refused<ChannelKey>(keys);
  // Key order in the input does not matter, and sealed may be any JSON value: the array keeps its
  // order while the object inside it is sorted.
  auto shuffled = read<ChannelKey>(R"({"sealed":[1,{"b":2,"a":1}],"epoch":2,"account":"a","channelId":"c"})");
  ASSERT_TRUE(shuffled) << shuffled.error().message();
  EXPECT_EQ(to_text(to_value(*shuffled)), R"({"account":"a","channelId":"c","epoch":2,"sealed":[1,{"a":1,"b":2}]})");

  // An empty nonce is still a string, so reading accepts it; only a missing or non-string one is
  // refused.
  EXPECT_EQ(read<Challenge>(R"({"nonce":""})"), Challenge{""});
  const Refused challenges[] = {{"{}", "missing field `nonce`"},
                                {R"({"nonce":5})", "invalid type: integer `5`, expected a string"},
                                {"[]", "invalid length 0, expected struct Challenge with 1 element"}};
  expect_refused<Challenge>(challenges);
  EXPECT_EQ(read<Session>(R"({"expires":1,"device":"d","account":"a","token":"t"})"), (Session{"t", "a", "d"}));
  const Refused sessions[] = {{R"({"token":"t","account":"a"})", "missing field `device`"},
                              {R"(["t","a"])", "invalid length 2, expected struct Session with 3 elements"}};
  expect_refused<Session>(sessions);
}

TEST(StandardJson, ChallengeAndSession) {
  EXPECT_EQ(read<Challenge>(R"({"nonce":"abc","extra":1})")->nonce, "abc");
  EXPECT_EQ(read<Session>(R"({"token":"t","account":"a","device":"d"})"), (Session{"t", "a", "d"}));
  EXPECT_FALSE(read<Session>(R"({"token":"t","account":"a"})"));
}

}  // namespace
}  // namespace quor::formats::json
