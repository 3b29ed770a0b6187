/*
 * Converts stored records into the interface's shapes field by field. MessageView::from does the
 * most: it takes its envelope by value, moves the strings out, and sends the lists through
 * attachments() and mentions(). Mentions are worked out from the text at each conversion rather
 * than passed on as stored.
 */
#include "core/schema_dto.h"

#include "core/schema_text.h"

namespace quor::core::schema::dto {

Attachment Attachment::from(schema::Attachment a) {
  // Filled by position: three of the four fields are strings, so a swap would still compile.
  return {std::move(a.blob_hash), std::move(a.filename), a.size, std::move(a.mime)};
}

// An absent list stays absent and an empty one stays an empty list, unlike mentions(), where no
// hits give none.
std::optional<std::vector<Attachment>> attachments(std::optional<std::vector<schema::Attachment>> list) {
  if (!list) return std::nullopt;
  std::vector<Attachment> out;
  out.reserve(list->size());
  for (auto& a : *list) out.push_back(Attachment::from(std::move(a)));
  return out;
}

std::optional<std::vector<Mention>> mentions(const std::optional<std::string>& text,
                                             const std::optional<std::vector<schema::Mention>>& candidates) {
  if (!text || !candidates) return std::nullopt;
  auto found = mentions_in(*text, *candidates);
  if (!found) return std::nullopt;
  std::vector<Mention> out;
  out.reserve(found->size());
  for (auto& m : *found) out.push_back({std::move(m.account_id), std::move(m.name)});
  return out;
}

MessageView MessageView::from(std::string id, std::string channel_id, std::string author_node_id,
                              std::uint64_t timestamp_ms, MessageEnvelope envelope) {
  MessageView v;
  v.id = std::move(id);
  v.invite = std::move(envelope.invite);
  v.channel_id = std::move(channel_id);
  v.author_node_id = std::move(author_node_id);
  v.timestamp_ms = timestamp_ms;
  v.kind = envelope.kind;
  // Must run before the next line moves the text away, since the names are searched for in it. The
  // dto:: is needed because the member of the same name hides the free function here.
  v.mentions = dto::mentions(envelope.text, envelope.mentions);
  v.text = std::move(envelope.text);
  v.attachments = dto::attachments(std::move(envelope.attachments));
  v.edited_at = envelope.edited_at;
  v.attribution = std::move(envelope.attribution);
  if (envelope.reply_to) {
    v.reply_to = ReplyRef{std::move(envelope.reply_to->message_id), envelope.reply_to->timestamp_ms,
                          std::move(envelope.reply_to->author_node_id)};
  }
  return v;
}

ChannelView ChannelView::from(std::string id, const ChannelMeta& meta, bool readable) {
  ChannelView view;
  view.id = std::move(id);
  view.name = meta.name;
  view.topic = meta.topic;
  view.created_at = meta.created_at;
  view.created_by = meta.created_by;
  view.position = meta.position;
  view.kind = meta.kind;
  view.is_private = meta.is_private;
  view.readable = readable;
  view.share_history = meta.share_history;
  return view;
}

HostInfo HostInfo::from(const host::HostBinding& binding) {
  return {binding.node_id, binding.address, binding.bound_at};
}

}  // namespace quor::core::schema::dto
