// How the authority readings take entries and contents out of a server
// document: listings that end quietly at an error, contents read from the
// blob store and decoded, nothing of it reported.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "formats/json/record.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "src/p2p/authority/authority.h"

namespace quor::p2p::authority::read {

// Targets of the events the readings log.
inline constexpr std::string_view kCoreTarget = "quor::core::authority";
inline constexpr std::string_view kTarget = "quor::p2p::authority";

inline platform::docs::Query prefix(std::string_view key) { return platform::docs::Query::key_prefix(as_bytes(key)); }
inline platform::docs::Query exact(std::string_view key) { return platform::docs::Query::key_exact(as_bytes(key)); }

// What a listing gave: every author's latest non-empty entry, author then
// key, up to the failure that ended it early, if any.
struct Listing {
  std::vector<platform::docs::Entry> entries;
  std::optional<Error> unstarted;  // the query could not start
  std::optional<Error> broken;     // an item failed
};
Listing listing(const OpenDoc& doc, platform::docs::Query query);

// The same entries; an error ends the listing with what came before it.
std::vector<platform::docs::Entry> entries(const OpenDoc& doc, platform::docs::Query query);

// The content of an entry, none while it has not arrived or cannot be read.
Task<std::optional<Bytes>> content(const Stores& stores, const platform::docs::ContentHash& hash);

// Whether contents read from the blob store are kept in memory for the next
// reading. Records (members, admissions, hand-overs), which every reading
// takes again, are; bodies a caller reads once across a whole history, or
// keeps in a form of its own, are not, so they do not crowd out the records.
enum class Keep { kRecords, kNothing };

// Contents read in one job on the blocking pool, in the order asked; none for
// those not here. One hop for a whole listing, not one per entry.
Task<std::vector<std::optional<Bytes>>> contents(const Stores& stores, std::vector<platform::docs::ContentHash> hashes,
                                                 Keep keep = Keep::kRecords);

// What the contents kept in memory take, in bytes.
std::size_t kept_bytes();

template <class T>
std::optional<T> decode(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  auto decoded = formats::json::read<T>(ByteView(*bytes));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The entries' contents decoded as T, in the entries' order.
template <class T>
Task<std::vector<std::optional<T>>> records(const Stores& stores, const std::vector<platform::docs::Entry>& entries) {
  std::vector<platform::docs::ContentHash> hashes;
  hashes.reserve(entries.size());
  for (const auto& e : entries) hashes.push_back(e.content_hash);
  const auto bytes = co_await contents(stores, std::move(hashes));
  std::vector<std::optional<T>> out;
  out.reserve(bytes.size());
  for (const auto& b : bytes) out.push_back(decode<T>(b));
  co_return out;
}

template <class T>
Task<std::optional<T>> record(const Stores& stores, const platform::docs::ContentHash& hash) {
  std::optional<Bytes> bytes = co_await content(stores, hash);
  if (!bytes) co_return std::nullopt;
  auto decoded = formats::json::read<T>(ByteView(*bytes));
  if (!decoded) co_return std::nullopt;
  co_return std::move(*decoded);
}

}  // namespace quor::p2p::authority::read
