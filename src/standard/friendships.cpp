/*
 * Keeps friend records per instance under one mutex and the single waiting request under another.
 * No method holds both locks at once, so there is no lock order to keep. Readers get copies, which
 * later changes do not touch. An instance without an entry is unknown, which differs from one
 * whose list is empty.
 */
#include "src/standard/friendships.h"

#include <algorithm>

namespace quor::standard::conversations {

namespace cs = core::standard;

// Creates the instance's entry when missing, so `list` answers from then on. The new record goes
// to the end, whatever place the old one had.
void Friendships::put(std::string_view instance, cs::Friend record) {
  std::lock_guard lock(friends_mutex_);
  auto it = friends_.find(instance);
  if (it == friends_.end()) it = friends_.emplace(std::string(instance), std::vector<cs::Friend>{}).first;
  std::erase_if(it->second, [&](const cs::Friend& f) { return f.account == record.account; });
  it->second.push_back(std::move(record));
}

std::optional<cs::Friend> Friendships::get(std::string_view instance, std::string_view account) const {
  std::lock_guard lock(friends_mutex_);
  auto it = friends_.find(instance);
  if (it == friends_.end()) return std::nullopt;
  auto found = std::ranges::find(it->second, account, &cs::Friend::account);
  if (found == it->second.end()) return std::nullopt;
  return *found;
}

// The entry stays when its last record goes: `list` then answers an empty list and not none.
void Friendships::drop_friend(std::string_view instance, std::string_view account) {
  std::lock_guard lock(friends_mutex_);
  auto it = friends_.find(instance);
  if (it == friends_.end()) return;
  std::erase_if(it->second, [&](const cs::Friend& f) { return f.account == account; });
}

void Friendships::replace(std::string_view instance, std::vector<cs::Friend> records) {
  std::lock_guard lock(friends_mutex_);
  friends_.insert_or_assign(std::string(instance), std::move(records));
}

std::optional<std::vector<cs::Friend>> Friendships::list(std::string_view instance) const {
  std::lock_guard lock(friends_mutex_);
  auto it = friends_.find(instance);
  if (it == friends_.end()) return std::nullopt;
  return it->second;
}

bool Friendships::waiting_on(std::string_view instance) const {
  {
    // This lock ends with its block, before the other mutex is taken.
    std::lock_guard lock(friends_mutex_);
    auto it = friends_.find(instance);
    if (it != friends_.end() &&
        std::ranges::any_of(it->second, [](const cs::Friend& f) { return f.state != cs::FriendState::friends; })) {
      return true;
    }
  }
  std::lock_guard lock(awaiting_mutex_);
  return awaiting_ && awaiting_->instance == instance;
}

void Friendships::await(Awaiting request) {
  std::lock_guard lock(awaiting_mutex_);
  awaiting_ = std::move(request);
}

std::optional<Awaiting> Friendships::take_awaiting() {
  std::lock_guard lock(awaiting_mutex_);
  // Moving out alone would leave the optional holding a moved-from request; the exchange empties
  // it as well.
  return std::exchange(awaiting_, std::nullopt);
}

// Comparing and clearing happen under one lock, so a request that arrives in between cannot be
// cleared by mistake.
bool Friendships::drop_awaiting(std::string_view account) {
  std::lock_guard lock(awaiting_mutex_);
  if (!awaiting_ || awaiting_->account != account) return false;
  awaiting_.reset();
  return true;
}

}  // namespace quor::standard::conversations
