#include "core/callseal.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/master.h"

namespace quor::core::callseal {
namespace {

TEST(CallSeal, NonceKnownAnswer) {
  EXPECT_EQ(hex_encode(nonce(1, 7, 258)), "010700000000000000000102");
  EXPECT_EQ(hex_encode(nonce(2, 255, 0xffffffff)), "02ff000000000000ffffffff");
}

TEST(CallSeal, AudioFrameLayoutAndOpen) {
  const SendingKey key = SendingKey::generate(9);
  const Bytes frame = {1, 2, 3, 4, 5};
  const Bytes sealed = seal_audio(key, 0x01020304, frame);
  ASSERT_EQ(sealed.size(), frame.size() + 22);
  EXPECT_EQ(hex_encode(ByteView(sealed).first(6)), "a10901020304");
  auto opened = open_audio(key, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, frame);

  // Every header byte is covered: a flipped one is dropped.
  for (std::size_t i = 0; i < 6; ++i) {
    Bytes bad = sealed;
    bad[i] ^= 0x10;
    EXPECT_FALSE(open_audio(key, bad)) << i;
  }
  // The empty frame seals into 22 bytes, which a receiver never takes.
  const Bytes empty = seal_audio(key, 1, {});
  EXPECT_EQ(empty.size(), 22u);
  EXPECT_FALSE(audio_key_id(empty));
  EXPECT_FALSE(open_audio(key, empty));
}

TEST(CallSeal, VideoChunkLayoutAndOpen) {
  const SendingKey key = SendingKey::generate(3);
  EXPECT_FALSE(seal_video(key, 1, {}));
  EXPECT_FALSE(seal_video(key, 1, Bytes{1}));
  EXPECT_FALSE(seal_video(key, 1, Bytes{1, 2}));

  const Bytes chunk = {0x10, 0x20, 0x30};
  auto sealed = seal_video(key, 258, chunk);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), 27u);
  EXPECT_EQ(hex_encode(ByteView(*sealed).first(8)), "b120300300000102");
  EXPECT_EQ(video_key_id(*sealed), 3);
  EXPECT_EQ(*open_video(key, *sealed), chunk);
  for (std::size_t i = 0; i < 8; ++i) {
    Bytes bad = *sealed;
    bad[i] ^= 0x01;
    EXPECT_FALSE(open_video(key, bad)) << i;
  }
  EXPECT_FALSE(open_video(SendingKey::generate(3), *sealed));
  EXPECT_FALSE(open_audio(key, *sealed));
}

TEST(CallSeal, PairKeyIsSharedBetweenTheTwoAccounts) {
  auto a = master::MasterKey::generate();
  auto b = master::MasterKey::generate();
  auto c = master::MasterKey::generate();
  const auto ab = pair_key(*a.conversation_key(b.public_key()));
  const auto ba = pair_key(*b.conversation_key(a.public_key()));
  const auto ac = pair_key(*a.conversation_key(c.public_key()));
  EXPECT_EQ(ab, ba);
  EXPECT_NE(ab, ac);

  const Binding binding{"server", "channel", "device-a", "device-b"};
  const SendingKey key = SendingKey::generate(42);
  const Bytes sealed = seal_key(ab, binding, key);
  ASSERT_EQ(sealed.size(), 61u);
  auto opened = open_key(ba, binding, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, key);
  EXPECT_FALSE(open_key(ac, binding, sealed));
}

TEST(CallSeal, SealedKeyIsBoundToItsTexts) {
  const crypto::AeadKey pair = crypto::random_array<32>();
  const Binding binding{"server", "channel", "device-a", "device-b"};
  const Bytes sealed = seal_key(pair, binding, SendingKey::generate(1));
  const Binding others[] = {
      {"server", "channel", "device-b", "device-a"},
      {"channel", "server", "device-a", "device-b"},
      {"serve", "rchannel", "device-a", "device-b"},
  };
  for (const auto& other : others) EXPECT_FALSE(open_key(pair, other, sealed));
  Bytes shorter(sealed.begin(), sealed.end() - 1);
  Bytes longer = sealed;
  longer.push_back(0);
  EXPECT_FALSE(open_key(pair, binding, shorter));
  EXPECT_FALSE(open_key(pair, binding, longer));
  EXPECT_TRUE(open_key(pair, binding, sealed));
}

}  // namespace
}  // namespace quor::core::callseal
