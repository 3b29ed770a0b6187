/*
 * Converts sealed channel keys to and from the JSON text a channel key record carries, and reduces
 * any embedded JSON value to one compact form.
 */
#include "formats/standard.h"

namespace quor::formats::json {

Status Codec<core::standard::RawJson>::read(Reader& r, core::standard::RawJson& out) {
  Value value;
  QUOR_TRY(Codec<Value>::read(r, value));
  // Rendering the parsed value again drops the input's spacing and key order: { "b": 1, "a": 2 }
  // is kept as {"a":2,"b":1}.
  out.text = to_text(value);
  return ok();
}

}  // namespace quor::formats::json

namespace quor::formats::standard {

core::standard::ChannelKey new_channel_key(std::string channel_id, std::string account, std::uint32_t epoch,
                                           const core::groupkey::SealedKey& key) {
  return {std::move(channel_id), std::move(account), epoch, {json::to_text(json::to_value(key))}};
}

std::optional<core::groupkey::SealedKey> sealed_key(const core::standard::ChannelKey& key) {
  // The read error is dropped here, so callers cannot tell why a key failed to read.
  auto sealed = json::read<core::groupkey::SealedKey>(key.sealed.text);
  if (!sealed) return std::nullopt;
  return *std::move(sealed);
}

}  // namespace quor::formats::standard
