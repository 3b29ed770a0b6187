/*
 * Checks the byte form of gossip frames and of the varints inside them. Each frame is encoded and
 * decoded twice, once with its full topic and once with the topic replaced by a number, and must
 * come back equal. Damaged frames and payloads over the bound must fail, each with its own error.
 */
#include "platform/gossip/frame.h"

#include <gtest/gtest.h>

#include "platform/gossip/wire.h"

namespace quor::platform::gossip {
namespace {

TEST(Frame, RoundTripsEveryKind) {
  TopicId topic{};
  topic[0] = 7;
  for (auto kind : {Frame::Kind::kJoin, Frame::Kind::kAccept, Frame::Kind::kLeave, Frame::Kind::kMessage,
                    Frame::Kind::kDirect, Frame::Kind::kPeers, Frame::Kind::kAnnounce, Frame::Kind::kGraft,
                    Frame::Kind::kPrune, Frame::Kind::kPing, Frame::Kind::kPong, Frame::Kind::kSince, Frame::Kind::kRecent,
                    Frame::Kind::kHopMessage, Frame::Kind::kHopAnnounce, Frame::Kind::kDeltaMessage,
                    Frame::Kind::kWholeGraft, Frame::Kind::kShortAnnounce, Frame::Kind::kShortDelta}) {
    Frame f{kind, topic, {}};
    // These kinds carry no payload: a join with even one byte after its topic is refused in the
    // next test.
    bool bare = kind == Frame::Kind::kJoin || kind == Frame::Kind::kAccept || kind == Frame::Kind::kLeave ||
                kind == Frame::Kind::kPrune || kind == Frame::Kind::kPing || kind == Frame::Kind::kPong;
    if (!bare) f.payload = {1, 2, 3};
    // Of the kinds listed, just these get a hop count here; kHopAnnounce is left out, since its
    // hops travel inside the payload.
    if (kind == Frame::Kind::kHopMessage || kind == Frame::Kind::kDeltaMessage || kind == Frame::Kind::kShortDelta) {
      f.hops = 9;
    }
    auto back = decode_frame(encode(f), 4096);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, f);
    // The same with the topic as the receiver's number, 31 bytes shorter.
    Bytes short_form = numbered(encode(f), 300);
    // The 32-byte topic gives way to 300 as a varint, which takes two bytes (0xac 0x02), hence 30
    // fewer. A number below 128 would take one byte.
    EXPECT_EQ(short_form.size() + 30, encode(f).size());
    auto renumbered = decode_frame(short_form, 4096);
    ASSERT_TRUE(renumbered);
    Frame expected = f;
    // A numbered frame decodes with an empty topic, so the receiver has to look the topic up by
    // number.
    expected.topic = {};
    expected.number = 300;
    EXPECT_EQ(*renumbered, expected);
    EXPECT_EQ(encode(expected), short_form);
  }
}

TEST(Frame, RefusesDamagedAndOversized) {
  TopicId topic{};
  Bytes big(4097, 'x');
  EXPECT_EQ(decode_frame(encode(Frame{Frame::Kind::kMessage, topic, big}), 4096).error().message(),
            "broadcast message is too large");
  EXPECT_TRUE(decode_frame(encode(Frame{Frame::Kind::kMessage, topic, Bytes(4096, 'x')}), 4096));
  // The hop count is no part of the message's bound.
  EXPECT_TRUE(decode_frame(encode(Frame{Frame::Kind::kHopMessage, topic, Bytes(4096, 'x'), 200}), 4096));
  EXPECT_EQ(decode_frame(encode(Frame{Frame::Kind::kHopMessage, topic, big, 1}), 4096).error().message(),
            "broadcast message is too large");
  Bytes join = encode(Frame{Frame::Kind::kJoin, topic, {}});
  Bytes bad_kind = join;
  // The 19 must stay a value that no kind uses, here and with the kNumbered flag below; a new kind
  // that takes it makes both cases fail.
  bad_kind[0] = 19;
  Bytes bad_numbered = join;
  bad_numbered[0] = 19 | Frame::kNumbered;
  Bytes high_bit = join;
  high_bit[0] = 0x80;
  Bytes trailing = join;
  trailing.push_back(0);
  for (const Bytes& bad : {bad_kind, bad_numbered, high_bit, trailing, Bytes(join.begin(), join.end() - 1), Bytes{},
                           Bytes{Frame::kNumbered}}) {
    auto r = decode_frame(bad, 4096);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "malformed broadcast frame");
  }
}

TEST(Wire, VarintsHaveOneEncoding) {
  struct Case {
    Bytes bytes;
    bool ok;
    std::uint64_t value;
  };
  // Each byte gives seven bits, lowest first, so 0x80 0x01 is 1 * 128. Nine bytes fill 63 bits,
  // which leaves the tenth room for a single one: 0x01 fits and 0x02 does not.
  const Case cases[] = {
      {{0x00}, true, 0},
      {{0x7f}, true, 127},
      {{0x80, 0x01}, true, 128},
      {{0x80, 0x00}, false, 0},  // padded zero
      {{0x80}, false, 0},        // cut short
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, true, ~0ull},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, false, 0},  // overflows 64 bits
  };
  for (const Case& c : cases) {
    wire::Reader r(c.bytes, "bad");
    auto v = r.varint();
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*v, c.value);
      wire::Writer w;
      w.varint(c.value);
      // Writing the value back must give the same bytes, which holds only because padded forms are
      // refused.
      EXPECT_EQ(w.data(), c.bytes);
    }
  }
}

}  // namespace
}  // namespace quor::platform::gossip
