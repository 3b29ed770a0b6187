#include "platform/docs/entry.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/hex.h"
#include "platform/gossip/wire.h"

namespace quor::platform::docs {
namespace {

Entry sample(const NamespaceSecret& ns, const Author& author) {
  Bytes content = {1, 2, 3};
  return Entry{ns.id(), author.id(), Bytes{'k', 'e', 'y'}, 1'700'000'000'000'000, core::blake3::hash(content), 3};
}

TEST(Entry, SignedByBothVerifies) {
  auto ns = NamespaceSecret::generate();
  auto author = Author::generate();
  SignedEntry s = SignedEntry::sign(sample(ns, author), ns, author);
  EXPECT_TRUE(s.verify());
}

TEST(Entry, ForgeriesAreRefused) {
  auto ns = NamespaceSecret::generate();
  auto author = Author::generate();
  auto stranger_ns = NamespaceSecret::generate();
  auto stranger = Author::generate();

  // Signed by another document key.
  SignedEntry wrong_ns = SignedEntry::sign(sample(ns, author), stranger_ns, author);
  ASSERT_FALSE(wrong_ns.verify());
  EXPECT_EQ(wrong_ns.verify().error().message(), "entry is not signed by its document");

  // Signed by another author key.
  SignedEntry wrong_author = SignedEntry::sign(sample(ns, author), ns, stranger);
  ASSERT_FALSE(wrong_author.verify());
  EXPECT_EQ(wrong_author.verify().error().message(), "entry is not signed by its author");

  // Changed after signing.
  SignedEntry tampered = SignedEntry::sign(sample(ns, author), ns, author);
  tampered.entry.timestamp += 1;
  EXPECT_FALSE(tampered.verify());
}

TEST(Entry, ShapeChecks) {
  auto ns = NamespaceSecret::generate();
  auto author = Author::generate();
  Entry e = sample(ns, author);
  e.content_len = 0;  // a real hash with no length
  EXPECT_FALSE(check_shape(e));
  e.content_hash = core::blake3::empty_hash();
  EXPECT_TRUE(check_shape(e));
  EXPECT_TRUE(e.is_empty());
  e.key.assign(kMaxKeyLen + 1, 'x');
  EXPECT_FALSE(check_shape(e));
}

TEST(Entry, NewerByTimeThenHash) {
  auto ns = NamespaceSecret::generate();
  auto author = Author::generate();
  Entry a = sample(ns, author);
  Entry b = a;
  b.timestamp += 1;
  EXPECT_TRUE(is_newer(b, a));
  EXPECT_FALSE(is_newer(a, b));
  b.timestamp = a.timestamp;
  b.content_hash = core::blake3::hash(as_bytes("other"));
  EXPECT_NE(is_newer(a, b), is_newer(b, a));  // a tie is broken the same way everywhere
}

TEST(Entry, EncodeDecodeRoundTripAndTruncation) {
  auto ns = NamespaceSecret::generate();
  auto author = Author::generate();
  SignedEntry s = SignedEntry::sign(sample(ns, author), ns, author);
  for (bool with_ns : {true, false}) {
    gossip::wire::Writer w;
    encode(s, w, with_ns);
    Bytes bytes = w.take();
    NamespaceId id = ns.id();
    gossip::wire::Reader r(bytes, "bad");
    auto back = decode_entry(r, with_ns ? nullptr : &id);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, s);
    EXPECT_TRUE(r.at_end());
    bytes.pop_back();
    gossip::wire::Reader short_reader(bytes, "bad");
    EXPECT_FALSE(decode_entry(short_reader, with_ns ? nullptr : &id));
  }
}

TEST(Keys, TextFormsRoundTripAndRefuseJunk) {
  auto ns = NamespaceSecret::generate();
  std::string text = ns.id().to_string();
  EXPECT_EQ(text.size(), 64u);
  auto back = NamespaceId::parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ns.id());
  EXPECT_FALSE(NamespaceId::parse(text.substr(1)));
  EXPECT_FALSE(NamespaceId::parse(std::string(64, 'z')));
  EXPECT_EQ(NamespaceId::parse("").error().message(), "invalid document id");
  EXPECT_EQ(AuthorId::parse("").error().message(), "invalid author id");
  auto again = NamespaceSecret::from_bytes(ByteView(ns.bytes()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id(), ns.id());
}

// Valid keys are remembered so a server's id is not checked as a curve point
// on every command; what is not a point stays refused however often a valid
// key was parsed, also one that shares its first byte (and so its place) or
// the all-zero key, which an empty place must not pass for.
TEST(Keys, KeysThatAreNoPointAreRefusedAfterValidOnesWereParsed) {
  const NamespaceId valid = NamespaceSecret::generate().id();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(NamespaceId::from_bytes(ByteView(valid.bytes())));
  core::crypto::PublicKey same_place = valid.bytes();
  while (core::crypto::is_valid_point(same_place)) ++same_place[1];
  const core::crypto::PublicKey zero{};
  for (const core::crypto::PublicKey& key : {same_place, zero}) {
    ASSERT_FALSE(core::crypto::is_valid_point(key));
    EXPECT_EQ(NamespaceId::from_bytes(ByteView(key)).error().message(), "invalid document id");
    EXPECT_EQ(AuthorId::parse(core::hex_encode(key)).error().message(), "invalid author id");
  }
  auto back = NamespaceId::parse(valid.to_string());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, valid);
}

}  // namespace
}  // namespace quor::platform::docs
