// JSON of channel metadata and of the message envelope with what it nests.
// An optional value declared `when_not_default` may also be left off the end
// of the array form; one declared `optional` must stand there, null if none.
#pragma once

#include "core/schema_channel.h"
#include "formats/groupkey.h"
#include "formats/json/record.h"
#include "formats/schema.h"

namespace quor::formats::json {

template <>
struct Enum<core::schema::ChannelKind> {
  static constexpr auto names = json::names("text", "voice");
  static constexpr bool accepts_index = true;  // a buffered index names the variant too
};

// Kinds from newer versions read as unknown and are written back as such.
template <>
struct Enum<core::schema::MessageKind> {
  static constexpr auto names = json::names("text", "file", "invite", "unknown");
  static constexpr core::schema::MessageKind fallback = core::schema::MessageKind::unknown;
  static constexpr bool accepts_index = true;  // a buffered index names the variant too
};

template <>
struct Record<core::schema::ChannelMeta> {
  using T = core::schema::ChannelMeta;
  static constexpr std::string_view name = "ChannelMeta";
  static constexpr auto fields = std::tuple{
      required("name", &T::name),
      nullable("topic", &T::topic),
      required("created_at", &T::created_at),
      required("created_by", &T::created_by),
      required("position", &T::position),
      defaulted("kind", &T::kind, core::schema::ChannelKind::text),
      when_not_default("private", &T::is_private),
      defaulted("epoch", &T::epoch),
      defaulted("share_history", &T::share_history, true),
      when_not_default("delegated_by", &T::delegated_by),
  };
};

template <>
struct Record<core::schema::Attachment> {
  using T = core::schema::Attachment;
  static constexpr std::string_view name = "Attachment";
  static constexpr auto fields = std::tuple{
      required("blob_hash", &T::blob_hash), required("filename", &T::filename),
      required("size", &T::size),           required("mime", &T::mime),
      when_not_default("sealed", &T::sealed),
  };
};

template <>
struct Record<core::schema::Mention> {
  using T = core::schema::Mention;
  static constexpr std::string_view name = "Mention";
  static constexpr auto fields = std::tuple{
      required("account_id", &T::account_id),
      required("name", &T::name),
  };
};

template <>
struct Record<core::schema::ReplyRef> {
  using T = core::schema::ReplyRef;
  static constexpr std::string_view name = "ReplyRef";
  static constexpr auto fields = std::tuple{
      required("message_id", &T::message_id),
      required("timestamp_ms", &T::timestamp_ms),
      required("author_node_id", &T::author_node_id),
  };
};

template <>
struct Record<core::schema::MessageEnvelope> {
  using T = core::schema::MessageEnvelope;
  static constexpr std::string_view name = "MessageEnvelope";
  static constexpr auto fields = std::tuple{
      required("kind", &T::kind),
      optional("text", &T::text),
      optional("attachments", &T::attachments),
      when_not_default("edited_at", &T::edited_at),
      when_not_default("attribution", &T::attribution),
      when_not_default("reply_to", &T::reply_to),
      when_not_default("invite", &T::invite),
      when_not_default("mentions", &T::mentions),
  };
};

}  // namespace quor::formats::json
