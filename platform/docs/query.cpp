/*
 * Builds queries over a copied exact key or key prefix, and tests keys against a download policy's
 * filters.
 */
#include "platform/docs/query.h"

#include <algorithm>

namespace quor::platform::docs {

Query Query::key_exact(ByteView key) {
  Query q;
  q.key_match = KeyMatch::kExact;
  q.key.assign(key.begin(), key.end());
  return q;
}

Query Query::key_prefix(ByteView prefix) {
  Query q;
  q.key_match = KeyMatch::kPrefix;
  q.key.assign(prefix.begin(), prefix.end());
  return q;
}

bool KeyFilter::matches(ByteView k) const {
  if (kind == Kind::kExact) return std::ranges::equal(k, key);
  // The size test must come first, since std::equal would read past a shorter key; an empty prefix
  // matches every key.
  return k.size() >= key.size() && std::equal(key.begin(), key.end(), k.begin());
}

bool DownloadPolicy::should_download(ByteView key) const {
  bool listed = std::ranges::any_of(filters, [&](const KeyFilter& f) { return f.matches(key); });
  return mode == Mode::kEverythingExcept ? !listed : listed;
}

}  // namespace quor::platform::docs
