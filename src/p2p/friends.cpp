/*
 * Turns card documents into what the rest of the program needs: a friend's view, the servers they
 * offer and the devices behind an account. Card reads go through walk_newest, which picks one
 * entry per key across all authors; read_card_document sorts these into a CardDocument, and
 * read_card and read_shared_servers each return one part of it. read_friend starts from the stored
 * record and lays the document over it. our_devices joins remembered devices with the writers of
 * this account's own card.
 */
#include "src/p2p/friends.h"

#include <algorithm>

#include "core/public_key.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "src/p2p/dm/calls.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/state.h"

namespace quor::p2p::friends {

namespace docs = platform::docs;
namespace dto = core::schema::dto;

namespace {

constexpr std::string_view kSharedServerPrefix = "server/";

// Reads the newest entry of each key once, in key order, and hands its
// bytes to `take` with the key; `writers` gets every author, once each.
template <class Take>
Result<bool> walk_newest(const state::AppState& state, const docs::NamespaceId& ns, std::vector<std::string>& writers,
                         Take&& take) {
  auto doc = state.node().stores().first->open(ns);
  if (!doc) return fail(std::move(doc).error().context("opening a card"));
  if (!*doc) return false;
  // Sorting by key first puts all authors' entries for one key side by side, which the grouping
  // below relies on.
  auto stream = (*doc)->query(docs::Query::all().sort(docs::Query::Order::kKeyAuthor, false));
  if (!stream) return fail(std::move(stream).error().context("reading a card"));
  // Collected up front because `newest` points into this list while the loop moves on.
  auto entries = stream->collect();
  if (!entries) return fail(std::move(entries).error().context("reading a card"));
  const auto& blobs = *state.node().stores().second;
  const docs::Entry* newest = nullptr;
  const auto hand_on = [&] {
    if (!newest) return;
    // When the newest entry's content cannot be read the key is passed over; an older entry does
    // not stand in for it.
    if (auto bytes = blobs.read(newest->content_hash)) take(newest->key, ByteView(*bytes));
  };
  // Take card by A at time 5, card by B at 9, then server/x by A at 3. B's card replaces A's as
  // newest and is handed on when the key changes; server/x is handed on after the loop. `writers`
  // ends as A, B. On equal timestamps the entry met first stays.
  for (const auto& e : *entries) {
    std::string author = e.entry.author.to_string();
    if (std::ranges::find(writers, author) == writers.end()) writers.push_back(std::move(author));
    if (newest && newest->key != e.entry.key) {
      hand_on();
      newest = nullptr;
    }
    if (!newest || e.entry.timestamp > newest->timestamp) newest = &e.entry;
  }
  hand_on();
  return true;
}

bool key_is(ByteView key, std::string_view text) {
  return key.size() == text.size() && std::equal(key.begin(), key.end(), text.begin());
}
// The key must be longer than the prefix: "server/" alone does not match, "server/x" does.
bool key_starts(ByteView key, std::string_view prefix) {
  return key.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

}  // namespace

// Only authors of a card entry count here, whereas read_card_document lists the authors of all
// entries. A document that cannot be opened or queried gives an empty list, just like one not
// held.
std::vector<std::string> doc_writers(const state::AppState& state, const docs::NamespaceId& ns) {
  std::vector<std::string> writers;
  auto doc = state.node().stores().first->open(ns);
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

// With A already in `out` and the ids A, self and B, only B is added. Each id is checked against
// the whole of `out`, so a second call with another list adds no repeats. An id that does not
// parse is dropped silently.
void append_devices(std::vector<platform::net::NodeAddr>& out, const std::vector<std::string>& ids,
                    std::string_view self) {
  for (const std::string& id : ids) {
    if (id == self) continue;
    auto key = core::parse_public_key(id);
    if (!key) continue;
    if (std::ranges::any_of(out, [&](const platform::net::NodeAddr& a) { return a.node_id == *key; })) continue;
    out.push_back(platform::net::NodeAddr{*key, std::nullopt, {}});
  }
}

// Remembered devices come first: remembered A with card writers self, A and B gives A, B.
std::vector<platform::net::NodeAddr> our_devices(state::AppState& state) {
  const std::string self = state.device_id();
  std::vector<platform::net::NodeAddr> out;
  append_devices(out, state.account_devices(), self);
  const auto card = docs::NamespaceSecret::from_bytes(state.master_identity_doc_seed()).id();
  append_devices(out, doc_writers(state, card), self);
  std::vector<core::crypto::PublicKey> keys;
  for (const auto& a : out) keys.push_back(a.node_id);
  // Remembering is a convenience for the next call; the card has them anyway.
  (void)state.add_account_device_keys(keys);
  return out;
}

Result<std::optional<CardDocument>> read_card_document(const state::AppState& state, const docs::NamespaceId& card) {
  CardDocument out;
  const bool held = QUOR_TRY(walk_newest(state, card, out.writers, [&](ByteView key, ByteView bytes) {
    if (key_is(key, kCardKey)) {
      // Content that does not parse is left out without failing the read, so a document that is
      // held can come back with no card.
      if (auto c = formats::json::read<Card>(bytes)) out.card = *std::move(c);
    } else if (key_starts(key, kSharedServerPrefix)) {
      if (auto s = formats::json::read<SharedServer>(bytes)) out.servers.push_back(*std::move(s));
    }
  }));
  if (!held) return std::optional<CardDocument>();
  return std::optional<CardDocument>(std::move(out));
}

// None covers two cases the caller cannot tell apart: the document is not held, or it is held
// without a readable card.
Result<std::optional<Card>> read_card(const state::AppState& state, const docs::NamespaceId& card) {
  auto document = QUOR_TRY(read_card_document(state, card));
  if (!document) return std::optional<Card>();
  return std::move(document->card);
}

// Here none means the document is not held, while an empty list means it is held but offers no
// readable server.
Result<std::optional<std::vector<SharedServer>>> read_shared_servers(const state::AppState& state,
                                                                     const docs::NamespaceId& card) {
  auto document = QUOR_TRY(read_card_document(state, card));
  if (!document) return std::optional<std::vector<SharedServer>>();
  return std::optional<std::vector<SharedServer>>(std::move(document->servers));
}

std::vector<std::string> joined_servers(const state::AppState& state) {
  std::vector<std::string> ids;
  if (auto records = state.server_records())
    for (const auto& r : *records) ids.push_back(r.namespace_id);
  return ids;
}

// The signs are tried in turn and the first hit decides. Without a call namespace the last one is
// false.
bool is_reachable(const state::AppState& state, const state::FriendRecord& record) {
  if (state.namespace_peer_count(record.card_namespace) > 0) return true;
  for (const auto& half : dm::both_halves(state, record.account))
    if (state.namespace_peer_count(half.to_string()) > 0) return true;
  const auto call = dm::call_namespace(state, record.account);
  return call && state.presence_of(call->to_string(), record.account).has_value();
}

platform::runtime::Task<dto::FriendView> read_friend(state::AppState& state, const state::FriendRecord& record) {
  const std::vector<std::string> joined = joined_servers(state);
  // Awaited here because the inner coroutine takes `joined` by reference, and that list lives in
  // this frame.
  co_return co_await read_friend(state, record, joined);
}

platform::runtime::Task<dto::FriendView> read_friend(state::AppState& state, const state::FriendRecord& record,
                                                     const std::vector<std::string>& joined) {
  // Filled from the record first, so a step below that fails leaves usable values behind.
  dto::FriendView view;
  view.account_id = record.account;
  view.added_at = record.added_at;
  view.username = record.username;
  view.status = core::schema::MemberStatus::kAway;
  if (const auto card_ns = docs::NamespaceId::parse(record.card_namespace)) {
    if (auto document = read_card_document(state, *card_ns); document && *document) {
      if (const auto& card = (*document)->card) {
        view.username = card->username;
        view.full_name = card->full_name;
        view.avatar_hash = card->avatar_hash;
        view.avatar_mime = card->avatar_mime;
        view.status = card->status;
      }
      // Devices and servers are taken even when the document has no readable card.
      view.devices = std::move((*document)->writers);
      for (auto& s : (*document)->servers) {
        // Worked out before the next statement moves namespace_id away.
        const bool ours = std::ranges::find(joined, s.namespace_id) != joined.end();
        view.servers.push_back({std::move(s.namespace_id), std::move(s.name), std::move(s.icon_hash),
                                std::move(s.icon_mime), ours});
      }
    }
  }
  view.online = is_reachable(state, record);
  co_return view;
}

// Friend cards do not exist yet, so there is nobody to offer anything to:
// this does nothing until they land.
platform::runtime::Task<void> publish_quietly(state::AppState&) { co_return; }

}  // namespace quor::p2p::friends
