// Standard instance records, live rooms and event-stream frames.
#include "formats/standard_event.h"
#include "formats/standard_records.h"
#include "formats/standard_room.h"

#include <gtest/gtest.h>

#include "tests/formats/read_cases.h"

namespace quor::formats::json {
namespace {

using namespace testing;

using namespace core::standard;
// The schema has records of these names too.
using core::standard::Mention;
using core::standard::ReplyRef;

// A string_view, so the tests wrap it in std::string before joining it to other text.
constexpr std::string_view kId = "std-0123456789abcdef0123456789abcdef";

// Topic and epoch are absent from the input yet present in the output, as null and 0. A value that
// was read with defaults is therefore written in a longer form, and reading that form gives an
// equal channel.
TEST(StandardRecordsJson, ChannelDefaultsAndWriteBack) {
  const auto c = read<Channel>(R"({"id":"c","name":"n","kind":"text","position":1,"private":false,)"
                               R"("shareHistory":true,"createdAt":2,"createdBy":"a"})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->epoch, 0u);
  EXPECT_FALSE(c->topic);
  EXPECT_EQ(write(*c), R"({"id":"c","name":"n","topic":null,"kind":"text","position":1,"private":false,)"
                       R"("shareHistory":true,"createdAt":2,"createdBy":"a","epoch":0})");
  EXPECT_EQ(read<Channel>(write(*c)), c);
  // An unknown channel kind is refused, unlike an unknown member role or message kind, which fall
  // back to a default.
  EXPECT_TRUE(error_of(read<Channel>(R"({"id":"c","name":"n","kind":"stage","position":1,"private":false,)"
                                     R"("shareHistory":true,"createdAt":2,"createdBy":"a"})"))
                  .starts_with("unknown variant `stage`"));
}

TEST(StandardRecordsJson, MemberRolesAndDevices) {
  const auto m = read<Member>(R"({"account":"a","username":"u","role":"moderator","joinedAt":1,"devices":["d"]})");
  ASSERT_TRUE(m);
  // The role moderator is not among the known ones and reads as member instead of failing, so a
  // member with an unfamiliar role can still be loaded.
  EXPECT_EQ(m->role, core::schema::MemberRole::member);
  EXPECT_FALSE(m->online);
  // The round trip holds because the fallback has already happened: the text written here says
  // member, and the name moderator is gone.
  EXPECT_EQ(read<Member>(write(*m)), m);
  // The online flag has a default, but the device list has none and must be given, even if empty.
  EXPECT_TRUE(error_of(read<Member>(R"({"account":"a","username":"u","role":"admin","joinedAt":1})"))
                  .starts_with("missing field `devices`"));
}

TEST(StandardRecordsJson, MessageMinimalAndFull) {
  const auto m = read<Message>(R"({"id":"m","channelId":"c","authorAccount":"a","authorDevice":"d",)"
                               R"("timestampMs":5,"kind":"poll"})");
  ASSERT_TRUE(m);
  // An unknown kind such as poll becomes unknown and is written back under that name. Leaving the
  // kind out is still an error, as the check further down shows.
  EXPECT_EQ(m->kind, core::schema::MessageKind::unknown);
  // Unset fields are written in two ways: text, editedAt, replyTo and mentions appear as null,
  // while attachments and sealed are left out.
  EXPECT_EQ(write(*m), R"({"id":"m","channelId":"c","authorAccount":"a","authorDevice":"d","timestampMs":5,)"
                       R"("kind":"unknown","text":null,"editedAt":null,"replyTo":null,"mentions":null})");
  EXPECT_TRUE(error_of(read<Message>(R"({"id":"m","channelId":"c","authorAccount":"a","authorDevice":"d",)"
                                     R"("timestampMs":5})"))
                  .starts_with("missing field `kind`"));
  // Starts from the minimal message and sets the optional fields, so that those which the short
  // form leaves out are also carried through a round trip.
  Message full = *m;
  full.text = "hi";
  full.reply_to = ReplyRef{"r", "rd", 3};
  full.mentions = std::vector<Mention>{{"a1", "ann"}};
  full.attachments = std::vector<core::schema::Attachment>{{"h", "f", 1, "m", core::groupkey::FileSeal{1, "ab"}}};
  full.sealed = core::groupkey::SealedEnvelope{2, "n", "c"};
  EXPECT_EQ(read<Message>(write(full)), full);
  EXPECT_NE(write(full).find(R"("replyTo":{"messageId":"r","authorDevice":"rd","timestampMs":3})"),
            std::string::npos);
  // Just the message id is required in a reply reference; the device falls back to an empty string
  // and the time to 0.
  EXPECT_EQ(read<ReplyRef>(R"({"messageId":"r"})"), (ReplyRef{"r", "", 0}));
}

TEST(StandardRecordsJson, ReadOnlyRecords) {
  EXPECT_TRUE(error_of(read<DirectMessage>(R"({"id":"m","authorAccount":"a","authorDevice":"d","timestampMs":1})"))
                  .starts_with("missing field `sealed`"));
  // Ends right after the replyTo key, so each check below supplies the value and the closing
  // brace.
  const std::string dm = R"({"id":"m","authorAccount":"a","authorDevice":"d","timestampMs":1,)"
                         R"("sealed":{"epoch":0,"nonce":"n","ciphertext":"c"},"replyTo":)";
  // A direct message names the message it answers by a plain id string. The object form that a
  // channel message uses for replyTo is refused here.
  EXPECT_EQ(read<DirectMessage>(dm + R"("r"})")->reply_to, "r");
  EXPECT_FALSE(read<DirectMessage>(dm + R"({"messageId":"r"}})"));

  EXPECT_TRUE(error_of(read<Friend>(R"({"account":"a","username":"u","devices":[],"state":"pending","since":1})"))
                  .starts_with("unknown variant `pending`, expected one of `friends`, `asked`, `asking`"));
  EXPECT_EQ(read<Friend>(R"({"account":"a","username":"u","devices":[],"state":"asking","since":1})")->state,
            FriendState::asking);

  const auto inst = read<Instance>(R"({"publicUrl":"https://x","signups":"codes","version":"1"})");
  ASSERT_TRUE(inst);
  EXPECT_EQ(inst->signups, Signups::codes);
  // The size limit falls back to 0 when the instance does not state it, so a reader can't tell an
  // absent limit from a stated 0.
  EXPECT_EQ(inst->max_file, 0u);
  EXPECT_FALSE(inst->media);
  EXPECT_FALSE(read<Instance>(R"({"publicUrl":"https://x","signups":"invite","version":"1"})"));
  // Media may be left out as a whole, but once it is given it needs its address list as well as
  // its endpoint.
  EXPECT_FALSE(read<Instance>(R"({"publicUrl":"x","signups":"open","version":"1","media":{"endpoint":"e"}})"));
  EXPECT_EQ(read<Instance>(R"({"publicUrl":"x","signups":"open","version":"1","media":{"endpoint":"e","addrs":["h:1"]}})")
                ->media,
            (Media{"e", {"h:1"}}));

  // Left open after the maxUses key so that the checks can try several values. 4294967296 is one
  // past the u32 range and fails, null leaves the limit unset, and 3 is used for an invite nested
  // in a CreatedInvite.
  const std::string invite = R"({"id":"i","role":"admin","issuedAt":1,"issuedBy":"a","uses":0,"revoked":false,)"
                             R"("live":true,"maxUses":)";
  EXPECT_FALSE(read<Invite>(invite + "4294967296}"));
  EXPECT_FALSE(read<Invite>(invite + "null}")->max_uses);
  EXPECT_EQ(read<CreatedInvite>(R"({"invite":)" + invite + R"(3},"code":"c","link":"l"})")->invite.max_uses, 3u);

  // Uppercase digits in the first half of the id are enough for a refusal, even though the second
  // half is lowercase.
  const auto bad_server = read<Server>(R"({"id":"std-0123456789ABCDEF0123456789abcdef","name":"n","owner":"o",)"
                                       R"("createdAt":1})");
  EXPECT_TRUE(error_of(bad_server).starts_with("not a Standard server id: expected std- and 32 lowercase hex"));
  EXPECT_EQ(write(Usage{1, 2, 3}), R"({"used":1,"quota":2,"maxFile":3})");
  EXPECT_EQ(read<std::vector<KeyHolder>>(R"([{"account":"a","epoch":2}])")->front().epoch, 2u);
  EXPECT_EQ(read<Refusal>(R"({"error":"no"})")->error, "no");
}

TEST(StandardRecordsJson, ChannelMemberAndKeyHolderEdgeCases) {
  // The one text that the three inputs below must come out as, with the keys in fixed order and
  // the defaults filled in.
  const std::string_view channel_written =
      R"({"id":"c","name":"n","topic":null,"kind":"voice","position":1,"private":true,"shareHistory":false,)"
      R"("createdAt":2,"createdBy":"a","epoch":0})";
  // Each row pairs an input with the text expected after reading and writing it. The inputs have
  // shuffled keys plus an unknown one, the kind as an object with a null value, and an array of
  // nine elements whose missing tenth, the epoch, takes its default.
  const WrittenBack channels[] = {
      {R"({"color":{"r":[1]},"createdBy":"a","createdAt":2,"shareHistory":false,"private":true,"position":1,)"
       R"("kind":"voice","name":"n","id":"c"})",
       channel_written},
      {R"({"id":"c","name":"n","topic":null,"kind":{"voice":null},"position":1,"private":true,"shareHistory":false,)"
       R"("createdAt":2,"createdBy":"a"})",
       channel_written},
      {R"(["c","n",null,"voice",1,true,false,2,"a"])", channel_written},
  };
  expect_written_back<Channel>(channels);
  // An array of eight fails where nine passed, because createdBy, the ninth, has no default. The
  // message still counts the full 10 elements, not the 9 that are needed.
  const Refused channel_refusals[] = {
      {R"({"id":"c","name":"n","kind":"text","position":1,"private":true,"createdAt":2,"createdBy":"a"})",
       "missing field `shareHistory`"},
      {R"(["c","n",null,"voice",1,true,false,2])", "invalid length 8, expected struct Channel with 10 elements"},
      {R"({"id":"c","name":"n","kind":"forum","position":1,"private":true,"shareHistory":false,"createdAt":2,)"
       R"("createdBy":"a"})",
       "unknown variant `forum`, expected `text` or `voice`"},
      {R"({"id":"c","name":"n","kind":"text","position":4294967296,"private":true,"shareHistory":false,)"
       R"("createdAt":2,"createdBy":"a"})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  expect_refused<Channel>(channel_refusals);

  // The role guest falls back to member here too. The array stops after the devices, so online is
  // filled in as false, and an absent full name is written as null.
  const WrittenBack members[] = {
      {R"({"devices":[],"joinedAt":1,"role":"guest","username":"u","account":"a"})",
       R"({"account":"a","username":"u","fullName":null,"role":"member","joinedAt":1,"devices":[],"online":false})"},
      {R"(["a","u","Full","owner",1,["d"]])",
       R"({"account":"a","username":"u","fullName":"Full","role":"owner","joinedAt":1,"devices":["d"],"online":false})"},
  };
  expect_written_back<Member>(members);
  // A default covers an absent key, not a null one: online may be left out, but a null there is a
  // type error.
  const Refused member_refusals[] = {
      {R"({"account":"a","username":"u","role":"admin","joinedAt":1,"devices":[],"online":null})",
       "invalid type: null, expected a boolean"},
      {R"({"account":"a","username":"u","role":"admin","joinedAt":1.5,"devices":[]})",
       "invalid type: floating point `1.5`, expected u64"},
  };
  expect_refused<Member>(member_refusals);
  const Refused holders[] = {{R"({"account":"a","epoch":-1})", "invalid value: integer `-1`, expected u32"}};
  expect_refused<KeyHolder>(holders);
}

TEST(StandardRecordsJson, MessageReactionAndInviteEdgeCases) {
  const std::string_view bare_written =
      R"({"id":"m","channelId":"c","authorAccount":"a","authorDevice":"d","timestampMs":5,"kind":"unknown",)"
      R"("text":null,"editedAt":null,"replyTo":null,"mentions":null})";
  // The array of ten ends before attachments and sealed, which may be left off. In the last row
  // the attachments are an empty list, and that is written as [], whereas unset attachments do not
  // appear in the output. An unknown key inside the reply reference is skipped.
  const WrittenBack messages[] = {
      {R"({"kind":"poll","timestampMs":5,"authorDevice":"d","authorAccount":"a","channelId":"c","id":"m",)"
       R"("extra":{"x":[1]}})",
       bare_written},
      {R"({"id":"m","channelId":"c","authorAccount":"a","authorDevice":"d","timestampMs":5,"kind":"poll",)"
       R"("text":null})",
       bare_written},
      {R"(["m","c","a","d",5,"poll",null,null,null,null])", bare_written},
      {R"(["m","c","a","d",5,"file",null,null,{"messageId":"r","x":1},null,[]])",
       R"({"id":"m","channelId":"c","authorAccount":"a","authorDevice":"d","timestampMs":5,"kind":"file",)"
       R"("text":null,"editedAt":null,"replyTo":{"messageId":"r","authorDevice":"","timestampMs":0},)"
       R"("mentions":null,"attachments":[]})"},
  };
  expect_written_back<Message>(messages);
  // Optional fields that an object may omit must still be spelled as null in an array: nine
  // elements stop short of mentions and are refused. A time of 1e3 is a whole number in value but
  // counts as floating point, so it fails as well.
  const Refused message_refusals[] = {
      {R"({"id":"m","channelId":"c","authorAccount":"a","authorDevice":"d","timestampMs":5})", "missing field `kind`"},
      {R"(["m","c","a","d",5,"text",null,null,null])", "invalid length 9, expected struct Message with 12 elements"},
      {R"({"id":"m","channelId":"c","authorAccount":"a","authorDevice":"d","timestampMs":-5,"kind":"text"})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"id":"m","channelId":"c","authorAccount":"a","authorDevice":"d","timestampMs":1e3,"kind":"text"})",
       "invalid type: floating point `1000.0`, expected u64"},
  };
  expect_refused<Message>(message_refusals);

  const Refused reactions[] = {
      {R"({"channelId":"c","messageId":"m","emoji":"e","account":"a"})", "missing field `device`"}};
  expect_refused<Reaction>(reactions);

  // An unfinished object that lacks live and uses; the strings below complete it in different
  // ways.
  const std::string_view invite_head = R"({"id":"i","role":"guest","issuedAt":1,"issuedBy":"a","revoked":false,)";
  const std::string loose = std::string(invite_head) + R"("live":true,"maxUses":null,"uses":0})";
  const std::string too_many = std::string(invite_head) + R"("live":true,"uses":4294967296})";
  // A null maxUses is dropped on writing instead of being kept as null, and the keys come out in
  // the fixed order, with uses ahead of revoked.
  const WrittenBack invites[] = {
      {loose, R"({"id":"i","role":"member","issuedAt":1,"issuedBy":"a","uses":0,"revoked":false,"live":true})"}};
  expect_written_back<Invite>(invites);
  const Refused invite_refusals[] = {{too_many, "invalid value: integer `4294967296`, expected u32"}};
  expect_refused<Invite>(invite_refusals);
  // The first text is faulty inside the nested invite and the second in the record around it. Both
  // errors name just the field, without saying which object lacks it.
  const std::string no_live = R"({"invite":)" + std::string(invite_head) + R"("uses":0},"code":"c","link":"l"})";
  const std::string no_link = R"({"invite":)" + loose + R"(,"code":"c"})";
  const Refused created[] = {{no_live, "missing field `live`"}, {no_link, "missing field `link`"}};
  expect_refused<CreatedInvite>(created);
}

TEST(StandardRecordsJson, InstanceSignInUsageAndRefusalEdgeCases) {
  // The two limits are written even when they are 0, while media is left out when unset.
  const std::string_view bare = R"({"publicUrl":"x","signups":"open","version":"1","maxFile":0,"storagePerServer":0})";
  // Three fields are enough for an instance, as an object or as an array. A null media reads like
  // an absent one, and signups may be an object with a null value, which is written back as the
  // plain name.
  const WrittenBack instances[] = {
      {R"({"version":"1","signups":"open","publicUrl":"x"})", bare},
      {R"({"publicUrl":"x","signups":"open","version":"1","media":null,"maxFile":0})", bare},
      {R"(["x","open","1"])", bare},
      {R"({"publicUrl":"x","signups":{"closed":null},"version":"1"})",
       R"({"publicUrl":"x","signups":"closed","version":"1","maxFile":0,"storagePerServer":0})"},
  };
  expect_written_back<Instance>(instances);
  // Two array elements leave out the version, which has no default. The name Open is refused for
  // its capital letter alone.
  const Refused instance_refusals[] = {
      {R"({"publicUrl":"x","signups":"open","version":"1","media":{"endpoint":"e"}})", "missing field `addrs`"},
      {R"({"publicUrl":"x","signups":"Open","version":"1"})",
       "unknown variant `Open`, expected one of `open`, `codes`, `closed`"},
      {R"(["x","open"])", "invalid length 2, expected struct Instance with 6 elements"},
      {R"({"publicUrl":"x","signups":"open","version":"1","maxFile":-1})", "invalid value: integer `-1`, expected u64"},
  };
  expect_refused<Instance>(instance_refusals);

  const WrittenBack usages[] = {{R"({"maxFile":3,"used":1,"quota":2})", R"({"used":1,"quota":2,"maxFile":3})"}};
  expect_written_back<Usage>(usages);
  // None of the three numbers has a default, so both the object and the array must give them in
  // full.
  const Refused usage_refusals[] = {{R"({"used":1,"quota":2})", "missing field `maxFile`"},
                                    {R"([1,2])", "invalid length 2, expected struct Usage with 3 elements"}};
  expect_refused<Usage>(usage_refusals);

  EXPECT_EQ(read<Refusal>(R"({"error":"taken"})"), Refusal{"taken"});
  // An empty array is refused because the error text has no default. The count in the message is
  // worded in the singular for a record of one element.
  const Refused refusals[] = {{R"({"error":null})", "invalid type: null, expected a string"},
                              {"[]", "invalid length 0, expected struct Refusal with 1 element"}};
  expect_refused<Refusal>(refusals);
}

TEST(StandardRecordsJson, FriendEdgeCases) {
  const std::string_view full =
      R"({"account":"acc","username":"user","fullName":"Full","devices":["d1","d2"],"state":"asked","since":5,)"
      R"("online":true})";
  // Each row holds two texts that must read as equal values. The last two rows leave out online in
  // one text and give it as false in the other, which fixes the default. The largest u64,
  // 18446744073709551615, is read without loss in both forms.
  const Same same[] = {
      {full, R"({"online":true,"since":5,"state":"asked","devices":["d1","d2"],"fullName":"Full","username":"user",)"
             R"("account":"acc"})"},
      {full, R"(["acc","user","Full",["d1","d2"],{"asked":null},5,true])"},
      {R"(["acc","user",null,[],"friends",5])",
       R"({"account":"acc","username":"user","fullName":null,"devices":[],"state":"friends","since":5,"online":false})"},
      {R"({"account":"acc","username":"user","devices":[],"state":"friends","since":18446744073709551615})",
       R"(["acc","user",null,[],"friends",18446744073709551615,false])"},
  };
  expect_same<Friend>(same);
  // Compares against a friend built in code, because two equal readings alone would not show that
  // the fields got the right values.
  const auto bare = read<Friend>(R"({"account":"a","username":"u","devices":[],"state":"asking","since":1})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (Friend{"a", "u", std::nullopt, {}, FriendState::asking, 1, false}));

  // Ends after a comma, so each string below adds the since field and closes the object.
  const std::string_view head = R"({"account":"a","username":"u","devices":[],"state":"friends",)";
  const std::string since_negative = std::string(head) + R"("since":-1})";
  const std::string since_fraction = std::string(head) + R"("since":1.5})";
  const std::string since_text = std::string(head) + R"("since":"5"})";
  const std::string online_null = std::string(head) + R"("since":1,"online":null})";
  // Too short and too long arrays fail differently. Five elements lack since and give an invalid
  // length; eight go past the seven known fields, and the leftover one is reported as trailing
  // characters. The text "5" is not converted to a number.
  const Refused refused[] = {
      {R"({"account":"a","username":"u","devices":[],"state":"Friends","since":1})",
       "unknown variant `Friends`, expected one of `friends`, `asked`, `asking`"},
      {since_negative, "invalid value: integer `-1`, expected u64"},
      {since_fraction, "invalid type: floating point `1.5`, expected u64"},
      {since_text, R"(invalid type: string "5", expected u64)"},
      {online_null, "invalid type: null, expected a boolean"},
      {R"({"account":"a","username":"u","devices":null,"state":"friends","since":1})",
       "invalid type: null, expected a sequence"},
      {R"(["acc","user",null,[],"friends"])", "invalid length 5, expected struct Friend with 7 elements"},
      {R"(["acc","user",null,[],"friends",5,false,1])", "trailing characters"},
  };
  expect_refused<Friend>(refused);
}

TEST(StandardRecordsJson, DirectMessageAndReactionEdgeCases) {
  const std::string_view sealed = R"({"epoch":0,"nonce":"n","ciphertext":"c"})";
  const std::string object = std::string(R"({"id":"m","authorAccount":"a","authorDevice":"d","timestampMs":1,"sealed":)") +
                             std::string(sealed) + "}";
  // The last two elements stand for editedAt and replyTo. They are null here because an array has
  // to spell them out, whereas the object form above just omits them.
  const std::string array = std::string(R"(["m","a","d",1,)") + std::string(sealed) + ",null,null]";
  const Same same[] = {{object, array}};
  expect_same<DirectMessage>(same);
  const auto dm = read<DirectMessage>(object);
  ASSERT_TRUE(dm);
  EXPECT_FALSE(dm->edited_at);
  EXPECT_FALSE(dm->reply_to);
  // The same array without its two nulls. It has what the object form needs, yet it is refused for
  // its length of 5.
  const std::string five = std::string(R"(["m","a","d",1,)") + std::string(sealed) + "]";
  const Refused refused[] = {
      {R"({"id":"m","authorAccount":"a","authorDevice":"d","timestampMs":1})", "missing field `sealed`"},
      {R"({"id":"m","authorAccount":"a","authorDevice":"d","timestampMs":1,"sealed":null})",
       "invalid type: null, expected struct SealedEnvelope"},
      {five, "invalid length 5, expected struct DirectMessage with 7 elements"},
  };
  expect_refused<DirectMessage>(refused);

  // The unknown key holds a nested object with an array, which is skipped as a whole.
  const Same reactions[] = {{R"({"messageId":"m","emoji":"e","account":"a","device":"d","at":{"x":[1,2]}})",
                             R"(["m","e","a","d"])"}};
  expect_same<DirectReaction>(reactions);
  const Refused reaction_refusals[] = {
      {R"(["m","e","a"])", "invalid length 3, expected struct DirectReaction with 4 elements"},
      {R"({"messageId":"m","emoji":"e","account":"a"})", "missing field `device`"},
  };
  expect_refused<DirectReaction>(reaction_refusals);

  // The first reaction in the list is complete, so the refusal comes from the second. A faulty
  // element fails the whole list instead of being left out.
  const Refused lists[] = {{R"([["m","e","a","d"],["m","e"]])",
                            "invalid length 2, expected struct DirectReaction with 4 elements"}};
  expect_refused<std::vector<DirectReaction>>(lists);
  EXPECT_EQ(read<std::vector<DirectReaction>>("[]"), std::vector<DirectReaction>{});
  EXPECT_EQ(read<std::vector<Friend>>(" [ ] "), std::vector<Friend>{});
}

TEST(StandardRoomJson, RoomAndParticipantEdgeCases) {
  // One table serves two record types: the first row is a room and the other two are participants.
  // The calls below pick rows by offset and count, so adding or moving a row means changing those
  // numbers.
  const Same same[] = {
      {R"({"id":"r","name":"n","host":"h","participants":[],"topic":"x"})", R"(["r","n","h",[]])"},
      {R"({"account":"a","device":"d","muted":false})",
       R"({"account":"a","device":"d","muted":false,"mobile":false,"deviceName":"","camera":false,"screen":false})"},
      {R"(["a","d",true])", R"({"screen":false,"muted":true,"device":"d","account":"a"})"},
  };
  expect_same<Room>({same, 1});
  expect_same<Participant>({same + 1, 2});
  // The participant is an array of five elements inside a room given as an object. Camera and
  // screen come after the device name and take their default, false.
  const auto room = read<Room>(R"({"id":"r","name":"n","host":"h","participants":[["a","d",true,true,"phone"]]})");
  ASSERT_TRUE(room);
  EXPECT_EQ(*room, (Room{"r", "n", "h", {{"a", "d", true, true, "phone", false, false}}}));

  // The participant list has to be present, even if empty. A null device name is refused because
  // its default is an empty string, not an unset value.
  const Refused rooms[] = {
      {R"({"id":"r","name":"n","host":"h"})", "missing field `participants`"},
      {R"({"id":"r","id":"s","name":"n","host":"h","participants":[]})", "duplicate field `id`"},
      {R"(["r","n","h"])", "invalid length 3, expected struct Room with 4 elements"},
      {R"(["r","n","h",[],1])", "trailing characters"},
      {R"({"id":"r","name":"n","host":"h","participants":[{"account":"a","device":"d","muted":true,"deviceName":null}]})",
       "invalid type: null, expected a string"},
  };
  expect_refused<Room>(rooms);
  // The number 0 is not accepted for false, and muted must be given, unlike mobile, camera and
  // screen.
  const Refused participants[] = {
      {R"({"account":"a","device":"d","muted":false,"mobile":null})", "invalid type: null, expected a boolean"},
      {R"({"account":"a","device":"d"})", "missing field `muted`"},
      {R"({"account":"a","device":"d","muted":0})", "invalid type: integer `0`, expected a boolean"},
      {R"(["a","d"])", "invalid length 2, expected struct Participant with 7 elements"},
  };
  expect_refused<Participant>(participants);
  // The overlong array is the second element of a list, and the error is the same as for a room
  // read on its own.
  EXPECT_EQ(error_text(read<std::vector<Room>>(R"([["r","n","h",[]],["r","n","h",[],1]])")), "trailing characters");
}

TEST(StandardRecordsJson, ArrayFormsEndAfterTheirDefaults) {
  // The first six message fields without brackets, so the arrays below can add a varying number of
  // further elements.
  const std::string six = R"("m","c","acc","dev",5,"text")";
  // Six values and four nulls reach up to mentions. An array may end there, and the two fields
  // after it stay unset.
  auto ten = read<Message>("[" + six + ",null,null,null,null]");
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_FALSE(ten->attachments);
  EXPECT_FALSE(ten->sealed);
  // The eleventh element sets the attachments to an empty list, which differs from the unset state
  // checked above.
  auto eleven = read<Message>("[" + six + R"(,"hi",null,null,[],[]])");
  ASSERT_TRUE(eleven) << eleven.error().message();
  EXPECT_EQ(eleven->attachments, std::vector<core::schema::Attachment>{});
  EXPECT_TRUE(error_of(read<Message>("[" + six + ",null,null,null]"))
                  .starts_with("invalid length 9, expected struct Message with 12 elements"));
  // Five elements fill the fields up to the two limits. Media comes last in the array form, so it
  // may be left off.
  auto instance = read<Instance>(R"(["https://std.example","open","1.0",5,6])");
  ASSERT_TRUE(instance) << instance.error().message();
  EXPECT_FALSE(instance->media);
  EXPECT_TRUE(error_of(read<Instance>(R"(["https://std.example","open"])"))
                  .starts_with("invalid length 2, expected struct Instance with 6 elements"));
  // The channel id takes its default; the account is the first field missing.
  EXPECT_TRUE(error_of(read<ChannelKey>("[]")).starts_with("invalid length 1, expected struct ChannelKey with 4 elements"));
}

// The object and the array form fill the same defaults: not mobile, an empty device name, camera
// and screen off.
TEST(StandardRoomJson, ParticipantsAndRooms) {
  EXPECT_EQ(read<Participant>(R"({"account":"a","device":"d","muted":true})"),
            (Participant{"a", "d", true, false, "", false, false}));
  EXPECT_EQ(read<Participant>(R"(["a","d",true])"), (Participant{"a", "d", true, false, "", false, false}));
  EXPECT_FALSE(read<Participant>(R"({"account":"a","device":"d"})"));
  EXPECT_FALSE(read<Room>(R"({"id":"r","name":"n","host":"h"})"));
  EXPECT_EQ(read<Room>(R"({"id":"r","name":"n","host":"h","participants":[]})")->participants.size(), 0u);
}

// The tag t is written ahead of the fields of the message, and a message without fields is an
// object holding just the tag. The member set to d in the key message is written under the name
// to.
TEST(StandardRoomJson, MediaUpIsWrittenTagFirst) {
  EXPECT_EQ(write(MediaUp{up::Leave{}}), R"({"t":"leave"})");
  EXPECT_EQ(write(MediaUp{up::State{true, false, false}}), R"({"t":"state","muted":true,"camera":false,"screen":false})");
  EXPECT_EQ(write(MediaUp{up::Join{std::string(kId), "r", "n", false, true, "phone", false, true}}),
            std::string(R"({"t":"join","server":")") + std::string(kId) +
                R"(","room":"r","name":"n","muted":false,"mobile":true,"deviceName":"phone","camera":false,"screen":true})");
  EXPECT_EQ(write(MediaUp{up::Key{"d", "s"}}), R"({"t":"key","to":"d","sealed":"s"})");
}

TEST(StandardRoomJson, MediaDownReading) {
  // The tag need not come first when reading: an unknown key stands before it here, and further
  // down a field of the message itself does.
  EXPECT_TRUE(std::holds_alternative<down::Removed>(*read<MediaDown>(R"({"extra":1,"t":"removed"})")));
  EXPECT_TRUE(error_of(read<MediaDown>(R"({"t":"expelled"})"))
                  .starts_with("unknown variant `expelled`, expected one of `room`, `participant`, `left`, "
                               "`removed`, `refused`, `key`"));
  EXPECT_TRUE(error_of(read<MediaDown>(R"({"t":"key","from":"d"})")).starts_with("missing field `sealed`"));
  EXPECT_EQ(read<MediaDown>(R"({"sealed":"s","t":"key","from":"d"})"), (MediaDown{down::Key{"d", "s"}}));
  EXPECT_EQ(read<MediaDown>(R"({"t":"refused","error":"full"})"), (MediaDown{down::Refused{"full"}}));
  // Without a tag the message is refused, even though a key named room is present; the kind is not
  // guessed from the other keys.
  EXPECT_TRUE(error_of(read<MediaDown>(R"({"room":{}})")).starts_with("missing field `t`"));
}

TEST(StandardEventJson, FramesOfEveryShape) {
  const auto reset = read<Frame>(R"({"seq":5,"kind":"reset"})");
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->seq, 5u);
  EXPECT_FALSE(reset->server);
  EXPECT_TRUE(std::holds_alternative<event::Reset>(reset->event));

  // Server and payload may both be null. A deletion of the server carries no data beyond its kind.
  const auto deleted = read<Frame>(R"({"seq":1,"server":null,"kind":"serverDeleted","payload":null})");
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(std::holds_alternative<event::ServerDeleted>(deleted->event));

  const std::string reaction = R"({"channelId":"c","messageId":"m","emoji":"e","account":"a","device":"d"})";
  // The first frame gives the kind before the payload. The second gives the payload first, swaps
  // the keys inside it and adds an unknown one.
  const auto a = read<Frame>(std::string(R"({"seq":2,"server":")") + std::string(kId) +
                             R"(","kind":"reaction","payload":{"reaction":)" + reaction + R"(,"on":true}})");
  const auto b = read<Frame>(std::string(R"({"payload":{"on":true,"reaction":)") + reaction + R"(},"ts":9,"server":")" +
                             std::string(kId) + R"(","seq":2,"kind":"reaction"})");
  ASSERT_TRUE(a);
  // The first frame is known to have been read at this point, so equality also proves that the
  // second one was.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->server->as_str(), kId);
  // The array holds the right values in the right order but is still refused, because this payload
  // must be an object.
  EXPECT_TRUE(error_of(read<Frame>(std::string(R"({"seq":2,"kind":"reaction","payload":[)") + reaction + ",true]}"))
                  .starts_with("invalid type: sequence, expected struct variant Event::Reaction"));

  EXPECT_TRUE(error_of(read<Frame>(R"({"kind":"reset"})")).starts_with("missing field `seq`"));
  EXPECT_FALSE(read<Frame>(R"({"seq":-1,"kind":"reset"})"));
  EXPECT_TRUE(error_of(read<Frame>(R"({"seq":1,"kind":"poll"})"))
                  .starts_with("unknown variant `poll`, expected one of `server`, `serverDeleted`, `channel`"));
  // A kind is named, never numbered.
  EXPECT_EQ(error_text(read<Frame>(R"({"seq":1,"kind":3,"payload":{"channelId":"c"}})")),
            "invalid type: integer `3`, expected string or map");
  // Lacks the accounts. The next line exceeds the u32 range with its epoch, and the one after it
  // is complete and accepted, which shows that the refusals are due to those faults.
  EXPECT_FALSE(read<Frame>(R"({"seq":1,"kind":"channelKeys","payload":{"channelId":"c","epoch":1}})"));
  EXPECT_FALSE(read<Frame>(R"({"seq":1,"kind":"channelKeys","payload":{"channelId":"c","epoch":4294967296,"accounts":[]}})"));
  EXPECT_TRUE(read<Frame>(R"({"seq":1,"kind":"channelKeys","payload":{"channelId":"c","epoch":7,"accounts":["a"]}})"));
  EXPECT_TRUE(error_of(read<Frame>(R"({"seq":1,"kind":"reset","payload":{}})"))
                  .starts_with("invalid type: map, expected unit variant Event::Reset"));
  // This id has 31 hex digits instead of 32.
  EXPECT_TRUE(error_of(read<Frame>(R"({"seq":1,"server":"std-0123456789abcdef0123456789abcde","kind":"reset"})"))
                  .starts_with("not a Standard server id"));
  EXPECT_TRUE(error_of(read<Frame>(R"([1,null])")).starts_with("invalid type: sequence, expected struct Frame"));
  EXPECT_TRUE(error_of(read<Frame>(R"({"seq":1,"kind":"member"})")).starts_with("missing field `payload`"));
  const auto room = read<Frame>(R"({"seq":3,"kind":"room","payload":{"id":"r","name":"n","host":"h","participants":[]}})");
  ASSERT_TRUE(room);
  // Fetching a Room from the variant also checks the kind, since std::get throws if another
  // alternative is held.
  EXPECT_EQ(std::get<Room>(room->event).id, "r");
}

}  // namespace
}  // namespace quor::formats::json
