/*
 * Keeps this device's copy of the account's card in step with the local profile, status and
 * settings. publish_card_quietly opens the document and calls write_own_card, which builds a fresh
 * card, compares it with the copy stored under this device's author and writes only when they
 * differ. Failures travel up as errors and end as one logged warning.
 */
#include "src/p2p/friends/own_card.h"

#include "core/schema.h"
#include "formats/friend_card.h"
#include "formats/json/record.h"
#include "platform/blobs/store.h"
#include "src/logging.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/log_target.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::friends {

namespace docs = platform::docs;

// The id depends on the seed alone, so any device with the same seed arrives at the same document.
docs::NamespaceId own_card_id(const state::AppState& state) {
  return docs::NamespaceSecret::from_bytes(state.master_identity_doc_seed()).id();
}

Result<docs::Doc> open_own_card(const state::AppState& state) {
  // A node started without its stores (offline, or a test's bare node) has no card to open.
  const auto docs = state.node().stores().first;
  if (!docs) return fail(Error("no document store is open").context("opening your card"));
  // Imported with the namespace secret rather than opened by id, because the document is going to
  // be written to.
  auto doc = docs->import_namespace(
      docs::NamespaceSecret::from_bytes(state.master_identity_doc_seed()));
  if (!doc) return fail(std::move(doc).error().context("opening your card"));
  return *std::move(doc);
}

namespace {

Card build_card(const state::AppState& state) {
  const auto profile = state.profile();
  Card card;
  card.account = state.account_id();
  card.username = profile.username;
  card.full_name = profile.full_name;
  card.avatar_hash = profile.avatar_hash;
  card.avatar_mime = profile.avatar_mime;
  card.status = state.status();
  card.allow_friends_of_friends = state.settings().friends_of_friends;
  // Taken anew on each call, so two cards built from an unchanged state can still differ in this
  // field.
  card.updated_at = core::schema::now_millis();
  return card;
}

// This device's stored copy; anything unreadable counts as none.
std::optional<Card> stored_card(const state::AppState& state, const docs::Doc& doc) {
  // Looks under this device's own author: a matching card from another device does not count as
  // ours.
  auto found = doc.get_exact(state.node().identity().author().id(), as_bytes(kCardKey), false);
  if (!found || !*found) return std::nullopt;
  auto bytes = state.node().stores().second->read((*found)->entry.content_hash);
  if (!bytes) return std::nullopt;
  auto card = formats::json::read<Card>(ByteView(*bytes));
  if (!card) return std::nullopt;
  return *std::move(card);
}

}  // namespace

Status write_own_card(const state::AppState& state, const docs::Doc& doc) {
  const Card card = build_card(state);
  // An unchanged card adds no new entry to the document. A stored copy that is missing or
  // unreadable counts as different, so it is written again.
  if (const auto stored = stored_card(state, doc); stored && stored->says_the_same_as(card)) return ok();
  const std::string json = formats::json::write(card);
  auto written = doc.set_bytes(state.node().identity().author().id(), as_bytes(kCardKey), as_bytes(json));
  if (!written) return fail(std::move(written).error().context("writing your card"));
  return ok();
}

platform::runtime::Task<void> publish_card_quietly(state::AppState& state) {
  // The steps sit in a lambda because QUOR_TRY leaves the enclosing function on failure; here that
  // ends the lambda and the error still reaches the log below.
  Status published = [&]() -> Status {
    const docs::Doc doc = QUOR_TRY(open_own_card(state));
    return write_own_card(state, doc);
  }();
  if (!published) logging::warn(kTarget, "could not publish your card to friends", {{"err", published.error().chain()}});
  // Nothing above awaits, so this statement is what makes the function a coroutine.
  co_return;
}

}  // namespace quor::p2p::friends
