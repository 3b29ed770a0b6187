// The serving side of the transfer: answers get, get-many, observe and push
// requests on each connection from the local store, and reports what it
// serves as provider events.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/blobs/link.h"
#include "platform/blobs/store.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"

namespace quor::platform::blobs {

// How one served request goes, in order: started, progress (bytes sent so
// far), then completed (every requested group went out) or aborted.
struct TransferUpdate {
  enum Kind { kStarted, kProgress, kCompleted, kAborted } kind = kStarted;
  std::uint64_t bytes = 0;
};

struct ProviderEvent {
  enum Kind { kConnectionOpened, kConnectionClosed, kGetRequest, kGetManyRequest } kind = kConnectionOpened;
  std::uint64_t connection = 0;
  std::optional<NodeId> node;  // opened: the peer, when the transport knows it
  std::vector<Hash> hashes;    // requests: what was asked for, in order
  // Requests: the updates of the transfer. Never full: its length is bounded
  // by the transfer's size (one progress update per 256 KiB or more).
  std::shared_ptr<runtime::Receiver<TransferUpdate>> updates;
  // Requests: per hash, whether the request covered the whole blob. A range
  // served in full is not the blob: the peer may still lack the rest.
  std::vector<bool> whole;
};

// Room for this many provider events before serving waits for the reader.
inline constexpr std::size_t kProviderEventCapacity = 64;

// The bounded channel a node hands the provider to watch what it serves.
inline std::pair<runtime::Sender<ProviderEvent>, runtime::Receiver<ProviderEvent>> provider_events() {
  return runtime::channel<ProviderEvent>(kProviderEventCapacity);
}

class Provider : public std::enable_shared_from_this<Provider> {
 public:
  // `events` (a bounded channel) gets what is served; serving waits when it
  // is full, and goes on without reporting once its receiver is gone. A
  // request is reported once its first answer has gone out, so that answer
  // never waits for the reader.
  static std::shared_ptr<Provider> create(std::shared_ptr<Store> store,
                                          std::optional<runtime::Sender<ProviderEvent>> events = std::nullopt);

  // Serves one connection until it closes; each stream is a request, served
  // as a task of its own that ends with the connection, and is aborted when
  // this task is. The caller keeps the provider alive until the task has
  // started (BlobProtocol holds it).
  // `first`, when given, is the connection's first request, already taken.
  Task<void> serve(std::shared_ptr<Link> link, std::unique_ptr<Stream> first = nullptr);

 private:
  Provider(std::shared_ptr<Store> store, std::optional<runtime::Sender<ProviderEvent>> events);
  Task<void> serve_stream(std::uint64_t connection, std::unique_ptr<Stream> stream,
                          std::shared_ptr<runtime::Notify> gone);
  Task<void> serve_gets(std::uint64_t connection, Stream& stream, std::vector<std::pair<Hash, GroupRanges>> asks,
                        bool many);
  // Reports `pending` once its answer's header is out, if nothing has yet.
  Task<Result<bool>> serve_get(Stream& stream, const Hash& hash, const GroupRanges& ranges,
                               runtime::Sender<TransferUpdate>& updates, std::uint64_t& sent,
                               std::optional<ProviderEvent>& pending);
  Task<void> serve_observe(Stream& stream, const Hash& hash, runtime::Notify& gone);
  Task<void> serve_push(Stream& stream, const Hash& hash, std::uint64_t size);
  Task<void> report(ProviderEvent event);
  // Reports `pending` and empties it; nothing when it is empty.
  Task<void> report_pending(std::optional<ProviderEvent>& pending);

  std::shared_ptr<Store> store_;
  std::optional<runtime::Sender<ProviderEvent>> events_;
  std::atomic<std::uint64_t> next_connection_{1};
};

}  // namespace quor::platform::blobs
