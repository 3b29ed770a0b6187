// Removals, who belongs to a server, this account's standing in it and who
// runs it.
#include <algorithm>
#include <utility>
#include <vector>

#include "core/schema_keys.h"
#include "formats/schema.h"
#include "src/commands/server/server.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/lookup_id.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::authority {

namespace schema = core::schema;
using platform::docs::Entry;

// ---- Removals --------------------------------------------------------------

Task<Result<RemovalMap>> removals(const Stores& stores, const NamespaceId& ns, const schema::ServerMeta& meta,
                                  const std::string& founding) {
  Reading reading(stores, ns);
  co_return co_await removals(reading, meta, founding);
}

namespace {

Task<Result<core::authority::RemovalDecision>> decided_removals(Reading& reading, const schema::ServerMeta& meta,
                                                                const std::string& founding) {
  auto opened = reading.doc();
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  if (!*opened) co_return core::authority::RemovalDecision();
  const OpenDoc& doc = **opened;

  auto stream = doc->query(read::prefix("removed/"));
  if (!stream) co_return fail(std::move(stream).error().context("listing removals"));
  std::vector<Entry> listed;
  while (auto item = stream->next()) {
    if (!*item) co_return fail(std::move(*item).error().context("reading removal entry"));
    if (schema::parse_removed_member_key((*item)->entry.key)) listed.push_back(std::move((*item)->entry));
  }
  // Most servers have none: who runs the server is read only for some.
  if (listed.empty()) co_return core::authority::RemovalDecision();
  const DeviceSet running = co_await owner_devices(reading, meta, founding);
  const std::shared_ptr<const MemberMap> speaking = co_await reading.members();
  const auto records = co_await read::records<schema::RemovedMember>(reading.stores(), listed);
  std::vector<core::authority::RemovalEntry> entries;
  entries.reserve(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i)
    entries.push_back({*schema::parse_removed_member_key(listed[i].key), listed[i].author.to_string(),
                       dated(listed[i].timestamp), records[i] ? records[i]->removed_at : 0});
  // Nobody locks the owner out of its own server.
  const std::string kept[] = {meta.owner_node_id, meta.owner_account.value_or(meta.owner_node_id)};
  co_return core::authority::decide_removals(std::move(entries), running, *speaking, kept);
}

}  // namespace

Task<Result<RemovalMap>> removals(Reading& reading, const schema::ServerMeta& meta, const std::string& founding) {
  auto decision = co_await decided_removals(reading, meta, founding);
  if (!decision) co_return fail(std::move(decision).error());
  // The writer is what the reader of this line needs to look into.
  for (const std::string& author : decision->refused)
    logging::warn(read::kCoreTarget, "ignoring member removal by a device that does not run the server",
                  {{"node_id", author}});
  co_return std::move(decision->removals);
}

Task<Result<RemovalMap>> quiet_removals(Reading& reading, const schema::ServerMeta& meta,
                                        const std::string& founding) {
  auto decision = co_await decided_removals(reading, meta, founding);
  if (!decision) co_return fail(std::move(decision).error());
  co_return std::move(decision->removals);
}

// ---- Membership ------------------------------------------------------------

namespace {

// Whether `author` is one of the devices owner_devices gives: the founding
// device, a device of the owning account or of an admin an owner admitted
// directly. Only the one account the author speaks for is looked at.
Task<bool> is_running_device(Reading& reading, const schema::ServerMeta& meta, const std::string& founding,
                             const std::string& author) {
  if (author == meta.owner_node_id) co_return true;
  if (!meta.owner_account) co_return false;
  const std::optional<std::string> speaks = co_await reading.account_of(author);
  if (!speaks) co_return false;
  if (*speaks != *meta.owner_account) {
    const auto admission = co_await reading.admission_of(*meta.owner_account, founding, *speaks);
    if (!admission || admission->role != schema::MemberRole::admin || admission->delegated_by) co_return false;
  }
  const auto devices = co_await reading.devices_of(*speaks);
  co_return devices->contains(author);
}

// Whether any author's member entries settle on `account`: only the authors
// of its key can.
Task<bool> spoken_for(Reading& reading, const std::string& account) {
  const auto doc = reading.doc_quietly();
  if (!doc) co_return false;
  const std::vector<Entry> listed = read::entries(*doc, read::exact(schema::member_key(account)));
  for (const Entry& e : listed) {
    const std::string author = e.author.to_string();
    const std::optional<std::string> speaks = co_await reading.account_of(author);
    if (speaks == account) co_return true;
  }
  co_return false;
}

}  // namespace

