// The presence table and presence senders of the application state, each
// behind its own lock.
#include <mutex>

#include "core/schema.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::state {

std::pair<bool, bool> AppState::remember_presence(std::string_view ns, core::claim::Claim claim) {
  return remember_presence(ns, std::move(claim), core::schema::now_millis());
}

// Returns the pair (changed, new device) from the table. The time is a parameter, so one value
// serves the last-seen note, the receipt time and the freshness check.
std::pair<bool, bool> AppState::remember_presence(std::string_view ns, core::claim::Claim claim, std::uint64_t now,
                                                  std::chrono::milliseconds window) {
  // Seen even when the claim turns out older than what we hold.
  note_last_seen(claim.account, now);
  // The claim is moved from here, so its account has to be noted before this line.
  auto entry = DevicePresence::from_claim(std::move(claim), now);
  PresenceTable::Remembered r;
  {
    std::unique_lock lock(presence_mutex_);
    r = presence_.remember(ns, std::move(entry), now, window);
  }
  // Sent after the entry is stored and the lock released, so a woken waiter can find the entry.
  // note_last_seen sends none for this account's own devices, so this call is what announces their
  // claims.
  presence_noted_.notify_all();
  return {r.changed, r.new_device};
}

// Answers are copies made under the shared lock, so callers can keep them while the table changes.
std::optional<DevicePresence> AppState::presence_of(std::string_view ns, std::string_view account) const {
  std::shared_lock lock(presence_mutex_);
  return presence_.presence_of(ns, account, core::schema::now_millis());
}

std::optional<DevicePresence> AppState::device_presence(std::string_view ns, std::string_view device) const {
  std::shared_lock lock(presence_mutex_);
  return presence_.device_presence(ns, device, core::schema::now_millis());
}

std::optional<std::string> AppState::claimed_account(std::string_view ns, std::string_view device) const {
  // This call takes the presence lock itself, so none may be held here. A stale claim gives no
  // account, just like an unknown device.
  auto p = device_presence(ns, device);
  if (!p) return std::nullopt;
  return std::move(p->account);
}

std::vector<LiveChannelGroup> AppState::live_channels(std::string_view ns) const {
  std::shared_lock lock(presence_mutex_);
  return presence_.live_channels(ns, core::schema::now_millis());
}

std::vector<DevicePresence> AppState::live_channel_occupants(std::string_view ns, std::string_view channel) const {
  std::shared_lock lock(presence_mutex_);
  return presence_.live_channel_occupants(ns, channel, core::schema::now_millis());
}

// Lists device ids rather than accounts, so an account present with two devices appears through
// both, in id order.
std::vector<std::string> AppState::live_channel_devices(std::string_view ns, std::string_view channel) const {
  std::vector<std::string> devices;
  for (auto& p : live_channel_occupants(ns, channel)) devices.push_back(std::move(p.device));
  return devices;
}

bool AppState::expire_presence(std::string_view ns) { return expire_presence(ns, core::schema::now_millis()); }

// Needs the exclusive lock because it erases; true tells the caller that somebody dropped out.
bool AppState::expire_presence(std::string_view ns, std::uint64_t now, std::chrono::milliseconds window) {
  std::unique_lock lock(presence_mutex_);
  return presence_.expire(ns, now, window);
}

// There is work while entries remain, even stale ones that expire has yet to drop, or while
// last-seen times are unsaved.
bool AppState::presence_check_due(std::string_view ns) const {
  {
    std::shared_lock lock(presence_mutex_);
    if (presence_.holds(ns)) return true;
  }
  // Taken after the presence lock is released, so the two are never held together here. A save
  // holds this lock through its file write, and this check then waits for it without blocking
  // presence readers.
  std::lock_guard lock(last_seen_mutex_);
  return last_seen_.dirty();
}

// The waiter is notified by note_last_seen and remember_presence, the two places that can make a
// check due.
platform::runtime::Condition::Waiter AppState::watch_presence_check() { return presence_noted_.subscribe(); }

void AppState::forget_presence(std::string_view ns) {
  std::unique_lock lock(presence_mutex_);
  presence_.forget(ns);
}

// The id may name an account or a device: an account's id removes all its devices from this
// namespace, a device's id just that one.
bool AppState::forget_presence_of(std::string_view ns, std::string_view id) {
  std::unique_lock lock(presence_mutex_);
  return presence_.forget_of(ns, id);
}

std::optional<platform::gossip::TopicSender> AppState::presence_sender(std::string_view ns) const {
  std::shared_lock lock(presence_senders_mutex_);
  auto it = presence_senders_.find(ns);
  if (it == presence_senders_.end()) return std::nullopt;
  // The sender is returned by copy, so the caller can use it after the lock is gone, even if it is
  // replaced or cleared meanwhile.
  return it->second;
}

void AppState::set_presence_sender(std::string_view ns, platform::gossip::TopicSender sender) {
  std::unique_lock lock(presence_senders_mutex_);
  // A second sender for the same namespace replaces the first.
  presence_senders_.insert_or_assign(std::string(ns), std::move(sender));
}

void AppState::clear_presence_sender(std::string_view ns) {
  std::unique_lock lock(presence_senders_mutex_);
  // Clearing a namespace that has no sender does nothing.
  if (auto it = presence_senders_.find(ns); it != presence_senders_.end()) presence_senders_.erase(it);
}

}  // namespace quor::p2p::state
