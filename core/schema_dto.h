// The records handed to the interface: camelCase views of messages, servers,
// channels, members, friends, invites and calls that the peer-to-peer side and
// the Standard side both produce, so the page handles one set of shapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/member_status.h"
#include "core/schema.h"
#include "core/schema_channel.h"

namespace quor::core::schema::dto {

struct Attachment {
  std::string blob_hash;
  std::string filename;
  std::uint64_t size = 0;
  std::string mime;

  // The seal is dropped: the interface never learns how a file is stored.
  static Attachment from(schema::Attachment attachment);
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

struct Mention {
  std::string account_id;
  std::string name;
  friend bool operator==(const Mention&, const Mention&) = default;
};

struct ReplyRef {
  std::string message_id;
  std::uint64_t timestamp_ms = 0;
  std::string author_node_id;
  friend bool operator==(const ReplyRef&, const ReplyRef&) = default;
};

std::optional<std::vector<Attachment>> attachments(std::optional<std::vector<schema::Attachment>> list);

// The stored mentions that still occur in the text: one that an edit took
// out is no longer shown. None rather than an empty list.
std::optional<std::vector<Mention>> mentions(const std::optional<std::string>& text,
                                             const std::optional<std::vector<schema::Mention>>& candidates);

struct MessageView {
  std::string id;
  std::optional<std::string> invite;
  std::string channel_id;
  std::string author_node_id;
  std::uint64_t timestamp_ms = 0;
  MessageKind kind = MessageKind::text;
  std::optional<std::string> text;
  std::optional<std::vector<Attachment>> attachments;
  std::optional<std::uint64_t> edited_at;
  std::optional<std::string> attribution;
  std::optional<ReplyRef> reply_to;
  std::optional<std::vector<Mention>> mentions;

  // A stored message: its key's parts, its author and its envelope.
  static MessageView from(std::string id, std::string channel_id, std::string author_node_id,
                          std::uint64_t timestamp_ms, MessageEnvelope envelope);
  friend bool operator==(const MessageView&, const MessageView&) = default;
};

struct ReactionGroup {
  std::string emoji;
  std::vector<std::string> node_ids;
  friend bool operator==(const ReactionGroup&, const ReactionGroup&) = default;
};

struct MessageReactions {
  std::string message_id;
  std::vector<ReactionGroup> reactions;
  friend bool operator==(const MessageReactions&, const MessageReactions&) = default;
};

struct HostInfo {
  std::string node_id;
  std::string address;
  std::uint64_t bound_at = 0;

  static HostInfo from(const host::HostBinding& binding);
  friend bool operator==(const HostInfo&, const HostInfo&) = default;
};

struct ServerView {
  std::string namespace_id;  // or the Standard server id
  std::string name;
  std::string owner_node_id;
  std::optional<std::string> owner_account;
  bool gated = false;
  std::uint64_t created_at = 0;
  std::optional<std::string> icon_hash;
  std::optional<std::string> icon_mime;
  bool removed = false;
  std::optional<HostInfo> host;
  std::optional<std::string> instance;  // the Standard instance holding it
  friend bool operator==(const ServerView&, const ServerView&) = default;
};

struct ChannelView {
  std::string id;
  std::string name;
  std::optional<std::string> topic;
  std::uint64_t created_at = 0;
  std::string created_by;
  std::uint32_t position = 0;
  ChannelKind kind = ChannelKind::text;
  bool is_private = false;
  bool readable = false;
  bool share_history = true;

  // A channel's description as the page shows it; whether this device may
  // read it is the caller's to say.
  static ChannelView from(std::string id, const ChannelMeta& meta, bool readable);
  friend bool operator==(const ChannelView&, const ChannelView&) = default;
};

struct MemberView {
  std::string node_id;
  std::string account_id;
  std::vector<std::string> devices;
  std::string username;
  std::optional<std::string> full_name;
  std::optional<std::string> avatar_hash;
  std::optional<std::string> avatar_mime;
  MemberRole role = MemberRole::member;
  std::uint64_t joined_at = 0;
  MemberStatus status = MemberStatus::kOnline;
  std::optional<std::string> voice_channel;
  friend bool operator==(const MemberView&, const MemberView&) = default;
};

struct SharedServerView {
  std::string namespace_id;
  std::string name;
  std::optional<std::string> icon_hash;
  std::optional<std::string> icon_mime;
  bool joined = false;
  friend bool operator==(const SharedServerView&, const SharedServerView&) = default;
};

struct FriendView {
  std::string account_id;
  std::vector<std::string> devices;
  std::string username;
  std::optional<std::string> full_name;
  std::optional<std::string> avatar_hash;
  std::optional<std::string> avatar_mime;
  MemberStatus status = MemberStatus::kOnline;
  bool online = false;
  std::uint64_t added_at = 0;
  std::vector<SharedServerView> servers;
  friend bool operator==(const FriendView&, const FriendView&) = default;
};

struct DiscoveredServer {
  std::string namespace_id;
  std::string name;
  std::optional<std::string> icon_hash;
  std::optional<std::string> icon_mime;
  std::vector<std::string> through;
  bool through_friends = false;
  friend bool operator==(const DiscoveredServer&, const DiscoveredServer&) = default;
};

struct InviteView {
  std::string id;
  MemberRole role = MemberRole::member;
  InviteApproval approval = InviteApproval::ask;
  std::uint64_t issued_at = 0;
  std::optional<std::uint64_t> expires_at;
  std::optional<std::uint32_t> max_uses;
  std::uint32_t uses = 0;
  bool revoked = false;
  bool live = false;
  friend bool operator==(const InviteView&, const InviteView&) = default;
};

struct AdmissionView {
  std::string account_id;
  MemberRole role = MemberRole::member;
  std::uint64_t admitted_at = 0;
  friend bool operator==(const AdmissionView&, const AdmissionView&) = default;
};

struct DeviceView {
  std::string account_id;
  std::string node_id;
  bool mobile = false;
  std::string device_name;
  friend bool operator==(const DeviceView&, const DeviceView&) = default;
};

struct LiveChannelView {
  std::string id;
  std::string name;
  std::string host;
  std::vector<std::string> participants;
  std::vector<DeviceView> devices;
  friend bool operator==(const LiveChannelView&, const LiveChannelView&) = default;
};

struct VoiceParticipant {
  std::string node_id;
  bool muted = false;
  bool speaking = false;
  bool mobile = false;
  std::optional<std::string> device_name;
  std::optional<bool> camera;
  std::optional<bool> screen;
  friend bool operator==(const VoiceParticipant&, const VoiceParticipant&) = default;
};

}  // namespace quor::core::schema::dto

namespace quor::core::schema {

// Where in a channel the interface asks for older messages: the parts of
// one message's key.
struct Before {
  std::uint64_t timestamp_ms = 0;
  std::string author_node_id;
  std::string id;
  friend bool operator==(const Before&, const Before&) = default;
};

}  // namespace quor::core::schema
