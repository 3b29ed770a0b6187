#include "src/p2p/profile.h"

#include <algorithm>

#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "src/commands/server/server.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/own_card.h"
#include "src/p2p/presence.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::profile {
namespace {

namespace docs = platform::docs;
namespace schema = core::schema;

constexpr char kTarget[] = "quor::p2p::profile";

void warn_server(std::string_view message, std::string_view ns, const Error& err) {
  logging::warn(kTarget, message, {{"namespace_id", std::string(ns)}, {"err", err.chain()}});
}

// The namespace ids of servers.json; an unreadable file counts as none.
std::vector<std::string> server_ids(const state::AppState& state) {
  std::vector<std::string> ids;
  auto records = state.server_records();
  if (!records) return ids;
  for (const auto& r : *records) ids.push_back(r.namespace_id);
  return ids;
}

// The server's document; none when this store does not hold it.
Result<std::optional<docs::Doc>> open_server(const state::AppState& state, std::string_view ns_text) {
  auto ns = docs::NamespaceId::parse(ns_text);
  if (!ns) return fail("invalid server id");
  auto opened = authority::open_doc(authority::Stores::of(state.node()), *ns);
  if (!opened) return fail(std::move(opened).error().context("opening server"));
  if (!*opened) return std::optional<docs::Doc>();
  return std::optional<docs::Doc>(***opened);
}

// A first entry is the owner's when this device or its account founded the
// server, as servers.json pins it.
schema::MemberRole founding_role(const state::AppState& state, std::string_view ns, const std::string& account) {
  if (const auto owner_account = state.pinned_owner_account(ns))
    return *owner_account == account ? schema::MemberRole::owner : schema::MemberRole::member;
  const auto owner = state.pinned_owner(ns);
  return owner && *owner == state.device_id() ? schema::MemberRole::owner : schema::MemberRole::member;
}

// This device's current entry under `account`, none when there is none or
// its content does not read. A store that cannot say fails: rewriting the
// entry then would give the member a new joining time.
Result<std::optional<schema::MemberEntry>> own_entry(const state::AppState& state, const docs::Doc& doc,
                                                     const std::string& account) {
  const auto author = state.node().identity().author().id();
  auto found = doc.get_exact(author, as_bytes(schema::member_key(account)), false);
  if (!found) return fail(std::move(found).error().context("reading existing member entry"));
  if (!*found) return std::optional<schema::MemberEntry>();
  auto bytes = state.node().stores().second->read((*found)->entry.content_hash);
  if (!bytes) return std::optional<schema::MemberEntry>();
  auto entry = formats::json::read<schema::MemberEntry>(ByteView(*bytes));
  if (!entry) return std::optional<schema::MemberEntry>();
  return std::optional<schema::MemberEntry>(*std::move(entry));
}

Status write_member_entry(state::AppState& state, std::string_view ns_text) {
  const auto opened = QUOR_TRY(open_server(state, ns_text));
  if (!opened) return ok();  // not held here: nothing to write into
  const docs::Doc& doc = *opened;
  const std::string account = state.account_id();
  const auto before = QUOR_TRY(own_entry(state, doc, account));
  schema::MemberEntry entry = commands::server::own_member_entry(
      state, before ? before->role : founding_role(state, ns_text, account),
      before ? before->joined_at : schema::now_millis());
  const auto call = state.voice().current();
  if (call.namespace_id == ns_text) entry.voice_channel = call.channel_id;
  auto written = doc.set_bytes(state.node().identity().author().id(), as_bytes(schema::member_key(account)),
                               as_bytes(formats::json::write(entry)));
  if (!written) return fail(std::move(written).error().context("writing updated member entry"));
  return ok();
}

Status write_handover(const state::AppState& state, std::string_view ns_text, const schema::Handover& handover) {
  const auto opened = QUOR_TRY(open_server(state, ns_text));
  if (!opened) return fail("server not held here");
  auto written = opened->set_bytes(state.node().identity().author().id(),
                                   as_bytes(schema::handover_key(handover.from_account)),
                                   as_bytes(formats::json::write(handover)));
  if (!written) return fail(std::move(written).error().context("writing handover"));
  return ok();
}

}  // namespace

Task<void> write_to(state::AppState& state, std::vector<std::string> servers) {
  for (const std::string& ns : servers) {
    if (auto written = write_member_entry(state, ns); !written)
      warn_server("could not propagate profile update to this server", ns, written.error());
  }
  co_return;
}

Task<void> propagate_profile(state::AppState& state) {
  co_await write_to(state, server_ids(state));
  co_await friends::publish_card_quietly(state);
}

Task<void> propagate_status(state::AppState& state, std::optional<std::string> server) {
  const std::vector<std::string> servers = server_ids(state);
  for (const std::string& ns : servers) co_await presence::announce_to(state, ns);
  if (server) {
    co_await presence::announce_to(state, *server);
    std::vector<std::string> only{*server};
    co_await write_to(state, std::move(only));
  }
  co_await friends::publish_card_quietly(state);
}

