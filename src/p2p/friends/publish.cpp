/*
 * Brings this device's entries in the card document in line with the state: what is missing or
 * outdated is written, what no longer belongs is deleted. `publish` opens the card, writes it,
 * then runs the server pass and the link pass, and its error ends up in the log through
 * `publish_quietly`. Both passes work alike: they read the stored copies, collect in `kept` the
 * ids that must stay, write the differences as one batch and only then withdraw every stored id
 * outside `kept`. Leaving a loop round before `kept` is filled therefore means withdrawal.
 */
#include "src/p2p/friends/publish.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/schema.h"
#include "formats/friend_card.h"
#include "formats/json/record.h"
#include "src/commands/server/server.h"
#include "src/logging.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/log_target.h"
#include "src/p2p/friends/own_card.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/lookup_id.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::friends {

namespace docs = platform::docs;
using platform::runtime::Task;

namespace {

// Deletes under this device's author alone, so a copy of the same id by another device stays until
// that device withdraws it.
Status withdraw(const state::AppState& state, const docs::Doc& card, std::string_view prefix, std::string_view id,
                const char* context) {
  const std::string key = std::string(prefix) + std::string(id);
  auto gone = card.delete_prefix(state.node().identity().author().id(), as_bytes(key));
  if (!gone) return fail(std::move(gone).error().context(context));
  return ok();
}

// A run's entries go into the card in one batch: one transaction and one
// flush, where an entry at a time paid both for each server and friend.
Status write_entries(const state::AppState& state, const docs::Doc& card, const std::vector<docs::KeyValue>& entries,
                     const char* context) {
  if (entries.empty()) return ok();
  auto written = card.set_many(state.node().identity().author().id(), entries);
  if (!written) return fail(std::move(written).error().context(context));
  return ok();
}

// Joins prefix and id just as `withdraw` does, so a later withdrawal finds the entry under the
// same key.
docs::KeyValue entry(std::string_view prefix, std::string_view id, const std::string& json) {
  return docs::KeyValue::of(std::string(prefix) + std::string(id), json);
}

// Whether a copy offers the server as the metadata now says; the ticket, the
// icon's type and the time do not count, so a match keeps its old ticket.
bool offers_as(const SharedServer& entry, std::string_view ns, const core::schema::ServerMeta& meta) {
  return entry.namespace_id == ns && entry.name == meta.name && entry.icon_hash == meta.icon_hash &&
         entry.owner_account == meta.owner_account;
}

}  // namespace

Task<Status> publish_servers(state::AppState& state, const docs::Doc& card) {
  // Read before anything is written, and a failure ends the pass: without the stored copies it
  // could tell neither what is current nor what to withdraw.
  auto existing = read_shared_servers(state, card.id());
  if (!existing) co_return fail(std::move(existing).error());
  std::unordered_set<std::string> kept;
  std::vector<docs::KeyValue> offered;
  auto records = state.server_records();
  const std::vector<state::ServerRecord> servers = records ? *std::move(records) : std::vector<state::ServerRecord>{};
  for (const state::ServerRecord& record : servers) {
    const auto ns = lookup_namespace(record.namespace_id);
    if (!ns) continue;
    auto meta = co_await commands::server::read_server_meta(state, *ns);
    // Metadata that cannot be read or has not arrived leaves nothing to describe the server with,
    // so it is not offered in this run.
    if (!meta || !*meta) continue;
    const core::schema::ServerMeta& m = **meta;
    if (!record.shared_with_friends || m.gated) continue;
    // A match is kept without a write, which spares a new ticket and timestamp on each run. A
    // server renamed from "A" to "B" no longer matches, gets a fresh entry, and that entry
    // replaces this device's old one under the same key.
    if (std::ranges::any_of(*existing, [&](const SharedServer& s) { return offers_as(s, record.namespace_id, m); })) {
      kept.insert(record.namespace_id);
      continue;
    }
    auto ticket = invite::server_ticket(state.node(), *ns);
    // One server without a ticket does not stop the others: it is logged and the loop moves on.
    if (!ticket) {
      logging::warn(kTarget, "could not publish this server",
                    {{"namespace_id", record.namespace_id}, {"err", ticket.error().chain()}});
      continue;
    }
    const SharedServer shared{record.namespace_id, m.name,         m.icon_hash, m.icon_mime, m.owner_account,
                              *std::move(ticket),  core::schema::now_millis()};
    offered.push_back(entry(kSharedServerPrefix, record.namespace_id, formats::json::write(shared)));
    kept.insert(record.namespace_id);
  }
  // The batch goes in before the withdrawals, so a failed write ends the pass with nothing
  // deleted.
  QUOR_CO_TRY(write_entries(state, card, offered, "publishing a server"));
  for (const SharedServer& entry : *existing) {
    // `existing` can name the same server more than once when several devices wrote it; `kept`
    // goes by id, so one current copy spares all of them.
    if (kept.contains(entry.namespace_id)) continue;
    QUOR_CO_TRY(withdraw(state, card, kSharedServerPrefix, entry.namespace_id, "withdrawing a server"));
  }
  co_return ok();
}

