#include "platform/blobs/tags.h"

#include <algorithm>
#include <string_view>

namespace quor::platform::blobs {
namespace {

constexpr std::string_view kAddedPrefix = "added/";

// The hash a name is the added tag of. Only the exact form counts, so a name
// written otherwise (upper-case hex, say) is listed as it was written.
std::optional<Hash> added_hash(const std::string& name) {
  if (!name.starts_with(kAddedPrefix)) return std::nullopt;
  auto hash = Hash::parse(std::string_view(name).substr(kAddedPrefix.size()));
  if (!hash || added_tag(*hash) != name) return std::nullopt;
  return *hash;
}

}  // namespace

std::string added_tag(const Hash& hash) { return std::string(kAddedPrefix) + hash.to_hex(); }

void Tags::set(const std::string& name, const Hash& hash) {
  erase(name);
  if (added_hash(name) == hash) added_.insert(hash);
  else named_[name] = hash;
}

void Tags::erase(const std::string& name) {
  named_.erase(name);
  if (auto hash = added_hash(name)) added_.erase(*hash);
}

bool Tags::contains(const std::string& name) const {
  if (named_.contains(name)) return true;
  auto hash = added_hash(name);
  return hash && added_.contains(*hash);
}

std::optional<std::string> Tags::keeping(const Hash& hash) const {
  if (added_.contains(hash)) return added_tag(hash);
  for (const auto& [name, tagged] : named_)
    if (tagged == hash) return name;
  return std::nullopt;
}

std::vector<Tag> Tags::list() const {
  std::vector<Tag> out;
  out.reserve(added_.size() + named_.size());
  for (const Hash& hash : added_) out.push_back({added_tag(hash), hash});
  for (const auto& [name, hash] : named_) out.push_back({name, hash});
  std::sort(out.begin(), out.end(), [](const Tag& a, const Tag& b) { return a.name < b.name; });
  return out;
}

}  // namespace quor::platform::blobs
