// Which "server/meta" entries to believe, writing this device's own, and
// the test for metadata that an earlier owner's device handed on.
#include <algorithm>
#include <utility>
#include <vector>

#include "core/schema_keys.h"
#include "formats/schema.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::authority {

namespace schema = core::schema;

namespace {

void refuse(std::string_view message, const std::string& ns) { logging::warn(read::kTarget, message, {{"ns", ns}}); }

}  // namespace

Task<bool> accept_server_meta(state::AppState& state, const NamespaceId& ns, const schema::ServerMeta& entry,
                              const std::string& author, std::uint64_t dated) {
  Reading reading(Stores::of(state.node()), ns);
  co_return co_await accept_server_meta(state, reading, entry, author, dated);
}

Task<bool> accept_server_meta(state::AppState& state, Reading& reading, const schema::ServerMeta& entry,
                              const std::string& author, std::uint64_t dated) {
  const std::string& ns_text = reading.ns_text();
  const std::optional<std::string> pinned_device = reading.pinned_founding(state);
  const HandoverMap& map = *co_await reading.handovers(pinned_device.value_or(entry.owner_node_id));
  const std::optional<std::string> owner = current_pin(state, ns_text, map);
  const std::optional<std::string>& claimed = entry.owner_account;

  if (!owner) {
    if (!claimed) {
      if (entry.owner_node_id != author) {
        refuse("ignoring server metadata not signed by the owner it names", ns_text);
        co_return false;
      }
      if (!pinned_device || *pinned_device == entry.owner_node_id) co_return true;
      refuse("ignoring server metadata claiming an owner other than the pinned one", ns_text);
      co_return false;
    }
    const std::string& founding = pinned_device ? *pinned_device : entry.owner_node_id;
    if (author != founding) {
      refuse("ignoring an owning account not established by the founding device", ns_text);
      co_return false;
    }
    if (auto recorded = state.set_pinned_owner_account(ns_text, core::authority::follow(map, *claimed)); !recorded) {
      logging::warn(read::kTarget, "could not record the owning account",
                    {{"ns", ns_text}, {"err", recorded.error().chain()}});
      co_return false;
    }
    co_return true;
  }

  if (!claimed) {
    refuse("ignoring server metadata that drops the owning account", ns_text);
    co_return false;
  }
  const std::string founding = pinned_device.value_or(entry.owner_node_id);
  if (*claimed == *owner) {
    const auto owners = co_await reading.devices_of(*owner);
    if (owners->contains(author)) co_return true;
    // Until a founding device is pinned (a join by invite pins the owning
    // account alone), the admins would be read from admissions judged
    // against the founding device the entry itself names: anybody could
    // name their own device and admit themselves.
    if (!pinned_device || *pinned_device != entry.owner_node_id) {
      refuse("ignoring server metadata not signed by a device of the owning account", ns_text);
      co_return false;
    }
    const DeviceSet admins = co_await admin_devices(reading, *owner, founding);
    if (admins.contains(author)) {
      // An admin's metadata stands only while the admin was not removed.
      const auto removed = co_await reading.lost_standing(entry, founding);
      if (core::authority::stood_at(*removed, author, dated)) co_return true;
    }
    refuse("ignoring server metadata not signed by a device of the owning account", ns_text);
    co_return false;
  }

  // Another owner named: a hand-over in metadata form. A former owner's
  // metadata is simply out of date.
  const std::vector<std::string> former = core::authority::lineage(map, *owner);
  if (std::find(former.begin(), former.end(), *claimed) != former.end()) co_return false;
  const auto owners = co_await reading.devices_of(*owner);
  if (!owners->contains(author)) {
    refuse("ignoring a handover not signed by the account that owns the server", ns_text);
    co_return false;
  }
  if (auto recorded = state.set_pinned_owner_account(ns_text, *claimed); !recorded) {
    logging::warn(read::kTarget, "could not record the new owning account",
                  {{"ns", ns_text}, {"err", recorded.error().chain()}});
    co_return false;
  }
  co_return true;
}

Task<Status> write_server_meta(state::AppState& state, const NamespaceId& ns, const schema::ServerMeta& meta,
                               const std::string& account) {
  auto opened = open_doc(Stores::of(state.node()), ns);
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  // Reporting success here would let a hand-over claim a write that never happened.
  if (!*opened) co_return fail("not found: server");
  schema::ServerMeta copy = meta;
  copy.owner_account = account;
  const std::string bytes = formats::json::write(copy);
  auto written = (**opened)->set_bytes(state.node().identity().author().id(), as_bytes(schema::kServerMetaKey),
                                       as_bytes(bytes));
  if (!written) co_return fail(std::move(written).error().context("writing server meta"));
  co_return state.set_pinned_owner_account(ns.to_string(), account);
}

Task<bool> handed_over(state::AppState& state, const NamespaceId& ns, const schema::ServerMeta& meta,
                           const std::string& author) {
  Reading reading(Stores::of(state.node()), ns);
  co_return co_await handed_over(state, reading, meta, author);
}

Task<bool> handed_over(state::AppState& state, Reading& reading, const schema::ServerMeta& meta,
                           const std::string& author) {
  // The earlier owners are rooted at the founding device; without a pinned
  // one they would be rooted at the device the entry names.
  const std::optional<std::string> founding = reading.pinned_founding(state);
  if (!founding) co_return false;
  const HandoverMap& map = *co_await reading.handovers(*founding);
  const std::optional<std::string> pinned = current_pin(state, reading.ns_text(), map);
  if (!pinned || meta.owner_account != pinned) co_return false;
  const std::vector<std::string> accounts = core::authority::lineage(map, *pinned);
  for (const std::string& account : accounts) {
    if (account == *pinned) continue;
    const auto devices = co_await reading.devices_of(account);
    if (devices->contains(author)) co_return true;
  }
  co_return false;
}

}  // namespace quor::p2p::authority
