// The blob store's tags in memory: the names that keep blobs from being
// collected, each naming one hash. Nearly all are the tag every blob added
// here gets, "added/<its hash>", one per message body a long history holds;
// those are kept as the hash alone, a fraction of the memory of the name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "platform/blobs/index.h"
#include "platform/blobs/tree.h"

namespace quor::platform::blobs {

// The tag that keeps content added by this device (not merely received).
std::string added_tag(const Hash& hash);

class Tags {
 public:
  // Names `hash` by `name`, in place of what the name named before.
  void set(const std::string& name, const Hash& hash);
  void erase(const std::string& name);
  bool contains(const std::string& name) const;
  // A tag naming `hash`, if one does.
  std::optional<std::string> keeping(const Hash& hash) const;
  // Every tag, in name order.
  std::vector<Tag> list() const;

 private:
  // Each under added_tag(hash): one slot of a flat table a body, where a
  // tree's node took twice that.
  boost::unordered_flat_set<Hash, core::blake3::DigestHash> added_;
  std::map<std::string, Hash> named_;  // every other tag
};

}  // namespace quor::platform::blobs
