// The sync-task registry and the peer tables of the application state.
#include <algorithm>
#include <mutex>

#include "src/p2p/state/state.h"

namespace quor::p2p::state {

// For a namespace "ab" this gives "content:ab". The bare namespace is a key too, and
// stop_sync_task ends all three.
std::string content_task_key(std::string_view ns) { return "content:" + std::string(ns); }
std::string presence_task_key(std::string_view ns) { return "presence:" + std::string(ns); }

SyncTaskGuard::SyncTaskGuard(std::weak_ptr<AppState> state, std::string key, std::uint64_t claim)
    : state_(std::move(state)), key_(std::move(key)), claim_(claim) {}

// Zeroing the source's claim makes its destructor return early, so one claim is given back by one
// guard only.
SyncTaskGuard::SyncTaskGuard(SyncTaskGuard&& other) noexcept
    : state_(std::move(other.state_)), key_(std::move(other.key_)), claim_(std::exchange(other.claim_, 0)) {}

SyncTaskGuard::~SyncTaskGuard() {
  if (claim_ == 0) return;
  // The weak pointer does not keep the state alive; once the state is gone there is no slot left
  // to give back.
  if (auto state = state_.lock()) state->release_sync_claim(key_, claim_);
}

// The check and the insert share one exclusive lock, so of two callers racing for a key only one
// gets true. The slot holds no handle until register_sync_task fills it.
bool AppState::claim_sync_task(std::string_view key) {
  std::unique_lock lock(sync_tasks_mutex_);
  if (sync_tasks_.contains(key)) return false;
  sync_tasks_.emplace(std::string(key), SyncSlot{.claim = next_claim_++, .task = std::nullopt});
  return true;
}

// Takes whatever claim the key holds at this moment. An unclaimed key yields claim 0, and that
// guard does nothing when it ends.
SyncTaskGuard AppState::sync_task_guard(std::string key) {
  std::uint64_t claim = 0;
  {
    std::shared_lock lock(sync_tasks_mutex_);
    if (auto it = sync_tasks_.find(key); it != sync_tasks_.end()) claim = it->second.claim;
  }
  return SyncTaskGuard(weak_from_this(), std::move(key), claim);
}

void AppState::register_sync_task(std::string_view key, platform::runtime::AbortHandle task) {
  {
    std::unique_lock lock(sync_tasks_mutex_);
    if (auto it = sync_tasks_.find(key); it != sync_tasks_.end()) {
      // A handle already there is dropped: that task runs on, detached.
      it->second.task = std::move(task);
      return;
    }
  }
  // Stopped, or already ended, before it was registered: it must not run
  // unaccounted for.
  task.abort();
}

// Frees the key whichever claim holds it, and does not abort the task.
void AppState::release_sync_task(std::string_view key) {
  std::unique_lock lock(sync_tasks_mutex_);
  if (auto it = sync_tasks_.find(key); it != sync_tasks_.end()) sync_tasks_.erase(it);
}

void AppState::release_sync_claim(std::string_view key, std::uint64_t claim) {
  std::unique_lock lock(sync_tasks_mutex_);
  // The claim must match as well as the key: if claim 5 was stopped and the key taken again as 6,
  // the late guard of 5 leaves the new slot alone.
  if (auto it = sync_tasks_.find(key); it != sync_tasks_.end() && it->second.claim == claim) sync_tasks_.erase(it);
}

bool AppState::sync_task_claimed(std::string_view key) const {
  std::shared_lock lock(sync_tasks_mutex_);
  return sync_tasks_.contains(key);
}

void AppState::stop_sync_task(std::string_view ns) {
  for (const std::string& key : {std::string(ns), presence_task_key(ns), content_task_key(ns)}) {
    std::unique_lock lock(sync_tasks_mutex_);
    auto it = sync_tasks_.find(key);
    if (it == sync_tasks_.end()) continue;
    // A slot claimed but not yet registered has no handle to abort. Erasing it is enough, since
    // register_sync_task then finds no slot and aborts the task itself.
    if (it->second.task) it->second.task->abort();
    sync_tasks_.erase(it);
  }
  reset_namespace_peers(ns);
  clear_presence_sender(ns);
  forget_presence(ns);
}

bool AppState::add_namespace_peer(std::string_view ns, std::string peer) {
  std::unique_lock lock(namespace_peers_mutex_);
  auto it = namespace_peers_.find(ns);
  if (it == namespace_peers_.end()) it = namespace_peers_.emplace(std::string(ns), std::set<std::string, std::less<>>{}).first;
  // True only if the peer was not in the set before.
  return it->second.insert(std::move(peer)).second;
}

bool AppState::remove_namespace_peer(std::string_view ns, std::string_view peer) {
  std::unique_lock lock(namespace_peers_mutex_);
  auto it = namespace_peers_.find(ns);
  if (it == namespace_peers_.end()) return false;
  auto p = it->second.find(peer);
  if (p == it->second.end()) return false;
  // The set stays in the map even when this empties it; readers see no peers either way.
  it->second.erase(p);
  return true;
}

void AppState::reset_namespace_peers(std::string_view ns) {
  std::unique_lock lock(namespace_peers_mutex_);
  if (auto it = namespace_peers_.find(ns); it != namespace_peers_.end()) namespace_peers_.erase(it);
}

std::vector<std::string> AppState::namespace_peer_ids(std::string_view ns) const {
  std::shared_lock lock(namespace_peers_mutex_);
  auto it = namespace_peers_.find(ns);
  if (it == namespace_peers_.end()) return {};
  // A copy, in the set's sorted order, so the caller can walk it without the lock.
  return {it->second.begin(), it->second.end()};
}

std::uint32_t AppState::namespace_peer_count(std::string_view ns) const {
  std::shared_lock lock(namespace_peers_mutex_);
  auto it = namespace_peers_.find(ns);
  return it == namespace_peers_.end() ? 0 : static_cast<std::uint32_t>(it->second.size());
}

// Returns whether the stored list changed. Order and repeats do not count: with a, b stored,
// passing b, a, b returns false.
bool AppState::set_host_peers(std::string_view ns, std::vector<std::string> peers) {
  // Sorting comes first because unique drops only adjacent repeats.
  std::ranges::sort(peers);
  peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
  std::unique_lock lock(host_peers_mutex_);
  auto it = host_peers_.find(ns);
  const bool stored = it != host_peers_.end();
  // No stored list and an empty new one count as equal, so an empty list is never stored.
  if (stored ? it->second == peers : peers.empty()) return false;
  if (peers.empty()) {
    // The iterator is valid here: an empty list with nothing stored has already returned.
    host_peers_.erase(it);
  } else if (stored) {
    it->second = std::move(peers);
  } else {
    host_peers_.emplace(std::string(ns), std::move(peers));
  }
  return true;
}

std::vector<std::string> AppState::host_peer_ids(std::string_view ns) const {
  std::shared_lock lock(host_peers_mutex_);
  auto it = host_peers_.find(ns);
  if (it == host_peers_.end()) return {};
  return it->second;
}

}  // namespace quor::p2p::state
