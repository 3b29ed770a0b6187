#include "core/authority.h"

#include <algorithm>

#include "core/invites.h"

namespace quor::core::authority {

using schema::InviteApproval;
using schema::MemberRole;

std::optional<std::string> delegate_of(const std::optional<Box<schema::Admission>>& delegation, std::uint64_t at,
                                       std::string_view namespace_id, std::string_view owner,
                                       const AdmissionMap& owner_signed) {
  if (!delegation) return std::nullopt;
  const schema::Admission& d = **delegation;
  if (!d.signed_by(namespace_id, owner) || d.role != MemberRole::admin || d.issued_at > at) return std::nullopt;
  const auto current = owner_signed.find(d.account);
  if (current == owner_signed.end()) return std::nullopt;
  if (current->second.role != MemberRole::admin && at >= current->second.issued_at) return std::nullopt;
  return d.account;
}

namespace {

bool believable_by_lineage(const schema::InviteRecord& invite, std::string_view namespace_id,
                           std::span<const std::string> lineage, const AdmissionMap& owner_signed) {
  return std::any_of(lineage.begin(), lineage.end(), [&](const std::string& owner) {
    return invites::believable(invite, namespace_id, owner, owner_signed);
  });
}

// The embedded invite merged with every believable stored copy of it: a host
// must not keep admitting through an invite the owner has since revoked.
schema::InviteRecord invite_in_force(const schema::InviteRecord& embedded, std::string_view namespace_id,
                                     std::span<const std::string> lineage,
                                     std::span<const schema::InviteRecord> stored, const AdmissionMap& owner_signed) {
  schema::InviteRecord out = embedded;
  for (const schema::InviteRecord& copy : stored) {
    if (copy.id != embedded.id || copy.namespace_id != embedded.namespace_id) continue;
    if (!believable_by_lineage(copy, namespace_id, lineage, owner_signed)) continue;
    out = invites::merge(std::move(out), copy);
  }
  return out;
}

}  // namespace

bool hosted_admission_is_valid(const schema::Admission& admission, const host::HostGrant& grant,
                               std::string_view namespace_id, std::span<const std::string> lineage,
                               std::span<const host::HostBinding> bindings,
                               std::span<const schema::InviteRecord> stored_invites,
                               const AdmissionMap& owner_signed) {
  const host::HostBinding& binding = grant.binding;
  const std::uint64_t at = admission.issued_at;
  if (admission.role != MemberRole::member) return false;
  if (!binding.verify(namespace_id, lineage)) return false;
  if (!admission.signed_by(namespace_id, binding.node_id)) return false;
  if (at < binding.bound_at) return false;

  std::optional<std::uint64_t> end = binding.unbound_at;
  if (const auto ended = host::ended_at(bindings, binding)) end = end ? std::min(*end, *ended) : *ended;
  if (end && at >= *end) return false;

  const schema::InviteRecord invite =
      invite_in_force(grant.invite, namespace_id, lineage, stored_invites, owner_signed);
  if (invite.namespace_id != namespace_id) return false;
  if (invite.approval != InviteApproval::automatic || invite.role != MemberRole::member) return false;
  if (invite.revoked) return false;
  if (at < invite.issued_at) return false;
  if (invite.expires_at && at >= *invite.expires_at) return false;
  return believable_by_lineage(invite, namespace_id, lineage, owner_signed);
}

}  // namespace quor::core::authority
