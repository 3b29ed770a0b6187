/*
 * Turns a blob's hash into a file in the downloads folder. download_blob and download_direct_blob
 * look up the message that shares the blob through find_attachment, collect everything the
 * transfer needs in a Download and hand it to spawn_download. Up to that point errors go back to
 * the caller; afterwards nobody awaits the task, so run_download reports its outcome through
 * events alone. The provider list is tried in the order it was filled, so the order of the
 * add_provider calls matters. get_blob_path builds its path with the same download_target that
 * run_download writes to, and the two must stay in step for a finished file to be found.
 */
#include "src/commands/blob/download.h"

#include <algorithm>
#include <system_error>

#include "core/file.h"
#include "core/public_key.h"
#include "core/schema.h"
#include "core/schema_keys.h"
#include "platform/blobs/downloader.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/runtime/spawn.h"
#include "platform/shell/shell.h"
#include "src/commands/blob/blob.h"
#include "src/commands/handlers.h"
#include "src/commands/message/message.h"
#include "src/commands/server/server.h"
#include "src/events.h"
#include "src/files.h"
#include "src/logging.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/delivery/host.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/context.h"
#include "src/text.h"

namespace quor::commands::blob {

namespace fs = std::filesystem;
namespace docs = platform::docs;
namespace schema = core::schema;
using platform::blobs::DownloadProgress;

namespace {

constexpr std::string_view kDownloadLog = "quor::commands::blob";
constexpr char kNotShared[] = "could not find who is sharing this file";
constexpr char kUnwritable[] = "could not write the file to disk";

// Takes the short wording meant for the page; run_download logs the technical cause separately.
// Each call there is followed at once by co_return, which keeps the failure event to one per
// download.
void download_failed(platform::shell::Shell& app, const Download& d, std::string_view reason) {
  events::emit_blob_download_failed(app, d.hash_text, reason);
}

// Writes the fetched blob to `target`: a copy, or for a sealed file the
// opened bytes, which reach the target only once every record opened.
Status write_out(const platform::blobs::Store& store, const Download& d, const fs::path& target) {
  if (!d.opening) return store.export_to(d.hash, target);
  // The += adds to the file name without a separator, so "x.png" gets a sibling
  // "x.png.sealed.<id>" in the same folder, which run_download has already created. The random id
  // keeps two downloads of one file from sharing a scratch copy.
  fs::path sealed = target;
  sealed += ".sealed." + schema::random_id();
  QUOR_TRY(store.export_to(d.hash, sealed));
  core::File source = QUOR_TRY(core::File::open_read(sealed));
  // The outcome is held in a variable instead of being returned here, so that the sealed copy is
  // removed whether or not it opened.
  const Status opened = core::groupkey::open_file_to(d.opening->first, d.opening->second, std::move(source), target);
  // A scratch copy that cannot be removed does not turn a file that opened into a failed download.
  std::error_code ignored;
  fs::remove(sealed, ignored);
  return opened;
}

// Adds a provider unless it is this device or listed already.
void add_provider(std::vector<core::crypto::PublicKey>& providers, const core::crypto::PublicKey& self,
                  const core::crypto::PublicKey& id) {
  // A repeated id keeps its earlier place, so whoever is added first is also tried first.
  if (id == self || std::find(providers.begin(), providers.end(), id) != providers.end()) return;
  providers.push_back(id);
}

}  // namespace

// Walks each doc under each prefix and decodes messages one by one until an attachment matches. A
// query or entry that cannot be read ends the search with an error, while a single message that is
// unusable is passed over. Success with an empty optional means that nothing readable here shares
// the blob.
Task<error::AppResult<std::optional<Sharer>>> find_attachment(p2p::state::AppState& state, const NamespaceId& ns,
                                                              std::span<const docs::Doc> held,
                                                              std::optional<std::string_view> channel,
                                                              std::string_view hash) {
  // Without a channel the two bare prefixes take in the keys of every channel. They may also match
  // keys that are not messages, which parse_message_key sorts out below.
  const std::vector<std::string> prefixes =
      channel ? std::vector<std::string>{schema::message_prefix(*channel), schema::legacy_message_prefix(*channel)}
              : std::vector<std::string>{"msg/", "channel/"};
  const std::shared_ptr<platform::blobs::Store> blobs = state.node().stores().second;
  for (const docs::Doc& doc : held) {
    for (const std::string& prefix : prefixes) {
      auto stream = doc.query(docs::Query::key_prefix(as_bytes(prefix)));
      if (!stream) co_return fail(Error("scanning messages"));
      while (auto item = stream->next()) {
        // The outer optional ends the scan and the inner result tells whether this entry could be
        // read, so both have to be checked before the entry is used.
        if (!*item) co_return fail(Error("reading entry"));
        const docs::Entry entry = (*item)->entry;
        if (entry.is_empty()) continue;
        const auto key = schema::parse_message_key(entry.key);
        // This comes before any content is read because the entry's author is what gets returned
        // as the sharer, and the callers then ask that device for the file.
        if (!key || !message::written_by_named_device(entry, key->device)) continue;
        auto content = co_await blobs->async_read(entry.content_hash);
        if (!content) continue;  // not here yet
        auto envelope = co_await message::decode(state, ns, key->channel, *content);
        // A message that does not decode, or one without attachments, must not hide a later one
        // that carries the blob, so the scan goes on.
        if (!envelope || !envelope->attachments) continue;
        // The hashes are compared as text, so the caller's spelling has to equal the one stored in
        // the message.
        for (const schema::Attachment& a : *envelope->attachments)
          if (a.blob_hash == hash) co_return Sharer{entry.author.to_string(), key->channel, a};
      }
    }
  }
  co_return std::optional<Sharer>();
}

// The shell, the node and the Download come by value because the task outlives the call that
// spawned it; references into the caller's frame would dangle.
Task<void> run_download(std::shared_ptr<platform::shell::Shell> app, p2p::P2pNode node, Download d) {
  const std::shared_ptr<platform::blobs::Store> store = node.stores().second;
  platform::blobs::Downloader downloader(store, platform::blobs::quic_dialer(node.endpoint()), node.node_id());
  const auto executor = co_await platform::runtime::current_executor();
  auto progress = downloader.download(executor, d.hash, d.providers);
  for (;;) {
    auto item = co_await progress.recv();
    if (!item) {
      // The downloader ended without a word: it never got going.
      logging::warn(kDownloadLog, "could not start attachment download", {{"hash", d.hash_text}});
      download_failed(*app, d, "could not start the download");
      co_return;
    }
    // Tested ahead of the switch because a break inside the switch would leave only the switch and
    // the loop would wait for another item.
    if (item->kind == DownloadProgress::kDone) break;
    switch (item->kind) {
      case DownloadProgress::kProgress:
        events::emit_blob_download_progress(*app, d.hash_text, item->bytes, d.size);
        break;
      case DownloadProgress::kError:
        logging::warn(kDownloadLog, "attachment download failed", {{"hash", d.hash_text}, {"error", item->error}});
        download_failed(*app, d, "the transfer failed");
        co_return;
      case DownloadProgress::kAllProvidersFailed:
        logging::warn(kDownloadLog, "attachment download failed",
                      {{"hash", d.hash_text}, {"providers", std::to_string(d.providers.size())}});
        // A direct conversation's file has its writer as the sole provider and so gets the first
        // wording. The second needs at least two providers.
        download_failed(*app, d,
                        d.providers.size() < 2
                            ? "the sender could not be reached"
                            : "nobody who has it could be reached — try again when the sender is online");
        co_return;
      default:
        break;  // a provider tried or failed, a part finished
    }
  }

  const fs::path target = download_target(*app, d.hash_text, d.filename);
  const Status made = files::create_dirs(target.parent_path());
  if (!made) {
    logging::warn(kDownloadLog, "could not create the downloads directory", {{"error", made.error().chain()}});
    download_failed(*app, d, kUnwritable);
    co_return;
  }
  // The closure holds its own copies of the store pointer, the Download and the target, so it does
  // not depend on this frame. Exporting and opening a large file is blocking disk work and would
  // hold up the executor if it ran here.
  auto write = [store, d, target] { return write_out(*store, d, target); };
  auto written = co_await on_blocking_pool(std::move(write));
  // The outer result says whether the pool ran the work, the inner one whether write_out
  // succeeded. The inner one exists only if the outer one holds, hence the order of the tests and
  // the choice of message below.
  if (!written || !*written) {
    const std::string why = !written ? written.error().message() : written->error().chain();
    logging::warn(kDownloadLog, "could not export downloaded attachment", {{"hash", d.hash_text}, {"error", why}});
    download_failed(*app, d, kUnwritable);
    co_return;
  }
  events::emit_blob_download_complete(*app, d.hash_text, text::utf8_lossy(target.native()));
}

// shared_from_this gives the task its own share in the shell, so the shell must already be owned
// by a shared_ptr when this is called.
Task<void> spawn_download(platform::shell::Shell& app, const p2p::P2pNode& node, Download download) {
  const auto executor = co_await platform::runtime::current_executor();
  platform::runtime::spawn(executor, run_download(app.shared_from_this(), node, std::move(download)));
}

// Success means that the download was started, not that the file arrived.
Task<error::AppResult<void>> download_blob(platform::shell::Shell& app, p2p::state::AppState& state,
                                           const NamespaceId& ns, std::optional<std::string> channel,
                                           std::string_view hash) {
  auto parsed = parse_hash(hash);
  if (!parsed) co_return fail(std::move(parsed).error());
  auto held = p2p::content::conversation_docs(state, ns);
  if (!held) co_return fail(std::move(held).error());
  // This views the string inside `channel`, which lives in the coroutine's frame and so outlasts
  // the search.
  std::optional<std::string_view> only;
  if (channel) only = *channel;
  auto found = co_await find_attachment(state, ns, *held, only, hash);
  if (!found) co_return fail(std::move(found).error());
  if (!*found) co_return fail(Error(kNotShared));
  const Sharer& sharer = **found;
  const auto writer = core::parse_public_key(sharer.author);
  if (!writer) co_return fail(Error("invalid peer id"));

  Download d{.hash_text = std::string(hash), .hash = *parsed, .filename = sharer.attachment.filename,
             .size = sharer.attachment.size};
  // The key is looked up for the epoch named in the seal, which need not be the current one. Doing
  // it before the task starts lets a missing key fail this call instead of surfacing after the
  // whole transfer. Server metadata that cannot be read ends in the same error, since no key can
  // be asked for without it.
  if (const auto& seal = sharer.attachment.sealed) {
    std::optional<core::groupkey::ChannelKey> key;
    auto server = co_await server::read_server_meta(state, ns);
    if (server && *server) key = co_await p2p::channelkeys::channel_key(state, ns, **server, sharer.channel, seal->epoch);
    if (!key) co_return fail(Error("this device does not hold the key that file was sealed under"));
    d.opening.emplace(*key, *seal);
  }
  // The server's VPS host goes first: it keeps what members took to it and
  // is online when the writer may not be.
  const core::crypto::PublicKey& self = state.node().node_id();
  const auto executor = co_await platform::runtime::current_executor();
  // The host is optional: with no context, no serving host or an id that does not parse, the
  // download goes on with the others.
  if (const auto ctx = p2p::sync::Context::of(app, executor)) {
    const std::string ns_text = ns.to_string();
    const auto host = co_await p2p::delivery::serving_host(*ctx, ns_text);
    if (host)
      if (const auto id = core::parse_public_key(*host)) add_provider(d.providers, self, *id);
  }
  // With host H, writer W and connected peers W, H and P, the list ends up as H, W, P.
  add_provider(d.providers, self, *writer);
  for (const std::string& peer : state.namespace_peer_ids(ns.to_string()))
    if (auto id = core::parse_public_key(peer)) add_provider(d.providers, self, *id);
  co_await spawn_download(app, state.node(), std::move(d));
  co_return error::AppResult<void>();
}

// Searches the halves in turn and starts the download from the first match. Only the writer is
// listed as provider, and `opening` stays empty, so the blob is written out just as it was
// fetched.
Task<error::AppResult<void>> download_direct_blob(platform::shell::Shell& app, p2p::state::AppState& state,
                                                  std::string_view account, std::string_view hash) {
  auto parsed = parse_hash(hash);
  if (!parsed) co_return fail(std::move(parsed).error());
  const std::shared_ptr<docs::Docs> store = state.node().stores().first;
  const std::vector<NamespaceId> halves = p2p::dm::both_halves(state, account);
  for (const NamespaceId& half : halves) {
    auto opened = store->open(half);
    if (!opened || !*opened) continue;  // a half not held here has nothing to offer
    const std::vector<docs::Doc> one{**opened};
    auto found = co_await find_attachment(state, half, one, std::nullopt, hash);
    // A half that cannot be scanned ends the call, whereas one that was scanned without a match
    // lets the next half have its turn.
    if (!found) co_return fail(std::move(found).error());
    if (!*found) continue;
    const auto writer = core::parse_public_key((*found)->author);
    if (!writer) co_return fail(Error("invalid peer id"));
    Download d{.hash_text = std::string(hash), .hash = *parsed, .providers = {*writer},
               .filename = (*found)->attachment.filename, .size = (*found)->attachment.size};
    co_await spawn_download(app, state.node(), std::move(d));
    co_return error::AppResult<void>();
  }
  co_return fail(Error(kNotShared));
}

std::optional<fs::path> get_blob_path(platform::shell::Shell& app, std::string_view hash,
                                      const std::optional<std::string>& filename) {
  // The hash becomes part of a path, so anything that is not a plain file name is answered as not
  // found before a path is built from it.
  if (!is_plain_file_name(hash)) return std::nullopt;
  std::vector<fs::path> candidates;
  // The name built from `filename` is preferred; the bare hash is the fallback, and the sole
  // candidate when no filename is given.
  if (filename) candidates.push_back(download_target(app, hash, *filename));
  candidates.push_back(downloads_dir(app) / std::string(hash));
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    // The error_code overload makes a missing or unreadable candidate count as absent instead of
    // throwing, and a folder of that name does not count as a copy.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quor::commands::blob