Task<Status> publish_friend_links(state::AppState& state, const docs::Doc& card) {
  auto records = state.friends();
  const std::vector<state::FriendRecord> friends = records ? *std::move(records) : std::vector<state::FriendRecord>{};
  auto existing = read_friend_links(state, card.id());
  if (!existing) co_return fail(std::move(existing).error());
  std::unordered_set<std::string> kept;
  std::vector<docs::KeyValue> linked;
  for (const state::FriendRecord& record : friends) {
    // Passed on only when the friend's own card allows it.
    bool pass_on = false;
    // The ticket is passed on only if the card can be read, names the same account as the friend
    // record and allows it. Anything short of that leaves `pass_on` false, and the link goes out
    // without a ticket.
    if (const auto ns = lookup_namespace(record.card_namespace)) {
      auto their_card = read_card(state, *ns);
      pass_on = their_card && *their_card && (*their_card)->account == record.account &&
                (*their_card)->allow_friends_of_friends;
    }
    FriendLink link{record.account, record.username,
                    pass_on ? std::optional<std::string>(record.card_ticket) : std::nullopt, record.added_at};
    // Kept before the comparison, so both an unchanged link and one about to be rewritten escape
    // the withdrawal below.
    kept.insert(record.account);
    // `added_at` is left out of the comparison. When a friend stops allowing friends of friends,
    // `card_ticket` turns from a value to none, the match fails and the link is rewritten without
    // the ticket.
    const bool current = std::ranges::any_of(*existing, [&](const FriendLink& l) {
      return l.account == link.account && l.username == link.username && l.card_ticket == link.card_ticket;
    });
    if (current) continue;
    linked.push_back(entry(kFriendLinkPrefix, record.account, formats::json::write(link)));
  }
  QUOR_CO_TRY(write_entries(state, card, linked, "publishing a friend link"));
  for (const FriendLink& link : *existing) {
    if (kept.contains(link.account)) continue;
    QUOR_CO_TRY(withdraw(state, card, kFriendLinkPrefix, link.account, "withdrawing a friend link"));
  }
  co_return ok();
}

Task<Status> publish(state::AppState& state) {
  auto card = open_own_card(state);
  if (!card) co_return fail(std::move(card).error());
  QUOR_CO_TRY(write_own_card(state, *card));
  const Status servers = co_await publish_servers(state, *card);
  if (!servers) co_return servers;
  co_return co_await publish_friend_links(state, *card);
}

Task<void> publish_quietly(state::AppState& state) {
  const Status published = co_await publish(state);
  // The failure stops here, so a caller such as `card_changed` still goes on to tell the page.
  if (!published) logging::warn(kTarget, "could not publish your card to friends", {{"err", published.error().chain()}});
}

}  // namespace quor::p2p::friends
