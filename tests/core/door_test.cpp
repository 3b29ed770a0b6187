#include "core/door.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/master.h"

namespace quor::core::door {
namespace {

Bytes header(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

TEST(Frame, WrittenLittleEndian) {
  auto frame = write_frame("{\"t\":\"refused\"}");
  ASSERT_TRUE(frame);
  EXPECT_EQ(hex_encode(ByteView(*frame).first(4)), "0f000000");
  EXPECT_EQ(as_chars(ByteView(*frame).subspan(4)), "{\"t\":\"refused\"}");
}

TEST(Frame, LimitIsInclusive) {
  const std::pair<std::uint32_t, bool> cases[] = {
      {0, true}, {65535, true}, {65536, true}, {65537, false}, {UINT32_MAX, false}};
  for (const auto& [n, fits] : cases) {
    const Bytes h = header(n);
    auto r = read_frame_length(std::span<const std::uint8_t, 4>(h.data(), 4), kJoinFrameLimit);
    EXPECT_EQ(r.has_value(), fits) << n;
    if (r) {
      EXPECT_EQ(*r, n);
    } else {
      EXPECT_EQ(r.error().message(), "frame too large");
    }
  }
}

TEST(Frame, ReadFromABuffer) {
  std::string payload(65536, 'x');
  Bytes buffer = *write_frame(payload);
  buffer.push_back('!');
  auto split = read_frame(buffer, kJoinFrameLimit);
  ASSERT_TRUE(split);
  EXPECT_EQ(as_chars(split->payload), payload);
  EXPECT_EQ(as_chars(split->rest), "!");

  payload += 'x';
  auto too_big = read_frame(*write_frame(payload), kJoinFrameLimit);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(), "frame too large");
  EXPECT_TRUE(read_frame(*write_frame(payload), kHostFrameLimit));

  // A length that promises more than arrives.
  Bytes promise = header(10);
  promise.insert(promise.end(), 9, 'y');
  EXPECT_EQ(read_frame(promise, kJoinFrameLimit).error().message(), "the frame ended early");
  EXPECT_EQ(read_frame(Bytes{1, 0}, kJoinFrameLimit).error().message(), "the frame ended early");
}

TEST(ConstantTimeEq, Cases) {
  EXPECT_TRUE(constant_time_eq({}, {}));
  EXPECT_TRUE(constant_time_eq(as_bytes("abc"), as_bytes("abc")));
  EXPECT_FALSE(constant_time_eq(as_bytes("abc"), as_bytes("abd")));
  EXPECT_FALSE(constant_time_eq(as_bytes("abc"), as_bytes("ab")));
  EXPECT_FALSE(constant_time_eq(as_bytes(""), as_bytes("a")));
}

TEST(SecretMatches, HashOfTheDecodedSecret) {
  const auto drawn = crypto::random_array<32>();
  const Bytes secret(drawn.begin(), drawn.end());
  const std::string hash = schema::invite_secret_hash(secret);
  EXPECT_TRUE(secret_matches(hex_encode(secret), hash));
  std::string shouted = hex_encode(secret);
  for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(secret_matches(shouted, hash));
  EXPECT_FALSE(secret_matches(hex_encode(secret).substr(2), hash));
  EXPECT_FALSE(secret_matches(hex_encode(secret), hash.substr(1)));
  // A secret that does not decode counts as the empty one.
  EXPECT_TRUE(secret_matches("not hex", schema::invite_secret_hash({})));
}

TEST(JoinRequest, HonestOnlyFromTheCertifiedDeviceOfTheNamedAccount) {
  auto account = master::MasterKey::generate();
  auto device = crypto::SigningKey::generate();
  JoinRequest request;
  request.account = account.account_id();
  request.device_cert = account.certify(hex_encode(device.public_key()), "phone", 7);
  EXPECT_TRUE(request.is_honest(device.public_key()));

  EXPECT_FALSE(request.is_honest(crypto::SigningKey::generate().public_key()));
  JoinRequest other_account = request;
  other_account.account = master::MasterKey::generate().account_id();
  EXPECT_FALSE(other_account.is_honest(device.public_key()));
  JoinRequest forged = request;
  forged.device_cert.device_name = "tablet";
  EXPECT_FALSE(forged.is_honest(device.public_key()));
}

}  // namespace
}  // namespace quor::core::door