// Whether a removal that counts names one of `ids`. Looked for by their
// removal keys first: only when one of them holds an entry are all removals
// read, since whether it counts depends on whether its writer was removed
// before, and so on; the same answer as the removed-account set gives.
Task<Result<bool>> removed_any(state::AppState& state, Reading& reading, const schema::ServerMeta& meta,
                               const std::vector<std::string>& ids) {
  auto opened = reading.doc();
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  if (!*opened) co_return false;
  bool named = false;
  for (const std::string& id : ids) {
    // Nobody locks the owner out of its own server.
    if (id == meta.owner_node_id || id == meta.owner_account) continue;
    auto stream = (**opened)->query(read::exact(schema::removed_member_key(id)));
    if (!stream) co_return fail(std::move(stream).error().context("listing removals"));
    if (auto item = stream->next()) {
      if (!*item) co_return fail(std::move(*item).error().context("reading removal entry"));
      named = true;
    }
  }
  if (!named) co_return false;
  auto counted = co_await removals(reading, meta, founding_device(state, reading, meta));
  if (!counted) co_return fail(std::move(counted).error());
  co_return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return counted->contains(id); });
}

namespace {

// The removal and role steps the two member tests share, for `account`
// spoken for by `device`. Read errors answer false.
Task<bool> belongs_by_role(state::AppState& state, Reading& reading, const std::string& account,
                           const std::string& device) {
  auto meta = co_await commands::server::read_server_meta(state, reading);
  if (!meta) co_return false;
  // Without metadata nothing counts as a removal and everybody has a role.
  if (!*meta) co_return true;
  const std::vector<std::string> ids{account, device};
  auto removed = co_await removed_any(state, reading, **meta, ids);
  if (!removed || *removed) co_return false;
  co_return (co_await admitted_role(state, reading, **meta, account)).has_value();
}

}  // namespace

// The id only opens the document, so an id that is no key finds nobody in it.
Result<std::optional<NamespaceId>> held_server(const state::AppState& state, std::string_view ns) {
  const auto id = lookup_namespace(ns);
  if (!id) return std::optional<NamespaceId>();
  auto records = QUOR_TRY(state.server_records());
  const bool held = std::any_of(records.begin(), records.end(),
                                [&](const state::ServerRecord& r) { return r.namespace_id == ns; });
  if (!held) return std::optional<NamespaceId>();
  return id;
}

Task<bool> is_member(state::AppState& state, const NamespaceId& ns, const std::string& device) {
  Reading reading(Stores::of(state.node()), ns);
  const std::optional<std::string> speaks = co_await reading.account_of(device);
  if (!speaks) co_return false;
  co_return co_await belongs_by_role(state, reading, *speaks, device);
}

Task<bool> device_is_member(state::AppState& state, const NamespaceId& ns, const std::string& account,
                            const std::string& device) {
  Reading reading(Stores::of(state.node()), ns);
  const std::optional<std::string> speaks = co_await reading.account_of(device);
  if (speaks && *speaks != account) co_return false;
  const bool spoken = co_await spoken_for(reading, account);
  if (!spoken) co_return false;
  co_return co_await belongs_by_role(state, reading, account, device);
}

Task<bool> claimant_belongs(state::AppState& state, std::string_view ns, const std::string& account,
                            const std::string& device) {
  const auto held = held_server(state, ns);
  if (!held) co_return false;
  if (!*held) co_return true;
  co_return co_await held_claimant_belongs(state, **held, account, device);
}

Task<bool> held_claimant_belongs(state::AppState& state, const NamespaceId& ns, const std::string& account,
                                 const std::string& device) {
  const bool member = co_await is_member(state, ns, device);
  if (member) co_return true;
  co_return co_await device_is_member(state, ns, account, device);
}

Task<bool> device_belongs(state::AppState& state, std::string_view ns, const std::string& device) {
  const auto held = held_server(state, ns);
  if (!held) co_return false;
  if (!*held) co_return true;
  const bool member = co_await is_member(state, **held, device);
  if (member) co_return true;
  const auto account = state.claimed_account(ns, device);
  if (!account) co_return false;
  co_return co_await device_is_member(state, **held, *account, device);
}

// ---- Standing --------------------------------------------------------------

std::optional<schema::Admission> Standing::grant() const {
  if (!admission_) return std::nullopt;
  return *admission_;
}

