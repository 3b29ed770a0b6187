// JSON of the interface records: camelCase, every key written (null when
// unset) except `instance` of a server and `camera`/`screen` of a voice
// participant, which appear only when set.
#pragma once

#include "core/schema_dto.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/schema_channel.h"

namespace quor::formats::json {

namespace dto = core::schema::dto;

template <>
struct Record<dto::Attachment> {
  using T = dto::Attachment;
  // The stored attachment record has this same name. They do not clash, because a record is looked
  // up by its C++ type and not by this text.
  static constexpr std::string_view name = "Attachment";
  // The stored attachment's sealed value has no key here, so the interface is not told of it.
  static constexpr auto fields = std::tuple{
      required("blobHash", &T::blob_hash), required("filename", &T::filename),
      required("size", &T::size),          required("mime", &T::mime),
  };
};

template <>
struct Record<dto::Mention> {
  using T = dto::Mention;
  static constexpr std::string_view name = "Mention";
  // The stored mention spells the first key account_id; the two forms cannot be read as one
  // another.
  static constexpr auto fields = std::tuple{required("accountId", &T::account_id), required("name", &T::name)};
};

template <>
struct Record<dto::ReplyRef> {
  using T = dto::ReplyRef;
  static constexpr std::string_view name = "ReplyRef";
  // The same three values as the stored reply reference, under camelCase keys. A message view
  // calls its own id `id`, so following a reply means matching messageId here against id there.
  static constexpr auto fields = std::tuple{
      required("messageId", &T::message_id),
      required("timestampMs", &T::timestamp_ms),
      required("authorNodeId", &T::author_node_id),
  };
};

template <>
struct Record<core::schema::Before> {
  using T = core::schema::Before;
  static constexpr std::string_view name = "Before";
  // A message's place is given by time, author and id together, since two messages can share a
  // millisecond. MessageView carries all three under these same keys, so a position can be taken
  // straight from a message already shown.
  static constexpr auto fields = std::tuple{
      required("timestampMs", &T::timestamp_ms),
      required("authorNodeId", &T::author_node_id),
      required("id", &T::id),
  };
};

template <>
struct Record<dto::MessageView> {
  using T = dto::MessageView;
  static constexpr std::string_view name = "MessageView";
  // The stored envelope leaves unset values out, but here they are null: a plain text message
  // still has editedAt, replyTo and invite keys. Kind goes through the stored enumeration, so a
  // kind from a newer version shows as "unknown".
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      nullable("invite", &T::invite),
      required("channelId", &T::channel_id),
      required("authorNodeId", &T::author_node_id),
      required("timestampMs", &T::timestamp_ms),
      required("kind", &T::kind),
      nullable("text", &T::text),
      nullable("attachments", &T::attachments),
      nullable("editedAt", &T::edited_at),
      nullable("attribution", &T::attribution),
      nullable("replyTo", &T::reply_to),
      nullable("mentions", &T::mentions),
  };
};

template <>
struct Record<dto::ReactionGroup> {
  using T = dto::ReactionGroup;
  static constexpr std::string_view name = "ReactionGroup";
  // No count is sent with the emoji; a reader has to take it from nodeIds.
  static constexpr auto fields = std::tuple{required("emoji", &T::emoji), required("nodeIds", &T::node_ids)};
};

template <>
struct Record<dto::MessageReactions> {
  using T = dto::MessageReactions;
  static constexpr std::string_view name = "MessageReactions";
  // Reactions travel apart from the message, whose view has no key for them; messageId is what
  // joins the two.
  static constexpr auto fields = std::tuple{required("messageId", &T::message_id),
                                            required("reactions", &T::reactions)};
};

template <>
struct Record<dto::HostInfo> {
  using T = dto::HostInfo;
  static constexpr std::string_view name = "HostInfo";
  // No part is nullable: a host is described in full or not at all.
  static constexpr auto fields = std::tuple{
      required("nodeId", &T::node_id), required("address", &T::address), required("boundAt", &T::bound_at)};
};

template <>
struct Record<dto::ServerView> {
  using T = dto::ServerView;
  static constexpr std::string_view name = "ServerView";
  // A server that is not gated still gets "gated": false here, while ServerMeta leaves the key out
  // at its default. For host a reader tests for null, for instance it tests whether the key is
  // there.
  static constexpr auto fields = std::tuple{
      required("namespaceId", &T::namespace_id),
      required("name", &T::name),
      required("ownerNodeId", &T::owner_node_id),
      nullable("ownerAccount", &T::owner_account),
      required("gated", &T::gated),
      required("createdAt", &T::created_at),
      nullable("iconHash", &T::icon_hash),
      nullable("iconMime", &T::icon_mime),
      required("removed", &T::removed),
      nullable("host", &T::host),
      optional("instance", &T::instance),
  };
};

template <>
struct Record<dto::ChannelView> {
  using T = dto::ChannelView;
  static constexpr std::string_view name = "ChannelView";
  // The key `private` is a C++ keyword, hence is_private. Readable has no counterpart in the
  // stored ChannelMeta and is sent beside private, so a reader need not take one for the other.
  // The stored epoch and delegated_by have no key here.
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      nullable("topic", &T::topic),
      required("createdAt", &T::created_at),
      required("createdBy", &T::created_by),
      required("position", &T::position),
      required("kind", &T::kind),
      required("private", &T::is_private),
      required("readable", &T::readable),
      required("shareHistory", &T::share_history),
  };
};

