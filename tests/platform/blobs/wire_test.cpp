/*
 * Round-trips requests and holdings through their encoders and decoders, then checks that
 * malformed bytes are refused. Malformed inputs start from a valid encoding where possible and are
 * patched at the byte level, so these tests depend on the field order and little-endian integers
 * of the format.
 */
#include "platform/blobs/wire.h"

#include <gtest/gtest.h>

namespace quor::platform::blobs {
namespace {

Hash h(const char* s) { return core::blake3::hash(as_bytes(s)); }

// Ends are exclusive: groups 0 to 2 and 7 to 8, with a gap that keeps the ranges from merging.
GroupRanges two_ranges() {
  GroupRanges r;
  r.insert(0, 3);
  r.insert(7, 9);
  return r;
}

TEST(WireTest, RequestsRoundTrip) {
  const Request cases[] = {
      GetRequest{h("a"), two_ranges()},
      GetRequest{h("b"), GroupRanges::from(0)},
      GetRequest{h("c"), {}},
      GetManyRequest{{h("a"), h("b"), h("c")}},
      GetManyRequest{{}},
      ObserveRequest{h("d")},
      PushRequest{h("e"), 123456789},
  };
  for (const auto& request : cases) {
    auto back = decode_request(encode(request));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, request);
  }
}

TEST(WireTest, HoldingRoundTrips) {
  // An empty blob still has one group, so size 0 goes with range 0 to 1.
  const Holding cases[] = {
      {false, 0, {}},
      {true, 0, GroupRanges::single(0, 1)},
      {true, 10 * kGroupSize, two_ranges()},
  };
  for (const auto& holding : cases) {
    auto back = decode_holding(encode(holding));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, holding);
  }
}

// Appends each value as eight bytes, lowest first.
Bytes with_u64s(Bytes head, std::initializer_list<std::uint64_t> values) {
  for (std::uint64_t v : values) {
    for (int i = 0; i < 8; ++i) head.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return head;
}

TEST(WireTest, MalformedRequestsAreRefused) {
  Bytes get = encode(GetRequest{h("a"), two_ranges()});
  Bytes trailing = get;
  trailing.push_back(0);
  Bytes truncated(get.begin(), get.end() - 1);
  // A GET whose two ranges overlap, then one whose range is empty.
  Bytes head = encode(GetRequest{h("a"), {}});
  // Drops the four-byte range count, zero here, so each case can write its own.
  head.resize(head.size() - 4);
  Bytes overlapping = with_u64s(head, {});
  for (std::uint8_t b : {2, 0, 0, 0}) overlapping.push_back(b);
  // Copied while it holds only the count of 2, before the overlapping ranges are added.
  Bytes empty_range = overlapping;
  // 0 to 5 and 4 to 8 share group 4; below, 5 to 5 holds nothing while 6 to 7 is valid.
  overlapping = with_u64s(overlapping, {0, 5, 4, 8});
  empty_range = with_u64s(empty_range, {5, 5, 6, 7});
  Bytes too_many = head;
  for (std::uint8_t b : {0x01, 0x10, 0, 0}) too_many.push_back(b);  // 4097 ranges
  Bytes many = encode(GetManyRequest{});
  // The count follows the kind byte, lowest byte first: 0x01 + 0x04 * 256 = 1025.
  many[1] = 0x01;
  many[2] = 0x04;  // 1025 hashes claimed
  Bytes huge_push = encode(PushRequest{h("a"), kMaxBlobSize + 1});

  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},           {"unknown kind", {9}},      {"trailing", trailing},
      {"truncated", truncated}, {"overlapping", overlapping}, {"empty range", empty_range},
      {"too many ranges", too_many}, {"too many hashes", many}, {"huge push", huge_push},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(decode_request(bytes).has_value()) << name;
  }
}

TEST(WireTest, HoldingBeyondTheBlobIsRefused) {
  // A blob of kGroupSize bytes has only group 0, but the range also claims group 1.
  EXPECT_FALSE(decode_holding(encode(Holding{true, kGroupSize, GroupRanges::single(0, 2)})).has_value());
  Bytes bad_flag = encode(Holding{true, 1, GroupRanges::single(0, 1)});
  // Byte 0 is the flag; the rest stays a valid one-group holding.
  bad_flag[0] = 2;
  EXPECT_FALSE(decode_holding(bad_flag).has_value());
}

}  // namespace
}  // namespace quor::platform::blobs
