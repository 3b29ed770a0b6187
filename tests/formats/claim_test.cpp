#include "formats/claim.h"

#include <gtest/gtest.h>

namespace quor::formats::json {
namespace {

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