template <>
struct Record<dto::MemberView> {
  using T = dto::MemberView;
  static constexpr std::string_view name = "MemberView";
  // Status is plainly required, as a stored entry without one has already read as online. The
  // stored device_cert is not passed on; nodeId, accountId and devices say whose entry this is.
  static constexpr auto fields = std::tuple{
      required("nodeId", &T::node_id),
      required("accountId", &T::account_id),
      required("devices", &T::devices),
      required("username", &T::username),
      nullable("fullName", &T::full_name),
      nullable("avatarHash", &T::avatar_hash),
      nullable("avatarMime", &T::avatar_mime),
      required("role", &T::role),
      required("joinedAt", &T::joined_at),
      required("status", &T::status),
      nullable("voiceChannel", &T::voice_channel),
  };
};

template <>
struct Record<dto::SharedServerView> {
  using T = dto::SharedServerView;
  static constexpr std::string_view name = "SharedServerView";
  // Joined is always written, so false is told apart from a key that is missing.
  static constexpr auto fields = std::tuple{
      required("namespaceId", &T::namespace_id), required("name", &T::name),
      nullable("iconHash", &T::icon_hash),       nullable("iconMime", &T::icon_mime),
      required("joined", &T::joined),
  };
};

template <>
struct Record<dto::FriendView> {
  using T = dto::FriendView;
  static constexpr std::string_view name = "FriendView";
  // Status and online are separate because the status names have no word for offline: a reader
  // must look at online before showing the status.
  static constexpr auto fields = std::tuple{
      required("accountId", &T::account_id),
      required("devices", &T::devices),
      required("username", &T::username),
      nullable("fullName", &T::full_name),
      nullable("avatarHash", &T::avatar_hash),
      nullable("avatarMime", &T::avatar_mime),
      required("status", &T::status),
      required("online", &T::online),
      required("addedAt", &T::added_at),
      required("servers", &T::servers),
  };
};

template <>
struct Record<dto::DiscoveredServer> {
  using T = dto::DiscoveredServer;
  static constexpr std::string_view name = "DiscoveredServer";
  // The first four keys match SharedServerView, but there is no joined key, so code that handles
  // both must not expect one.
  static constexpr auto fields = std::tuple{
      required("namespaceId", &T::namespace_id), required("name", &T::name),
      nullable("iconHash", &T::icon_hash),       nullable("iconMime", &T::icon_mime),
      required("through", &T::through),          required("throughFriends", &T::through_friends),
  };
};

template <>
struct Record<dto::InviteView> {
  using T = dto::InviteView;
  static constexpr std::string_view name = "InviteView";
  // Live is sent as its own value, so the interface need not work it out from revoked, expiresAt,
  // maxUses and uses. The stored invite's secret_hash and signature have no key here and stay out
  // of the interface.
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("role", &T::role),
      required("approval", &T::approval),
      required("issuedAt", &T::issued_at),
      nullable("expiresAt", &T::expires_at),
      nullable("maxUses", &T::max_uses),
      required("uses", &T::uses),
      required("revoked", &T::revoked),
      required("live", &T::live),
  };
};

template <>
struct Record<dto::AdmissionView> {
  using T = dto::AdmissionView;
  static constexpr std::string_view name = "AdmissionView";
  // Only the account, role and time are shown; the stored admission's signature and its
  // delegated_by and hosted_by are left behind.
  static constexpr auto fields = std::tuple{
      required("accountId", &T::account_id), required("role", &T::role), required("admittedAt", &T::admitted_at)};
};

template <>
struct Record<dto::DeviceView> {
  using T = dto::DeviceView;
  static constexpr std::string_view name = "DeviceView";
  // The device name is required here but nullable in VoiceParticipant, so a reader sharing code
  // between the two must allow for null.
  static constexpr auto fields = std::tuple{
      required("accountId", &T::account_id), required("nodeId", &T::node_id),
      required("mobile", &T::mobile),        required("deviceName", &T::device_name),
  };
};

template <>
struct Record<dto::LiveChannelView> {
  using T = dto::LiveChannelView;
  static constexpr std::string_view name = "LiveChannelView";
  // Unlike a server's host, which may be null, the host here is required, so a live channel cannot
  // be written without one.
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      required("host", &T::host),
      required("participants", &T::participants),
      required("devices", &T::devices),
  };
};

template <>
struct Record<dto::VoiceParticipant> {
  using T = dto::VoiceParticipant;
  static constexpr std::string_view name = "VoiceParticipant";
  // Two kinds of absence meet here: an unknown device name is null, but someone sharing only a
  // camera has a camera key and no screen key at all. Muted and speaking are written even when
  // false.
  static constexpr auto fields = std::tuple{
      required("nodeId", &T::node_id),
      required("muted", &T::muted),
      required("speaking", &T::speaking),
      required("mobile", &T::mobile),
      nullable("deviceName", &T::device_name),
      optional("camera", &T::camera),
      optional("screen", &T::screen),
  };
};

}  // namespace quor::formats::json
