#include "src/p2p/sync/standing.h"

#include <algorithm>

#include "core/schema_keys.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/docs/store.h"
#include "src/commands/channel.h"
#include "src/commands/message/message.h"
#include "src/commands/server/server.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::sync {
namespace {

namespace docs = platform::docs;
namespace schema = core::schema;

// Messages, deletions and reactions are the chat itself: no standing is
// read from them, so they neither spoil a kept one nor need their content.
bool chat_record(ByteView key) {
  return schema::parse_message_key(key) || schema::parse_redaction_key(key) || schema::parse_reaction_key(key);
}

// Whether every record a standing is read from has its content here. One
// without it reads as absent and may read otherwise once it comes, with no
// change of record to tell: such a standing is not kept. Only those records
// are looked at (the server's metadata and host, members, admissions,
// hand-overs, invites, removals and the channel's own metadata), not the
// chat, keys or other channels a server document may hold in numbers.
bool contents_here(const P2pNode& node, const docs::NamespaceId& ns, std::string_view channel) {
  auto [doc_store, blobs] = node.stores();
  auto doc = doc_store->open(ns);
  if (!doc || !*doc) return false;
  const std::string channel_meta = schema::channel_meta_key(channel);
  const docs::Query sources[] = {
      authority::read::prefix("server/"),  authority::read::prefix("member/"),
      authority::read::prefix("admit/"),    authority::read::prefix("handover/"),
      authority::read::prefix("invite/"),   authority::read::prefix("removed/"),
      authority::read::exact(channel_meta),
  };
  for (const docs::Query& query : sources) {
    auto stream = (*doc)->query(query);
    if (!stream) return false;
    while (auto item = stream->next()) {
      if (!*item) return false;
      const docs::Entry& e = (*item)->entry;
      if (blobs->status(e.content_hash).kind != platform::blobs::BlobStatus::kComplete) return false;
    }
  }
  return true;
}

platform::runtime::Task<ChannelStanding> read_standing(state::AppState& state, const docs::NamespaceId& ns,
                                                       std::string channel) {
  ChannelStanding out;
  // One reading for the server's steps: they share what the authority
  // checks read (members, hand-overs, admissions).
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  auto meta = co_await commands::server::read_server_meta(state, reading);
  if (meta && *meta) out.writers = co_await authority::staff_devices(state, ns, **meta);
  auto removals = co_await commands::server::effective_removals(state, reading);
  if (removals)
    out.removals = *std::move(removals);
  else
    out.removals_error = removals.error().error().chain();
  out.channel = co_await commands::channel::channel_meta(state, ns, channel);
  out.self_removed = co_await commands::server::we_are_removed(state, reading);
  co_return out;
}

// Whether a reading made as of change `as_of` still holds: the replica can
// tell what changed since, and none of it `spoils` the reading. Brings
// `as_of` up when it holds.
template <class Spoils>
bool unspoilt(const state::AppState& state, std::uint64_t& as_of, Spoils spoils) {
  const auto since = state.node().stores().first->store()->changes().since(as_of);
  if (!since || std::any_of(since->changes.begin(), since->changes.end(), spoils)) return false;
  as_of = since->last;
  return true;
}

}  // namespace

// One look at the server's record for both.
Standings::Pins Standings::pins_of(const state::AppState& state, std::string_view ns) {
  auto r = state.server_record(ns);
  if (!r) return Pins{.self = state.account_id()};
  return Pins{std::move(r->owner_node_id), std::move(r->owner_account), state.account_id()};
}

std::shared_ptr<const ChannelStanding> Standings::still_kept(const state::AppState& state, const docs::NamespaceId& ns,
                                                             const std::string& channel, const Pins& pins) {
  std::lock_guard lock(mutex_);
  auto found = kept_.find({ns.to_string(), channel});
  if (found == kept_.end()) return nullptr;
  Kept& kept = found->second;
  auto spoils = [&](const docs::RecordChange& change) { return change.ns == ns && !chat_record(change.key); };
  if (kept.pins != pins || !unspoilt(state, kept.as_of, spoils)) {
    kept_.erase(found);
    return nullptr;
  }
  return kept.standing;
}

platform::runtime::Task<std::shared_ptr<const ChannelStanding>> Standings::of(state::AppState& state,
                                                                               const docs::NamespaceId& ns,
                                                                               std::string_view channel) {
  const std::string ns_text = ns.to_string();
  std::string channel_text(channel);
  const Pins pins = pins_of(state, ns_text);
  if (auto kept = still_kept(state, ns, channel_text, pins)) co_return kept;
  // Numbered before anything is read: a change made while reading is
  // among those the next use looks at.
  const std::uint64_t as_of = state.node().stores().first->store()->changes().last();
  const bool keepable = contents_here(state.node(), ns, channel_text);
  // Awaited into a local: g++ 12 frees temporaries awaited inside a call twice.
  ChannelStanding read = co_await read_standing(state, ns, channel_text);
  auto standing = std::make_shared<const ChannelStanding>(std::move(read));
  // Reading may pin the server's owner; a standing read before a pin
  // changed is not kept, nor one whose removals could not be read.
  const Pins after = pins_of(state, ns_text);
  if (keepable && standing->removals && after == pins) {
    std::lock_guard lock(mutex_);
    kept_[{ns_text, std::move(channel_text)}] = Kept{as_of, pins, standing};
  }
  co_return standing;
}

const Standings::KeptDeletions* Standings::deletions_kept(const state::AppState& state, const docs::NamespaceId& ns,
                                                          const std::string& channel,
                                                          const std::optional<docs::NamespaceId>& conversation) {
  auto found = deletions_.find({ns.to_string(), channel});
  if (found == deletions_.end()) return nullptr;
  KeptDeletions& kept = found->second;
  const std::string prefix = schema::redaction_prefix(channel);
  auto spoils = [&](const docs::RecordChange& change) {
    return (change.ns == ns || change.ns == conversation) && as_chars(change.key).starts_with(prefix);
  };
  if (kept.conversation != conversation || !unspoilt(state, kept.as_of, spoils)) {
    deletions_.erase(found);
    return nullptr;
  }
  return &kept;
}

platform::runtime::Task<std::shared_ptr<const Standings::Deletions>> Standings::deletions(
    state::AppState& state, const docs::NamespaceId& ns, std::string_view channel) {
  std::string channel_text(channel);
  const std::optional<docs::NamespaceId> conversation = state.content_namespace(ns.to_string());
  {
    std::lock_guard lock(mutex_);
    if (const KeptDeletions* kept = deletions_kept(state, ns, channel_text, conversation)) co_return kept->by_message;
  }
  // Numbered before reading, as standings are.
  const std::uint64_t as_of = state.node().stores().first->store()->changes().last();
  auto read = co_await commands::message::deletions(state, ns, channel_text);
  if (!read) co_return std::make_shared<const Deletions>();
  auto out = std::make_shared<const Deletions>(*std::move(read));
  // Kept only when read from the conversation it was looked up with.
  if (state.content_namespace(ns.to_string()) == conversation) {
    std::lock_guard lock(mutex_);
    deletions_[{ns.to_string(), std::move(channel_text)}] = KeptDeletions{as_of, conversation, out};
  }
  co_return out;
}

std::shared_ptr<Standings> fresh_standings() { return std::make_shared<Standings>(); }

}  // namespace quor::p2p::sync
