/*
 * Lists, creates and deletes a server's channels, and works out which stored description of a
 * channel counts. A command first routes its server id: a Standard server's request goes to
 * standard::channels, a private one's is answered from the server's document. There a channel is
 * an entry under "channel/" and its removal a marker under "delchan/". Several writers can leave
 * entries for one channel, so once the server's metadata is known their standing is weighed before
 * a description or marker takes effect. Creating and deleting pass the same gate, administered,
 * before they write.
 */
#include "src/commands/channel.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "formats/schema_dto.h"
#include "src/commands/handlers.h"
#include "src/commands/server/server.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "src/p2p/state/state.h"
#include "src/route.h"
#include "src/standard/channels.h"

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
  // An error while collecting is returned in place of the entries, so a caller does not take part
  // of a list for the whole.
  return with_context(stream->collect(), std::string(reading));
}

// The channels a deletion by an owner or admin took away; none count before
// the server's metadata is known.
Task<std::set<std::string>> deleted_channels(p2p::state::AppState& state, authority::Reading& reading,
                                             const std::optional<schema::ServerMeta>& meta,
                                             const std::vector<docs::SignedEntry>& deletions) {
  std::set<std::string> deleted;
  if (!meta || deletions.empty()) co_return deleted;
  const authority::MemberMap accounts = co_await authority::member_devices(state, reading.ns());
  std::map<std::string, bool> honoured;  // by deleting account, judged once
  for (const docs::SignedEntry& e : deletions) {
    const auto channel = schema::parse_channel_deletion_key(e.entry.key);
    if (!channel) continue;
    const std::string writer = e.entry.author.to_string();
    const auto account = accounts.find(writer);
    // A device the member map does not know stands as its own account, so its marker is still
    // judged rather than skipped.
    const std::string deleter = account == accounts.end() ? writer : account->second;
    // The role lookup is awaited once per account: ten markers from two devices of one admin cost
    // a single lookup.
    auto verdict = honoured.find(deleter);
    if (verdict == honoured.end()) {
      const auto role = co_await authority::admitted_role(state, reading, *meta, deleter);
      const bool counts = role == schema::MemberRole::owner || role == schema::MemberRole::admin;
      verdict = honoured.emplace(deleter, counts).first;
    }
    // One marker that counts is enough. If a plain member and an admin both marked a channel, the
    // member's marker adds nothing and the admin's removes it, in whichever order they are met.
    if (verdict->second) deleted.insert(*channel);
  }
  co_return deleted;
}

