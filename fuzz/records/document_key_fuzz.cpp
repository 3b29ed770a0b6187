// Every parser takes any bytes; what it gives back rebuilds the key it read
// whenever the key is in a form the builders can write.
#include <cstdlib>

#include "core/content.h"
#include "core/schema_keys.h"

using namespace quor::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quor::ByteView key(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)content::is_content_key(key);
  (void)schema::parse_member_key(key);
  (void)schema::parse_admit_key(key);
  (void)schema::parse_handover_key(key);
  (void)schema::parse_removed_member_key(key);
  (void)schema::parse_channel_deletion_key(key);
  (void)schema::parse_channel_key_key(key);
  (void)schema::reaction_channel(key);
  if (auto invite = schema::parse_invite_key(key); invite && schema::invite_key(*invite) != text) std::abort();
  if (auto channel = schema::parse_channel_meta_key(key); channel && schema::channel_meta_key(*channel) != text) {
    std::abort();
  }
  if (auto m = schema::parse_message_key(key)) {
    // A legacy key's channel may hold "/", which the current layout cannot carry.
    const bool plain = m->channel.find('/') == std::string::npos;
    const std::string rebuilt = schema::message_key(m->channel, m->time, m->device, m->message_id);
    if (plain && schema::parse_message_key(quor::as_bytes(rebuilt)) != m) std::abort();
    if (text.starts_with("msg/") && !content::is_content_key(key)) std::abort();
  }
  if (auto r = schema::parse_reaction_key(key)) {
    if (r->emoji.empty() || r->message_id.empty()) std::abort();
  }
  if (auto m = schema::parse_redaction_key(key); m && m->empty()) std::abort();
  return 0;
}
