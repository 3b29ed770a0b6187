// Ids of documents and authors, taken from this device's own records or from
// entries only to look things up by. PublicId::parse also checks that an id
// is a curve point, which costs about as much as a signature check; a lookup
// needs no such check, since the stores hold nothing under an id that is no
// key (every entry's signatures were checked with it): such an id finds
// nothing, as an id that does not parse is taken to.
#pragma once

#include <optional>
#include <string_view>

#include "core/hex.h"
#include "platform/docs/keys.h"

namespace quor::p2p {

// None unless `text` is 64 hexadecimal characters, as PublicId::parse asks.
template <class Tag>
std::optional<platform::docs::PublicId<Tag>> lookup_id(std::string_view text) {
  core::crypto::PublicKey key;
  if (text.size() != 2 * key.size() || !core::hex_decode_into(text, key)) return std::nullopt;
  return platform::docs::PublicId<Tag>(key);
}

inline std::optional<platform::docs::NamespaceId> lookup_namespace(std::string_view text) {
  return lookup_id<platform::docs::NamespaceTag>(text);
}

inline std::optional<platform::docs::AuthorId> lookup_author(std::string_view text) {
  return lookup_id<platform::docs::AuthorTag>(text);
}

}  // namespace quor::p2p
