/*
 * Turns entries into the bytes that get signed and the bytes that travel, and checks entries that
 * arrive. Signing and verifying both build their message with signing_bytes, so the two agree on
 * what is covered. decode_entry only parses, so what it returns is unproven until verify() passes.
 * It must read the fields in the order encode writes them.
 */
#include "platform/docs/entry.h"

#include "platform/gossip/wire.h"

namespace quor::platform::docs {
namespace {

constexpr std::string_view kSigningTag = "quor/docs-entry/v1";
// namespace, author, key length and key, time, hash, length, two signatures
constexpr std::size_t kMinEncodedEntry = 32 + 32 + 1 + 8 + 32 + 8 + 64 + 64;
}  // namespace

// An empty key still costs its one length byte, so the sum is 241 bytes, or 209 without the
// namespace id.
std::size_t min_encoded_entry_size(bool with_namespace) {
  return kMinEncodedEntry - (with_namespace ? 0 : 32);
}

bool is_newer(const Entry& a, const Entry& b) {
  if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
  // With equal time and hash neither entry is newer than the other.
  return a.content_hash > b.content_hash;
}

// The namespace id is covered even where encode leaves it out, so decoding with the wrong known id
// makes verify() fail. Changing a field's order or width here invalidates signatures already made.
Bytes signing_bytes(const Entry& e) {
  gossip::wire::Writer w;
  w.fixed(as_bytes(kSigningTag));
  w.fixed(e.namespace_id.bytes());
  w.fixed(e.author.bytes());
  w.bytes(e.key);
  w.u64_be(e.timestamp);
  w.fixed(e.content_hash.view());
  w.u64_be(e.content_len);
  return w.take();
}

SignedEntry SignedEntry::sign(Entry entry, const NamespaceSecret& ns, const Author& author) {
  // Must come before the entry is moved into the result, which would leave its key unspecified.
  Bytes message = signing_bytes(entry);
  SignedEntry out{std::move(entry), ns.sign(message), author.sign(message)};
  return out;
}

Status check_shape(const Entry& e) {
  if (e.key.size() > kMaxKeyLen) return fail("entry key is too long");
  bool empty_hash = e.content_hash == core::blake3::empty_hash();
  if (empty_hash != (e.content_len == 0)) return fail("entry content length does not match its hash");
  return ok();
}

Status SignedEntry::verify() const {
  QUOR_TRY(check_shape(entry));
  Bytes message = signing_bytes(entry);
  if (!core::crypto::verify(entry.namespace_id.bytes(), message, namespace_signature)) {
    return fail("entry is not signed by its document");
  }
  if (!core::crypto::verify(entry.author.bytes(), message, author_signature)) {
    return fail("entry is not signed by its author");
  }
  return ok();
}

void encode(const SignedEntry& s, gossip::wire::Writer& w, bool with_namespace) {
  const Entry& e = s.entry;
  if (with_namespace) w.fixed(e.namespace_id.bytes());
  w.fixed(e.author.bytes());
  w.bytes(e.key);
  w.u64_be(e.timestamp);
  w.fixed(e.content_hash.view());
  w.u64_be(e.content_len);
  w.fixed(s.namespace_signature);
  w.fixed(s.author_signature);
}

Result<SignedEntry> decode_entry(gossip::wire::Reader& r, const NamespaceId* known) {
  // Input below the minimum is refused before a field is read.
  if (r.remaining() < kMinEncodedEntry - (known ? 32 : 0)) return fail(r.error());
  SignedEntry s;
  Entry& e = s.entry;
  // Ids are taken as they come; a key that is not a point fails verify().
  e.namespace_id = known ? *known : NamespaceId(QUOR_TRY(r.array<32>()));
  e.author = AuthorId(QUOR_TRY(r.array<32>()));
  ByteView key = QUOR_TRY(r.bytes(kMaxKeyLen));
  e.key.assign(key.begin(), key.end());
  e.timestamp = QUOR_TRY(r.u64_be());
  e.content_hash = ContentHash(QUOR_TRY(r.array<32>()));
  e.content_len = QUOR_TRY(r.u64_be());
  s.namespace_signature = QUOR_TRY(r.array<64>());
  s.author_signature = QUOR_TRY(r.array<64>());
  return s;
}

}  // namespace quor::platform::docs
