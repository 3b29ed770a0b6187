// Last-seen times of the application state.
#include <mutex>

#include "core/schema.h"
#include "src/logging.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::state {
using formats::last_seen::LastSeen;

void AppState::note_last_seen(std::string_view account, std::uint64_t at) {
  if (account == account_id()) return;
  {
    std::lock_guard lock(last_seen_mutex_);
    last_seen_.note(account, at);
  }
  presence_noted_.notify_all();
}

Result<bool> AppState::save_last_seen_if_due_at(std::uint64_t now) {
  // Held through the write, so notes wait for a save in progress.
  std::lock_guard lock(last_seen_mutex_);
  return last_seen_.save_if_due(LastSeen::path(data_dir_), now);
}

void AppState::save_last_seen_if_due() {
  if (auto saved = save_last_seen_if_due_at(core::schema::now_millis()); !saved) {
    logging::warn("quor::p2p::state", "could not write down who was last seen",
                  {{"error", saved.error().chain()}});
  }
}

LastSeen::Map AppState::last_seen() const {
  std::lock_guard lock(last_seen_mutex_);
  return last_seen_.all();
}

}  // namespace quor::p2p::state
