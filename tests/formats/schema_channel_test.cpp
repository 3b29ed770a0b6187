// Channel metadata and message envelopes in their stored JSON forms.
#include "formats/schema_channel.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::formats::json {
namespace {

using namespace core::schema;

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("(read)") : r.error().message();
}

ChannelMeta general() {
  return ChannelMeta{.name = "general", .created_at = 5, .created_by = "d", .position = 0};
}

TEST(ChannelMetaJson, WritesTopicAsNullAndDefaultsAlways) {
  ChannelMeta meta = general();
  EXPECT_EQ(write(meta), R"({"name":"general","topic":null,"created_at":5,"created_by":"d","position":0,)"
                         R"("kind":"text","epoch":0,"share_history":true})");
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
  EXPECT_EQ(read<ChannelMeta>(write(meta)), meta);
}

TEST(ChannelMetaJson, ReadsDefaults) {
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
  const Case cases[] = {
      {R"({"created_at":1,"created_by":"d"})", "missing field `name`"},
      {R"({"name":"a","created_by":"d"})", "missing field `created_at`"},
      {R"({"name":"a","created_at":1,"created_by":"d","position":2,"kind":"stage"})",
       "unknown variant `stage`, expected `text` or `voice`"},
  };
  for (const auto& c : cases) EXPECT_TRUE(error_of(read<ChannelMeta>(c.text)).starts_with(c.error)) << c.text;
  EXPECT_FALSE(read<ChannelMeta>(R"({"name":"a","created_at":1,"created_by":"d","position":2,"kind":null})"));
  EXPECT_FALSE(read<ChannelMeta>(R"({"name":"a","created_at":1,"created_by":"d","position":2,"kind":1})"));
  EXPECT_EQ(read<ChannelMeta>(R"({"name":"a","created_at":1,"created_by":"d","position":2,"kind":{"voice":null}})")
                ->kind,
            ChannelKind::voice);
}

TEST(EnvelopeJson, UnknownKindsAndMissingKind) {
  const auto poll = read<MessageEnvelope>(R"({"kind":"poll","text":"hi"})");
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->kind, MessageKind::unknown);
  EXPECT_EQ(write(*poll), R"({"kind":"unknown","text":"hi"})");
  EXPECT_TRUE(error_of(read<MessageEnvelope>(R"({"text":"hi"})")).starts_with("missing field `kind`"));
  EXPECT_EQ(write(MessageEnvelope{}), R"({"kind":"text"})");
}

TEST(EnvelopeJson, AttachmentsMentionsAndReplies) {
  MessageEnvelope file{.kind = MessageKind::file};
  file.attachments = std::vector<Attachment>{{"h", "a.png", 3, "image/png", std::nullopt}};
  EXPECT_EQ(write(file),
            R"({"kind":"file","attachments":[{"blob_hash":"h","filename":"a.png","size":3,"mime":"image/png"}]})");
  EXPECT_EQ(read<MessageEnvelope>(write(file)), file);

  file.attachments->front().sealed = core::groupkey::FileSeal{2, "00112233445566"};
  EXPECT_EQ(read<MessageEnvelope>(write(file)), file);
  EXPECT_NE(write(file).find(R"("sealed":{"epoch":2,"nonce":"00112233445566"})"), std::string::npos);

  const auto unsealed = read<Attachment>(R"({"blob_hash":"h","filename":"f","size":1,"mime":"m","sealed":null})");
  ASSERT_TRUE(unsealed);
  EXPECT_FALSE(unsealed->sealed);
  EXPECT_EQ(write(*unsealed), R"({"blob_hash":"h","filename":"f","size":1,"mime":"m"})");

  MessageEnvelope text{.kind = MessageKind::text, .text = "hi"};
  text.mentions = std::vector<Mention>{};
  EXPECT_EQ(write(text), R"({"kind":"text","text":"hi","mentions":[]})");
  text.mentions = std::vector<Mention>{{"a1", "ann"}};
  text.reply_to = ReplyRef{"m", 4, "d"};
  text.edited_at = 9;
  EXPECT_EQ(read<MessageEnvelope>(write(text)), text);

  EXPECT_TRUE(error_of(read<MessageEnvelope>(R"({"kind":"text","reply_to":{"message_id":"m","timestamp_ms":4}})"))
                  .starts_with("missing field `author_node_id`"));
}

}  // namespace
}  // namespace quor::formats::json