Task<std::vector<ServerToMove>> servers_to_move(state::AppState& state, const std::string& account) {
  std::vector<ServerToMove> out;
  const std::string self = state.device_id();
  const std::vector<std::string> servers = server_ids(state);
  for (const std::string& ns_text : servers) {
    auto ns = docs::NamespaceId::parse(ns_text);
    if (!ns) continue;
    auto meta = co_await commands::server::read_server_meta(state, *ns);
    if (!meta || !*meta) continue;
    const schema::ServerMeta& m = **meta;
    if (m.owner_account == account) {
      const auto devices = co_await authority::devices_of(state, *ns, account);
      const bool others = std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d != self; });
      if (others) {
        logging::warn(kTarget,
                      "leaving this server with the account that owns it: that account has other devices here, so "
                      "it is not this device's to move",
                      {{"namespace_id", ns_text}});
        continue;
      }
      out.push_back({ns_text, m});
    } else if (!m.owner_account && m.owner_node_id == self) {
      out.push_back({ns_text, m});
    }
  }
  co_return out;
}

Task<Status> withdraw_old_member_entries(state::AppState& state, std::string_view namespace_id,
                                         const std::string& account) {
  auto opened = open_server(state, namespace_id);
  if (!opened) co_return fail(std::move(opened).error());
  if (!*opened) co_return ok();  // not held here: nothing of ours is in it
  const docs::Doc& doc = **opened;
  const auto author = state.node().identity().author().id();
  if (auto gone = doc.delete_key(author, as_bytes(schema::member_key(account))); !gone)
    co_return fail(std::move(gone).error().context("withdrawing the old member entry"));
  if (auto gone = doc.delete_key(author, as_bytes(schema::member_key(state.device_id()))); !gone)
    co_return fail(std::move(gone).error().context("withdrawing the pre-account member entry"));
  co_return ok();
}

Task<std::vector<schema::Handover>> sign_handovers(state::AppState& state, const std::string& new_account) {
  const std::string old_account = state.account_id();
  const std::vector<ServerToMove> moving = co_await servers_to_move(state, old_account);
  std::vector<schema::Handover> out;
  for (const ServerToMove& s : moving)
    if (s.meta.owner_account) out.push_back(state.sign_handover(s.namespace_id, new_account));
  co_return out;
}

OldAccount read_old_account(state::AppState& state) {
  OldAccount old;
  old.account = state.account_id();
  old.servers = server_ids(state);
  if (auto records = state.friends()) {
    for (auto& record : *records) {
      std::string half = dm::our_half(state, record.account).to_string();
      old.friends.push_back({std::move(record), std::move(half)});
    }
  }
  old.card = docs::NamespaceSecret::from_bytes(state.master_identity_doc_seed()).id().to_string();
  return old;
}

Task<void> abandon_account(platform::shell::Shell& app, state::AppState& state, const OldAccount& old) {
  const auto stores = authority::Stores::of(state.node());
  for (const std::string& ns_text : old.servers) {
    const Status withdrawn = co_await withdraw_old_member_entries(state, ns_text, old.account);
    if (!withdrawn) warn_server("could not withdraw from a server this device is leaving behind", ns_text, withdrawn.error());
    state.stop_sync_task(ns_text);
    if (auto ns = docs::NamespaceId::parse(ns_text)) {
      content::leave(state, *ns);
      if (auto doc = authority::open_doc_quietly(stores, *ns)) {
        if (auto left = (*doc)->leave(); !left) warn_server("could not stop live sync", ns_text, left.error());
      }
    }
    if (auto forgotten = state.forget_server(ns_text); !forgotten)
      warn_server("could not forget a server", ns_text, forgotten.error());
  }
  for (const OldAccount::Friend& f : old.friends) {
    state.stop_sync_task(f.record.card_namespace);
    if (f.record.dm_namespace) state.stop_sync_task(*f.record.dm_namespace);
    state.stop_sync_task(f.own_half);
    auto forgotten = state.forget_friend(f.record.account);
    if (!forgotten) {
      logging::warn(kTarget, "could not forget a friend",
                    {{"account", f.record.account}, {"err", forgotten.error().chain()}});
      continue;
    }
    events::emit_friend_removed(app, f.record.account);
  }
  state.stop_sync_task(old.card);
}

Task<void> hand_over_owned_servers(state::AppState& state, const std::string& old_account,
                                   const std::vector<schema::Handover>& handovers) {
  const std::string account = state.account_id();
  const std::vector<ServerToMove> moving = co_await servers_to_move(state, old_account);
  for (const ServerToMove& s : moving) {
    const auto handover = std::find_if(handovers.begin(), handovers.end(),
                                       [&](const schema::Handover& h) { return h.namespace_id == s.namespace_id; });
    if (handover != handovers.end()) {
      if (auto written = write_handover(state, s.namespace_id, *handover); !written)
        warn_server("could not record the handover", s.namespace_id, written.error());
    }
    auto ns = docs::NamespaceId::parse(s.namespace_id);
    if (!ns) continue;
    const Status moved = co_await authority::write_server_meta(state, *ns, s.meta, account);
    if (!moved) warn_server("could not hand this server to the new account", s.namespace_id, moved.error());
  }
}

Task<void> migrate_account(state::AppState& state, const std::string& old_account,
                           const std::vector<schema::Handover>& handovers) {
  co_await hand_over_owned_servers(state, old_account, handovers);
  const std::vector<std::string> servers = server_ids(state);
  for (const std::string& ns : servers) {
    const Status withdrawn = co_await withdraw_old_member_entries(state, ns, old_account);
    if (!withdrawn) warn_server("could not withdraw the old account from this server", ns, withdrawn.error());
  }
  co_await propagate_profile(state);
}

}  // namespace quor::p2p::profile
