/*
 * Reads card documents in which each device of an account keeps its own copy of every key, and
 * builds friend views and device lists from them. walk_entries visits the copies and hands out a
 * reader for each, so a caller pays only for the contents it asks for. Where one card is needed
 * the smallest author's wins, while servers and friend links are returned copy by copy.
 * read_friend combines the stored record, the card document and live reachability, and falls back
 * to the record for whatever is missing.
 */
#include "src/p2p/friends/friends.h"

#include <algorithm>
#include <utility>

#include "core/public_key.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "src/p2p/dm/calls.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/lookup_id.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::friends {

namespace docs = platform::docs;
namespace dto = core::schema::dto;

namespace {


// Walks every entry of the document in author, then key order (one copy per
// writing device) and hands each entry to `take` with a reader of its
// content, so contents nobody looks at (a card's friend links) stay unread.
// False when the document is not held here.
template <class Take>
Result<bool> walk_entries(const state::AppState& state, const docs::NamespaceId& ns, docs::Query query, Take&& take) {
  auto doc = state.node().stores().first->open(ns);
  if (!doc) return fail(std::move(doc).error().context("opening a card"));
  // Not held is a plain false, kept apart from a failure so that callers can answer none or empty
  // without an error.
  if (!*doc) return false;
  auto stream = (*doc)->query(std::move(query));
  if (!stream) return fail(std::move(stream).error().context("reading a card"));
  const auto& blobs = *state.node().stores().second;
  while (auto item = stream->next()) {
    if (!*item) continue;  // an unreadable entry is skipped, the rest still count
    const docs::Entry& entry = (*item)->entry;
    // The reader borrows `entry`, which lives in `item`, so it may be called only while `take`
    // runs and must not be stored.
    take(entry, [&] { return blobs.read(entry.content_hash); });
  }
  return true;
}

bool key_is(ByteView key, std::string_view text) {
  return key.size() == text.size() && std::equal(key.begin(), key.end(), text.begin());
}
// A key equal to the prefix is refused, since nothing would follow it to name a record: "server/"
// fails and "server/x" passes.
bool key_starts(ByteView key, std::string_view prefix) {
  return key.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

}  // namespace

std::vector<std::string> doc_writers(const state::AppState& state, const docs::NamespaceId& ns) {
  std::vector<std::string> writers;
  auto doc = state.node().stores().first->open(ns);
  // A failure to open and an absent document look alike to the caller.
  if (!doc || !*doc) return writers;
  auto stream = (*doc)->query(docs::Query::key_exact(as_bytes(kCardKey)));
  if (!stream) return writers;
  while (auto item = stream->next()) {
    if (!*item) break;  // what was read so far still names devices
    std::string author = (*item)->entry.author.to_string();
    if (std::ranges::find(writers, author) == writers.end()) writers.push_back(std::move(author));
  }
  return writers;
}

void append_devices(std::vector<platform::net::NodeAddr>& out, const std::vector<std::string>& ids,
                    std::string_view self) {
  // Order is kept and the first mention wins: ids B, self, A, B on an empty `out` give B, A.
  // Repeats are found by comparing parsed keys with the whole of `out`, including what an earlier
  // call put there.
  for (const std::string& id : ids) {
    if (id == self) continue;
    auto key = core::parse_public_key(id);
    if (!key) continue;
    if (std::ranges::any_of(out, [&](const platform::net::NodeAddr& a) { return a.node_id == *key; })) continue;
    // Just the node id is known here; the address is left without any further way to reach the
    // device.
    out.push_back(platform::net::NodeAddr{*key, std::nullopt, {}});
  }
}

std::vector<platform::net::NodeAddr> our_devices(state::AppState& state) {
  const std::string self = state.device_id();
  std::vector<platform::net::NodeAddr> out;
  append_devices(out, state.account_devices(), self);
  // The document id is derived from the account's seed, the same way own_card_id does it; both
  // must stay in step or the devices would be read from a different document.
  const auto card = docs::NamespaceSecret::from_bytes(state.master_identity_doc_seed()).id();
  append_devices(out, doc_writers(state, card), self);
  std::vector<core::crypto::PublicKey> keys;
  // All of `out` is passed on, devices already remembered included.
  for (const auto& a : out) keys.push_back(a.node_id);
  // Remembering is a convenience for the next call; the card has them anyway.
  (void)state.add_account_device_keys(keys);
  return out;
}

Result<std::optional<CardDocument>> read_card_document(const state::AppState& state, const docs::NamespaceId& card) {
  CardDocument out;
  bool first_card = true;
  // Say A and B each wrote card and server/x. The walk meets A's card, A's server/x, B's card, B's
  // server/x, so the result has A's card, two copies of the server and the writers A, B.
  const bool held = QUOR_TRY(walk_entries(state, card, docs::Query::all(), [&](const docs::Entry& entry, auto read) {
    if (key_is(entry.key, kCardKey)) {
      // The author is noted before any content is read, so a device whose card is missing or does
      // not parse still counts as a writer. A device that wrote only server entries does not.
      std::string author = entry.author.to_string();
      if (std::ranges::find(out.writers, author) == out.writers.end()) out.writers.push_back(std::move(author));
      // The smallest author's card is the card, even when it does not read:
      // every reader of the account then agrees on one.
      if (std::exchange(first_card, false)) {
        const auto bytes = read();
        if (!bytes) return;
        if (auto c = formats::json::read<Card>(ByteView(*bytes))) out.card = *std::move(c);
      }
    } else if (key_starts(entry.key, kSharedServerPrefix)) {
      const auto bytes = read();
      // This leaves the lambda, not the walk: the next entry is still visited.
      if (!bytes) return;
      if (auto s = formats::json::read<SharedServer>(ByteView(*bytes))) out.servers.push_back(*std::move(s));
    }
  }));
  if (!held) return std::optional<CardDocument>();
  return std::optional<CardDocument>(std::move(out));
}

Result<std::optional<Card>> read_card(const state::AppState& state, const docs::NamespaceId& card) {
  std::optional<Card> out;
  bool first = true;
  // Asks for the card key alone, so servers and friend links are not visited. The walk's answer
  // about whether the document is held is dropped, which makes an absent document and an
  // unreadable card both come out as none.
  QUOR_TRY(walk_entries(state, card, docs::Query::key_exact(as_bytes(kCardKey)),
                        [&](const docs::Entry&, auto read) {
                          // Later copies are still walked, but their content is not read.
                          if (!std::exchange(first, false)) return;
                          const auto bytes = read();
                          if (!bytes) return;
                          if (auto c = formats::json::read<Card>(ByteView(*bytes))) out = *std::move(c);
                        }));
  return out;
}

namespace {

// Every device's copy under `prefix` that reads as T, in author order.
template <class T>
Result<std::vector<T>> read_copies(const state::AppState& state, const docs::NamespaceId& card,
                                   std::string_view prefix) {
  // Copies are not merged: a server offered by two devices appears twice. A copy whose content is
  // missing or does not parse is left out without failing the rest.
  std::vector<T> out;
  QUOR_TRY(walk_entries(state, card, docs::Query::key_prefix(as_bytes(prefix)), [&](const docs::Entry&, auto read) {
    const auto bytes = read();
    if (!bytes) return;
    if (auto record = formats::json::read<T>(ByteView(*bytes))) out.push_back(*std::move(record));
  }));
  return out;
}

}  // namespace

Result<std::vector<SharedServer>> read_shared_servers(const state::AppState& state, const docs::NamespaceId& card) {
  return read_copies<SharedServer>(state, card, kSharedServerPrefix);
}

Result<std::vector<FriendLink>> read_friend_links(const state::AppState& state, const docs::NamespaceId& card) {
  return read_copies<FriendLink>(state, card, kFriendLinkPrefix);
}

// When the records cannot be read the list is empty, and read_friend then marks every server as
// not joined.
std::vector<std::string> joined_servers(const state::AppState& state) {
  std::vector<std::string> ids;
  if (auto records = state.server_records())
    for (const auto& r : *records) ids.push_back(r.namespace_id);
  return ids;
}

// A failed read looks the same as having no friends; call state.friends() directly where the two
// must be told apart.
std::vector<state::FriendRecord> friends_or_none(const state::AppState& state) {
  auto records = state.friends();
  return records ? *std::move(records) : std::vector<state::FriendRecord>{};
}

bool is_reachable(const state::AppState& state, const state::FriendRecord& record) {
  if (state.namespace_peer_count(record.card_namespace) > 0) return true;
  // Worked out once, as both the loop and the call namespace below need the halves.
  const std::vector<docs::NamespaceId> halves = dm::both_halves(state, record);
  for (const auto& half : halves)
    if (state.namespace_peer_count(half.to_string()) > 0) return true;
  const auto call = dm::call_namespace(halves);
  return call && state.presence_of(call->to_string(), record.account).has_value();
}

platform::runtime::Task<dto::FriendView> read_friend(state::AppState& state, const state::FriendRecord& record) {
  const std::vector<std::string> joined = joined_servers(state);
  // Returning the inner task without awaiting it would leave it with a dangling reference to
  // `joined`.
  co_return co_await read_friend(state, record, joined);
}

platform::runtime::Task<dto::FriendView> read_friend(state::AppState& state, const state::FriendRecord& record,
                                                     const std::vector<std::string>& joined) {
  dto::FriendView view;
  view.account_id = record.account;
  view.added_at = record.added_at;
  view.username = record.username;
  view.status = core::schema::MemberStatus::kAway;
  if (const auto card_ns = lookup_namespace(record.card_namespace)) {
    if (auto document = read_card_document(state, *card_ns); document && *document) {
      // A card counts only as its own account's: a friend's ticket could
      // name any card document.
      if (const auto& card = (*document)->card; card && card->account == record.account) {
        // When the account does not match, these lines are skipped and the view keeps the record's
        // username and "away".
        view.username = card->username;
        view.full_name = card->full_name;
        view.avatar_hash = card->avatar_hash;
        view.avatar_mime = card->avatar_mime;
        view.status = card->status;
      }
      view.devices = std::move((*document)->writers);
      for (auto& s : (*document)->servers) {
        // Must come before the push_back, which moves namespace_id out of `s`.
        const bool ours = std::ranges::find(joined, s.namespace_id) != joined.end();
        view.servers.push_back({std::move(s.namespace_id), std::move(s.name), std::move(s.icon_hash),
                                std::move(s.icon_mime), ours});
      }
    }
  }
  // Taken from live peers and presence, not from the card, so a friend can be online while their
  // status still says away.
  view.online = is_reachable(state, record);
  co_return view;
}

}  // namespace quor::p2p::friends
