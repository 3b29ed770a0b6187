// When this device last began fetching each Standard server's channel keys,
// so that misses for keys it was never given cost one fetch per server in a
// while rather than one per channel or message.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quor::standard {

class KeyRefreshes {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  KeyRefreshes() : now_([] { return std::chrono::steady_clock::now(); }) {}

  // Tests move time by hand.
  void use_clock(Clock now) {
    std::lock_guard lock(mutex_);
    now_ = std::move(now);
  }

  // Records that a fetch of `server`'s keys begins now, whatever comes of it.
  void begin(std::string_view server) {
    std::lock_guard lock(mutex_);
    began_[std::string(server)] = now_();
  }

  // How long ago the last fetch of `server`'s keys began; none if never.
  std::optional<std::chrono::steady_clock::duration> since(std::string_view server) const {
    std::lock_guard lock(mutex_);
    auto it = began_.find(server);
    if (it == began_.end()) return std::nullopt;
    return now_() - it->second;
  }

 private:
  mutable std::mutex mutex_;
  Clock now_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> began_;
};

}  // namespace quor::standard
