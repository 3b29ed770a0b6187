// Channel metadata and message envelopes in their stored JSON forms.
#include "formats/schema_channel.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/formats/read_cases.h"

namespace quor::formats::json {
namespace {

using namespace testing;

using namespace core::schema;

// Sets just the required fields. What is left alone keeps its default, and the tests below rely on
// that for kind, epoch and share_history.
ChannelMeta general() {
  return ChannelMeta{.name = "general", .created_at = 5, .created_by = "d", .position = 0};
}

// Unset fields are not treated alike: topic is written as null, while private and delegated_by are
// left out. The defaulted kind, epoch and share_history are always written.
TEST(ChannelMetaJson, WritesTopicAsNullAndDefaultsAlways) {
  ChannelMeta meta = general();
  EXPECT_EQ(write(meta), R"({"name":"general","topic":null,"created_at":5,"created_by":"d","position":0,)"
                         R"("kind":"text","epoch":0,"share_history":true})");
  // The member is_private is stored under the key private, which appears between kind and epoch
  // only when it is true.
  meta.is_private = true;
  Admission a;
  a.namespace_id = "ns";
  a.account = "a";
  a.role = MemberRole::admin;
  a.signature = "s";
  meta.delegated_by = a;
  EXPECT_EQ(write(meta), R"({"name":"general","topic":null,"created_at":5,"created_by":"d","position":0,)"
                         R"("kind":"text","private":true,"epoch":0,"share_history":true,"delegated_by":)"
                         R"({"namespace":"ns","account":"a","role":"admin","issued_at":0,"signature":"s"}})");
  // Reading the written text must restore the delegation too, as the comparison covers the nested
  // admission.
  EXPECT_EQ(read<ChannelMeta>(write(meta)), meta);
}

TEST(ChannelMetaJson, ReadsDefaults) {
  // The text holds just the four required fields, so each check below sees a default and not a
  // value that was read. An absent share_history means true, unlike private, which falls back to
  // false.
  const auto meta = read<ChannelMeta>(R"({"name":"a","created_at":1,"created_by":"d","position":2})");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->kind, ChannelKind::text);
  EXPECT_FALSE(meta->is_private);
  EXPECT_EQ(meta->epoch, 0u);
  EXPECT_TRUE(meta->share_history);
  EXPECT_FALSE(meta->topic);
  EXPECT_FALSE(meta->delegated_by);
}

TEST(ChannelMetaJson, Errors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // When several fields are missing, the first in field order is reported. The first row lacks
  // both name and position, and the error names name.
  const Case cases[] = {
      {R"({"created_at":1,"created_by":"d"})", "missing field `name`"},
      {R"({"name":"a","created_by":"d"})", "missing field `created_at`"},
      {R"({"name":"a","created_at":1,"created_by":"d","position":2,"kind":"stage"})",
       "unknown variant `stage`, expected `text` or `voice`"},
  };
  // Comparing only the start of the message leaves out the line and column that follow it.
  for (const auto& c : cases) EXPECT_TRUE(error_of(read<ChannelMeta>(c.text)).starts_with(c.error)) << c.text;
  // An absent kind falls back to text, but null or a number in its place is an error.
  EXPECT_FALSE(read<ChannelMeta>(R"({"name":"a","created_at":1,"created_by":"d","position":2,"kind":null})"));
  EXPECT_FALSE(read<ChannelMeta>(R"({"name":"a","created_at":1,"created_by":"d","position":2,"kind":1})"));
  // A kind may also be an object with the variant's name as its one key and null as its value.
  EXPECT_EQ(read<ChannelMeta>(R"({"name":"a","created_at":1,"created_by":"d","position":2,"kind":{"voice":null}})")
                ->kind,
            ChannelKind::voice);
}

// The keys stand in the order the writer uses, so the same text can serve both as input and as
// part of the expected output.
constexpr std::string_view kAdmission =
    R"({"namespace":"N","account":"A","role":"admin","issued_at":5,"signature":"S"})";

TEST(ChannelMetaJson, EdgeCases) {
  // The full array form has ten elements: name, topic, created_at, created_by, position, kind,
  // private, epoch, share_history, delegated_by. The nested admission may still be an object.
  const std::string delegated = std::string(R"(["n",null,1,"d",2,"voice",true,3,false,)") + std::string(kAdmission) + "]";
  const std::string delegated_written =
      std::string(R"({"name":"n","topic":null,"created_at":1,"created_by":"d","position":2,"kind":"voice",)"
                  R"("private":true,"epoch":3,"share_history":false,"delegated_by":)") +
      std::string(kAdmission) + "}";
  // Output depends on the value and not on how it was given. An explicit false for private is
  // dropped like an absent one, while a false share_history is kept because its default is true.
  // The array may stop after position, its fifth element, and the rest take their defaults.
  const WrittenBack written[] = {
      {R"({"position":2,"created_by":"d","created_at":1,"name":"n","color":{"r":1}})",
       R"({"name":"n","topic":null,"created_at":1,"created_by":"d","position":2,"kind":"text","epoch":0,)"
       R"("share_history":true})"},
      {R"({"name":"n","created_at":1,"created_by":"d","position":2,"share_history":false,"private":false})",
       R"({"name":"n","topic":null,"created_at":1,"created_by":"d","position":2,"kind":"text","epoch":0,)"
       R"("share_history":false})"},
      {R"(["n",null,1,"d",2])",
       R"({"name":"n","topic":null,"created_at":1,"created_by":"d","position":2,"kind":"text","epoch":0,)"
       R"("share_history":true})"},
      {R"(["n","t",1,"d",2,{"voice":null},false,0,true,null])",
       R"({"name":"n","topic":"t","created_at":1,"created_by":"d","position":2,"kind":"voice","epoch":0,)"
       R"("share_history":true})"},
      {delegated, delegated_written},
  };
  expect_written_back<ChannelMeta>(written);
  // Reads both texts and expects equal values, so the array and the object form are
  // interchangeable.
  const Same same[] = {{delegated, delegated_written}};
  expect_same<ChannelMeta>(same);
  // The array form cannot skip an unset topic: in the second row 1 lands in the topic's place and
  // is refused as a non-string. Variant names are matched by case, so Voice is unknown. A null
  // share_history is refused although an absent one is accepted, and a missing field inside
  // delegated_by fails the whole channel.
  const Refused refused[] = {
      {R"(["n",null,1])", "invalid length 3, expected struct ChannelMeta with 10 elements"},
      {R"(["n",1,"d",2])", "invalid type: integer `1`, expected a string"},
      {R"({"name":"n","created_at":1,"created_by":"d"})", "missing field `position`"},
      {R"({"name":"n","created_at":1,"position":2})", "missing field `created_by`"},
      {R"({"name":"n","created_at":1,"created_by":"d","position":2,"kind":"Voice"})",
       "unknown variant `Voice`, expected `text` or `voice`"},
      {R"({"name":"n","created_at":1,"created_by":"d","position":2,"epoch":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"n","created_at":1,"created_by":"d","position":2,"share_history":null})",
       "invalid type: null, expected a boolean"},
      {R"({"name":"n","created_at":1,"created_by":"d","position":2,"delegated_by":)"
       R"({"namespace":"N","account":"A","role":"admin","issued_at":5}})",
       "missing field `signature`"},
  };
  expect_refused<ChannelMeta>(refused);
}

TEST(EnvelopeJson, EdgeCases) {
  // Unset fields are left out on writing, but an empty list is kept: null attachments vanish while
  // [] stays. Text with a capital letter is not a known kind and becomes unknown. The sixth row
  // shows the element order: kind, text, attachments, edited_at, attribution, reply_to, invite,
  // mentions.
  const WrittenBack written[] = {
      {R"({"kind":"text","text":"hi"})", R"({"kind":"text","text":"hi"})"},
      {R"({"kind":"Text","text":null,"attachments":null})", R"({"kind":"unknown"})"},
      {R"({"attachments":[],"kind":"file","reactions":[1,2]})", R"({"kind":"file","attachments":[]})"},
      {R"(["file",null,[]])", R"({"kind":"file","attachments":[]})"},
      {R"(["text","hi",null,7,"gif",{"message_id":"m","timestamp_ms":4,"author_node_id":"d"},"t",[]])",
       R"({"kind":"text","text":"hi","edited_at":7,"attribution":"gif",)"
       R"("reply_to":{"message_id":"m","timestamp_ms":4,"author_node_id":"d"},"invite":"t","mentions":[]})"},
      {R"(["invite","come",null,null,null,null,"ticket"])", R"({"kind":"invite","text":"come","invite":"ticket"})"},
  };
  expect_written_back<MessageEnvelope>(written);
  // An object needs just its kind, but an array needs at least three elements: ["file",null] fails
  // for want of attachments, while ["file",null,[]] is read above. Nine elements are one more than
  // the envelope has, and the surplus is reported as trailing characters.
  const Refused refused[] = {
      {R"({"text":"hi"})", "missing field `kind`"},
      {R"(["file",null])", "invalid length 2, expected struct MessageEnvelope with 8 elements"},
      {R"({"kind":"file","attachments":[{"blob_hash":"h","filename":"f","size":1}]})", "missing field `mime`"},
      {R"({"kind":"text","reply_to":{"message_id":"m","author_node_id":"d"}})", "missing field `timestamp_ms`"},
      {R"({"kind":"text","mentions":[{"account_id":"a"}]})", "missing field `name`"},
      {R"(["text",null,null,null,null,null,null,null,null])", "trailing characters"},
  };
  expect_refused<MessageEnvelope>(refused);

  // The seal is optional at the end: a null one and a fourth element that ends the array both give
  // an unsealed attachment, written without the key.
  const WrittenBack attachments[] = {
      {R"({"sealed":null,"mime":"m","size":1,"filename":"f","blob_hash":"h"})",
       R"({"blob_hash":"h","filename":"f","size":1,"mime":"m"})"},
      {R"(["h","f",1,"m"])", R"({"blob_hash":"h","filename":"f","size":1,"mime":"m"})"},
      {R"(["h","f",1,"m",{"epoch":2,"nonce":"00112233445566"}])",
       R"({"blob_hash":"h","filename":"f","size":1,"mime":"m","sealed":{"epoch":2,"nonce":"00112233445566"}})"},
  };
  expect_written_back<Attachment>(attachments);
  // Size is an unsigned whole number, so -1 and 1.5 are refused and not rounded or wrapped. Three
  // elements stop before mime, which is required.
  const Refused attachment_refusals[] = {
      {R"({"blob_hash":"h","filename":"f","size":1})", "missing field `mime`"},
      {R"({"blob_hash":"h","filename":"f","size":-1,"mime":"m"})", "invalid value: integer `-1`, expected u64"},
      {R"({"blob_hash":"h","filename":"f","size":1.5,"mime":"m"})", "invalid type: floating point `1.5`, expected u64"},
      {R"(["h","f",1])", "invalid length 3, expected struct Attachment with 5 elements"},
  };
  expect_refused<Attachment>(attachment_refusals);
}

TEST(EnvelopeJson, UnknownKindsAndMissingKind) {
  // A kind this reader does not know must not make the message unreadable; its text is kept.
  const auto poll = read<MessageEnvelope>(R"({"kind":"poll","text":"hi"})");
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->kind, MessageKind::unknown);
  // The name poll is not remembered, so writing the message again stores unknown in its place.
  // Code that rewrites stored messages loses the first name this way.
  EXPECT_EQ(write(*poll), R"({"kind":"unknown","text":"hi"})");
  // Unknown and missing differ: a missing kind is an error, even though a default envelope has the
  // kind text.
  EXPECT_TRUE(error_of(read<MessageEnvelope>(R"({"text":"hi"})")).starts_with("missing field `kind`"));
  EXPECT_EQ(write(MessageEnvelope{}), R"({"kind":"text"})");
}

