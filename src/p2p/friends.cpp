#include "src/p2p/friends.h"

#include <algorithm>

#include "core/public_key.h"
#include "platform/docs/docs.h"
#include "src/p2p/state.h"

namespace quor::p2p::friends {

namespace docs = platform::docs;

std::vector<std::string> doc_writers(const state::AppState& state, const docs::NamespaceId& ns) {
  std::vector<std::string> writers;
  auto doc = state.node().stores().first->open(ns);
  if (!doc || !*doc) return writers;
  auto stream = (*doc)->query(docs::Query::key_exact(as_bytes(kCardKey)));
  if (!stream) return writers;
  while (auto item = stream->next()) {
    if (!*item) break;  // what was read so far still names devices
    std::string author = (*item)->entry.author.to_string();
    if (std::ranges::find(writers, author) == writers.end()) writers.push_back(std::move(author));
  }
  return writers;
}

void append_devices(std::vector<platform::net::NodeAddr>& out, const std::vector<std::string>& ids,
                    std::string_view self) {
  for (const std::string& id : ids) {
    if (id == self) continue;
    auto key = core::parse_public_key(id);
    if (!key) continue;
    if (std::ranges::any_of(out, [&](const platform::net::NodeAddr& a) { return a.node_id == *key; })) continue;
    out.push_back(platform::net::NodeAddr{*key, std::nullopt, {}});
  }
}

std::vector<platform::net::NodeAddr> our_devices(state::AppState& state) {
  const std::string self = state.device_id();
  std::vector<platform::net::NodeAddr> out;
  append_devices(out, state.account_devices(), self);
  const auto card = docs::NamespaceSecret::from_bytes(state.master_identity_doc_seed()).id();
  append_devices(out, doc_writers(state, card), self);
  std::vector<core::crypto::PublicKey> keys;
  for (const auto& a : out) keys.push_back(a.node_id);
  // Remembering is a convenience for the next call; the card has them anyway.
  (void)state.add_account_device_keys(keys);
  return out;
}

// Friend cards do not exist yet, so there is nobody to offer anything to:
// this does nothing until they land.
platform::runtime::Task<void> publish_quietly(state::AppState&) { co_return; }

}  // namespace quor::p2p::friends
