// The running document engine: the persistent replica, live events, and the
// sync of each document with its peers (reconciliation rounds over the sync
// protocol, new entries pushed over the document's broadcast topic, remote
// content fetched from the peer that sent it, as the download policy says).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "platform/blobs/downloader.h"
#include "platform/docs/entry.h"
#include "platform/docs/query.h"
#include "platform/docs/reconcile.h"
#include "platform/docs/store.h"
#include "platform/docs/ticket.h"
#include "platform/gossip/gossip.h"
#include "platform/gossip/link.h"
#include "platform/net/endpoint.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/task.h"

namespace quor::platform::docs {

enum class ContentStatus { kComplete, kIncomplete, kMissing };

struct LiveEvent {
  enum class Kind {
    kInsertLocal,          // entry
    kInsertRemote,         // peer (the sender), entry, content_status
    kContentReady,         // hash
    kPendingContentReady,  // the downloads queued so far are done
    kNeighborUp,           // peer
    kNeighborDown,         // peer
    kSyncFinished,         // peer, started, finished, error (none: success)
  };
  Kind kind = Kind::kInsertLocal;
  SignedEntry entry;
  gossip::NodeId peer{};
  ContentStatus content_status = ContentStatus::kMissing;
  ContentHash hash;
  std::chrono::system_clock::time_point started{};
  std::chrono::system_clock::time_point finished{};
  std::optional<std::string> error;
};

// What travels on a document's broadcast topic: a new entry, or word that a
// node learnt entries in a round (its id and its whole-document fingerprint).
struct Changed {
  gossip::NodeId origin{};
  reconcile::Fingerprint fingerprint{};
};
using Push = std::variant<SignedEntry, Changed>;
Bytes encode(const Push& push);
Result<Push> decode_push(ByteView bytes);

// Fetches one blob of `size` bytes (as its entry says) from the given
// providers into the blob store, to the end of the download.
using ContentFetcher = std::function<runtime::Task<Status>(ContentHash hash, std::uint64_t size,
                                                           std::vector<gossip::NodeId> providers)>;
// Fetches many bodies of one group each (blobs::BodyBatches::carries) to
// the end of their downloads, as blobs::Downloader::fetch_bodies does, the
// outcomes in the order asked.
using BodiesFetcher = std::function<runtime::Task<std::vector<Status>>(std::vector<blobs::WantedBody> bodies)>;

// Told of an entry a peer pushed into a document as it arrives, before its
// signatures are checked, with the peer that sent it. It may be forged, and
// the store may refuse it: only a later remote insert says it is checked and
// kept, so whoever fetches its content meanwhile holds it and stores none of
// it before then. Runs on the thread that took the push, so it must not wait.
using PushedFn = std::function<void(const SignedEntry& entry, const gossip::NodeId& from)>;

struct EngineParts {
  runtime::Executor executor;
  gossip::NodeId self{};
  std::shared_ptr<gossip::Dialer> dialer;
  std::shared_ptr<gossip::Gossip> gossip;
  std::shared_ptr<blobs::Store> blobs;
  ContentFetcher fetch;  // may be empty: remote content then stays missing
  // May be empty: small bodies then go through `fetch` one at a time.
  BodiesFetcher fetch_bodies;
  // How long remote content is waited for before the queue of downloads
  // counts as drained; content that lands later still raises content ready.
  std::chrono::steady_clock::duration content_wait = blobs::kContentFetchWait;
  reconcile::Options reconcile;
  // Gives this node's addresses to shared tickets and learns the peers'
  // addresses that sync is started with. Unset: tickets name the node id
  // alone and peers are dialled by id.
  net::Endpoint endpoint;
};

class Docs;

// One write of Doc::set_many.
struct KeyValue {
  Bytes key;
  Bytes value;

  // A text key with a text value, as records are written.
  static KeyValue of(std::string_view key, std::string_view value) {
    const ByteView k = as_bytes(key), v = as_bytes(value);
    return KeyValue{Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end())};
  }
};

// A held document. Cheap to copy; all copies act on the same document.
class Doc {
 public:
  const NamespaceId& id() const { return ns_; }

  // Adds the bytes to the blob store and writes their hash. A small value is
  // readable at once and made durable behind (blobs::Store::add_bytes_behind),
  // so the entry goes out without waiting for the disk; only a power cut
  // before the value's sync can cost it (peers that fetched it keep theirs).
  Result<SignedEntry> set_bytes(const AuthorId& author, ByteView key, ByteView value) const;
  // The same for many values, made durable together: the small ones in one
  // batch of the blob store, the entries in one transaction, listed only once
  // every value is stored. A failure writes no entry (values already stored
  // stay, as unreferenced blobs).
  Result<std::vector<SignedEntry>> set_many(const AuthorId& author, std::span<const KeyValue> writes) const;
  Result<SignedEntry> set_hash(const AuthorId& author, ByteView key, const ContentHash& hash,
                               std::uint64_t len) const;
  // Empties the author's entry under exactly this key, longer keys untouched.
  Result<SignedEntry> delete_key(const AuthorId& author, ByteView key) const;
  // Empties every entry of the author under the prefix; gives how many.
  Result<std::size_t> delete_prefix(const AuthorId& author, ByteView prefix) const;
  Result<std::optional<SignedEntry>> get_exact(const AuthorId& author, ByteView key, bool include_empty) const;
  Result<QueryStream> query(Query query) const;
  Result<std::vector<AuthorId>> authors() const;

  Status set_download_policy(const DownloadPolicy& policy) const;
  Result<DownloadPolicy> download_policy() const;
  // The write secret, when held (what a write-mode share carries).
  Result<std::optional<NamespaceSecret>> secret() const;
  Result<CapabilityKind> capability() const;
  // A ticket granting `mode` (write needs the secret here) that names this
  // node with the addresses `addresses` asks for.
  Result<DocTicket> share(CapabilityKind mode, AddrInfoOptions addresses) const;

