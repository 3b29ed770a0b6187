// Judging the copies of an invite found in a server document: whether one
// was issued by somebody entitled to issue it, and which of two copies counts.
#pragma once

#include <string_view>

#include "core/authority.h"
#include "core/schema.h"

namespace quor::core::invites {

// Signed by the owner; or a member invite signed by an admin whose
// delegation by the owner stands at the invite's issue time.
bool believable(const schema::InviteRecord& invite, std::string_view namespace_id, std::string_view owner,
                const authority::AdmissionMap& owner_signed);

// A revoked copy always wins, whatever the order; among live copies the
// later issue, and of equal ones the first.
schema::InviteRecord merge(schema::InviteRecord a, schema::InviteRecord b);

}  // namespace quor::core::invites
