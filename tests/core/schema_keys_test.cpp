/*
 * Fixes the text of the document keys, which parts of them the parsers give back, and which keys
 * count as conversation content. Builders and parsers are tested against literal keys, so a change
 * made to both sides alike still shows up. The parsers differ in whether they take empty parts or
 * extra slashes, and the tables record those differences one row at a time. A last test pins the
 * secret derived from the server's secret to a known value.
 */
#include "core/schema_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/content.h"
#include "core/hex.h"

namespace quor::core::schema {
namespace {

// The parsers take bytes and not text, so each table key passes through here.
ByteView b(std::string_view s) { return as_bytes(s); }

// The time in a message key is padded to 20 digits, the width of UINT64_MAX, while the number in a
// channel key stays unpadded. A reaction key ends in a slash, which its parser relies on.
TEST(DocumentKeys, BuildersFollowTheirPatterns) {
  EXPECT_EQ(message_key("c", 1, "d", "m"), "msg/c/00000000000000000001/d/m");
  EXPECT_EQ(message_key("c", UINT64_MAX, "d", "m"), "msg/c/18446744073709551615/d/m");
  EXPECT_EQ(channel_key_key("c", 0, "a"), "chankey/c/0/a");
  EXPECT_EQ(channel_key_key("c", 4294967295u, "a"), "chankey/c/4294967295/a");
  EXPECT_EQ(reaction_key("c", "m", "e"), "react/c/m/e/");
  EXPECT_EQ(redaction_key("c", "m"), "del/c/m");
  EXPECT_EQ(invite_key("i"), "invite/i");
  EXPECT_EQ(invite_use_key("i", "d"), "invite/i/use/d");
  EXPECT_EQ(member_key("a"), "member/a");
  EXPECT_EQ(admit_key("a"), "admit/a");
  EXPECT_EQ(handover_key("a"), "handover/a");
  EXPECT_EQ(removed_member_key("a"), "removed/a");
  EXPECT_EQ(channel_meta_key("c"), "channel/c/meta");
  EXPECT_EQ(channel_deletion_key("c"), "delchan/c");
  EXPECT_EQ(message_prefix("c"), "msg/c/");
  EXPECT_EQ(legacy_message_prefix("c"), "channel/c/msg/");
  EXPECT_EQ(reaction_prefix("c"), "react/c/");
  EXPECT_EQ(redaction_prefix("c"), "del/c/");
  EXPECT_EQ(channel_key_prefix("c"), "chankey/c/");
  EXPECT_EQ(invite_use_prefix("i"), "invite/i/use/");
}

// Keys compare as text, so the padding is what puts 9 before 10; unpadded, "9" would sort after
// "10". The time comes before device and message id, so z/z at 9 still precedes a/a at 10.
TEST(DocumentKeys, MessageKeysSortByTime) {
  EXPECT_LT(message_key("c", 9, "z", "z"), message_key("c", 10, "a", "a"));
  EXPECT_TRUE(message_key("c", 5, "d", "m").starts_with(message_prefix("c")));
}

// In the msg/ form the channel and device end at the next slash and the message id takes the rest,
// so d/m/n gives the id m/n. The older channel/.../msg/ form lets the channel hold slashes, as in
// a/b. Channel, device and id may be empty, but the time may not. It may carry a plus sign or
// leading zeros, and 18446744073709551616, one above UINT64_MAX, is refused instead of wrapping.
TEST(DocumentKeys, ParsesMessageKeys) {
  struct Case {
    std::string_view key;
    std::optional<MessageKey> want;
  };
  const Case cases[] = {
      {"msg/c/5/d/m", MessageKey{"c", "d", "m", 5}},
      {"msg/c/+5/d/m", MessageKey{"c", "d", "m", 5}},
      {"msg/c/00000000000000000005/d/m", MessageKey{"c", "d", "m", 5}},
      {"msg/c/18446744073709551615/d/m", MessageKey{"c", "d", "m", UINT64_MAX}},
      {"channel/c/msg/5/d/m", MessageKey{"c", "d", "m", 5}},
      {"channel/a/b/msg/5/d/m", MessageKey{"a/b", "d", "m", 5}},
      {"msg/c/5/d/", MessageKey{"c", "d", "", 5}},
      {"msg/c/5/d/m/n", MessageKey{"c", "d", "m/n", 5}},
      {"msg//5/d/m", MessageKey{"", "d", "m", 5}},
      {"msg/c/5//m", MessageKey{"c", "", "m", 5}},
      {"msg/c/x/d/m", std::nullopt},
      {"msg/c/-5/d/m", std::nullopt},
      {"msg/c/+/d/m", std::nullopt},
      {"msg/c/5/d", std::nullopt},
      {"msg/c//d/m", std::nullopt},
      {"msg/c/18446744073709551616/d/m", std::nullopt},
      {"msg/c", std::nullopt},
      {"channel/c/meta", std::nullopt},
      {"channel/c/msg/5", std::nullopt},
      {"react/c/m/e/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_message_key(b(c.key)), c.want) << c.key;
  const std::string built = message_key("chan", 1234, "dev", "msg-1");
  EXPECT_EQ(parse_message_key(b(built)), (MessageKey{"chan", "dev", "msg-1", 1234}));
}

TEST(DocumentKeys, ParsesSingleComponentKeys) {
  using Parser = std::optional<std::string> (*)(ByteView);
  // The parsers share one signature, so a function pointer lets a single table drive them all.
  struct Case {
    Parser parse;
    std::string_view key;
    std::optional<std::string> want;
  };
  // Member and removed keys accept an empty name and one with slashes. Admit keys accept slashes
  // but no empty name, and invite and channel deletion keys accept neither. The invite rule keeps
  // invite/i/use/d, a record of use, from being taken for an invite. A redaction key gives back
  // the message id and drops the channel, which may be empty. In contrast, reaction_channel
  // refuses an empty channel.
  const Case cases[] = {
      {parse_invite_key, "invite/i", "i"},
      {parse_invite_key, "invite/i/use/d", std::nullopt},
      {parse_invite_key, "invite/", std::nullopt},
      {parse_invite_key, "member/i", std::nullopt},
      {parse_member_key, "member/a", "a"},
      {parse_member_key, "member/", ""},
      {parse_member_key, "member/a/b", "a/b"},
      {parse_member_key, "member", std::nullopt},
      {parse_removed_member_key, "removed/", ""},
      {parse_removed_member_key, "removed/a", "a"},
      {parse_removed_member_key, "admit/a", std::nullopt},
      {parse_admit_key, "admit/a", "a"},
      {parse_admit_key, "admit/a/b", "a/b"},
      {parse_admit_key, "admit/", std::nullopt},
      {parse_handover_key, "handover/a", "a"},
      {parse_handover_key, "handover/", std::nullopt},
      {parse_channel_meta_key, "channel/c/meta", "c"},
      {parse_channel_meta_key, "channel//meta", ""},
      {parse_channel_meta_key, "channel/a/b/meta", "a/b"},
      {parse_channel_meta_key, "channel/meta", std::nullopt},
      {parse_channel_meta_key, "channel/c/msg/1/d/m", std::nullopt},
      {parse_channel_deletion_key, "delchan/c", "c"},
      {parse_channel_deletion_key, "delchan/", std::nullopt},
      {parse_channel_deletion_key, "delchan/c/x", std::nullopt},
      {parse_redaction_key, "del/c/m", "m"},
      {parse_redaction_key, "del//m", "m"},
      {parse_redaction_key, "del/c/m/x", std::nullopt},
      {parse_redaction_key, "del/c/", std::nullopt},
      {parse_redaction_key, "del/c", std::nullopt},
      {reaction_channel, "react/c/m/e/", "c"},
      {reaction_channel, "react//m/e/", std::nullopt},
      {reaction_channel, "react/c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parse(b(c.key)), c.want) << c.key;
}

// The final slash marks the end of the emoji, so the emoji itself may contain slashes: m/a/b/
// gives a/b. Without that slash the key is refused, as it is when the message id or the emoji is
// empty. An empty channel passes here, though reaction_channel refuses the same key.
TEST(DocumentKeys, ParsesReactionKeys) {
  struct Case {
    std::string_view key;
    std::optional<ReactionKey> want;
  };
  const Case cases[] = {
      {"react/c/m/e/", ReactionKey{"m", "e"}},
      {"react//m/e/", ReactionKey{"m", "e"}},
      {"react/c/m/a/b/", ReactionKey{"m", "a/b"}},
      {"react/c/m/\xf0\x9f\x91\x8d/", ReactionKey{"m", "\xf0\x9f\x91\x8d"}},
      {"react/c/m/e", std::nullopt},
      {"react/c/m//", std::nullopt},
      {"react/c/m/", std::nullopt},
      {"react/c//e/", std::nullopt},
      {"react/c/m", std::nullopt},
      {"react/c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_reaction_key(b(c.key)), c.want) << c.key;
}

// The number must fit 32 bits: 4294967295 is read and 4294967296 refused. Signs and zeros follow
// the message time, so +7 and 007 are both 7. The account is whatever follows, slashes included,
// and may be empty.
TEST(DocumentKeys, ParsesChannelKeyKeys) {
  struct Case {
    std::string_view key;
    std::optional<ChannelKeyKey> want;
  };
  const Case cases[] = {
      {"chankey/c/0/a", ChannelKeyKey{"a", 0}},
      {"chankey/c/+7/a", ChannelKeyKey{"a", 7}},
      {"chankey/c/007/a/b", ChannelKeyKey{"a/b", 7}},
      {"chankey//4294967295/", ChannelKeyKey{"", 4294967295u}},
      {"chankey/c/4294967296/a", std::nullopt},
      {"chankey/c//a", std::nullopt},
      {"chankey/c/-1/a", std::nullopt},
      {"chankey/c/1x/a", std::nullopt},
      {"chankey/c/1", std::nullopt},
      {"chankey/c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_channel_key_key(b(c.key)), c.want) << c.key;
}

TEST(DocumentKeys, KeysThatAreNotUtf8ParseAsNothing) {
  // Each key has the right shape for one of the parsers and fails only through its bytes.
  const std::string bad[] = {"msg/c/5/d/\xff", "invite/\xc3", "member/\xed\xa0\x80", "admit/\xff",
                             "handover/\xff", "removed/\xff", "channel/\xff/meta", "delchan/\xff",
                             "chankey/c/1/\xff", "react/c/m/\xff/", "del/c/\xff"};
  for (const auto& key : bad) {
    const ByteView k = b(key);
    // Every key goes through every parser, so none may pick up a key meant for another. An
    // optional is true as soon as it holds a value, even an empty string, so that would be caught
    // too.
    EXPECT_FALSE(parse_message_key(k) || parse_invite_key(k) || parse_member_key(k) || parse_admit_key(k) ||
                 parse_handover_key(k) || parse_removed_member_key(k) || parse_channel_meta_key(k) ||
                 parse_channel_deletion_key(k) || parse_channel_key_key(k) || parse_reaction_key(k) ||
                 reaction_channel(k) || parse_redaction_key(k))
        << key;
  }
}

// Only the start of the key decides, so msg/x is content although it names no message. The slash
// belongs to the prefix: delchan/c does not count as del/, nor does a bare msg. Under channel/
// only the message form with a non-empty channel is content, and channel/c/meta is not.
TEST(ContentKeys, OnlyConversationEntriesAreContent) {
  struct Case {
    std::string_view key;
    bool content;
  };
  const Case cases[] = {
      {"msg/x", true},           {"react/x", true},          {"del/x", true},
      {"channel/c/msg/1/d/m", true}, {"channel/c/meta", false}, {"channel//msg/1/d/m", false},
      {"channel/c/ms", false},   {"channel/c", false},       {"delchan/c", false},
      {"chankey/c/0/a", false},  {"member/a", false},        {"invite/i", false},
      {"msg", false},            {"", false},
      // Not UTF-8: a lone continuation byte, a truncated sequence, an overlong "/".
      {"msg/\x80", false},       {"react/\xe2\x82", false}, {"channel/c/msg/\xc0\xaf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(content::is_content_key(b(c.key)), c.content) << c.key;
}

TEST(ContentSecret, DependsOnlyOnTheServerSecretAndItsTag) {
  crypto::Seed server{};
  server[0] = 1;
  const crypto::Seed derived = content::derive_secret(server);
  // The literal ties the derivation to exact bytes, so a change to the tag or the method fails
  // here even if it is consistent with itself.
  EXPECT_EQ(hex_encode(derived), "a5c0d1711a23f19ba095a62a1fa958478c946200b3b577e49bbcb19196572d54");
  EXPECT_EQ(derived, content::derive_secret(server));
  EXPECT_NE(derived, server);
  EXPECT_NE(derived, crypto::sha256(server));
  crypto::Seed other = server;
  // Changing the last byte shows that the whole input counts and not just its start.
  other[31] = 9;
  EXPECT_NE(derived, content::derive_secret(other));
}

}  // namespace
}  // namespace quor::core::schema
