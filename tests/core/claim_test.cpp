#include "core/claim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/hex.h"
#include "core/master.h"
#include "core/public_key.h"
#include "core/signature.h"

namespace quor::core::claim {
namespace {

using schema::MemberStatus;

constexpr std::uint64_t kNow = 10'000'000;
const std::string kNs(64, 'a');

struct Device {
  master::MasterKey account = master::MasterKey::generate();
  crypto::SigningKey node = crypto::SigningKey::generate();

  Claim claim(std::uint64_t issued_at = kNow) const {
    Claim c;
    c.namespace_id = kNs;
    c.account = account.account_id();
    c.status = MemberStatus::kAway;
    c.voice_channel = "vc";
    c.live_channel = LiveChannel{"live1", "Stage", account.account_id()};
    c.issued_at = issued_at;
    c.device_cert = account.certify(public_key_text(node.public_key()), "desk", 1);
    return sign(c);
  }
  Claim sign(Claim c) const {
    c.signature = sign_text(
        node, Claim::signing_bytes(c.namespace_id, c.account, c.status, c.voice_channel, c.live_channel, c.issued_at));
    return c;
  }
};

std::string rejection_of(const Claim& c, std::uint64_t now = kNow) {
  return std::string(c.rejection(kNs, now).value_or("accepted"));
}

TEST(Claim, SigningBytesLayout) {
  const Bytes bytes = Claim::signing_bytes("n", "a", MemberStatus::kAway, std::nullopt, std::nullopt, 1);
  EXPECT_EQ(bytes.size(), 39u);
  EXPECT_EQ(hex_encode(bytes), hex_encode(as_bytes("quor/presence/v1")) +
                                   "000000016e" "0000000161" "00000000" "01" "0000000000000001");
  EXPECT_EQ(bytes, Claim::signing_bytes("n", "a", MemberStatus::kAway, std::string(), std::nullopt, 1));
  const Bytes live = Claim::signing_bytes("n", "a", MemberStatus::kBusy, std::string("v"),
                                          LiveChannel{"i", "nm", "h"}, 1);
  EXPECT_EQ(hex_encode(live), hex_encode(as_bytes("quor/presence/v1")) + "000000016e" "0000000161" "0000000176" "02" +
                                  "0000000000000001" + hex_encode(as_bytes("live")) + "0000000169" +
                                  "000000026e6d" "0000000168");
}

TEST(Claim, TopicIsTheTaggedHashOfTheNamespace) {
  EXPECT_EQ(topic_for("n"), crypto::sha256(as_bytes("quor/presence-topic/v1n")));
  EXPECT_NE(topic_for("n"), topic_for("m"));
}

TEST(Claim, AcceptsAFreshClaimWithinTheClockWindow) {
  const Device d;
  EXPECT_EQ(rejection_of(d.claim()), "accepted");
  EXPECT_EQ(rejection_of(d.claim(kNow + 60'000)), "accepted");
  EXPECT_EQ(rejection_of(d.claim(kNow - 75'000)), "accepted");
  EXPECT_EQ(rejection_of(d.claim(kNow + 60'001)), "issued in the future; the sender's clock is ahead");
  EXPECT_EQ(rejection_of(d.claim(kNow - 75'001)), "too old; the sender's clock is behind, or the message was delayed");
  EXPECT_EQ(rejection_of(d.claim(0), 0), "accepted");
}

TEST(Claim, RejectionsInOrder) {
  const Device d;
  const std::string no_verify = "signature does not verify; the sender may be a different build";
  const std::vector<std::tuple<std::string, std::function<void(Claim&)>, std::string>> cases = {
      {"other topic wins over a bad signature",
       [](Claim& c) {
         c.namespace_id = std::string(64, 'b');
         c.signature = "zz";
       },
       "names another topic"},
      {"certificate of another account", [](Claim& c) { c.account = std::string(64, 'c'); },
       "certificate is for another account"},
      {"certificate tampered", [](Claim& c) { c.device_cert.device_name = "x"; }, "certificate does not verify"},
      {"device not a key",
       [&](Claim& c) { c.device_cert = d.account.certify("not-a-key", "desk", 1); }, "device id is not a key"},
      {"odd hex", [](Claim& c) { c.signature.pop_back(); }, "signature is not hex"},
      {"not hex", [](Claim& c) { c.signature[0] = 'g'; }, "signature is not hex"},
      {"63 bytes", [](Claim& c) { c.signature.resize(126); }, "signature is malformed"},
      {"65 bytes", [](Claim& c) { c.signature += "00"; }, "signature is malformed"},
      {"status changed", [](Claim& c) { c.status = MemberStatus::kBusy; }, no_verify},
      {"voice channel changed", [](Claim& c) { c.voice_channel = "other"; }, no_verify},
      {"voice channel dropped", [](Claim& c) { c.voice_channel.reset(); }, no_verify},
      {"live id changed", [](Claim& c) { c.live_channel->id = "x"; }, no_verify},
      {"live name changed", [](Claim& c) { c.live_channel->name = "x"; }, no_verify},
      {"live host changed", [](Claim& c) { c.live_channel->host = "x"; }, no_verify},
      {"live channel dropped", [](Claim& c) { c.live_channel.reset(); }, no_verify},
      {"issued at changed", [](Claim& c) { c.issued_at += 1; }, no_verify},
      {"mobile is not covered", [](Claim& c) { c.mobile = true; }, "accepted"},
      {"carrier is not covered", [](Claim& c) { c.carried_by = "host"; }, "accepted"},
      {"upper-case signature",
       [](Claim& c) { std::transform(c.signature.begin(), c.signature.end(), c.signature.begin(), ::toupper); },
       "accepted"},
  };
  for (const auto& [name, change, want] : cases) {
    Claim c = d.claim();
    change(c);
    EXPECT_EQ(rejection_of(c), want) << name;
  }
}

TEST(Claim, SmallOrderDeviceKeysAndHighScalarsAreRefused) {
  const Device d;
  // The identity point: a small-order key that would accept an all-zero-ish forgery.
  const std::string small_order = "0100000000000000000000000000000000000000000000000000000000000000";
  Claim c = d.claim();
  c.device_cert = d.account.certify(small_order, "desk", 1);
  c.signature = "01" + std::string(62, '0') + std::string(64, '0');
  const std::string got = rejection_of(c);
  EXPECT_TRUE(got == "device id is not a key" || got.starts_with("signature does not verify")) << got;

  // S + L is the same signature in a non-canonical form.
  Claim high = d.claim();
  Bytes sig = *hex_decode(high.signature);
  static const std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + kL[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  high.signature = hex_encode(sig);
  EXPECT_EQ(rejection_of(high), "signature does not verify; the sender may be a different build");
}

}  // namespace
}  // namespace quor::core::claim
