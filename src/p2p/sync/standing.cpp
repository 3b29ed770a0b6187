#include "src/p2p/sync/standing.h"

#include "core/schema_keys.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/docs/store.h"
#include "src/commands/channel.h"
#include "src/commands/server.h"
#include "src/logging.h"
#include "src/p2p/authority.h"
#include "src/p2p/authority_read.h"
#include "src/p2p/node.h"
#include "src/p2p/state.h"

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
  const auto channel_meta = co_await commands::channel::channel_meta(state, ns, channel);
  out.is_private = channel_meta && channel_meta->is_private;
  co_return out;
}

}  // namespace

// One look at the server's record for both.
Standings::Pins Standings::pins_of(const state::AppState& state, std::string_view ns) {
  auto r = state.server_record(ns);
  if (!r) return {};
  return Pins{std::move(r->owner_node_id), std::move(r->owner_account)};
}

std::shared_ptr<const ChannelStanding> Standings::still_kept(const state::AppState& state, const docs::NamespaceId& ns,
                                                             const std::string& channel, const Pins& pins) {
  std::lock_guard lock(mutex_);
  auto found = kept_.find({ns.to_string(), channel});
  if (found == kept_.end()) return nullptr;
  Kept& kept = found->second;
  const auto since = state.node().stores().first->store()->changes().since(kept.as_of);
  bool holds = since.has_value() && kept.pins == pins;
  if (holds) {
    for (const docs::RecordChange& change : since->changes) {
      if (change.ns == ns && !chat_record(change.key)) {
        holds = false;
        break;
      }
    }
  }
  if (!holds) {
    kept_.erase(found);
    return nullptr;
  }
  kept.as_of = since->last;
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

std::shared_ptr<Standings> fresh_standings() { return std::make_shared<Standings>(); }

}  // namespace quor::p2p::sync
