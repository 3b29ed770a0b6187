/*
 * Entries are parked in a map by content hash and leave it by being moved out, through take for
 * one hash or take_all for everything.
 */
#include "src/p2p/sync/backlog.h"

#include <utility>

namespace quor::p2p::sync {

void PendingBacklog::add(platform::docs::Entry entry) {
  // Copied first, because the next line moves the entry away.
  const platform::docs::ContentHash hash = entry.content_hash;
  waiting_[hash].push_back(std::move(entry));
}

std::vector<platform::docs::Entry> PendingBacklog::take(const platform::docs::ContentHash& hash) {
  auto it = waiting_.find(hash);
  if (it == waiting_.end()) return {};
  std::vector<platform::docs::Entry> out = std::move(it->second);
  waiting_.erase(it);
  return out;
}

std::map<platform::docs::ContentHash, std::vector<platform::docs::Entry>> PendingBacklog::take_all() {
  return std::exchange(waiting_, {});
}

}  // namespace quor::p2p::sync
