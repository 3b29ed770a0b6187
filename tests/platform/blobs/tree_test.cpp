#include "platform/blobs/tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/support/core/blake3_vectors.h"

namespace quor::platform::blobs {
namespace {

Bytes pattern(std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

struct Built {
  Hash root;
  Bytes outboard;
};

Built build(const Bytes& data, unsigned threads = default_hash_threads()) {
  Built out;
  out.outboard.resize(outboard_size(data.size()));
  auto root = build_outboard(
      data.size(),
      [&](std::uint64_t offset, std::span<std::uint8_t> buf) {
        if (!buf.empty()) std::memcpy(buf.data(), data.data() + offset, buf.size());
        return ok();
      },
      [&](std::uint64_t i, ByteView pairs) {
        EXPECT_LE(i * kPairSize + pairs.size(), out.outboard.size());
        std::memcpy(out.outboard.data() + i * kPairSize, pairs.data(), pairs.size());
        return ok();
      },
      threads);
  EXPECT_TRUE(root.has_value());
  out.root = *root;
  return out;
}

// What a provider sends for `groups`: pairs and group bytes in walk order.
Bytes encode(const Bytes& data, const Bytes& outboard, const GroupRanges& groups) {
  Bytes out;
  Walk walk(data.size(), groups);
  for (Step s = walk.next(); s.kind != Step::kDone; s = walk.next()) {
    if (s.kind == Step::kPair) {
      Pair p;
      std::memcpy(p.data(), outboard.data() + s.index * kPairSize, kPairSize);
      out.insert(out.end(), p.begin(), p.end());
      EXPECT_TRUE(walk.feed_pair(p).has_value());
    } else {
      ByteView g(data.data() + s.index * kGroupSize, s.length);
      out.insert(out.end(), g.begin(), g.end());
      EXPECT_TRUE(walk.feed_group(g).has_value());
    }
  }
  return out;
}

// Checks an encoded stream; returns the groups that passed, or the error.
Result<std::vector<std::uint64_t>> decode(std::uint64_t size, const Hash& root, const GroupRanges& groups,
                                          const Bytes& stream) {
  std::vector<std::uint64_t> passed;
  Walk walk(size, groups, root);
  std::size_t at = 0;
  for (Step s = walk.next(); s.kind != Step::kDone; s = walk.next()) {
    if (at + s.length > stream.size()) return fail("truncated");
    ByteView piece(stream.data() + at, s.length);
    at += s.length;
    if (s.kind == Step::kPair) {
      Pair p;
      std::memcpy(p.data(), piece.data(), kPairSize);
      QUOR_TRY(walk.feed_pair(p));
    } else {
      QUOR_TRY(walk.feed_group(piece));
      passed.push_back(s.index);
    }
  }
  if (at != stream.size()) return fail("trailing bytes");
  return passed;
}

// Past 256 groups the outboard is built a window at a time; 513 groups put
// a lone group to the right of a 512-group subtree.
constexpr std::size_t kSizes[] = {0, 1, 1024, 1025, kGroupSize - 1, kGroupSize, kGroupSize + 1,
                                  3 * kGroupSize + 5, 5 * kGroupSize, 1024 * 1024 + 7,
                                  300 * kGroupSize + 5, 513 * kGroupSize};

TEST(TreeTest, RootOfTheTreeIsTheBlake3Hash) {
  for (std::size_t n : kSizes) {
    Bytes data = pattern(n);
    Built b = build(data);
    EXPECT_EQ(b.root, core::blake3::hash(data)) << "size " << n;
    EXPECT_EQ(b.outboard.size(), (group_count(n) - 1) * kPairSize);
  }
}

// The tree's root is the published hash on every official vector, one
// group or several, on one thread or more.
TEST(TreeTest, RootMatchesTheOfficialVectors) {
  for (const auto& v : testing::blake3::kVectors) {
    Bytes data = testing::blake3::vector_input(v.len);
    for (unsigned threads : {1u, 4u}) {
      EXPECT_EQ(build(data, threads).root.to_hex(), v.hash) << "length " << v.len << ", " << threads << " threads";
    }
  }
}

// A large blob is hashed a window per thread: around every window boundary
// (a lone group or byte past a window, a right subtree of one or several
// windows) the hash and the outboard are the one-thread ones, whatever the
// number of threads, and the hash is BLAKE3's (the reference hasher walks
// its own tree on its own code path).
TEST(TreeTest, ThreadsGiveTheOneThreadTree) {
  constexpr std::uint64_t kWindow = kWindowGroups * kGroupSize;
  constexpr std::uint64_t kSizes[] = {kWindow - 1,     kWindow,         kWindow + 1,
                                      kWindow + kGroupSize, 2 * kWindow - 1, 2 * kWindow,
                                      2 * kWindow + 1, 3 * kWindow,     4 * kWindow + kGroupSize + 3,
                                      5 * kWindow - kGroupSize};
  for (std::uint64_t n : kSizes) {
    Bytes data = testing::blake3::vector_input(n);
    Built one = build(data, 1);
    EXPECT_EQ(one.root, core::blake3::hash(data)) << "size " << n;
    for (unsigned threads : {2u, 3u, 8u}) {
      Built many = build(data, threads);
      EXPECT_EQ(many.root, one.root) << "size " << n << ", " << threads << " threads";
      EXPECT_TRUE(many.outboard == one.outboard) << "size " << n << ", " << threads << " threads";
    }
  }
}

// A window that cannot be read fails the build with its own error, however
// many threads were at work.
TEST(TreeTest, FailedReadOnAnyThreadFailsTheBuild) {
  constexpr std::uint64_t kWindow = kWindowGroups * kGroupSize;
  for (std::uint64_t bad : {std::uint64_t{0}, 2 * kWindow, 4 * kWindow}) {
    auto root = build_outboard(
        5 * kWindow,
        [&](std::uint64_t offset, std::span<std::uint8_t> buf) -> Status {
          if (offset == bad) return fail("the disk went away");
          std::memset(buf.data(), 7, buf.size());
          return ok();
        },
        [](std::uint64_t, ByteView) { return ok(); }, 4);
    ASSERT_FALSE(root.has_value()) << "window at " << bad;
    EXPECT_EQ(root.error().message(), "the disk went away");
  }
}

TEST(TreeTest, WholeStreamVerifies) {
  for (std::size_t n : kSizes) {
    Bytes data = pattern(n);
    Built b = build(data);
    auto all = GroupRanges::from(0);
    Bytes stream = encode(data, b.outboard, all);
    EXPECT_EQ(encoded_size(n, all), stream.size()) << "size " << n;
    auto passed = decode(n, b.root, all, stream);
    ASSERT_TRUE(passed.has_value()) << "size " << n << ": " << passed.error().message();
    EXPECT_EQ(passed->size(), group_count(n));
  }
}

TEST(TreeTest, SelectedGroupsVerifyAlone) {
  Bytes data = pattern(13 * kGroupSize + 100);
  Built b = build(data);
  GroupRanges pick;
  pick.insert(2, 4);
  pick.insert(9, 10);
  pick.insert(13, 99);
  Bytes stream = encode(data, b.outboard, pick);
  EXPECT_EQ(encoded_size(data.size(), pick), stream.size());
  auto passed = decode(data.size(), b.root, pick, stream);
  ASSERT_TRUE(passed.has_value()) << passed.error().message();
  EXPECT_EQ(*passed, (std::vector<std::uint64_t>{2, 3, 9, 13}));
}

TEST(TreeTest, FlippedByteFailsAtItsGroupAndNotBefore) {
  Bytes data = pattern(6 * kGroupSize);
  Built b = build(data);
  auto all = GroupRanges::from(0);
  Bytes stream = encode(data, b.outboard, all);
  // Flip a byte inside group 4; groups 0..3 come first in the stream.
  Bytes honest = encode(data, b.outboard, GroupRanges::single(4, 5));
  std::size_t group4 = stream.size() - 2 * kGroupSize + 7;
  ASSERT_EQ(std::memcmp(stream.data() + group4, data.data() + 4 * kGroupSize + 7, 1), 0);
  stream[group4] ^= 1;

  std::vector<std::uint64_t> passed;
  Walk walk(data.size(), all, b.root);
  std::size_t at = 0;
  Status status = ok();
  for (Step s = walk.next(); s.kind != Step::kDone && status; s = walk.next()) {
    ByteView piece(stream.data() + at, s.length);
    at += s.length;
    if (s.kind == Step::kPair) {
      Pair p;
      std::memcpy(p.data(), piece.data(), kPairSize);
      status = walk.feed_pair(p);
    } else {
      status = walk.feed_group(piece);
      if (status) passed.push_back(s.index);
    }
  }
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "the content did not match its hash");
  EXPECT_EQ(passed, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

// Groups taken by a walk unchecked carry what they must hash to: the real
// ones pass later, a changed one fails, and a group of the wrong length is
// refused at once.
TEST(TreeTest, TakenGroupsAreCheckedApartFromTheWalk) {
  Bytes data = pattern(5 * kGroupSize + 9);
  Built b = build(data);
  auto all = GroupRanges::from(0);
  Walk walk(data.size(), all, b.root);
  std::vector<std::pair<GroupCheck, ByteView>> taken;
  for (Step s = walk.next(); s.kind != Step::kDone; s = walk.next()) {
    if (s.kind == Step::kPair) {
      Pair p;
      std::memcpy(p.data(), b.outboard.data() + s.index * kPairSize, kPairSize);
      ASSERT_TRUE(walk.feed_pair(p).has_value());
      continue;
    }
    EXPECT_FALSE(walk.take_group(s.length + 1).has_value()) << "group " << s.index;
    auto check = walk.take_group(s.length);
    ASSERT_TRUE(check.has_value()) << check.error().message();
    EXPECT_EQ(check->group, s.index);
    taken.emplace_back(*check, ByteView(data.data() + s.index * kGroupSize, s.length));
  }
  ASSERT_EQ(taken.size(), group_count(data.size()));
  for (const auto& [check, bytes] : taken) {
    EXPECT_TRUE(check.check(bytes).has_value()) << "group " << check.group;
    Bytes changed(bytes.begin(), bytes.end());
    changed[changed.size() / 2] ^= 1;
    auto refused = check.check(changed);
    ASSERT_FALSE(refused.has_value()) << "group " << check.group;
    EXPECT_EQ(refused.error().message(), "the content did not match its hash");
  }
}

TEST(TreeTest, TamperedNodeOrWrongRootFails) {
  Bytes data = pattern(4 * kGroupSize + 3);
  Built b = build(data);
  auto all = GroupRanges::from(0);
  Bytes stream = encode(data, b.outboard, all);
  Bytes bad_pair = stream;
  bad_pair[40] ^= 0x80;  // inside the root's pair
  EXPECT_FALSE(decode(data.size(), b.root, all, bad_pair).has_value());
  EXPECT_FALSE(decode(data.size(), core::blake3::hash(as_bytes("other")), all, stream).has_value());
}

TEST(TreeTest, LyingAboutTheSizeIsCaught) {
  // 5 and 7 groups split the root the same way, so the first four groups
  // still check out; the lie shows at the last group.
  Bytes data = pattern(5 * kGroupSize);
  Built b = build(data);
  Bytes bigger = data;
  bigger.resize(7 * kGroupSize);
  Built liar = build(bigger);
  auto all = GroupRanges::from(0);
  Bytes stream = encode(bigger, liar.outboard, all);
  EXPECT_FALSE(decode(bigger.size(), b.root, all, stream).has_value());
}

TEST(TreeTest, GroupMath) {
  EXPECT_EQ(group_count(0), 1u);
  EXPECT_EQ(group_count(kGroupSize), 1u);
  EXPECT_EQ(group_count(kGroupSize + 1), 2u);
  EXPECT_EQ(group_len(kGroupSize + 1, 1), 1u);
  EXPECT_EQ(group_len(0, 0), 0u);
  EXPECT_EQ(outboard_size(0), 0u);
}

}  // namespace
}  // namespace quor::platform::blobs
