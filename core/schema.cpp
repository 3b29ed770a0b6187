/*
 * Supplies times and ids, builds the bytes that signatures cover, and checks signed records
 * against them. Each signing_bytes puts its own tag before the fields in a fixed order, and the
 * matching check rebuilds those bytes from the record, so a change to tag, order or enum value
 * invalidates existing signatures. The checks of admissions, handovers and invites first compare
 * the server id, so a record signed for one server does not pass for another.
 */
#include "core/schema.h"

#include <algorithm>

#include "core/crypto.h"
#include "core/hex.h"
#include "core/host.h"
#include "core/public_key.h"
#include "core/schema_text.h"
#include "core/signature.h"
#include "core/signing_bytes.h"

namespace quor::core::schema {

std::uint64_t millis_at(std::chrono::system_clock::time_point instant) {
  const auto since = instant.time_since_epoch();
  // A negative count would turn into a huge number in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_millis() { return millis_at(std::chrono::system_clock::now()); }

std::string random_id() { return hex_encode(crypto::random_array<16>()); }

std::string message_id_from(std::optional<std::string_view> proposed) {
  if (!proposed || !is_message_id(*proposed)) return random_id();
  return std::string(*proposed);
}

bool member_claim_is_valid(std::string_view account, std::string_view author, const MemberEntry& entry) {
  // Without a certificate only the account's own key may write the entry. With one, it must name
  // both this account and this author, and its signature is checked last.
  if (!entry.device_cert) return author == account;
  const DeviceCert& cert = *entry.device_cert;
  return cert.account == account && cert.device == author && DeviceCert::verify(cert);
}

Admission::Admission() = default;
Admission::Admission(const Admission&) = default;
Admission::Admission(Admission&&) noexcept = default;
Admission& Admission::operator=(const Admission&) = default;
Admission& Admission::operator=(Admission&&) noexcept = default;
Admission::~Admission() = default;
bool operator==(const Admission& a, const Admission& b) {
  return a.namespace_id == b.namespace_id && a.account == b.account && a.role == b.role &&
         a.issued_at == b.issued_at && a.signature == b.signature && a.delegated_by == b.delegated_by &&
         a.hosted_by == b.hosted_by;
}

Bytes Admission::signing_bytes(std::string_view namespace_id, std::string_view account, MemberRole role,
                               std::uint64_t issued_at) {
  return SigningBytes("quor/admission/v1")
      .text(namespace_id)
      .text(account)
      .byte(static_cast<std::uint8_t>(role))
      .u64(issued_at)
      .bytes();
}

// Proves only that the given signer signed these fields. Whether that signer may grant the role is
// not decided here, and delegated_by and hosted_by are not looked at.
bool Admission::signed_by(std::string_view ns, std::string_view signer) const {
  if (namespace_id != ns) return false;
  return verify_text(signer, signature, signing_bytes(ns, account, role, issued_at));
}

Bytes Handover::signing_bytes(std::string_view namespace_id, std::string_view from_account,
                              std::string_view to_account, std::uint64_t issued_at) {
  return SigningBytes("quor/handover/v1").text(namespace_id).text(from_account).text(to_account).u64(issued_at).bytes();
}

bool Handover::verify(std::string_view ns) const {
  if (namespace_id != ns || from_account == to_account) return false;
  // The receiving account signs nothing, so its id is parsed here to keep ownership from passing
  // to text that is no key.
  if (!parse_public_key(to_account)) return false;
  return verify_text(from_account, signature, signing_bytes(ns, from_account, to_account, issued_at));
}

Bytes InviteRecord::signing_bytes(const InviteRecord& invite) {
  // The revoked flag is among the signed fields, so changing it, like changing the expiry or use
  // limit, calls for a new signature.
  return SigningBytes("quor/invite/v1")
      .text(invite.namespace_id)
      .text(invite.id)
      .text(invite.secret_hash)
      .byte(static_cast<std::uint8_t>(invite.role))
      .byte(static_cast<std::uint8_t>(invite.approval))
      .u64(invite.issued_at)
      .optional_u64(invite.expires_at)
      .optional_u32(invite.max_uses)
      .byte(invite.revoked ? 1 : 0)
      .bytes();
}

bool InviteRecord::signed_by(std::string_view ns, std::string_view signer) const {
  if (namespace_id != ns) return false;
  return verify_text(signer, signature, signing_bytes(*this));
}

std::string invite_secret_hash(ByteView secret) {
  return hex_encode(crypto::sha256(SigningBytes("quor/invite-secret/v1").raw(secret).bytes()));
}

}  // namespace quor::core::schema
