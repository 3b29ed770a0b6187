// What the server commands read of a server before they act: the metadata
// that counts (taking over a server handed to this account on the way) and
// the removals that devices running the server wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/authority.h"
#include "core/schema.h"
#include "core/schema_dto.h"
#include "platform/docs/entry.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p {
class P2pNode;
}
namespace quor::p2p::state {
class AppState;
}
namespace quor::commands {
class Handlers;
}
namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::authority {
class Reading;
}

namespace quor::commands::server {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// The newest "server/meta" entry that is believed, else the newest that an
// earlier owner's device handed to the current owner (written again as this
// device's own when that owner is this account); none when the document is
// not held or no entry counts.
Task<error::AppResult<std::optional<core::schema::ServerMeta>>> read_server_meta(p2p::state::AppState& state,
                                                                                 const NamespaceId& ns);
// The same as a step of a larger reading of the server.
Task<error::AppResult<std::optional<core::schema::ServerMeta>>> read_server_meta(
    p2p::state::AppState& state, p2p::authority::Reading& reading);

// The removals that count, by removed account; empty without metadata.
Task<error::AppResult<core::authority::RemovalMap>> read_removals(p2p::state::AppState& state,
                                                                  const NamespaceId& ns);
Task<error::AppResult<core::authority::RemovalMap>> read_removals(p2p::state::AppState& state,
                                                                  p2p::authority::Reading& reading);
Task<error::AppResult<std::unordered_set<std::string>>> removed_accounts(p2p::state::AppState& state,
                                                                         const NamespaceId& ns);
Task<error::AppResult<std::unordered_set<std::string>>> removed_accounts(p2p::state::AppState& state,
                                                                         p2p::authority::Reading& reading);

// The removals widened to every device speaking for a removed account.
Task<error::AppResult<core::authority::RemovalMap>> effective_removals(p2p::state::AppState& state,
                                                                       const NamespaceId& ns);
Task<error::AppResult<core::authority::RemovalMap>> effective_removals(p2p::state::AppState& state,
                                                                       p2p::authority::Reading& reading);

// Whether the removals name this account or this device; false, with a
// warning, when they cannot be read.
Task<bool> we_are_removed(p2p::state::AppState& state, const NamespaceId& ns);
Task<bool> we_are_removed(p2p::state::AppState& state, p2p::authority::Reading& reading);
// Permission denied for a removed member, before it writes to the server.
error::AppResult<void> refuse_if(bool removed);
Task<error::AppResult<void>> refuse_if_removed(p2p::state::AppState& state, const NamespaceId& ns);
Task<error::AppResult<void>> refuse_if_removed(p2p::state::AppState& state, p2p::authority::Reading& reading);

// The members of a server as the interface shows them, one per account:
// its believable copies merged (newest profile, earliest join, presence
// over the entries), removed and role-less accounts left out. Content that
// has not arrived is fetched from its writer, at most 3 s each.
Task<error::AppResult<std::vector<core::schema::dto::MemberView>>> list_members_inner(
    p2p::state::AppState& state, const NamespaceId& ns, const core::schema::ServerMeta& meta);
// Tries to bring one entry's content here from the device that wrote it;
// failures are only logged.
Task<void> fetch_member_content(const p2p::P2pNode& node, const std::string& author,
                                const platform::docs::ContentHash& hash);

// Signs and writes the admission of `account` at `role` ("admit/{account}",
// carrying `grant` when this account acts as an admin), then hands it the
// keys of the private channels this device can open; a failure there is
// only logged, as the admission stands.
Task<error::AppResult<void>> admit_inner(p2p::state::AppState& state, const NamespaceId& ns,
                                         const core::schema::ServerMeta& meta, const std::string& account,
                                         core::schema::MemberRole role,
                                         const std::optional<core::schema::Admission>& grant);

// Signs and writes only the admission, as admit_inner does before the keys.
error::AppResult<void> write_admission(p2p::state::AppState& state, const NamespaceId& ns, const std::string& account,
                                       core::schema::MemberRole role,
                                       const std::optional<core::schema::Admission>& grant);

// This account's member entry as this device writes it: its profile, its
// status and this device's certificate, at `role` from `joined_at`.
core::schema::MemberEntry own_member_entry(const p2p::state::AppState& state, core::schema::MemberRole role,
                                           std::uint64_t joined_at);

// The page's record of a peer-to-peer server: from its metadata, else
// `fallback_name` and blanks while the metadata has not arrived; with the
// host recorded for it and whether this account was removed.
Task<core::schema::dto::ServerView> server_view(p2p::state::AppState& state, const NamespaceId& ns,
                                                const std::optional<core::schema::ServerMeta>& meta,
                                                std::string fallback_name);

// Every server this device knows, as the server rail shows them: the
// peer-to-peer ones in servers.json order, then the Standard ones in
// standard.json order. Answered from local records only, so it works offline.
Task<error::AppResult<std::vector<core::schema::dto::ServerView>>> list_servers(p2p::state::AppState& state);
// A server this device founded before owning accounts existed becomes this
// account's, once this device is certified for the account there.
Task<void> promote_if_ours(p2p::state::AppState& state, const NamespaceId& ns, const core::schema::ServerMeta& meta);

// A new peer-to-peer server founded by this device and owned by this
// account: its metadata and the owner's member entry, its servers.json
// record, its sync task, and an offer to friends. Nothing is rolled back
// when a later step fails. A Standard `instance` is not supported yet.
Task<error::AppResult<core::schema::dto::ServerView>> create_server(platform::shell::Shell& app,
                                                                    p2p::state::AppState& state, std::string name,
                                                                    std::optional<std::string> instance);

// The account a user names by its id or by a friend code
// ("quor:id/{account}/{device}"), in its canonical text form.
Result<std::string> parse_account_code(std::string_view text);

// The metadata a change of a peer-to-peer server starts from: "not found:
// server" when the document is not here, "server metadata not available"
// before its metadata has arrived.
Task<error::AppResult<core::schema::ServerMeta>> meta_to_change(p2p::state::AppState& state, const NamespaceId& ns);
// Writes `json` under `key` as this device's entry of the server document,
// failing with `context`; false when the document is not here.
error::AppResult<bool> write_entry(p2p::state::AppState& state, const NamespaceId& ns, std::string_view key,
                                   std::string_view json, std::string_view context);
// Writes `meta` as this device's "server/meta" entry.
Task<error::AppResult<void>> write_meta(p2p::state::AppState& state, const NamespaceId& ns,
                                        const core::schema::ServerMeta& meta);

// Takes an account (named by its id) out of the server as its owner or an
// admin: the removal, this device's member entry for it gone, then every
// private channel on a new key epoch the account never sees.
Task<error::AppResult<void>> remove_member(p2p::state::AppState& state, const NamespaceId& ns,
                                           std::string_view member_id);

// Writes the hand-over under "handover/{fromAccount}" as this device's
// entry; nothing when the document is not here.
Task<error::AppResult<void>> write_handover(p2p::state::AppState& state, const NamespaceId& ns,
                                            const core::schema::Handover& handover);

// The server commands the page calls: create_server, join_server,
// list_members and list_servers, and the groups below.
void register_commands(Handlers& handlers);
// rename_server, delete_server, set_server_icon and set_server_gated.
void register_change_commands(Handlers& handlers);
// leave_server.
void register_leave_commands(Handlers& handlers);
// list_connected_peers, list_host_peers and server_storage.
void register_peer_commands(Handlers& handlers);
// admit_account and list_admissions.
void register_admission_commands(Handlers& handlers);
// remove_member, set_member_role and transfer_ownership.
void register_member_commands(Handlers& handlers);

}  // namespace quor::commands::server
