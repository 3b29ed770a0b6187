#include "formats/claim.h"

#include <gtest/gtest.h>

#include "tests/formats/read_cases.h"

namespace quor::formats::json {
namespace {

using namespace testing;

using core::claim::Claim;
using core::claim::LiveChannel;

Claim sample() {
  Claim c;
  c.namespace_id = "ns";
  c.account = "acc";
  c.status = core::schema::MemberStatus::kBusy;
  c.issued_at = 5;
  c.device_cert = {"acc", "dev", "pc", 1, "cs"};
  c.signature = "sig";
  return c;
}

constexpr std::string_view kCert = R"({"account":"acc","device":"dev","device_name":"pc","issued_at":1,"signature":"cs"})";

TEST(ClaimJson, WritesOnlyWhatIsSet) {
  Claim c = sample();
  EXPECT_EQ(write(c), std::string(R"({"namespace":"ns","account":"acc","status":"busy","issuedAt":5,"deviceCert":)") +
                          std::string(kCert) + R"(,"signature":"sig"})");
  c.voice_channel = "vc";
  c.live_channel = LiveChannel{"l", "n", "h"};
  c.mobile = true;
  c.carried_by = "node";
  EXPECT_EQ(write(c), std::string(R"({"namespace":"ns","account":"acc","status":"busy","voiceChannel":"vc",)") +
                          R"("liveChannel":{"id":"l","name":"n","host":"h"},"mobile":true,"carriedBy":"node",)" +
                          R"("issuedAt":5,"deviceCert":)" + std::string(kCert) + R"(,"signature":"sig"})");
  EXPECT_EQ(read<Claim>(write(c)), c);
}

TEST(ClaimJson, ReaderRules) {
  const std::string base = std::string(R"({"namespace":"ns","account":"acc","status":"busy","issuedAt":5,)") +
                           R"("deviceCert":)" + std::string(kCert) + R"(,"signature":"sig")";
  EXPECT_EQ(read<Claim>(base + "}"), sample());
  EXPECT_EQ(read<Claim>(base + R"(,"mobile":false,"extra":[1,{"a":2}],"voiceChannel":null})"), sample());
  EXPECT_FALSE(read<Claim>(base + R"(,"account":"again"})"));
  EXPECT_FALSE(read<Claim>(base + R"(,"status":"invisible"})"));
  const auto array = read<Claim>(std::string(R"(["ns","acc","busy",null,null,false,null,5,)") + std::string(kCert) +
                                 R"(,"sig"])");
  EXPECT_EQ(array, sample());
  const auto short_array = read<Claim>(R"(["ns","acc","busy"])");
  ASSERT_FALSE(short_array);
  EXPECT_TRUE(short_array.error().message().starts_with("invalid length 7, expected struct Claim with 10 elements"));
  const auto live = read<LiveChannel>(R"(["l","n"])");
  ASSERT_FALSE(live);
  EXPECT_TRUE(live.error().message().starts_with("invalid length 2, expected struct LiveChannel with 3 elements"));
}

TEST(ClaimJson, EdgeCases) {
  const std::string cert(kCert);
  const std::string required = R"({"namespace":"ns","account":"acc","status":"busy","issuedAt":5,"deviceCert":)" +
                               cert + R"(,"signature":"sig"})";
  const std::string shuffled = R"({"signature":"sig","mobile":false,"voiceChannel":null,"deviceCert":)" + cert +
                               R"(,"issuedAt":5,"liveChannel":null,"carriedBy":null,"status":{"busy":null},)"
                               R"("version":{"a":[1,2]},"account":"acc","namespace":"ns"})";
  const std::string ten = R"(["ns","acc","busy",null,null,false,null,5,)" + cert + R"(,"sig"])";
  const WrittenBack written[] = {{required, required}, {shuffled, required}, {ten, required}};
  expect_written_back<Claim>(written);
  const std::string line_fed = required + "\n";
  const Same same[] = {{required, shuffled}, {required, ten}, {line_fed, required}};
  expect_same<Claim>(same);
  auto top = read<Claim>(R"({"namespace":"ns","account":"acc","status":"online","issuedAt":18446744073709551615,)"
                         R"("deviceCert":)" + cert + R"(,"signature":"sig"})");
  ASSERT_TRUE(top) << top.error().message();
  EXPECT_EQ(top->issued_at, 18446744073709551615u);

  // Every refusal swaps one value of an otherwise valid claim.
  auto with = [&](std::string_view key_and_value) {
    return R"({"namespace":"ns","account":"acc","deviceCert":)" + cert + R"(,"signature":"sig",)" +
           std::string(key_and_value) + "}";
  };
  const std::string refused_texts[] = {
      with(R"("status":"busy","issuedAt":5,"mobile":null)"),
      with(R"("status":"Online","issuedAt":5)"),
      with(R"("status":"busy","issuedAt":"5")"),
      with(R"("status":"busy","issuedAt":5.0)"),
      with(R"("status":"busy","issuedAt":5e3)"),
      with(R"("status":"busy","issuedAt":-1)"),
      with(R"("status":"busy","issuedAt":5,"liveChannel":{"id":"l","name":"n"})"),
      with(R"("status":"busy","status":"busy","issuedAt":5)"),
      with(R"("status":"busy","issuedAt":5,"voiceChannel":1)"),
      R"({"Namespace":"ns","account":"acc","status":"busy","issuedAt":5,"deviceCert":)" + cert + R"(,"signature":"s"})",
  };
  const Refused refused[] = {
      {refused_texts[0], "invalid type: null, expected a boolean"},
      {refused_texts[1], "unknown variant `Online`, expected one of `online`, `away`, `busy`"},
      {refused_texts[2], R"(invalid type: string "5", expected u64)"},
      {refused_texts[3], "invalid type: floating point `5.0`, expected u64"},
      {refused_texts[4], "invalid type: floating point `5000.0`, expected u64"},
      {refused_texts[5], "invalid value: integer `-1`, expected u64"},
      {refused_texts[6], "missing field `host`"},
      {refused_texts[7], "duplicate field `status`"},
      {refused_texts[8], "invalid type: integer `1`, expected a string"},
      {refused_texts[9], "missing field `namespace`"},
      {R"(["n","a","online"])", "invalid length 7, expected struct Claim with 10 elements"},
      {R"(["n"])", "invalid length 1, expected struct Claim with 10 elements"},
      {R"(["n","a","online",null,null,false,null,5])", "invalid length 8, expected struct Claim with 10 elements"},
      {"\"claim\"", R"(invalid type: string "claim", expected struct Claim)"},
  };
  expect_refused<Claim>(refused);
}

TEST(ClaimJson, BroadcastMessagesUpToTheLimit) {
  const std::string text = write(sample());
  // White space after the claim pads the message to the size under test.
  const std::string at_limit = text + std::string(kMaxClaimMessage - text.size(), ' ');
  auto read_back = read_claim_message(as_bytes(at_limit));
  ASSERT_TRUE(read_back) << read_back.error().message();
  EXPECT_EQ(*read_back, sample());
  auto over = read_claim_message(as_bytes(at_limit + " "));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "presence claim larger than 4096 bytes");
  auto second = read_claim_message(as_bytes(text + "\n" + text));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message().starts_with("trailing characters")) << second.error().message();
}

}  // namespace
}  // namespace quor::formats::json
