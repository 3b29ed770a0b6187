// A server document for benchmarks, built once per shape and kept for the
// run: the owner's founding device with the metadata, and per member
// account its certified devices, each with its own member entry, and one
// owner-signed admission.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/master.h"
#include "core/schema.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::bench {

// Builds signed server documents on running nodes and hands out references to them, one per pair
// of member count and devices per member. server() starts a node on the run time from rt(),
// creates the document as its owner, then writes the member entries and admissions through put().
// A later call with the same shape returns the server already built. stop_servers() must come
// last, since references from server() dangle after it.
struct Server {
  std::filesystem::path dir;
  p2p::P2pNode node;
  std::shared_ptr<p2p::state::AppState> state;
  p2p::authority::Stores stores;
  std::optional<platform::docs::Doc> doc;
  std::string founding;
  std::string owner;
  std::optional<core::master::MasterKey> owner_key;  // for benches that sign as the owner
  std::string some_device;

  // Writes the record as JSON under the author's name. doc must already be set, and a failed write
  // aborts, so no benchmark measures a partly filled document.
  template <class T>
  void put(const platform::docs::Author& author, std::string_view key, const T& record) {
    const std::string json = formats::json::write(record);
    if (!doc->set_bytes(author.id(), as_bytes(key), as_bytes(json))) abort();
  }
};

inline std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<Server>>& servers() {
  static std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<Server>> made;
  return made;
}

inline platform::runtime::Runtime& rt() {
  static platform::runtime::Runtime r{platform::runtime::RuntimeOptions{.worker_threads = 2}};
  return r;
}

inline Server& server(std::size_t members, std::size_t devices_per_member = 1) {
  namespace docs = platform::docs;
  namespace schema = core::schema;
  using core::master::MasterKey;
  // A new shape gets an empty slot here, filled below: server(100) looks up {100, 1}.
  auto& slot = servers()[{members, devices_per_member}];
  if (slot) return *slot;
  slot = std::make_unique<Server>();
  Server& s = *slot;
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/quor-server-bench-XXXXXX";
  s.dir = ::mkdtemp(pattern);
  auto node = rt().block_on(p2p::P2pNode::start(rt().executor(), s.dir, std::nullopt, std::nullopt));
  if (!node) abort();
  s.node = *node;
  auto state = p2p::state::AppState::create(*node, s.dir, {});
  if (!state) abort();
  s.state = *state;
  s.stores = p2p::authority::Stores::of(s.node);
  s.doc = *s.stores.docs->create();
  const std::string ns = s.doc->id().to_string();

  // Two identities: the owner's account key signs certificates and admissions, the founding
  // device's author writes the entries.
  const MasterKey owner = MasterKey::generate();
  const docs::Author founding = docs::Author::generate();
  (void)s.stores.docs->import_author(founding);
  s.founding = founding.id().to_string();
  s.owner = owner.account_id();
  s.owner_key = owner;
  // One entry serves for all devices; only its certificate changes from here on.
  schema::MemberEntry entry;
  entry.username = "member";
  entry.joined_at = 1;
  entry.device_cert = owner.certify(s.founding, "desk", 1);
  s.put(founding, schema::member_key(s.owner), entry);
  schema::ServerMeta meta;
  meta.name = "bench";
  meta.owner_node_id = s.founding;
  meta.owner_account = s.owner;
  meta.created_at = 1;
  s.put(founding, schema::kServerMetaKey, meta);
  // admissions() is handed the owner and founding device, but is_member() gets only the state,
  // which learns them here.
  if (!s.state->remember_server(ns, s.founding) || !s.state->set_pinned_owner_account(ns, s.owner)) abort();

  // For 100 members with one device each this writes 100 member entries and 100 admissions,
  // besides the owner's own entry. Devices of one account share a key and differ by author.
  for (std::size_t i = 0; i < members; ++i) {
    const MasterKey account = MasterKey::generate();
    for (std::size_t d = 0; d < devices_per_member; ++d) {
      const docs::Author device = docs::Author::generate();
      (void)s.stores.docs->import_author(device);
      entry.device_cert = account.certify(device.id().to_string(), "laptop", 1);
      s.put(device, schema::member_key(account.account_id()), entry);
      // Ends as the last member's last device, and stays empty with no members.
      s.some_device = device.id().to_string();
    }
    s.put(founding, schema::admit_key(account.account_id()),
          owner.admit(ns, account.account_id(), schema::MemberRole::member, 10));
  }
  return s;
}

// The nodes stop before the run time they run on.
inline void stop_servers() {
  for (auto& [shape, s] : servers()) {
    (void)rt().block_on(s->node.shutdown());
    // The handles are let go before the directory under them is deleted.
    s->state.reset();
    s->node = {};
    s->stores = {};
    s->doc.reset();
    std::filesystem::remove_all(s->dir);
  }
  // server() makes this map before it first calls rt(), so at exit the run time could be destroyed
  // first; clearing here avoids leaning on that order.
  servers().clear();
}

}  // namespace quor::bench