// The description of a channel taken as written, before the server's
// metadata says who may write it.
Task<std::optional<schema::ChannelMeta>> written_meta(const authority::Stores& stores, const std::string& channel,
                                                     const docs::ContentHash& hash) {
  // Content that is not held yet and content that does not decode both come back as nullopt, and
  // list_channels_internal then leaves out that one channel instead of failing the whole list.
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

// The flags a new channel really gets: a voice channel is never sealed, a
// text channel is unless asked not to be, and only a sealed channel may keep
// its history from newcomers.
struct Flags {
  // The defaults are exactly what an open channel gets, so effective_flags can return Flags{} for
  // it.
  bool is_private = false;
  bool share_history = true;
};
Flags effective_flags(schema::ChannelKind kind, std::optional<bool> is_private, std::optional<bool> share_history) {
  // An absent is_private is not equal to false, so a text channel with nothing asked goes on to be
  // private. Text with private absent and shareHistory false gives {true, false}; text with
  // private false and shareHistory false gives {false, true}, the history wish being dropped
  // because nothing is sealed.
  if (kind == schema::ChannelKind::voice || is_private == false) return Flags{};
  return Flags{.is_private = true, .share_history = share_history.value_or(true)};
}

// What an owner or admin changes a server with: its metadata (a server whose
// metadata has not arrived cannot be changed yet) and its document held here.
struct Administered {
  // Callers hold references to both fields, so the Administered they received must stay alive for
  // as long as they use either.
  schema::ServerMeta meta;
  authority::OpenDoc doc;
};
Task<error::AppResult<Administered>> administered(p2p::state::AppState& state, const NamespaceId& ns,
                                                  std::string refusal) {
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  auto meta = co_await server::read_server_meta(state, reading);
  if (!meta) co_return fail(std::move(meta).error());
  // The outer result says whether the read failed, the inner optional whether there is any
  // metadata. Both must be checked before the double dereference below.
  if (!*meta) co_return fail(Error("server not found"));
  // Whatever standing a removed member had, it went with the removal.
  auto refused = co_await server::refuse_if_removed(state, reading);
  if (!refused) co_return fail(std::move(refused).error());
  const bool may = co_await authority::may_administer(state, ns, **meta);
  // The refusal text comes from the caller because it names the action that was denied; the other
  // failures here read the same for every action.
  if (!may) co_return fail(error::AppError::permission_denied(std::move(refusal)));
  auto opened = authority::open_doc(authority::Stores::of(state.node()), ns);
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  // Opening can succeed and still find no document, which is answered as not found rather than as
  // an error of opening.
  if (!*opened) co_return fail(error::AppError::not_found("server"));
  co_return Administered{.meta = **std::move(meta), .doc = **std::move(opened)};
}

// The order is applied here and not in list_channels_internal, whose other caller, create_channel,
// needs just the count. Channels found as A, B, C with positions 1, 0, 1 come out as B, A, C.
Task<error::AppResult<std::vector<schema::dto::ChannelView>>> list_channels(p2p::state::AppState& state,
                                                                            const NamespaceId& ns) {
  auto listed = co_await list_channels_internal(state, ns);
  if (!listed) co_return listed;
  // Stable: channels of one position keep the order they were found in.
  std::stable_sort(listed->begin(), listed->end(),
                   [](const auto& a, const auto& b) { return a.position < b.position; });
  co_return listed;
}

// Seals the new channel's first key to every member, this account included.
Task<error::AppResult<void>> issue_first_key(p2p::state::AppState& state, const NamespaceId& ns,
                                             const schema::ServerMeta& meta, const std::string& channel) {
  auto members = co_await server::list_members_inner(state, ns, meta);
  if (!members) co_return fail(std::move(members).error());
  std::vector<std::string> accounts;
  // Keys are issued to accounts, not devices, so the account id is what is taken from each member.
  for (const auto& member : *members) accounts.push_back(member.account_id);
  // The 0 is the epoch the key belongs to and must match the epoch create_channel writes into the
  // description, since list_channels_internal looks the key up by that epoch.
  Status issued = co_await p2p::channelkeys::issue(state, ns, channel, 0, accounts);
  if (!issued) co_return fail(std::move(issued).error());
  co_return error::AppResult<void>();
}

Task<error::AppResult<schema::dto::ChannelView>> create_channel(p2p::state::AppState& state, const NamespaceId& ns,
                                                                std::string name, schema::ChannelKind kind,
                                                                Flags flags) {
  auto server = co_await administered(state, ns, "only the server owner can create channels");
  if (!server) co_return fail(std::move(server).error());
  // Both references point into server, which lives in the coroutine's frame and so outlasts every
  // co_await below.
  const schema::ServerMeta& meta = server->meta;
  const docs::Doc& doc = *server->doc;
  auto listed = co_await list_channels_internal(state, ns);
  if (!listed) co_return fail(std::move(listed).error());
  const auto standing = co_await authority::our_standing(state, ns, meta);

  schema::ChannelMeta channel;
  channel.name = std::move(name);
  channel.created_at = schema::now_millis();
  channel.created_by = state.device_id();
  // The new channel goes last by count: with three listed it gets position 3. Positions can
  // repeat. If channels at 0, 1 and 2 lose the one at 1, the next is given 2 as well, and the
  // stable sort in list_channels then settles the tie.
  channel.position = static_cast<std::uint32_t>(listed->size());
  channel.kind = kind;
  channel.is_private = flags.is_private;
  channel.epoch = 0;
  channel.share_history = flags.share_history;
  // The grant has to be in place before the description is encoded below, as the encoded text is
  // what other readers receive.
  if (standing) channel.delegated_by = standing->grant();
  const std::string id = schema::random_id();
  // Kept in a named local because as_bytes gives a view, and the text must outlive the call that
  // stores it.
  const std::string encoded = formats::json::write(channel);
  auto written = doc.set_bytes(state.node().identity().author().id(), as_bytes(schema::channel_meta_key(id)),
                                   as_bytes(encoded));
  if (!written) co_return fail(std::move(written).error().context("writing channel meta"));
  // An open channel needs no key, so the member list is read for a sealed one alone.
  if (flags.is_private) {
    auto issued = co_await issue_first_key(state, ns, meta, id);
    if (!issued) co_return fail(std::move(issued).error());
  }
  // The last argument marks the channel readable: it is either open, or its first key was just
  // issued to the members, this account among them.
  co_return schema::dto::ChannelView::from(id, channel, true);
}

// Removal takes two steps: a marker that hides the channel, then emptying the description if this
// device's author wrote it. An id with no description still gets its marker and the call succeeds,
// so deleting twice is not an error.
Task<error::AppResult<void>> delete_channel(p2p::state::AppState& state, const NamespaceId& ns,
                                            const std::string& channel) {
  auto server = co_await administered(state, ns, "only server owners and admins can remove channels");
  if (!server) co_return fail(std::move(server).error());
  const docs::Doc& doc = *server->doc;
  const docs::AuthorId author = state.node().identity().author().id();
  // The marker goes first: whatever fails after it, the channel stays hidden.
  const std::uint8_t marker[] = {1};
  auto marked = doc.set_bytes(author, as_bytes(schema::channel_deletion_key(channel)), ByteView(marker));
  if (!marked) co_return fail(std::move(marked).error().context("recording the removal"));

  const std::string key = schema::channel_meta_key(channel);
  auto first = listed(doc, read::exact(key), "finding the channel", "finding the channel");
  if (!first) co_return fail(std::move(first).error());
  // Several writers may have entries under this key. Empty ones are what a deletion leaves behind,
  // so they are passed over in the search for a description still standing.
  const auto shown = std::find_if(first->begin(), first->end(),
                                  [](const docs::SignedEntry& e) { return !e.entry.is_empty(); });
  // Another writer's meta stays: the marker alone hides the channel.
  if (shown == first->end() || shown->entry.author != author) co_return error::AppResult<void>();
  // Exactly this key: as a prefix it would also empty longer keys.
  auto removed = doc.delete_key(author, as_bytes(key));
  if (!removed) co_return fail(std::move(removed).error().context("removing the channel"));
  co_return error::AppResult<void>();
}

}  // namespace

