// Interface records: every key written, null for what is unset.
#include "formats/schema_dto.h"

#include <gtest/gtest.h>

namespace quor::formats::json {
namespace {

using namespace core::schema;

// The view has a fixed set of keys, so a plain message still carries null for attachments, replies
// and mentions. This differs from the stored envelope, which leaves them out.
TEST(MessageViewJson, PlainTextMessageHasAllTwelveKeys) {
  const auto envelope = read<MessageEnvelope>(R"({"kind":"text","text":"hi"})");
  // The arguments are message id, channel id, author and timestamp. They come from outside the
  // envelope, which holds none of them.
  const auto view = dto::MessageView::from("m", "c", "d", 5, *envelope);
  EXPECT_EQ(write(view), R"({"id":"m","invite":null,"channelId":"c","authorNodeId":"d","timestampMs":5,)"
                         R"("kind":"text","text":"hi","attachments":null,"editedAt":null,"attribution":null,)"
                         R"("replyTo":null,"mentions":null})");
  // The unknown kind passes through to the view under that name, so the interface can still show
  // an entry for the message.
  const auto poll = dto::MessageView::from("m", "c", "d", 5, *read<MessageEnvelope>(R"({"kind":"poll"})"));
  EXPECT_NE(write(poll).find(R"("kind":"unknown")"), std::string::npos);
}

TEST(MessageViewJson, FromAFullEnvelope) {
  MessageEnvelope e{.kind = MessageKind::file, .text = "see @ann"};
  // The attachment is sealed here, but the expected text has no sealed key: the seal's epoch and
  // nonce stay out of the view.
  e.attachments = std::vector<Attachment>{{"h", "a.png", 3, "image/png", core::groupkey::FileSeal{1, "00"}}};
  e.reply_to = ReplyRef{"r", 2, "rd"};
  // Two people are listed, but the text holds just "@ann". The view therefore keeps ann and drops
  // bob.
  e.mentions = std::vector<Mention>{{"a1", "ann"}, {"a2", "bob"}};
  e.edited_at = 9;
  const auto view = dto::MessageView::from("m", "c", "d", 5, e);
  EXPECT_EQ(write(view),
            R"({"id":"m","invite":null,"channelId":"c","authorNodeId":"d","timestampMs":5,"kind":"file",)"
            R"("text":"see @ann","attachments":[{"blobHash":"h","filename":"a.png","size":3,"mime":"image/png"}],)"
            R"("editedAt":9,"attribution":null,"replyTo":{"messageId":"r","timestampMs":2,"authorNodeId":"rd"},)"
            R"("mentions":[{"accountId":"a1","name":"ann"}]})");
}

TEST(MessageViewJson, MentionsAndAttachmentsConversions) {
  // An edit removed the mention: none, not an empty list.
  EXPECT_EQ(dto::mentions(std::string("hello"), std::vector<Mention>{{"a1", "ann"}}), std::nullopt);
  // Without any text there is nothing a mention could match, so the list is dropped.
  EXPECT_EQ(dto::mentions(std::nullopt, std::vector<Mention>{{"a1", "ann"}}), std::nullopt);
  // The text alone creates no mention: "@ann" without a stored entry gives none, as there is no
  // account id to attach.
  EXPECT_EQ(dto::mentions(std::string("@ann"), std::nullopt), std::nullopt);
  // Attachments follow another rule than mentions: an empty list stays an empty list and is
  // written as [], and only an absent one stays absent.
  EXPECT_EQ(dto::attachments(std::vector<Attachment>{}), std::vector<dto::Attachment>{});
  EXPECT_EQ(dto::attachments(std::nullopt), std::nullopt);
  EXPECT_EQ(write(dto::attachments(std::vector<Attachment>{})), "[]");
}

TEST(InterfaceArgumentsJson, ReadersOfCommandArguments) {
  using Args = std::optional<dto::ReplyRef>;
  // A command argument may be null, which has to arrive as an empty optional and not as an error.
  EXPECT_EQ(from_value<Args>(*parse("null")), std::nullopt);
  const auto missing = from_value<dto::ReplyRef>(*parse(R"({"messageId":"m","timestampMs":1})"));
  ASSERT_FALSE(missing);
  // The message has no line and column because from_value works on a parsed value, not on the
  // text.
  EXPECT_EQ(missing.error().message(), "missing field `authorNodeId`");
  // Before can be given as an array or an object, and the array order is timestampMs,
  // authorNodeId, id. The next check pins the third element to id.
  EXPECT_EQ(from_value<Before>(*parse(R"([5,"d","m"])")),
            from_value<Before>(*parse(R"({"timestampMs":5,"authorNodeId":"d","id":"m"})")));
  EXPECT_EQ(from_value<Before>(*parse(R"([5,"d","m"])"))->id, "m");
  // A bare string is neither of the two accepted forms.
  EXPECT_FALSE(from_value<Before>(*parse(R"("x")")));
  EXPECT_EQ(from_value<std::vector<dto::Mention>>(*parse(R"([{"accountId":"a","name":"n"}])"))->front().name, "n");
}

TEST(ServerViewJson, NullsAndTheInstanceKey) {
  dto::ServerView s{.namespace_id = "ns", .name = "n", .owner_node_id = "d", .created_at = 1};
  // Unset owner, icon and host are written as null, but instance is not written at all until it
  // has a value.
  EXPECT_EQ(write(s), R"({"namespaceId":"ns","name":"n","ownerNodeId":"d","ownerAccount":null,"gated":false,)"
                      R"("createdAt":1,"iconHash":null,"iconMime":null,"removed":false,"host":null})");
  auto binding = core::host::HostBinding::create("ns", "node", "addr", "owner", 7);
  // The end time and the signature are set so that the text below proves they are left out: the
  // view's host carries just nodeId, address and boundAt.
  binding.unbound_at = 9;
  binding.owner_signature = "sig";
  s.host = dto::HostInfo::from(binding);
  s.instance = "https://chat.example.org";
  s.namespace_id = "std-0123456789abcdef0123456789abcdef";
  // With instance set, its key comes last and the other keys keep their places.
  EXPECT_EQ(write(s), R"({"namespaceId":"std-0123456789abcdef0123456789abcdef","name":"n","ownerNodeId":"d",)"
                      R"("ownerAccount":null,"gated":false,"createdAt":1,"iconHash":null,"iconMime":null,)"
                      R"("removed":false,"host":{"nodeId":"node","address":"addr","boundAt":7},)"
                      R"("instance":"https://chat.example.org"})");
}

TEST(InterfaceViewsJson, OtherRecords) {
  // Only id and issued_at are given. The rest shows the defaults: role member, approval ask, and
  // not live until something sets it.
  dto::InviteView invite{.id = "i", .issued_at = 3};
  EXPECT_EQ(write(invite), R"({"id":"i","role":"member","approval":"ask","issuedAt":3,"expiresAt":null,)"
                           R"("maxUses":null,"uses":0,"revoked":false,"live":false})");
  // Two kinds of optional field meet here: an unset deviceName is written as null, while unset
  // camera and screen have no key.
  dto::VoiceParticipant p{.node_id = "d"};
  EXPECT_EQ(write(p), R"({"nodeId":"d","muted":false,"speaking":false,"mobile":false,"deviceName":null})");
  // A camera set to false is written, so the receiver can tell "off" from "not stated".
  p.camera = false;
  EXPECT_EQ(write(p), R"({"nodeId":"d","muted":false,"speaking":false,"mobile":false,"deviceName":null,"camera":false})");
  p.screen = true;
  EXPECT_TRUE(write(p).ends_with(R"("camera":false,"screen":true})"));
  // The status text and the online flag are separate: by default the status is "online" while the
  // flag is false.
  dto::FriendView f{.account_id = "a", .username = "u"};
  EXPECT_EQ(write(f), R"({"accountId":"a","devices":[],"username":"u","fullName":null,"avatarHash":null,)"
                      R"("avatarMime":null,"status":"online","online":false,"addedAt":0,"servers":[]})");
  dto::MemberView m{.node_id = "d", .account_id = "a", .username = "u", .role = MemberRole::admin};
  EXPECT_EQ(write(m), R"({"nodeId":"d","accountId":"a","devices":[],"username":"u","fullName":null,)"
                      R"("avatarHash":null,"avatarMime":null,"role":"admin","joinedAt":0,"status":"online",)"
                      R"("voiceChannel":null})");
  // By default shareHistory is true while private and readable are false, so code that builds this
  // view must set readable itself.
  dto::ChannelView c{.id = "c", .name = "n", .created_by = "d", .kind = ChannelKind::voice};
  EXPECT_EQ(write(c), R"({"id":"c","name":"n","topic":null,"createdAt":0,"createdBy":"d","position":0,)"
                      R"("kind":"voice","private":false,"readable":false,"shareHistory":true})");
  dto::ReactionGroup g{"\xf0\x9f\x91\x8d", {"d1", "d2"}};
  EXPECT_EQ(write(dto::MessageReactions{"m", {g}}),
            "{\"messageId\":\"m\",\"reactions\":[{\"emoji\":\"\xf0\x9f\x91\x8d\",\"nodeIds\":[\"d1\",\"d2\"]}]}");
  // Participants are listed by account and devices by account and node, so one account could
  // appear with several devices.
  dto::LiveChannelView live{"l", "n", "h", {"a"}, {{"a", "d", true, "phone"}}};
  EXPECT_EQ(write(live), R"({"id":"l","name":"n","host":"h","participants":["a"],)"
                         R"("devices":[{"accountId":"a","nodeId":"d","mobile":true,"deviceName":"phone"}]})");
  EXPECT_EQ(write(dto::AdmissionView{"a", MemberRole::owner, 4}), R"({"accountId":"a","role":"owner","admittedAt":4})");
  // A discovered server without an icon has null in both icon keys, and through lists names, not
  // ids.
  EXPECT_EQ(write(dto::DiscoveredServer{"ns", "n", std::nullopt, std::nullopt, {"ann"}, true}),
            R"({"namespaceId":"ns","name":"n","iconHash":null,"iconMime":null,"through":["ann"],"throughFriends":true})");
  EXPECT_EQ(write(dto::SharedServerView{"ns", "n", "h", "image/png", true}),
            R"({"namespaceId":"ns","name":"n","iconHash":"h","iconMime":"image/png","joined":true})");
}

}  // namespace
}  // namespace quor::formats::json
