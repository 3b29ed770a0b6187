/*
 * Checks who signed an invite and picks between two copies of it, using only the arguments given.
 */
#include "core/invites.h"

#include <utility>

namespace quor::core::invites {

bool believable(const schema::InviteRecord& invite, std::string_view namespace_id, std::string_view owner,
                const authority::AdmissionMap& owner_signed) {
  if (invite.signed_by(namespace_id, owner)) return true;
  // A delegate can vouch for plain members only; an invite to any other role needs the owner's own
  // signature.
  if (invite.role != schema::MemberRole::member) return false;
  const auto delegate = authority::delegate_of(invite.delegated_by, invite.issued_at, namespace_id, owner, owner_signed);
  return delegate && invite.signed_by(namespace_id, *delegate);
}

// If both copies are revoked, the first is kept.
schema::InviteRecord merge(schema::InviteRecord a, schema::InviteRecord b) {
  if (a.revoked) return a;
  if (b.revoked) return b;
  return a.issued_at < b.issued_at ? std::move(b) : std::move(a);
}

}  // namespace quor::core::invites