// The id becomes part of slash-separated document keys such as those under "channel/", where a
// slash inside it would read as a further level. "general" passes; "" and "a/b" are refused.
error::AppResult<void> check_channel_id(std::string_view channel) {
  if (channel.empty() || channel.find('/') != std::string_view::npos) return fail(Error("invalid channel id"));
  return {};
}

// Resolves the state and namespace from the call itself, then leaves the channel id to the
// overload below, so both ways in apply the same check.
error::AppResult<ChannelCall> channel_call(Call& call) {
  auto state = app_state(call);
  if (!state) return fail(std::move(state).error());
  auto ns = server_namespace(**state, call);
  if (!ns) return fail(std::move(ns).error());
  return channel_call(call, *std::move(state), *ns);
}

// For a caller that has already resolved the server. The result owns a share of the state, which
// keeps it alive while a command awaits.
error::AppResult<ChannelCall> channel_call(Call& call, std::shared_ptr<p2p::state::AppState> state,
                                           const NamespaceId& ns) {
  auto channel = call.args.get<std::string>("channelId");
  if (!channel) return fail(std::move(channel).error());
  if (auto checked = check_channel_id(*channel); !checked) return fail(std::move(checked).error());
  return ChannelCall{.state = std::move(state), .ns = ns, .channel = *std::move(channel)};
}

