// Which entries of a document a query selects, in which order, and the
// download policy that says which remote content is fetched by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "platform/docs/keys.h"

namespace quor::platform::docs {

struct Query {
  enum class KeyMatch { kAny, kExact, kPrefix };
  enum class Order {
    kAuthorKey,  // author, then key
    kKeyAuthor,  // key, then author
  };

  std::optional<AuthorId> author;  // none: every author
  KeyMatch key_match = KeyMatch::kAny;
  Bytes key;
  bool include_empty = false;
  Order order = Order::kAuthorKey;
  bool descending = false;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;
  // Only keys that sort before this one: a descending walk starts here
  // instead of scrolling past every newer key.
  std::optional<Bytes> key_below;

  static Query all() { return {}; }
  static Query key_exact(ByteView key);
  static Query key_prefix(ByteView prefix);
  Query& by_author(const AuthorId& a) { author = a; return *this; }
  Query& with_empty(bool yes = true) { include_empty = yes; return *this; }
  Query& sort(Order o, bool desc) { order = o; descending = desc; return *this; }
  Query& limited(std::uint64_t n) { limit = n; return *this; }
  Query& below(ByteView k) { key_below.emplace(k.begin(), k.end()); return *this; }
};

// A key filter of a download policy: an exact key or a key prefix.
struct KeyFilter {
  enum class Kind : std::uint8_t { kExact = 0, kPrefix = 1 };
  Kind kind = Kind::kPrefix;
  Bytes key;
  bool matches(ByteView key) const;
  friend bool operator==(const KeyFilter&, const KeyFilter&) = default;
};

// Which remote entries have their content fetched as they arrive. "Nothing
// except" with an empty list fetches nothing by itself.
struct DownloadPolicy {
  enum class Mode : std::uint8_t { kEverythingExcept = 0, kNothingExcept = 1 };
  Mode mode = Mode::kEverythingExcept;
  std::vector<KeyFilter> filters;

  static DownloadPolicy everything() { return {}; }
  static DownloadPolicy nothing_except(std::vector<KeyFilter> f) { return {Mode::kNothingExcept, std::move(f)}; }
  bool should_download(ByteView key) const;
  friend bool operator==(const DownloadPolicy&, const DownloadPolicy&) = default;
};

}  // namespace quor::platform::docs
