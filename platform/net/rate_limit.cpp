#include "platform/net/rate_limit.h"

#include <algorithm>

namespace quor::platform::net {

namespace {

// How often a full table may be swept for sources to forget: a sweep walks
// every bucket, so a flood of new sources must not start one per packet.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);

}  // namespace

std::string source_of(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    auto b = address.to_v4().to_bytes();
    return std::string(b.begin(), b.end());
  }
  auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return source_of(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  auto b = v6.to_bytes();
  return std::string(b.begin(), b.begin() + 8);
}

RateLimiter::RateLimiter(Rate rate, std::size_t max_sources) : rate_(rate), max_sources_(max_sources) {}

bool RateLimiter::allow(std::string_view source, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = buckets_.find(std::string(source));
  if (it == buckets_.end()) {
    if (buckets_.size() >= max_sources_) {
      forget_quiet(now);
      if (buckets_.size() >= max_sources_) return false;
    }
    it = buckets_.emplace(std::string(source), Bucket{rate_.burst, now}).first;
  }
  Bucket& b = it->second;
  if (now > b.at) {
    std::chrono::duration<double> quiet = now - b.at;
    b.tokens = std::min(rate_.burst, b.tokens + quiet.count() * rate_.per_second);
    b.at = now;
  }
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

std::size_t RateLimiter::tracked() const {
  std::lock_guard lock(mu_);
  return buckets_.size();
}

void RateLimiter::forget_quiet(Clock::time_point now) {
  if (last_sweep_ != Clock::time_point{} && now - last_sweep_ < kSweepEvery) return;
  last_sweep_ = now;
  // A bucket that would be full again is the same as no bucket at all.
  std::erase_if(buckets_, [&](const auto& entry) {
    std::chrono::duration<double> quiet = now - entry.second.at;
    return entry.second.tokens + quiet.count() * rate_.per_second >= rate_.burst;
  });
}

}  // namespace quor::platform::net
