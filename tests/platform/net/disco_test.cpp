#include "platform/net/disco.h"

#include <gtest/gtest.h>

namespace quor::platform::net::disco {
namespace {

using namespace std::chrono_literals;
using core::crypto::SigningKey;

TEST(Disco, MessagesOpenOnlyForTheNodeTheyAreSealedTo) {
  auto alice = SigningKey::generate(), bob = SigningKey::generate(), eve = SigningKey::generate();
  Sealer from_alice(alice), to_bob(bob), to_eve(eve);
  auto now = Sealer::Clock::now();
  CallMeMaybe call{{*parse_socket_addr("192.0.2.1:7"), *parse_socket_addr("[2001:db8::1]:9")}};
  auto packet = from_alice.seal(bob.public_key(), call);
  ASSERT_TRUE(is_disco(packet));

  auto opened = to_bob.open(packet, "a", now);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->sender, alice.public_key());
  ASSERT_TRUE(std::holds_alternative<CallMeMaybe>(opened->message));
  EXPECT_EQ(std::get<CallMeMaybe>(opened->message).addrs, call.addrs);

  EXPECT_FALSE(to_eve.open(packet, "a", now));
  Bytes flipped = packet;
  flipped.back() ^= 1;
  EXPECT_FALSE(to_bob.open(flipped, "a", now));
  // Claiming to be someone else breaks the seal: the sender is bound in.
  Bytes claimed = packet;
  std::copy(eve.public_key().begin(), eve.public_key().end(), claimed.begin() + kMagic.size());
  EXPECT_FALSE(to_bob.open(claimed, "a", now));
}

// A flood of packets from senders never seen costs one key exchange each:
// only a source's allowance is opened, while a sender already known and
// other sources go on as before.
TEST(Disco, UnknownSendersAreLimitedPerSourceAndKnownOnesAreNot) {
  auto me = SigningKey::generate();
  Sealer sealer(me, Rate{1, 4});
  auto now = Sealer::Clock::now();
  Sealer friend_side(SigningKey::generate());
  ASSERT_TRUE(sealer.open(friend_side.seal(me.public_key(), Ping{}), "friend", now));

  int opened = 0;
  for (int i = 0; i < 50; ++i) {
    Sealer stranger(SigningKey::generate());
    if (sealer.open(stranger.seal(me.public_key(), Ping{}), "flood", now)) ++opened;
  }
  EXPECT_EQ(opened, 4);
  // Known now: opens however often, from any source.
  EXPECT_TRUE(sealer.open(friend_side.seal(me.public_key(), Ping{}), "flood", now));
  // Another source has its own allowance; the flooding one earns its back
  // with time.
  EXPECT_TRUE(sealer.open(Sealer(SigningKey::generate()).seal(me.public_key(), Ping{}), "other", now));
  EXPECT_FALSE(sealer.open(Sealer(SigningKey::generate()).seal(me.public_key(), Ping{}), "flood", now));
  EXPECT_TRUE(sealer.open(Sealer(SigningKey::generate()).seal(me.public_key(), Ping{}), "flood", now + 1s));
  // A node this one sealed to is known too: its answer is not limited.
  auto peer = SigningKey::generate();
  (void)sealer.seal(peer.public_key(), Ping{});
  EXPECT_TRUE(sealer.open(Sealer(peer).seal(me.public_key(), Pong{}), "flood", now + 1s));
}

}  // namespace
}  // namespace quor::platform::net::disco