TEST(EnvelopeJson, AttachmentsMentionsAndReplies) {
  MessageEnvelope file{.kind = MessageKind::file};
  file.attachments = std::vector<Attachment>{{"h", "a.png", 3, "image/png", std::nullopt}};
  EXPECT_EQ(write(file),
            R"({"kind":"file","attachments":[{"blob_hash":"h","filename":"a.png","size":3,"mime":"image/png"}]})");
  // The round trip is checked first without a seal and then with one, because the sealed key is
  // present only in the second text.
  EXPECT_EQ(read<MessageEnvelope>(write(file)), file);

  file.attachments->front().sealed = core::groupkey::FileSeal{2, "00112233445566"};
  EXPECT_EQ(read<MessageEnvelope>(write(file)), file);
  EXPECT_NE(write(file).find(R"("sealed":{"epoch":2,"nonce":"00112233445566"})"), std::string::npos);

  const auto unsealed = read<Attachment>(R"({"blob_hash":"h","filename":"f","size":1,"mime":"m","sealed":null})");
  ASSERT_TRUE(unsealed);
  // A null seal leaves the optional empty and must not produce a seal with default values.
  EXPECT_FALSE(unsealed->sealed);
  EXPECT_EQ(write(*unsealed), R"({"blob_hash":"h","filename":"f","size":1,"mime":"m"})");

  MessageEnvelope text{.kind = MessageKind::text, .text = "hi"};
  // An empty list differs from no list: it is written as [], where an unset one leaves no key.
  text.mentions = std::vector<Mention>{};
  EXPECT_EQ(write(text), R"({"kind":"text","text":"hi","mentions":[]})");
  text.mentions = std::vector<Mention>{{"a1", "ann"}};
  text.reply_to = ReplyRef{"m", 4, "d"};
  text.edited_at = 9;
  EXPECT_EQ(read<MessageEnvelope>(write(text)), text);

  // A reply reference is complete or refused; without its author the whole envelope fails to read.
  EXPECT_TRUE(error_of(read<MessageEnvelope>(R"({"kind":"text","reply_to":{"message_id":"m","timestamp_ms":4}})"))
                  .starts_with("missing field `author_node_id`"));
}

}  // namespace
}  // namespace quor::formats::json