namespace {

// Whether this account or this device was removed; unreadable removals
// count as none, as wherever removals are judged.
Task<bool> we_were_removed(state::AppState& state, Reading& reading, const schema::ServerMeta& meta) {
  const std::vector<std::string> ours{state.account_id(), state.device_id()};
  auto removed = co_await removed_any(state, reading, meta, ours);
  co_return removed && *removed;
}

}  // namespace

Task<std::optional<Standing>> our_standing(state::AppState& state, const NamespaceId& ns,
                                           const schema::ServerMeta& meta) {
  if (we_own(state, meta)) co_return Standing::owner();
  if (!meta.owner_account) co_return std::nullopt;
  Reading reading(Stores::of(state.node()), ns);
  const bool removed = co_await we_were_removed(state, reading, meta);
  if (removed) co_return std::nullopt;
  const auto admitted = co_await reading.admissions(*meta.owner_account, founding_device(state, reading, meta));
  const auto ours = admitted->find(state.account_id());
  if (ours == admitted->end()) co_return std::nullopt;
  if (ours->second.role != schema::MemberRole::admin || ours->second.delegated_by) co_return std::nullopt;
  co_return Standing::admin(ours->second);
}

Task<bool> may_administer(state::AppState& state, const NamespaceId& ns, const schema::ServerMeta& meta) {
  if (we_own(state, meta)) co_return true;
  Reading reading(Stores::of(state.node()), ns);
  const bool removed = co_await we_were_removed(state, reading, meta);
  if (removed) co_return false;
  co_return co_await admitted_role(state, reading, meta, state.account_id()) == schema::MemberRole::admin;
}

Task<bool> runs_server(const Stores& stores, const NamespaceId& ns, const schema::ServerMeta& meta,
                       const std::string& founding, const std::string& device, const schema::ChannelMeta& channel,
                       std::uint64_t dated) {
  Reading reading(stores, ns);
  co_return co_await runs_server(reading, meta, founding, device, channel, dated);
}

Task<bool> runs_server(Reading& reading, const schema::ServerMeta& meta, const std::string& founding,
                       const std::string& device, const schema::ChannelMeta& channel, std::uint64_t dated) {
  // A removed device or a device of a removed account no longer runs it,
  // whatever standing it had.
  const auto removed = co_await reading.lost_standing(meta, founding);
  if (!core::authority::stood_at(*removed, device, dated)) co_return false;
  // Only the account the device speaks for is looked at, not every admin's.
  const bool running = co_await is_running_device(reading, meta, founding, device);
  if (running) co_return true;
  if (!meta.owner_account) co_return false;
  const std::vector<std::string> lineage = co_await owner_lineage(reading, *meta.owner_account, founding);
  for (const std::string& account : lineage) {
    const auto devices = co_await reading.devices_of(account);
    if (devices->contains(device)) co_return true;
  }
  if (!channel.delegated_by) co_return false;
  const auto admitted = co_await reading.admissions(*meta.owner_account, founding);
  const AdmissionMap owner_signed = core::authority::without_proofs(*admitted);
  for (const std::string& account : lineage) {
    const auto admin = core::authority::delegate_of(channel.delegated_by, channel.created_at, reading.ns_text(),
                                                    account, owner_signed);
    if (!admin) continue;
    const auto devices = co_await reading.devices_of(*admin);
    co_return devices->contains(device);
  }
  co_return false;
}

Task<bool> runs_server(state::AppState& state, const NamespaceId& ns, const schema::ServerMeta& meta,
                       const std::string& device, const schema::ChannelMeta& channel, std::uint64_t dated) {
  co_return co_await runs_server(Stores::of(state.node()), ns, meta, founding_device(state, ns, meta), device,
                                 channel, dated);
}

Task<std::optional<DeviceSet>> staff_devices(const Stores& stores, const NamespaceId& ns,
                                             const schema::ServerMeta& meta, const std::string& founding) {
  if (!meta.gated || !meta.owner_account) co_return std::nullopt;
  Reading reading(stores, ns);
  DeviceSet out = *co_await reading.devices_of(*meta.owner_account);
  out.insert(meta.owner_node_id);
  const auto admitted = co_await reading.admissions(*meta.owner_account, founding);
  for (const auto& [account, admission] : *admitted) {
    const auto devices = co_await reading.devices_of(account);
    out.insert(devices->begin(), devices->end());
  }
  co_return out;
}

Task<std::optional<DeviceSet>> staff_devices(state::AppState& state, const NamespaceId& ns,
                                             const schema::ServerMeta& meta) {
  co_return co_await staff_devices(Stores::of(state.node()), ns, meta, founding_device(state, ns, meta));
}

}  // namespace quor::p2p::authority