  // Events from now on, in the order they happen.
  Result<runtime::Receiver<LiveEvent>> subscribe() const;
  // Calls `fn` with each entry peers push from now on (see PushedFn), for
  // as long as the caller holds it: whoever fetches an entry's content can
  // start while its signatures are checked and the store takes it in.
  Status on_pushed(std::shared_ptr<const PushedFn> fn) const;
  // Joins the document's live sync with these peers (adding them when it
  // runs already) and starts one round with each; rounds report through
  // sync-finished events. The peers' addresses are remembered for dialling.
  runtime::Task<Status> start_sync(std::vector<net::NodeAddr> peers) const;
  // Stops syncing; the data stays.
  Status leave() const;

 private:
  friend class Docs;
  Doc(std::shared_ptr<Docs> docs, NamespaceId ns) : docs_(std::move(docs)), ns_(ns) {}
  std::shared_ptr<Docs> docs_;
  NamespaceId ns_;
};

class Docs : public std::enable_shared_from_this<Docs> {
 public:
  // The protocol identifier of the sync protocol.
  static constexpr std::string_view kAlpn = "quor/docs/0";

  // Opens the replica in `dir` (created when missing) and starts the engine.
  static Result<std::shared_ptr<Docs>> start(const std::filesystem::path& dir, EngineParts parts);
  // The replica in `dir` (created when missing), for a caller that opens it
  // before the engine's parts exist.
  static Result<std::shared_ptr<Store>> open_replica(const std::filesystem::path& dir);
  // Starts the engine on a replica opened by open_replica.
  static std::shared_ptr<Docs> start(std::shared_ptr<Store> replica, EngineParts parts);
  ~Docs();

  Status import_author(const Author& author);
  Result<Doc> create();
  // None when the document is not held here.
  Result<std::optional<Doc>> open(const NamespaceId& id);
  // Holds the document for writing; a document held already is simply opened.
  Result<Doc> import_namespace(const NamespaceSecret& secret);
  // Holds the document for reading.
  Result<Doc> import_namespace(const NamespaceId& id);
  // Either of the two, as the capability says; a write capability upgrades a
  // document held for reading, a read one never downgrades.
  Result<Doc> import_capability(const Capability& capability);
  // A ticket for each of `ids`, each what Doc::share answers, with one read
  // of the store and one look-up of this node's addresses for all of them.
  Result<std::vector<Result<DocTicket>>> share(std::span<const NamespaceId> ids, CapabilityKind mode,
                                               AddrInfoOptions addresses) const;

  // Serves a sync round a peer opened under kAlpn.
  void accept(std::unique_ptr<gossip::Link> link);
  // Stops every sync; events streams end.
  void shutdown();
  // Whether a round of the document with some peer is under way, begun by
  // either side: one begun before a leave still ends as it would have.
  bool syncing(const NamespaceId& ns) const;

  const std::shared_ptr<Store>& store() const { return store_; }
  const gossip::NodeId& self() const { return parts_.self; }

 private:
  friend class Doc;
  struct Live;
  Docs(std::shared_ptr<Store> store, EngineParts parts);

  void emit(const NamespaceId& ns, LiveEvent event);
  // The document's topic while it syncs live.
  std::optional<gossip::TopicSender> topic_of(const NamespaceId& ns);
  // Hands a stored local write to the document's neighbours, then tells
  // this node's subscribers.
  void local_insert(const SignedEntry& entry);
  // A pushed entry of the document, before its signatures are checked.
  void pushed(const SignedEntry& entry, const gossip::NodeId& from);
  // An entry a peer sent that this replica stored.
  void remote_insert(const SignedEntry& entry, const gossip::NodeId& from);
  // Queues a small body of the document to be fetched with others, and
  // starts a fetch of the queue unless enough run.
  void queue_body(const NamespaceId& ns, blobs::WantedBody body);
  // Fetches the document's queued bodies, many to a call, until none wait.
  runtime::Task<void> fetch_queued(NamespaceId ns);
  // Starts the wait for `n` downloads of the document whose turn has come;
  // the answer, called when they end, counts them out unless the wait has.
  std::function<void()> ending_downloads(const NamespaceId& ns, std::size_t n);
  // `n` downloads of the document are done or waited for long enough; the
  // queue is drained once none is left.
  void downloads_ended(const NamespaceId& ns, std::size_t n);
  // Starts a round unless one with the peer is under way, which then runs
  // it once more when it ends, or the document was left.
  void run_round(const NamespaceId& ns, const gossip::NodeId& peer);
  // Counts a round in; false (asking for one more) when `asked` and one
  // under way covers it. Peers' rounds are always counted in.
  bool begin_round(const NamespaceId& ns, const gossip::NodeId& peer, bool asked);
  // `ours`: the round was begun here.
  void end_round(const NamespaceId& ns, const gossip::NodeId& peer, bool ours);
  // Until when a round a peer opened should wait for one of ours under
  // way; none when it need not.
  std::optional<std::chrono::steady_clock::time_point> round_to_wait_for(const NamespaceId& ns);
  // Holds a round a peer opened until round_to_wait_for says go; true when
  // it had to wait.
  runtime::Task<bool> wait_for_rounds(NamespaceId ns);
  // Whether the document was left and not synced again since.
  bool was_left(const NamespaceId& ns);
  void announce_change(const NamespaceId& ns);
  void pump_topic(const NamespaceId& ns, runtime::Receiver<gossip::Event> events);

  std::shared_ptr<Store> store_;
  EngineParts parts_;
  std::unique_ptr<Live> live_;
};

}  // namespace quor::platform::docs
