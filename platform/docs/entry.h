// Document entries: one writer's value under one key of a document, signed by
// the document key and by the writer's author key, with its binary form.
#pragma once

#include <compare>
#include <cstdint>

#include "core/blake3.h"
#include "core/bytes.h"
#include "core/crypto.h"
#include "core/result.h"
#include "platform/docs/keys.h"

namespace quor::platform::gossip::wire {
class Reader;
class Writer;
}  // namespace quor::platform::gossip::wire

namespace quor::platform::docs {

using ContentHash = core::blake3::Hash;

// Keys longer than this are refused, so one entry always fits in a message.
inline constexpr std::size_t kMaxKeyLen = 1024;

// Where an entry sits in a document: one live entry per author and key.
struct RecordId {
  AuthorId author;
  Bytes key;
  friend auto operator<=>(const RecordId&, const RecordId&) = default;
  friend bool operator==(const RecordId&, const RecordId&) = default;
};

struct Entry {
  NamespaceId namespace_id;
  AuthorId author;
  Bytes key;
  std::uint64_t timestamp = 0;  // microseconds since the Unix epoch, set by the writing store
  ContentHash content_hash;
  std::uint64_t content_len = 0;

  // An empty entry marks a deleted key: the hash of zero bytes, length 0.
  bool is_empty() const { return content_len == 0; }
  RecordId id() const { return {author, key}; }
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Which of two entries of one record wins: the later time stamp, and on a tie
// the larger content hash, so every replica picks the same one.
bool is_newer(const Entry& a, const Entry& b);

// The bytes both signatures cover.
Bytes signing_bytes(const Entry& entry);

struct SignedEntry {
  Entry entry;
  core::crypto::Signature namespace_signature{};
  core::crypto::Signature author_signature{};

  static SignedEntry sign(Entry entry, const NamespaceSecret& ns, const Author& author);
  // Checks the shape of the entry and both signatures.
  Status verify() const;
  friend bool operator==(const SignedEntry&, const SignedEntry&) = default;
};

// An entry for the stated key and content, or an error for a key too long or
// an empty hash with a length (and the other way round).
Status check_shape(const Entry& entry);

// Within one document's sync the document id is known to both sides and is
// left out (`with_namespace` false; `known` given when reading).
void encode(const SignedEntry& entry, gossip::wire::Writer& out, bool with_namespace = true);
std::size_t min_encoded_entry_size(bool with_namespace);
// Reads the form `encode` writes; the signatures are not checked here.
Result<SignedEntry> decode_entry(gossip::wire::Reader& in, const NamespaceId* known = nullptr);

}  // namespace quor::platform::docs
