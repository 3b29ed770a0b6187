// One page of a channel's messages on a peer-to-peer server. Reading is where
// the server's rules on who may speak hold: entries under another device's
// name, deleted messages, entries of removed devices from their removal on,
// authors a gated server does not admit and content that does not open are
// all left out here.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/public_key.h"
#include "core/schema_keys.h"
#include "core/schema_text.h"
#include "platform/blobs/downloader.h"
#include "platform/runtime/timeout.h"
#include "src/commands/message/message.h"
#include "src/commands/server/server.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::commands::message {

namespace docs = platform::docs;
namespace runtime = platform::runtime;
namespace schema = core::schema;
using schema::dto::MessageView;

namespace {

constexpr std::string_view kTarget = "quor::commands::message";

// An entry whose content is not here yet, waiting for one fetch of them all.
struct Missing {
  docs::Entry entry;
  schema::MessageKey key;
};

// What every query of one listing shares.
struct Listing {
  p2p::state::AppState& state;
  const NamespaceId& ns;
  std::string_view channel;
  ContentBudget budget;
  runtime::Clock::time_point start;
  ChannelDecoder decoder;
  std::vector<MessageView> views;
};

Task<std::optional<MessageView>> view(Listing& l, const schema::MessageKey& key, const docs::Entry& entry,
                                      ByteView content) {
  auto envelope = co_await l.decoder.decode(content);
  if (!envelope) co_return std::nullopt;
  co_return MessageView::from(key.message_id, key.channel, entry.author.to_string(), key.time,
                              *std::move(envelope));
}

// The devices that may hold a server's content: its bound host first, then
// the peers connected for it.
std::vector<platform::blobs::NodeId> providers(const p2p::state::AppState& state, const std::string& ns) {
  std::vector<platform::blobs::NodeId> out;
  if (const auto host = state.server_host(ns))
    if (auto id = core::parse_public_key(host->node_id)) out.push_back(*id);
  for (const std::string& peer : state.namespace_peer_ids(ns)) {
    auto id = core::parse_public_key(peer);
    if (id && std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
  }
  return out;
}

// Fetches the batch's content within the listing's budget, then adds the
// views of what arrived; gives how many it added.
Task<std::size_t> fill(Listing& l, std::vector<Missing>& batch) {
  // The node's downloader: its connections to the writers stay open for the
  // next page.
  const std::shared_ptr<platform::blobs::Downloader> downloader = l.state.node().downloader();
  if (downloader && runtime::Clock::now() - l.start <= l.budget.fetch_until) {
    const auto others = providers(l.state, l.ns.to_string());
    const auto wait = std::max<runtime::Clock::duration>(l.start + l.budget.wait - runtime::Clock::now(), {});
    // All in one call, so the bodies go many to a request; each runs on to
    // its end even when the wait does not.
    std::vector<platform::blobs::WantedBody> wanted;
    for (const Missing& m : batch) {
      std::vector<platform::blobs::NodeId> from;
      if (auto writer = core::parse_public_key(m.key.device)) from.push_back(*writer);
      for (const auto& id : others)
        if (std::find(from.begin(), from.end(), id) == from.end()) from.push_back(id);
      wanted.push_back(platform::blobs::WantedBody{m.entry.content_hash, m.entry.content_len, std::move(from)});
    }
    (void)co_await downloader->fetch_bodies(std::move(wanted), wait);
  }
  const p2p::authority::Stores stores = p2p::authority::Stores::of(l.state.node());
  std::size_t added = 0;
  for (const Missing& m : batch) {
    const std::optional<Bytes> bytes = co_await p2p::authority::read::content(stores, m.entry.content_hash);
    if (!bytes) {
      logging::warn(kTarget, "message content could not be fetched, skipping", {{"msg_id", m.key.message_id}});
      continue;
    }
    auto shown = co_await view(l, m.key, m.entry, ByteView(*bytes));
    if (!shown) continue;
    l.views.push_back(*std::move(shown));
    ++added;
  }
  co_return added;
}

// One descending query of one layout of one document; fills the listing's
// views up to `limit` of its own.
Task<error::AppResult<void>> list_prefix(Listing& l, const docs::Doc& doc, const std::string& prefix,
                                         const std::optional<schema::Before>& before, std::uint32_t limit,
                                         const ReadRules& rules, std::set<std::pair<std::string, std::string>>& met) {
  docs::Query query = docs::Query::key_prefix(as_bytes(prefix)).sort(docs::Query::Order::kKeyAuthor, true);
  if (!before) {
    query.limited(limit);
  } else if (before->timestamp_ms < UINT64_MAX) {
    // Keys carry the time zero-padded, so every key of the cursor's
    // millisecond or earlier sorts below this one.
    query.below(as_bytes(prefix + fmt::format("{:020}", before->timestamp_ms + 1)));
  }
  auto stream = doc.query(std::move(query));
  if (!stream) co_return fail(Error("listing messages"));
  const p2p::authority::Stores stores = p2p::authority::Stores::of(l.state.node());
  std::size_t count = 0;
  std::vector<Missing> batch;
  while (auto item = stream->next()) {
    if (!*item) co_return fail(Error("reading message entry"));
    if (batch.size() + count >= limit) {
      if (batch.empty()) break;
      count += co_await fill(l, batch);
      batch.clear();
      if (count >= limit) break;
    }
    const docs::Entry& e = (*item)->entry;
    if (e.is_empty()) continue;
    auto key = schema::parse_message_key(e.key);
    if (!key || !written_by_named_device(e, key->device)) continue;
    const std::string& author = key->device;
    if (before && std::tie(key->time, author, key->message_id) >=
                      std::tie(before->timestamp_ms, before->author_node_id, before->id))
      continue;
    // One message per writer and id: another member reusing an id neither
    // hides nor replaces it. The first met wins, even if left out below.
    if (!met.emplace(author, key->message_id).second) continue;
    if (is_hidden(rules, *key, author)) continue;
    const std::optional<Bytes> bytes = co_await p2p::authority::read::content(stores, e.content_hash);
    if (!bytes) {
      batch.push_back(Missing{e, *std::move(key)});
      continue;
    }
    auto shown = co_await view(l, *key, e, ByteView(*bytes));
    if (!shown) continue;
    l.views.push_back(*std::move(shown));
    ++count;
  }
  if (!batch.empty()) co_await fill(l, batch);
  co_return error::AppResult<void>();
}

}  // namespace

Task<error::AppResult<ReadRules>> read_rules(p2p::state::AppState& state, const NamespaceId& ns,
                                             std::string_view channel) {
  ReadRules r;
  auto removals = co_await server::effective_removals(state, ns);
  if (!removals) co_return fail(std::move(removals).error());
  r.removals = *std::move(removals);
  auto deleted = co_await deletions(state, ns, channel);
  if (!deleted) co_return fail(std::move(deleted).error());
  r.deletions = *std::move(deleted);
  if (!r.deletions.empty()) {
    const core::authority::MemberMap members = co_await p2p::authority::members(state, ns);
    r.members.insert(members.begin(), members.end());
  }
  auto meta = co_await server::read_server_meta(state, ns);
  if (!meta) co_return fail(std::move(meta).error());
  if (*meta) r.staff = co_await p2p::authority::staff_devices(state, ns, **meta);
  co_return r;
}

bool is_hidden(const ReadRules& r, const schema::MessageKey& key, const std::string& author) {
  if (r.staff && !r.staff->contains(author)) return true;
  if (const auto deleters = r.deletions.find(key.message_id); deleters != r.deletions.end()) {
    const bool deleted = std::any_of(deleters->second.begin(), deleters->second.end(), [&](const std::string& by) {
      return schema::redaction_applies(r.members, by, author);
    });
    if (deleted) return true;
  }
  const auto removed = r.removals.find(author);
  return removed != r.removals.end() && key.time >= removed->second;
}

Task<error::AppResult<std::vector<MessageView>>> list_messages(p2p::state::AppState& state, const NamespaceId& ns,
                                                               std::string_view channel,
                                                               const std::optional<schema::Before>& before,
                                                               std::uint32_t limit, ContentBudget budget) {
  auto held = p2p::content::conversation_docs(state, ns);
  if (!held) co_return fail(std::move(held).error());
  if (held->empty()) co_return std::vector<MessageView>();
  auto rules = co_await read_rules(state, ns, channel);
  if (!rules) co_return fail(std::move(rules).error());

  Listing l{.state = state,
            .ns = ns,
            .channel = channel,
            .budget = budget,
            .start = runtime::Clock::now(),
            .decoder = ChannelDecoder(state, ns, channel),
            .views = {}};
  std::set<std::pair<std::string, std::string>> met;
  // Named: g++ 12 does not keep a range-for's temporary list alive across a
  // suspension in the loop.
  const std::array<std::string, 2> layouts{schema::message_prefix(channel), schema::legacy_message_prefix(channel)};
  for (const docs::Doc& doc : *held) {
    for (const std::string& prefix : layouts) {
      auto listed = co_await list_prefix(l, doc, prefix, before, limit, *rules, met);
      if (!listed) co_return fail(std::move(listed).error());
    }
  }
  std::stable_sort(l.views.begin(), l.views.end(), [](const MessageView& a, const MessageView& b) {
    return std::tie(a.timestamp_ms, a.id) < std::tie(b.timestamp_ms, b.id);
  });
  if (l.views.size() > limit) l.views.erase(l.views.begin(), l.views.end() - limit);
  co_return std::move(l.views);
}

}  // namespace quor::commands::message
