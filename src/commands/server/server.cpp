/*
 * Answers what the server commands need to know of a peer-to-peer server, starting from its
 * document: the metadata that counts decides which removals count, and both feed the member
 * listing and the check of this account's own standing. Most of the readers come in pairs: one
 * takes a namespace and opens a Reading, the other works on a Reading handed in, so that the steps
 * of one question share it. Creating a server runs the other way, writing metadata and the owner's
 * member entry before the server is recorded locally and its sync is started. The command handlers
 * at the end unpack the page's arguments, call these functions and return JSON.
 */
#include "src/commands/server/server.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/public_key.h"
#include "core/registry.h"
#include "core/schema_keys.h"
#include "formats/schema.h"
#include "formats/schema_dto.h"
#include "platform/blobs/downloader.h"
#include "platform/blobs/quic.h"
#include "src/commands/handlers.h"
#include "src/commands/server/join.h"
#include "src/commands/server/host.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/sync/context.h"
#include "src/p2p/sync/task.h"
#include "src/registry_client.h"
#include "src/route.h"
#include "src/standard/client.h"
#include "src/standard/convert.h"
#include "src/standard/members.h"
#include "src/standard/servers.h"
#include "src/standard/standard.h"
#include "src/text.h"

namespace quor::commands::server {

namespace authority = p2p::authority;
namespace schema = core::schema;
using error::AppResult;

namespace {

constexpr std::string_view kTarget = "quor::commands::server";
// How long a member entry's missing content is waited for.
constexpr std::chrono::seconds kMemberFetchLimit{3};

// One metadata entry copied out of the document's listing, so that the stream can be closed before
// any content is awaited. The author is kept as text, the form in which it is judged later.
struct Candidate {
  std::string author;
  std::uint64_t time = 0;
  platform::docs::ContentHash hash;
};

}  // namespace

// The Reading lives in this coroutine's frame and the inner call takes it by reference, so the
// inner task has to be awaited here. Returning that task unawaited would leave it with a dangling
// reference. The other namespace overloads follow the same pattern.
Task<AppResult<std::optional<schema::ServerMeta>>> read_server_meta(p2p::state::AppState& state,
                                                                    const NamespaceId& ns) {
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  co_return co_await read_server_meta(state, reading);
}

// Works in two passes over the entries, newest first: the first looks for an entry that is
// accepted outright, the second for one that was handed over. An accepted entry therefore wins
// even when a handed-over one is newer: with a handed-over entry at time 30 and an accepted one at
// 20, the entry at 20 is returned.
Task<AppResult<std::optional<schema::ServerMeta>>> read_server_meta(p2p::state::AppState& state,
                                                                    authority::Reading& reading) {
  const authority::Stores& stores = reading.stores();
  auto opened = reading.doc();
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  // A document that is not held is no error: callers get the same empty answer as for metadata
  // that has not arrived.
  if (!*opened) co_return std::nullopt;
  // Refers into `opened`, which has to stay alive and unmoved until the function ends.
  const authority::OpenDoc& doc = **opened;

  std::vector<Candidate> candidates;
  {
    auto stream = doc->query(authority::read::exact(schema::kServerMetaKey));
    if (!stream) co_return fail(std::move(stream).error().context("reading server meta"));
    while (auto item = stream->next()) {
      // One unreadable entry fails the whole reading. Going on with a partial list could make
      // older metadata pass for the newest.
      if (!*item) co_return fail(std::move(*item).error().context("reading server meta"));
      const auto& e = (*item)->entry;
      candidates.push_back({e.author.to_string(), e.timestamp, e.content_hash});
    }
  }
  // Newest first; equal times keep the author order of the listing.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.time > b.time; });

  // Contents are read one by one, so entries older than the accepted one cost nothing. With times
  // 30, 20 and 10, where 30 has no readable record and 20 is accepted, the entry at 10 is never
  // looked at.
  for (const Candidate& c : candidates) {
    auto meta = co_await authority::read::record<schema::ServerMeta>(stores, c.hash);
    if (!meta) continue;
    const bool accepted =
        co_await authority::accept_server_meta(state, reading, *meta, c.author, authority::dated(c.time));
    if (accepted) co_return std::move(meta);
  }
  // Reached only when no entry was accepted. The records are read again, as the first pass kept
  // none of them.
  for (const Candidate& c : candidates) {
    auto meta = co_await authority::read::record<schema::ServerMeta>(stores, c.hash);
    if (!meta) continue;
    const bool handed = co_await authority::handed_over(state, reading, *meta, c.author);
    if (!handed) continue;
    // Devices of other accounts return the handed-over metadata without writing anything. A failed
    // write on an owning device is only logged, because the metadata found is valid for this
    // reading either way.
    if (authority::we_own(state, *meta)) {
      // Taken over: from now on a device of the owning account signs it.
      const std::string bytes = formats::json::write(*meta);
      auto written = doc->set_bytes(state.node().identity().author().id(), as_bytes(schema::kServerMetaKey),
                                    as_bytes(bytes));
      if (!written)
        logging::warn(kTarget, "could not write the metadata of a server handed to us",
                      {{"err", written.error().chain()}});
    }
    co_return std::move(meta);
  }
  co_return std::nullopt;
}

Task<AppResult<core::authority::RemovalMap>> read_removals(p2p::state::AppState& state, const NamespaceId& ns) {
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  co_return co_await read_removals(state, reading);
}

namespace {

// The removals that count by this metadata.
Task<AppResult<core::authority::RemovalMap>> removals_by(p2p::state::AppState& state, authority::Reading& reading,
                                                         const schema::ServerMeta& meta) {
  // The metadata comes from the caller, so the removals are judged by the same owner and founding
  // device as the rest of the caller's work.
  auto removals = co_await authority::removals(reading, meta, authority::founding_device(state, reading, meta));
  if (!removals) co_return fail(std::move(removals).error());
  co_return std::move(*removals);
}

// Drops the times and keeps the ids as they stand. An id can name a device as well as an account,
// which is why the member listing looks up both.
std::unordered_set<std::string> accounts_of(const core::authority::RemovalMap& removals) {
  std::unordered_set<std::string> out;
  for (const auto& [id, at] : removals) out.insert(id);
  return out;
}

}  // namespace

// Metadata has to be read first, since which removals count depends on it. Without metadata the
// result is an empty map, not an error.
Task<AppResult<core::authority::RemovalMap>> read_removals(p2p::state::AppState& state, authority::Reading& reading) {
  auto meta = co_await read_server_meta(state, reading);
  if (!meta) co_return fail(std::move(meta).error());
  if (!*meta) co_return core::authority::RemovalMap();
  co_return co_await removals_by(state, reading, **meta);
}

Task<AppResult<std::unordered_set<std::string>>> removed_accounts(p2p::state::AppState& state,
                                                                  const NamespaceId& ns) {
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  co_return co_await removed_accounts(state, reading);
}

Task<AppResult<std::unordered_set<std::string>>> removed_accounts(p2p::state::AppState& state,
                                                                  authority::Reading& reading) {
  auto removals = co_await read_removals(state, reading);
  if (!removals) co_return fail(std::move(removals).error());
  co_return accounts_of(*removals);
}

Task<AppResult<core::authority::RemovalMap>> effective_removals(p2p::state::AppState& state,
                                                                 const NamespaceId& ns) {
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  co_return co_await effective_removals(state, reading);
}

Task<AppResult<core::authority::RemovalMap>> effective_removals(p2p::state::AppState& state,
                                                                 authority::Reading& reading) {
  auto removals = co_await read_removals(state, reading);
  if (!removals) co_return fail(std::move(removals).error());
  // Nothing to widen, so the member map is not asked for.
  if (removals->empty()) co_return std::move(*removals);
  co_return core::authority::expand_removals(std::move(*removals), *co_await reading.members());
}

Task<bool> we_are_removed(p2p::state::AppState& state, const NamespaceId& ns) {
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  co_return co_await we_are_removed(state, reading);
}

// False has several meanings here: not removed, no metadata yet, or a failed reading. Only true is
// a definite answer, so code that must tell an error from a member in good standing should use
// read_removals instead.
Task<bool> we_are_removed(p2p::state::AppState& state, authority::Reading& reading) {
  auto meta = co_await read_server_meta(state, reading);
  if (!meta) {
    logging::warn(kTarget, "could not read removals to check our own standing", {{"err", meta.error().error().chain()}});
    co_return false;
  }
  if (!*meta) co_return false;
  // Read by our own two removal keys: a send asks this before every message.
  const std::vector<std::string> ours{state.account_id(), state.device_id()};
  auto removed = co_await authority::removed_any(state, reading, **meta, ours);
  if (!removed) {
    logging::warn(kTarget, "could not read removals to check our own standing", {{"err", removed.error().chain()}});
    co_return false;
  }
  co_return *removed;
}

Task<AppResult<void>> refuse_if_removed(p2p::state::AppState& state, const NamespaceId& ns) {
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  co_return co_await refuse_if_removed(state, reading);
}

// Kept apart from the reading so that a caller that already knows the answer can turn it into the
// same error without asking again.
AppResult<void> refuse_if(bool removed) {
  if (removed) return fail(error::AppError::permission_denied("you have been removed from this server"));
  return {};
}

Task<AppResult<void>> refuse_if_removed(p2p::state::AppState& state, authority::Reading& reading) {
  // Awaited into a local: g++ 12 mishandles a co_await in this condition.
  const bool removed = co_await we_are_removed(state, reading);
  co_return refuse_if(removed);
}

// The author's key doubles as the node id to dial, so the writer is the one provider tried.
// Nothing is returned: the caller has to read the store again to learn whether the content
// arrived.
Task<void> fetch_member_content(const p2p::P2pNode& node, const std::string& author,
                                const platform::docs::ContentHash& hash) {
  const auto writer = core::parse_public_key(author);
  // An author that is not a valid key names no device to dial, so the call ends without a warning.
  if (!writer) co_return;
  platform::blobs::Downloader downloader(node.stores().second, platform::blobs::quic_dialer(node.endpoint()),
                                         node.node_id());
  std::vector<platform::blobs::NodeId> providers;
  providers.push_back(*writer);
  const Status fetched = co_await downloader.fetch(hash, std::move(providers), kMemberFetchLimit);
  if (fetched) co_return;
  // A timeout is told from other failures by the error's message, which has to equal this
  // constant.
  if (fetched.error().message() == platform::blobs::kDownloadStillRunning)
    logging::warn(kTarget, "timed out fetching member entry content", {{"node_id", author}});
  else
    logging::warn(kTarget, "could not fetch member entry content", {{"node_id", author}, {"err", fetched.error().chain()}});
}

namespace {

// One believable copy of an account's member entry.
struct Copy {
  std::string author;
  // Not owned. It points at an entry decoded for the member map or into `read_here`, and both must
  // outlive the copies.
  const schema::MemberEntry* entry = nullptr;
  std::uint64_t time = 0;
};

}  // namespace

// Runs in stages: keep the entries whose writer and account both stand, get the contents not
// decoded yet, check each claim and group the copies by account, then merge each group into one
// view. An entry that fails on the way is skipped, while a failed listing or removal reading fails
// the whole call.
Task<AppResult<std::vector<schema::dto::MemberView>>> list_members_inner(p2p::state::AppState& state,
                                                                         const NamespaceId& ns,
                                                                         const schema::ServerMeta& meta) {
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  const authority::Stores& stores = reading.stores();
  auto opened = reading.doc();
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  if (!*opened) co_return fail(error::AppError::not_found("server"));
  // By the metadata the caller read: reading it again would judge it again.
  auto removals = co_await removals_by(state, reading, meta);
  if (!removals) co_return fail(std::move(removals).error());
  const std::unordered_set<std::string> removed = accounts_of(*removals);
  // Has to be awaited before the listing and the decoded contents are taken from the reading, as
  // this walk is what fills them.
  const auto members = co_await reading.members();

  // The member map above walked the same entries: they are listed once.
  const authority::read::Listing& listed = reading.member_listing();
  // The member map reports no error of its own here, so a listing that never started or broke off
  // is caught by these two checks. Without them a cut-off listing would look like a smaller
  // server.
  if (listed.unstarted) co_return fail(listed.unstarted->context("listing members"));
  if (listed.broken) co_return fail(listed.broken->context("reading member entry"));
  // The entries that stand, with what the member map decoded of them.
  struct Standing {
    // Points into the reading's listing, which stays in place until the function returns.
    const platform::docs::Entry* entry;
    std::string account;
    std::string author;
    // Null when the member map did not decode this entry; its content is then in `contents`.
    const schema::MemberEntry* decoded;
  };
  std::vector<Standing> standing;
  std::vector<platform::docs::ContentHash> unread;
  for (const platform::docs::Entry& e : listed.entries) {
    auto account = schema::parse_member_key(e.key);
    if (!account) continue;
    std::string author = e.author.to_string();
    // Removing an account drops all its entries, removing a device just the ones it wrote. If
    // account A has devices D1 and D2 and only D1 is removed, A is still listed through D2.
    if (removed.contains(*account) || removed.contains(author)) continue;
    const auto speaks = members->find(author);
    // The map gives one account for a device, so entries the device wrote under any other account
    // are dropped, and a device does not show up in two members.
    if (speaks == members->end() || speaks->second != *account) continue;
    // Certified claims were read and decoded for the member map above.
    const schema::MemberEntry* decoded = reading.member_content(e.content_hash);
    // Pushed in the same order as the null `decoded` fields in `standing`; the loop below pairs
    // them up again by position.
    if (!decoded) unread.push_back(e.content_hash);
    standing.push_back({&e, *std::move(account), std::move(author), decoded});
  }
  // The rest in one read; only what is not here is fetched, one at a time.
  std::vector<std::optional<Bytes>> contents = co_await authority::read::contents(stores, std::move(unread));
  // A deque, because adding at its end leaves pointers to earlier elements valid. A vector would
  // move its elements as it grows and leave the copies dangling.
  std::deque<schema::MemberEntry> read_here;  // what `Copy::entry` points at besides the map's

  // The unordered map has no stable order, so this list decides the order of the result.
  std::vector<std::string> order;  // accounts as first listed
  std::unordered_map<std::string, std::vector<Copy>> copies;
  std::unordered_set<std::string> certified_writers;
  std::size_t next_content = 0;
  for (Standing& s : standing) {
    const platform::docs::Entry& e = *s.entry;
    const schema::MemberEntry* entry = s.decoded;
    if (!entry) {
      // The index must advance for each undecoded entry, including those skipped further down, or
      // later members would get someone else's content. If the first entry is decoded and the next
      // two are not, those two take slots 0 and 1.
      std::optional<Bytes> bytes = std::move(contents[next_content++]);
      if (!bytes) {
        // These waits add up, because they run one after another: ten missing contents can hold
        // the listing for about 30 seconds.
        co_await fetch_member_content(state.node(), s.author, e.content_hash);
        bytes = co_await authority::read::content(stores, e.content_hash);
      }
      if (!bytes) {
        logging::warn(kTarget, "member content unavailable, skipping", {{"member_id", s.account}});
        continue;
      }
      auto decoded = formats::json::read<schema::MemberEntry>(ByteView(*bytes));
      if (!decoded) {
        logging::warn(kTarget, "skipping undecodable member entry",
                      {{"err", decoded.error().chain()}, {"member_id", s.account}});
        continue;
      }
      entry = &read_here.emplace_back(*std::move(decoded));
    }
    // A claim for another account that the member map settled the author on
    // was checked there, this very entry.
    const bool checked = s.decoded && s.account != s.author;
    if (!checked && !schema::member_claim_is_valid(s.account, s.author, *entry)) {
      logging::warn(kTarget, "ignoring member entry not signed for that member",
                    {{"member_id", s.account}, {"device", s.author}});
      continue;
    }
    if (entry->device_cert) certified_writers.insert(s.author);
    // `fresh` is true for the first copy of an account only, so an account enters `order` once
    // however many devices wrote for it.
    auto [at, fresh] = copies.try_emplace(s.account);
    if (fresh) order.push_back(s.account);
    // Moves the author out of `s`, so this has to stay the last use of it.
    at->second.push_back({std::move(s.author), entry, e.timestamp});
  }

  // Every member's admission in one reading: each role below is taken from it.
  if (meta.owner_account && !order.empty())
    (void)co_await reading.admissions(*meta.owner_account, authority::founding_device(state, reading, meta));
  std::vector<schema::dto::MemberView> out;
  for (const std::string& account : order) {
    const std::vector<Copy>& list = copies.at(account);
    const bool any_certified =
        std::any_of(list.begin(), list.end(), [](const Copy& c) { return c.entry->device_cert.has_value(); });
    // A device that also wrote entries of its own under its id is no member.
    if (!any_certified && certified_writers.contains(account)) continue;
    // The role comes from the admissions. The role inside a member's entry is written by that
    // member's own device and is not consulted.
    const auto role = co_await authority::admitted_role(state, reading, meta, account);
    if (!role) continue;
    const Copy* voice = nullptr;
    // The list is never empty: an account enters the map together with its first copy.
    const Copy* newest = &list.front();
    std::uint64_t joined_at = list.front().entry->joined_at;
    schema::dto::MemberView view;
    // Fields are merged separately. Copies with times 5, 9, 9 and joins at 400, 300, 350 give the
    // third copy's profile and a join time of 300; the voice copy is the first listed one that has
    // a channel.
    for (const Copy& c : list) {
      if (!voice && c.entry->voice_channel) voice = &c;
      if (c.time >= newest->time) newest = &c;  // among equal times the later listed
      joined_at = std::min(joined_at, c.entry->joined_at);
      view.devices.push_back(c.author);
    }
    // A device in a voice channel is preferred to the newest one, so that the node id belongs to
    // the device that is in the call.
    view.node_id = (voice ? voice : newest)->author;
    view.account_id = account;
    view.username = newest->entry->username;
    view.full_name = newest->entry->full_name;
    view.avatar_hash = newest->entry->avatar_hash;
    view.avatar_mime = newest->entry->avatar_mime;
    view.role = *role;
    view.joined_at = joined_at;
    // Presence replaces status and channel together. If it has no channel, none is shown, whatever
    // the entries say.
    if (const auto presence = state.presence_of(reading.ns_text(), account)) {
      view.status = presence->status;
      view.voice_channel = presence->voice_channel;
    } else {
      view.status = newest->entry->status;
      view.voice_channel = voice ? voice->entry->voice_channel : std::nullopt;
    }
    out.push_back(std::move(view));
  }
  co_return out;
}

// Only builds the entry; the caller writes it. The voice channel is not set, so the entry starts
// outside any channel.
schema::MemberEntry own_member_entry(const p2p::state::AppState& state, schema::MemberRole role,
                                     std::uint64_t joined_at) {
  const auto profile = state.profile();
  schema::MemberEntry entry;
  entry.username = profile.username;
  entry.full_name = profile.full_name;
  entry.avatar_hash = profile.avatar_hash;
  entry.avatar_mime = profile.avatar_mime;
  entry.role = role;
  entry.joined_at = joined_at;
  entry.status = state.status();
  entry.device_cert = state.device_cert();
  return entry;
}

Task<schema::dto::ServerView> server_view(p2p::state::AppState& state, const NamespaceId& ns,
                                          const std::optional<schema::ServerMeta>& meta, std::string fallback_name) {
  schema::dto::ServerView view;
  view.namespace_id = ns.to_string();
  if (meta) {
    view.name = meta->name;
    view.owner_node_id = meta->owner_node_id;
    view.owner_account = meta->owner_account;
    view.gated = meta->gated;
    view.created_at = meta->created_at;
    view.icon_hash = meta->icon_hash;
    view.icon_mime = meta->icon_mime;
  } else {
    view.name = std::move(fallback_name);
  }
  // Reads the metadata again through a Reading of its own, and yields false while there is none.
  view.removed = co_await we_are_removed(state, ns);
  if (const auto host = state.server_host(view.namespace_id)) view.host = schema::dto::HostInfo::from(*host);
  co_return view;
}

// Once an owner account is recorded the first check ends the call, so it can run on each listing
// without writing again. The checks on the metadata at hand come before the lookup of devices,
// which has to be awaited.
Task<void> promote_if_ours(p2p::state::AppState& state, const NamespaceId& ns, const schema::ServerMeta& meta) {
  if (meta.owner_account || !authority::we_own(state, meta)) co_return;
  const std::string account = state.account_id();
  const auto devices = co_await authority::devices_of(state, ns, account);
  // Without this device among the account's devices there, the new owner account could not be tied
  // to the device that founded the server, so the change waits for a later call.
  if (!devices.contains(state.device_id())) co_return;
  const Status written = co_await authority::write_server_meta(state, ns, meta, account);
  if (!written)
    logging::warn(kTarget, "could not record this account as the server's owner",
                  {{"namespace_id", ns.to_string()}, {"err", written.error().chain()}});
}

Task<AppResult<std::vector<schema::dto::ServerView>>> list_servers(p2p::state::AppState& state) {
  // The name of a server whose metadata has not arrived and that has none recorded.
  constexpr std::string_view kSyncing = "Syncing\u2026";
  auto records = state.server_records();
  if (!records) co_return fail(std::move(records).error());
  std::vector<schema::dto::ServerView> views;
  for (const p2p::state::ServerRecord& record : *records) {
    const auto ns = NamespaceId::parse(record.namespace_id);
    // A record whose id does not parse is left out, whereas a failed metadata reading below ends
    // the whole listing.
    if (!ns) continue;
    auto meta = co_await read_server_meta(state, *ns);
    if (!meta) co_return fail(std::move(meta).error());
    std::string fallback = record.name.value_or(std::string(kSyncing));
    if (*meta) {
      // Keeping the records in step is best effort: the listing stands without it.
      static_cast<void>(state.pin_owner_if_unset(record.namespace_id, (*meta)->owner_node_id));
      // The view below is still built from the metadata as it was read before this call.
      co_await promote_if_ours(state, *ns, **meta);
      // Recorded so that a later listing can show this name when the metadata cannot be had.
      static_cast<void>(state.remember_server_name(record.namespace_id, (*meta)->name));
    }
    views.push_back(co_await server_view(state, *ns, *meta, std::move(fallback)));
  }
  for (const standard::ServerRecord& record : state.standard().registry().servers()) {
    auto server = state.standard().cache().server(record.id);
    // A server that is recorded but not cached still gets a row, made of its id and with the
    // instance's host as its name.
    if (!server) {
      server.emplace();
      server->id = record.id;
      server->name = std::string(standard::client::host_of(record.instance));
    }
    views.push_back(standard::convert::server(*server, record.instance, record.removed));
  }
  co_return views;
}

namespace {

// The instance a server is created on: an address as typed, or a name the
// Registry publishes for an instance.
Task<AppResult<std::string>> standard_origin(const p2p::state::AppState& state, const std::string& instance) {
  std::string trimmed(text::trim(instance));
  // "localhost" is tested first so that it is taken as an address and never looked up in the
  // Registry. Text that is not a valid Registry name is treated as an address too.
  if (trimmed == "localhost" || !core::registry::is_valid_name(trimmed)) {
    auto url = standard::client::instance_url(instance);
    if (!url) co_return fail(std::move(url).error());
    co_return std::move(*url);
  }
  auto named = co_await registry::lookup_name(state, trimmed);
  if (!named) co_return fail(std::move(named).error());
  // The name exists but publishes no address, so there is no instance to create a server on.
  if (!named->url || named->url->empty())
    co_return fail(Error("\u201c" + trimmed + "\u201d is a server you join with an invite, not an address"));
  // A published address goes through the same parsing as a typed one, so both end up in the same
  // form.
  auto url = standard::client::instance_url(*named->url);
  if (!url) co_return fail(std::move(url).error());
  co_return std::move(*url);
}

}  // namespace

Task<AppResult<schema::dto::ServerView>> create_server(platform::shell::Shell& app, p2p::state::AppState& state,
                                                       std::string name, std::optional<std::string> instance) {
  // An instance sends the whole request to the Standard side; no document is created and nothing
  // below runs.
  if (instance) {
    auto origin = co_await standard_origin(state, *instance);
    if (!origin) co_return fail(std::move(origin).error());
    co_return co_await standard::servers::create(state, std::move(*origin), std::string(text::trim(name)));
  }
  const p2p::P2pNode& node = state.node();
  auto created = authority::Stores::of(node).docs->create();
  if (!created) co_return fail(std::move(created).error().context("creating server"));
  const platform::docs::Doc& doc = *created;
  const auto author = node.identity().author().id();

  // Taken once, so that the server's creation time and the owner's join time are equal.
  const std::uint64_t now = schema::now_millis();
  schema::ServerMeta meta;
  meta.name = name;
  meta.owner_node_id = state.device_id();
  // Set from the start, so promote_if_ours has nothing to do for servers created here.
  meta.owner_account = state.account_id();
  meta.created_at = now;
  auto written = doc.set_bytes(author, as_bytes(schema::kServerMetaKey), as_bytes(formats::json::write(meta)));
  if (!written) co_return fail(std::move(written).error().context("writing server meta"));

  const schema::MemberEntry owner = own_member_entry(state, schema::MemberRole::owner, now);
  // The key names the account while the author is this device, which is why the entry carries the
  // device's certificate.
  written = doc.set_bytes(author, as_bytes(schema::member_key(state.account_id())),
                          as_bytes(formats::json::write(owner)));
  if (!written) co_return fail(std::move(written).error().context("writing owner member entry"));

  const std::string ns_text = doc.id().to_string();
  // Comes after both entries are written. list_servers goes by these records, so a server whose
  // writes failed is not listed.
  if (auto remembered = state.remember_server(ns_text, state.device_id()); !remembered)
    co_return fail(std::move(remembered).error());
  // A blank name is not recorded; the metadata carries it as given.
  if (auto named = state.remember_server_name(ns_text, name); !named) co_return fail(std::move(named).error());
  const auto executor = co_await platform::runtime::current_executor();
  // Without a context no sync task is started here, and the creation still succeeds.
  if (auto ctx = p2p::sync::Context::of(app, executor)) p2p::sync::spawn_message_sync_task(*ctx, doc.id(), {});
  co_await p2p::friends::publish_quietly(state);
  // The fallback name can be empty because metadata is passed, and the name is taken from there.
  co_return co_await server_view(state, doc.id(), meta, "");
}

// "quor:id/KEY/DEVICE" loses its prefix and is cut at the next slash, leaving KEY; with no second
// slash the rest is kept whole. Text without the prefix is not cut, so "KEY/DEVICE" alone is
// parsed as it stands. The result is written from the parsed key, not from the typed text, so that
// it can be compared with stored ids.
Result<std::string> parse_account_code(std::string_view text) {
  constexpr std::string_view kFriendCode = "quor:id/";
  std::string_view part = text::trim(text);
  if (part.starts_with(kFriendCode)) {
    part.remove_prefix(kFriendCode.size());
    part = part.substr(0, part.find('/'));
  }
  auto key = core::parse_public_key(part);
  if (!key) return fail("that is not an account code");
  return core::public_key_text(*key);
}

// The command and argument names are what the page sends, so changing one here breaks its callers.
// Results go back as JSON text.
void register_commands(Handlers& h) {
  h.add("create_server", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto name = QUOR_CO_TRY(c.args.get<std::string>("name"));
    // When absent, the server is created as a peer-to-peer one.
    auto instance = QUOR_CO_TRY(c.args.optional<std::string>("instance"));
    auto created = co_await create_server(c.shell, *state, std::move(name), std::move(instance));
    if (!created) co_return fail(created.error());
    co_return formats::json::write(*created);
  });
  h.add("join_server", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto ticket = QUOR_CO_TRY(c.args.get<std::string>("ticket"));
    auto joined = co_await join_server(c.shell, *state, std::move(ticket));
    if (!joined) co_return fail(joined.error());
    co_return formats::json::write(*joined);
  });
  h.add("list_servers", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto servers = co_await list_servers(*state);
    if (!servers) co_return fail(servers.error());
    co_return formats::json::write(*servers);
  });
  h.add("list_members", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    // `on` points into `routed`, so this branch has to finish before `routed` is moved from below.
    if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
      auto members = co_await standard::members::list(*state, on->record);
      if (!members) co_return fail(members.error());
      co_return formats::json::write(*members);
    }
    const auto ns = QUOR_CO_TRY(std::move(routed).as_private());
    auto meta = co_await read_server_meta(*state, ns);
    if (!meta) co_return fail(meta.error());
    // The JSON of an empty list. It also covers a document that is not held, so the "not found"
    // error of list_members_inner is not what the page normally sees in that case.
    if (!*meta) co_return std::string("[]");
    // Passing the metadata just read keeps the listing on the same owner and removals as this
    // check.
    auto members = co_await list_members_inner(*state, ns, **meta);
    if (!members) co_return fail(members.error());
    co_return formats::json::write(*members);
  });
  register_change_commands(h);
  register_leave_commands(h);
  register_host_commands(h);
  register_peer_commands(h);
  register_admission_commands(h);
  register_member_commands(h);
}

}  // namespace quor::commands::server
