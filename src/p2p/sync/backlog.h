// Entries of a document whose content has not arrived, kept by the hash
// they wait for until that content is here. Bounded by distinct hashes:
// entries that share content cost one place.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "platform/docs/entry.h"

namespace quor::p2p::sync {

class PendingBacklog {
 public:
  // A peer can send entries whose content never comes; this many hashes
  // bound what one server's task keeps waiting.
  static constexpr std::size_t kLimit = 2048;

  PendingBacklog() = default;
  explicit PendingBacklog(std::size_t limit) : limit_(limit) {}

  bool full() const { return waiting_.size() >= limit_; }
  std::size_t hashes() const { return waiting_.size(); }
  // Queues the entry under its own content hash, after those already there.
  void add(platform::docs::Entry entry);
  // The entries waiting for `hash`, in arrival order; they leave the backlog.
  std::vector<platform::docs::Entry> take(const platform::docs::ContentHash& hash);
  // Everything, leaving the backlog empty.
  std::map<platform::docs::ContentHash, std::vector<platform::docs::Entry>> take_all();

 private:
  std::size_t limit_ = kLimit;
  std::map<platform::docs::ContentHash, std::vector<platform::docs::Entry>> waiting_;
};

}  // namespace quor::p2p::sync
