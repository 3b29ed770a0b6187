// Who may sign what in a server: the delegation test that admissions and
// invites share, and the check of admissions that a bound VPS host made.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/box.h"
#include "core/host.h"
#include "core/schema.h"

namespace quor::core::authority {

// Admitted account -> the admission that counts for it, among those an
// account of the owner lineage signed.
using AdmissionMap = std::unordered_map<std::string, schema::Admission>;

// The delegate's account when `delegation` is the owner's admission of an
// admin that stands at `at`: signed by `owner` for this server, at the admin
// role, issued no later than `at`, and the delegate's current owner-signed
// admission is still admin (or was re-issued only after `at`). Delegation is
// one level deep: the delegation's own proofs are not looked at.
std::optional<std::string> delegate_of(const std::optional<Box<schema::Admission>>& delegation, std::uint64_t at,
                                       std::string_view namespace_id, std::string_view owner,
                                       const AdmissionMap& owner_signed);

// Whether an admission the server's VPS host signed under `grant` counts.
// `lineage` is the founding owner and every later one; `bindings` are the
// server's stored host bindings, which only end the grant's binding;
// `stored_invites` are the document's own copies of invites, so that a copy
// the owner revoked wins over an older copy embedded in the grant.
bool hosted_admission_is_valid(const schema::Admission& admission, const host::HostGrant& grant,
                               std::string_view namespace_id, std::span<const std::string> lineage,
                               std::span<const host::HostBinding> bindings,
                               std::span<const schema::InviteRecord> stored_invites,
                               const AdmissionMap& owner_signed);

}  // namespace quor::core::authority
