#include "src/commands/channel.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "src/commands/server.h"
#include "src/logging.h"
#include "src/p2p/authority.h"
#include "src/p2p/authority_read.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "src/p2p/state.h"

namespace quor::commands::channel {
namespace {

constexpr std::string_view kTarget = "quor::commands::channel";
namespace authority = p2p::authority;
namespace read = p2p::authority::read;
namespace docs = platform::docs;
namespace schema = core::schema;

// Every entry a query yields; a failure to start or mid-way is the query's
// context or the item's.
Result<std::vector<docs::SignedEntry>> listed(const docs::Doc& doc, docs::Query query, std::string_view starting,
                                              std::string_view reading) {
  auto stream = with_context(doc.query(std::move(query)), std::string(starting));
  if (!stream) return fail(std::move(stream).error());
  return with_context(stream->collect(), std::string(reading));
}

// The channels a deletion by an owner or admin took away; none count before
// the server's metadata is known.
Task<std::set<std::string>> deleted_channels(p2p::state::AppState& state, const NamespaceId& ns,
                                             const std::optional<schema::ServerMeta>& meta,
                                             const std::vector<docs::SignedEntry>& deletions) {
  std::set<std::string> deleted;
  if (!meta || deletions.empty()) co_return deleted;
  const authority::MemberMap accounts = co_await authority::member_devices(state, ns);
  std::map<std::string, bool> honoured;  // by deleting account, judged once
  for (const docs::SignedEntry& e : deletions) {
    const auto channel = schema::parse_channel_deletion_key(e.entry.key);
    if (!channel) continue;
    const std::string writer = e.entry.author.to_string();
    const auto account = accounts.find(writer);
    const std::string deleter = account == accounts.end() ? writer : account->second;
    auto verdict = honoured.find(deleter);
    if (verdict == honoured.end()) {
      const auto role = co_await authority::admitted_role(state, ns, *meta, deleter);
      const bool counts = role == schema::MemberRole::owner || role == schema::MemberRole::admin;
      verdict = honoured.emplace(deleter, counts).first;
    }
    if (verdict->second) deleted.insert(*channel);
  }
  co_return deleted;
}

// The description of a channel taken as written, before the server's
// metadata says who may write it.
Task<std::optional<schema::ChannelMeta>> written_meta(const authority::Stores& stores, const std::string& channel,
                                                     const docs::ContentHash& hash) {
  const std::optional<Bytes> bytes = co_await read::content(stores, hash);
  if (!bytes) {
    logging::warn(kTarget, "channel meta not downloaded yet, skipping", {{"channel_id", channel}});
    co_return std::nullopt;
  }
  auto decoded = formats::json::read<schema::ChannelMeta>(ByteView(*bytes));
  if (!decoded) {
    logging::warn(kTarget, "skipping undecodable channel meta",
                  {{"err", decoded.error().message()}, {"channel_id", channel}});
    co_return std::nullopt;
  }
  co_return *std::move(decoded);
}

}  // namespace

platform::runtime::Task<std::optional<schema::ChannelMeta>> channel_meta(p2p::state::AppState& state,
                                                                          const platform::docs::NamespaceId& ns,
                                                                          std::string_view channel) {
  const authority::Stores stores = authority::Stores::of(state.node());
  const auto doc = authority::open_doc_quietly(stores, ns);
  if (!doc) co_return std::nullopt;
  const std::vector<platform::docs::Entry> entries =
      authority::read::entries(*doc, authority::read::exact(schema::channel_meta_key(channel)));
  if (entries.empty()) co_return std::nullopt;
  auto server = co_await server::read_server_meta(state, ns);
  if (!server || !*server) co_return std::nullopt;
  const auto records = co_await authority::read::records<schema::ChannelMeta>(stores, entries);

  std::optional<schema::ChannelMeta> best;
  std::uint64_t best_time = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!records[i]) continue;
    const schema::ChannelMeta& meta = *records[i];
    const std::uint64_t time = entries[i].timestamp;
    if (best && (meta.epoch < best->epoch || (meta.epoch == best->epoch && time <= best_time))) continue;
    const bool runs =
        co_await authority::runs_server(state, ns, **server, entries[i].author.to_string(), meta);
    if (!runs) continue;
    best = meta;
    best_time = time;
  }
  co_return best;
}

Task<error::AppResult<std::vector<schema::dto::ChannelView>>> list_channels_internal(p2p::state::AppState& state,
                                                                                     const NamespaceId& ns) {
  const authority::Stores stores = authority::Stores::of(state.node());
  auto opened = authority::open_doc(stores, ns);
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  if (!*opened) co_return std::vector<schema::dto::ChannelView>();
  const docs::Doc& doc = ***opened;
  auto server = co_await server::read_server_meta(state, ns);
  if (!server) co_return fail(std::move(server).error());
  const std::optional<schema::ServerMeta>& meta = *server;

  auto deletions = listed(doc, read::prefix("delchan/"), "listing removals", "reading a removal");
  if (!deletions) co_return fail(std::move(deletions).error());
  const std::set<std::string> deleted = co_await deleted_channels(state, ns, meta, *deletions);

  auto entries = listed(doc, read::prefix("channel/"), "listing channels", "reading channel entry");
  if (!entries) co_return fail(std::move(entries).error());
  std::vector<std::pair<std::string, docs::ContentHash>> found;  // first entry of each, in order seen
  std::set<std::string> seen;
  for (const docs::SignedEntry& e : *entries) {
    auto id = schema::parse_channel_meta_key(e.entry.key);
    if (!id || deleted.contains(*id) || !seen.insert(*id).second) continue;
    found.emplace_back(*std::move(id), e.entry.content_hash);
  }

  std::vector<schema::dto::ChannelView> views;
  for (auto& [id, hash] : found) {
    // Each co_await in a statement of its own: g++ 12 miscompiles one inside ?:.
    std::optional<schema::ChannelMeta> channel;
    if (meta)
      channel = co_await channel_meta(state, ns, id);
    else
      channel = co_await written_meta(stores, id, hash);
    if (!channel) continue;
    bool readable = !channel->is_private;
    if (!readable && meta) {
      const auto key = co_await p2p::channelkeys::channel_key(state, ns, *meta, id, channel->epoch);
      readable = key.has_value();
    }
    views.push_back(schema::dto::ChannelView::from(std::move(id), *channel, readable));
  }
  co_return views;
}

}  // namespace quor::commands::channel
