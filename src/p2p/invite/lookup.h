// Which invite records of a server document count, and whether one may still
// admit an account. Readers never fail: an absent document, a broken query or
// an unreadable record all read as nothing there.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema.h"
#include "platform/runtime/task.h"
#include "src/p2p/authority/authority.h"

namespace quor::p2p::invite {

using platform::runtime::Task;

// Reasons a newcomer is told.
inline constexpr std::string_view kWithdrawn = "that invite has been withdrawn";
inline constexpr std::string_view kExpired = "that invite has expired";
inline constexpr std::string_view kUsedUp = "that invite has been used up";

// The believable copies of invite `id` (issued by an account of the owner
// lineage, or a member invite by an admin an owner admitted) merged into the
// one that counts; a revoked copy wins.
Task<std::optional<core::schema::InviteRecord>> find(authority::Reading& reading, std::string_view id,
                                                     const std::string& owner, const std::string& founding);

// Every invite of the server by id, merged as `find` merges them.
Task<std::map<std::string, core::schema::InviteRecord>> all(authority::Reading& reading, const std::string& owner,
                                                            const std::string& founding);

// The accounts that used invite `id`, each with its latest use.
Task<std::map<std::string, core::schema::InviteUse>> uses(const authority::Stores& stores,
                                                          const std::optional<authority::OpenDoc>& doc,
                                                          std::string_view id);

// Why the invite cannot admit `account` at `now`, checked in the order
// withdrawn, expired, used up; none when it can. An account that used it
// before may use it again.
Task<std::optional<std::string_view>> refusal(const authority::Stores& stores,
                                              const std::optional<authority::OpenDoc>& doc,
                                              const core::schema::InviteRecord& invite, std::string_view account,
                                              std::uint64_t now);

}  // namespace quor::p2p::invite
