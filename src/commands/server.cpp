/*
 * Picks the server metadata that counts out of a document's competing entries, and builds the
 * questions about removals on top of it. Control runs downward: we_are_removed and
 * removed_accounts go through read_removals, which first goes through read_server_meta. The
 * functions taking a NamespaceId open an authority::Reading and pass it on, so that one Reading
 * serves the whole chain; a caller with a larger reading passes its own. These are not pure reads:
 * read_server_meta may write the metadata back under this device's author, so any of them can
 * change the document.
 */
#include "src/commands/server.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/schema_keys.h"
#include "formats/schema.h"
#include "src/logging.h"
#include "src/p2p/authority.h"
#include "src/p2p/authority_read.h"
#include "src/p2p/node.h"
#include "src/p2p/state.h"

namespace quor::commands::server {

namespace authority = p2p::authority;
namespace schema = core::schema;
using error::AppResult;

namespace {

constexpr std::string_view kTarget = "quor::commands::server";

// One metadata entry's author, time and content hash, copied out of the query so that they can be
// sorted and tried after the stream has ended.
struct Candidate {
  std::string author;
  std::uint64_t time = 0;
  platform::docs::ContentHash hash;
};

}  // namespace

Task<AppResult<std::optional<schema::ServerMeta>>> read_server_meta(p2p::state::AppState& state,
                                                                    const NamespaceId& ns) {
  // The Reading lives in this coroutine's frame and is passed on by reference, so the inner task
  // must be awaited here; returning it unawaited would leave it with a dangling reference.
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  co_return co_await read_server_meta(state, reading);
}

Task<AppResult<std::optional<schema::ServerMeta>>> read_server_meta(p2p::state::AppState& state,
                                                                    authority::Reading& reading) {
  const authority::Stores& stores = reading.stores();
  auto opened = authority::open_doc(stores, reading.ns());
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  if (!*opened) co_return std::nullopt;
  const authority::OpenDoc& doc = **opened;

  std::vector<Candidate> candidates;
  {
    auto stream = doc->query(authority::read::exact(schema::kServerMetaKey));
    if (!stream) co_return fail(std::move(stream).error().context("reading server meta"));
    while (auto item = stream->next()) {
      if (!*item) co_return fail(std::move(*item).error().context("reading server meta"));
      const auto& e = (*item)->entry;
      candidates.push_back({e.author.to_string(), e.timestamp, e.content_hash});
    }
  }
  // Newest first; equal times keep the author order of the listing.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.time > b.time; });

  // A record that cannot be read is passed over like one that is not accepted, so an older entry
  // can win. With entries at times 30, 20 and 10, where 30 was merely handed over and 20 is
  // accepted, this pass returns 20. The pass below runs once no entry at all has been accepted
  // here.
  for (const Candidate& c : candidates) {
    auto meta = co_await authority::read::record<schema::ServerMeta>(stores, c.hash);
    if (meta && co_await authority::accept_server_meta(state, reading, *meta, c.author)) co_return std::move(meta);
  }
  for (const Candidate& c : candidates) {
    auto meta = co_await authority::read::record<schema::ServerMeta>(stores, c.hash);
    if (!meta || !co_await authority::meta_was_handed(state, reading, *meta, c.author)) continue;
    if (authority::we_own(state, *meta)) {
      // Taken over: from now on a device of the owning account signs it.
      const std::string bytes = formats::json::write(*meta);
      // Written under this device's own author, beside the earlier owner's entry. A failed write
      // is just logged and the metadata is still returned, so the caller's work goes on, and a
      // later read that gets this far tries again.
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

Task<AppResult<core::authority::RemovalMap>> read_removals(p2p::state::AppState& state, authority::Reading& reading) {
  auto meta = co_await read_server_meta(state, reading);
  if (!meta) co_return fail(std::move(meta).error());
  // No metadata is a success with an empty map, not an error, so callers see a server from which
  // nobody is removed.
  if (!*meta) co_return core::authority::RemovalMap();
  auto removals =
      co_await authority::removals(reading, **meta, authority::founding_device(state, reading.ns(), **meta));
  if (!removals) co_return fail(std::move(removals).error());
  co_return std::move(*removals);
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
  std::unordered_set<std::string> out;
  // Keeps the keys and drops what the map holds for each. A key may be a device id as well as an
  // account id, as we_are_removed looks up both.
  for (const auto& [id, at] : *removals) out.insert(id);
  co_return out;
}

Task<bool> we_are_removed(p2p::state::AppState& state, const NamespaceId& ns) {
  auto removals = co_await read_removals(state, ns);
  if (!removals) {
    logging::warn(kTarget, "could not read removals to check our own standing", {{"err", removals.error().error().chain()}});
    // False therefore means "not known to be removed". Callers that must tell a failed read from a
    // clean answer should use read_removals, which returns the error.
    co_return false;
  }
  co_return removals->contains(state.account_id()) || removals->contains(state.device_id());
}

}  // namespace quor::commands::server
