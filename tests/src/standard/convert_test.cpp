// Standard records turned into the page's records.
#include "src/standard/convert.h"

#include <gtest/gtest.h>

namespace quor::standard::convert {
namespace {

namespace cs = core::standard;
namespace dto = core::schema::dto;

// The node id is a single value picked from a list: devices d1 and d2 give "d1", and no devices
// give the account "acct". The device list itself is passed on whole in both cases.
TEST(StandardConvert, AMemberStandsForItselfByItsFirstDeviceElseItsAccount) {
  struct Row {
    std::vector<std::string> devices;
    std::string node_id;
  };
  for (const Row& row : {Row{{}, "acct"}, Row{{"d1", "d2"}, "d1"}}) {
    const dto::MemberView view = member({.account = "acct",
                                         .username = "ann",
                                         .full_name = "Ann A",
                                         .role = core::schema::MemberRole::admin,
                                         .joined_at = 7,
                                         .devices = row.devices,
                                         .online = false});
    EXPECT_EQ(view.node_id, row.node_id);
    EXPECT_EQ(view.devices, row.devices);
    EXPECT_EQ(view.account_id, "acct");
    EXPECT_EQ(view.full_name, "Ann A");
    EXPECT_EQ(view.role, core::schema::MemberRole::admin);
    EXPECT_EQ(view.joined_at, 7u);
    // Offline on the instance, online here; nothing of ours to show.
    EXPECT_EQ(view.status, core::schema::MemberStatus::kOnline);
    EXPECT_FALSE(view.avatar_hash);
    EXPECT_FALSE(view.voice_channel);
  }
}

TEST(StandardConvert, AServerHasNoFoundingDeviceGateIconOrHostAndCarriesItsInstance) {
  // The parse result is dereferenced unchecked, so the text must stay a valid server id.
  const auto id = *cs::ServerId::from_str("std-0123456789abcdef0123456789abcdef");
  // The instance address and the final flag are passed beside the server record because the record
  // holds neither. They come out as the view's instance and removed fields.
  const dto::ServerView view = server({id, "Home", "owner-acct", 42}, "https://x.example", true);
  EXPECT_EQ(view.namespace_id, id.as_str());
  EXPECT_EQ(view.name, "Home");
  EXPECT_EQ(view.owner_node_id, "");
  EXPECT_EQ(view.owner_account, "owner-acct");
  EXPECT_FALSE(view.gated);
  EXPECT_EQ(view.created_at, 42u);
  EXPECT_FALSE(view.icon_hash);
  EXPECT_FALSE(view.host);
  EXPECT_TRUE(view.removed);
  EXPECT_EQ(view.instance, "https://x.example");
}

TEST(StandardConvert, AMessageKeepsWhatItHasAndMapsItsReplyAndAttachments) {
  const dto::MessageView bare = message({.id = "m1", .channel_id = "c", .author_account = "acct",
                                         .author_device = "dev", .timestamp_ms = 5});
  // Compares whole views, so a field not named here must have its default value. The author is
  // carried over as the device "dev", while the account "acct" does not appear in the view.
  EXPECT_EQ(bare, (dto::MessageView{.id = "m1", .channel_id = "c", .author_node_id = "dev", .timestamp_ms = 5}));

  cs::Message full{.id = "m2",
                   .channel_id = "c",
                   .author_account = "acct",
                   .author_device = "dev",
                   .timestamp_ms = 9,
                   .kind = core::schema::MessageKind::text,
                   .text = "hi @bo",
                   .edited_at = 11,
                   .reply_to = cs::ReplyRef{"m1", "dev-0", 5},
                   .mentions = std::vector<cs::Mention>{{"bo-acct", "bo"}},
                   .attachments = std::vector<core::schema::Attachment>{
                       {.blob_hash = "h", .filename = "a.txt", .size = 3, .mime = "text/plain",
                        .sealed = core::groupkey::FileSeal{}}}};
  // The message is moved in, so full must not be read after this line. The expected values below
  // are therefore written out again.
  const dto::MessageView view = message(std::move(full));
  EXPECT_EQ(view.text, "hi @bo");
  EXPECT_EQ(view.edited_at, 11u);
  // The two reply types order their members differently: the source has message, device, time, and
  // the view has message, time, device. Naming the fields here keeps the device and the time from
  // being mixed up.
  EXPECT_EQ(view.reply_to, (dto::ReplyRef{.message_id = "m1", .timestamp_ms = 5, .author_node_id = "dev-0"}));
  EXPECT_EQ(view.mentions, (std::vector<dto::Mention>{{"bo-acct", "bo"}}));
  // Four values remain of the attachment: hash, name, size and type. The seal it was given above
  // is not passed on to the page.
  EXPECT_EQ(view.attachments, (std::vector<dto::Attachment>{{"h", "a.txt", 3, "text/plain"}}));
  EXPECT_FALSE(view.attribution);
  EXPECT_FALSE(view.invite);
}

TEST(StandardConvert, ReactionsGroupByMessageInByteOrderThenByEmojiInFirstSeenOrder) {
  // The account is the same in every reaction, so only the device can tell two reactors apart in
  // the expected groups.
  auto r = [](std::string channel, std::string message, std::string emoji, std::string device) {
    return cs::Reaction{std::move(channel), std::move(message), std::move(emoji), "acct", std::move(device)};
  };
  // The name is printed when a row fails, as the groups alone would be hard to place.
  struct Row {
    std::string name;
    std::vector<cs::Reaction> in;
    std::vector<dto::MessageReactions> out;
  };
  // Messages sort as text, not as numbers: "m10" comes before "m9" because '1' is less than '9',
  // and "m1" comes before "m10" as its prefix. Emoji are not sorted: b stays ahead of a when it
  // was seen first. Nothing is merged either, so d1 reacting with x under two channels is listed
  // twice.
  const std::vector<Row> rows = {
      {"none", {}, {}},
      {"m10 before m9 and a prefix first",
       {r("c", "m9", "👍", "d1"), r("c", "m10", "👍", "d1"), r("c", "m1", "👍", "d2")},
       {{"m1", {{"👍", {"d2"}}}}, {"m10", {{"👍", {"d1"}}}}, {"m9", {{"👍", {"d1"}}}}}},
      {"two devices, one emoji: one group in input order",
       {r("c", "m", "🎉", "d2"), r("c", "m", "🎉", "d1")},
       {{"m", {{"🎉", {"d2", "d1"}}}}}},
      {"one device, two emoji: two groups",
       {r("c", "m", "b", "d1"), r("c", "m", "a", "d1"), r("c", "m", "b", "d2")},
       {{"m", {{"b", {"d1", "d2"}}, {"a", {"d1"}}}}}},
      {"a repeat stays; channels are not looked at",
       {r("c1", "m", "x", "d1"), r("c2", "m", "x", "d1")},
       {{"m", {{"x", {"d1", "d1"}}}}}},
  };
  for (const Row& row : rows) EXPECT_EQ(reactions(row.in), row.out) << row.name;
}

}  // namespace
}  // namespace quor::standard::convert
