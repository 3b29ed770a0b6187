// What this device knows of its friendships on Standard instances, in memory
// only: each instance's friend records, the one request that waits for this
// user's answer, and a broadcast of friendships made or ended.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/standard_records.h"
#include "platform/runtime/broadcast.h"

namespace quor::standard::conversations {

// An account whose friendship came about (true) or ended (false).
struct FriendshipChange {
  std::string account;
  bool accepted = false;
};

// A friend request that waits for this user's answer.
struct Awaiting {
  std::string instance;
  std::string account;
};

class Friendships {
 public:
  Friendships() : changes_(kChangesKept) {}

  // Replaces the instance's record of the same account.
  void put(std::string_view instance, core::standard::Friend record);
  std::optional<core::standard::Friend> get(std::string_view instance, std::string_view account) const;
  void drop_friend(std::string_view instance, std::string_view account);
  // The instance's whole list as it answered it; none when it never did.
  void replace(std::string_view instance, std::vector<core::standard::Friend> records);
  std::optional<std::vector<core::standard::Friend>> list(std::string_view instance) const;
  // A request in either direction is under way on the instance: its stream
  // must stay open to hear the answer.
  bool waiting_on(std::string_view instance) const;

  // Replaces any earlier request.
  void await(Awaiting request);
  // Leaves nothing waiting.
  std::optional<Awaiting> take_awaiting();
  // Empties the slot only when it holds that account's request.
  bool drop_awaiting(std::string_view account);

  void announce(FriendshipChange change) { changes_.send(std::move(change)); }
  // Hears what is announced from now on.
  platform::runtime::BroadcastReceiver<FriendshipChange> subscribe() const { return changes_.subscribe(); }

 private:
  static constexpr std::size_t kChangesKept = 16;

  mutable std::mutex friends_mutex_;
  std::map<std::string, std::vector<core::standard::Friend>, std::less<>> friends_;
  mutable std::mutex awaiting_mutex_;
  std::optional<Awaiting> awaiting_;
  platform::runtime::BroadcastSender<FriendshipChange> changes_;
};

}  // namespace quor::standard::conversations