void register_commands(Handlers& h) {
  h.add("list_channels", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    // The pointer leads into routed, which must stay untouched while it is used; as_private,
    // further down, moves routed away once this branch has been ruled out.
    if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
      auto listed = co_await standard::channels::list(*state, on->record);
      if (!listed) co_return fail(std::move(listed).error());
      co_return formats::json::write(*listed);
    }
    const NamespaceId ns = QUOR_CO_TRY(std::move(routed).as_private());
    auto listed = co_await list_channels(*state, ns);
    if (!listed) co_return fail(std::move(listed).error());
    co_return formats::json::write(*listed);
  });
  h.add("create_channel", [](Call& c) -> CommandTask {
    auto name = QUOR_CO_TRY(c.args.get<std::string>("name"));
    const auto kind = QUOR_CO_TRY(c.args.get<schema::ChannelKind>("kind"));
    const auto is_private = QUOR_CO_TRY(c.args.optional<bool>("private"));
    const auto share_history = QUOR_CO_TRY(c.args.optional<bool>("shareHistory"));
    // Settled before routing, so a Standard server and a private one are given the same flags for
    // the same request.
    const Flags flags = effective_flags(kind, is_private, share_history);
    auto state = QUOR_CO_TRY(app_state(c));
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
      standard::channels::NewChannel asked{
          .name = std::move(name), .kind = kind, .is_private = flags.is_private, .share_history = flags.share_history};
      auto created = co_await standard::channels::create(*state, on->record, std::move(asked));
      if (!created) co_return fail(std::move(created).error());
      co_return formats::json::write(*created);
    }
    const NamespaceId ns = QUOR_CO_TRY(std::move(routed).as_private());
    auto created = co_await create_channel(*state, ns, std::move(name), kind, flags);
    if (!created) co_return fail(std::move(created).error());
    co_return formats::json::write(*created);
  });
  h.add("delete_channel", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
      // An instance's ids go as one escaped path segment, whatever they hold.
      auto channel = QUOR_CO_TRY(c.args.get<std::string>("channelId"));
      auto deleted = co_await standard::channels::remove(*state, on->record, std::move(channel));
      if (!deleted) co_return fail(std::move(deleted).error());
      // A command's answer is JSON text, so one with nothing to report answers the literal null.
      co_return std::string("null");
    }
    // Reads the server id again along with the channel id, and applies check_channel_id, which the
    // private path needs because the id goes into document keys.
    const ChannelCall t = QUOR_CO_TRY(channel_call(c));
    auto deleted = co_await delete_channel(*t.state, t.ns, t.channel);
    if (!deleted) co_return fail(std::move(deleted).error());
    co_return std::string("null");
  });
}

platform::runtime::Task<std::optional<schema::ChannelMeta>> channel_meta(p2p::state::AppState& state,
                                                                          const platform::docs::NamespaceId& ns,
                                                                          std::string_view channel) {
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  co_return co_await channel_meta(state, reading, channel);
}

platform::runtime::Task<std::optional<schema::ChannelMeta>> channel_meta(p2p::state::AppState& state,
                                                                          authority::Reading& reading,
                                                                          std::string_view channel) {
  // No document, no entry and no server metadata all give nullopt here, as does a failure to read
  // that metadata. A caller cannot tell these apart from a channel nobody with standing described.
  const auto doc = reading.doc_quietly();
  if (!doc) co_return std::nullopt;
  const std::vector<platform::docs::Entry> entries =
      authority::read::entries(*doc, authority::read::exact(schema::channel_meta_key(channel)));
  if (entries.empty()) co_return std::nullopt;
  auto server = co_await server::read_server_meta(state, reading);
  if (!server || !*server) co_return std::nullopt;
  // The result runs parallel to entries: records[i] belongs to entries[i] and is empty where no
  // description could be had, so the loop must use one index for both.
  const auto records = co_await authority::read::records<schema::ChannelMeta>(reading.stores(), entries);
  // The writers' standing is judged by one founding device for the whole call.
  const std::string founding = authority::founding_device(state, reading, **server);

  std::optional<schema::ChannelMeta> best;
  std::uint64_t best_time = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!records[i]) continue;
    const schema::ChannelMeta& meta = *records[i];
    const std::uint64_t time = entries[i].timestamp;
    // The highest epoch wins, then the latest timestamp; a full tie keeps the earlier find.
    // Against a best of epoch 1 at time 50, epoch 1 at 50 is skipped while epoch 2 at 10 goes on.
    // Testing this first spares the awaited check below for entries that could not win.
    if (best && (meta.epoch < best->epoch || (meta.epoch == best->epoch && time <= best_time))) continue;
    const bool runs = co_await authority::runs_server(reading, **server, founding, entries[i].author.to_string(), meta,
                                                      authority::dated(time));
    // The best is replaced only after this check, so an entry of epoch 9 from a writer without
    // standing is dropped and does not crowd out a valid one of epoch 1.
    if (!runs) continue;
    best = meta;
    best_time = time;
  }
  co_return best;
}

