// Token buckets kept per source (an address, a node id): how the relay and
// the endpoint stop one sender from taking more than its share of work that
// costs them something to answer, without slowing anyone else.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace quor::platform::net {

struct Rate {
  double per_second = 0;  // refill
  double burst = 0;       // what a source that has been quiet may spend at once
};

// The source an address counts as: an IPv4 address (v4-mapped too) by
// itself, an IPv6 address by its /64, which one subscriber holds whole.
std::string source_of(const boost::asio::ip::address& address);

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `max_sources` sources are tracked; past that, a new source is
  // refused until a tracked one has been quiet long enough to be forgotten,
  // so a flood from many addresses costs memory only up to the bound.
  explicit RateLimiter(Rate rate, std::size_t max_sources = 4096);

  // Takes one token from `source`'s bucket; false when it has none left.
  // Thread-safe.
  bool allow(std::string_view source, Clock::time_point now);

  std::size_t tracked() const;

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;  // when `tokens` was last brought up to date
  };
  void forget_quiet(Clock::time_point now);

  const Rate rate_;
  const std::size_t max_sources_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
  Clock::time_point last_sweep_{};
};

}  // namespace quor::platform::net
