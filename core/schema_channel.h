// The records of channels and messages in server and conversation documents:
// channel metadata, the message envelope and what it nests. What identifies a
// message (channel, time, device, id) is its key, not its envelope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/box.h"
#include "core/groupkey.h"
#include "core/schema.h"

namespace quor::core::schema {

enum class ChannelKind : std::uint8_t { text = 0, voice = 1 };
// `unknown` stands for every kind this version does not know.
enum class MessageKind : std::uint8_t { text = 0, file = 1, invite = 2, unknown = 3 };

struct ChannelMeta {
  std::string name;
  std::optional<std::string> topic;
  std::uint64_t created_at = 0;
  std::string created_by;
  std::uint32_t position = 0;
  ChannelKind kind = ChannelKind::text;
  bool is_private = false;
  std::uint32_t epoch = 0;
  // Metadata written before the setting existed counts as sharing history.
  bool share_history = true;
  std::optional<Box<Admission>> delegated_by;

  friend bool operator==(const ChannelMeta&, const ChannelMeta&) = default;
};

struct Attachment {
  std::string blob_hash;
  std::string filename;
  std::uint64_t size = 0;
  std::string mime;
  // Set when the blob holds the file sealed under a channel key.
  std::optional<groupkey::FileSeal> sealed;

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

struct Mention {
  std::string account_id;
  // The name after "@", without surrounding white space.
  std::string name;

  friend bool operator==(const Mention&, const Mention&) = default;
};

struct ReplyRef {
  std::string message_id;
  std::uint64_t timestamp_ms = 0;
  std::string author_node_id;

  friend bool operator==(const ReplyRef&, const ReplyRef&) = default;
};

struct MessageEnvelope {
  MessageKind kind = MessageKind::text;
  std::optional<std::string> text;
  std::optional<std::vector<Attachment>> attachments;
  std::optional<std::uint64_t> edited_at;
  std::optional<std::string> attribution;
  std::optional<ReplyRef> reply_to;
  std::optional<std::string> invite;
  std::optional<std::vector<Mention>> mentions;

  friend bool operator==(const MessageEnvelope&, const MessageEnvelope&) = default;
};

}  // namespace quor::core::schema