Task<error::AppResult<std::vector<schema::dto::ChannelView>>> list_channels_internal(p2p::state::AppState& state,
                                                                                     const NamespaceId& ns) {
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  co_return co_await list_channels_internal(state, reading);
}

// Works in two passes: collect the ids that are not deleted, then resolve each one to a
// description and to whether this account can read it. The views come back in the order found,
// unsorted.
Task<error::AppResult<std::vector<schema::dto::ChannelView>>> list_channels_internal(p2p::state::AppState& state,
                                                                                     authority::Reading& reading) {
  const authority::Stores& stores = reading.stores();
  auto opened = reading.doc();
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  // A server whose document is not held here has an empty list, not an error.
  if (!*opened) co_return std::vector<schema::dto::ChannelView>();
  const docs::Doc& doc = ***opened;
  auto server = co_await server::read_server_meta(state, reading);
  if (!server) co_return fail(std::move(server).error());
  const std::optional<schema::ServerMeta>& meta = *server;

  auto deletions = listed(doc, read::prefix("delchan/"), "listing removals", "reading a removal");
  if (!deletions) co_return fail(std::move(deletions).error());
  const std::set<std::string> deleted = co_await deleted_channels(state, reading, meta, *deletions);

  auto entries = listed(doc, read::prefix("channel/"), "listing channels", "reading channel entry");
  if (!entries) co_return fail(std::move(entries).error());
  std::vector<std::pair<std::string, docs::ContentHash>> found;  // first entry of each, in order seen
  std::set<std::string> seen;
  for (const docs::SignedEntry& e : *entries) {
    auto id = schema::parse_channel_meta_key(e.entry.key);
    // The order of the tests matters: the id must have parsed before it is looked up, and insert
    // both records it and reports a repeat. The prefix can match keys that do not describe a
    // channel, and those fail to parse.
    if (!id || deleted.contains(*id) || !seen.insert(*id).second) continue;
    // This hash serves just the case without metadata. Otherwise channel_meta weighs every entry
    // of the channel, so which one was seen first does not decide the description.
    found.emplace_back(*std::move(id), e.entry.content_hash);
  }

  std::vector<schema::dto::ChannelView> views;
  for (auto& [id, hash] : found) {
    // Each co_await in a statement of its own: g++ 12 miscompiles one inside ?:.
    std::optional<schema::ChannelMeta> channel;
    if (meta)
      channel = co_await channel_meta(state, reading, id);
    else
      channel = co_await written_meta(stores, id, hash);
    if (!channel) continue;
    bool readable = !channel->is_private;
    // A private channel is readable only with the key of its current epoch: at epoch 3, holding
    // the key of epoch 2 is not enough. Without metadata the key cannot be looked up, and the
    // channel is listed as unreadable.
    if (!readable && meta) {
      const auto key = co_await p2p::channelkeys::channel_key(state, reading, *meta, id, channel->epoch);
      readable = key.has_value();
    }
    // The id is moved out here, after its last use as a lookup key, which is why the loop takes
    // found by mutable reference.
    views.push_back(schema::dto::ChannelView::from(std::move(id), *channel, readable));
  }
  co_return views;
}

}  // namespace quor::commands::channel
