// The asking side of the transfer, over a connection to one peer: fetch what
// the local store lacks of a blob, follow what the peer holds, push a blob.
#pragma once

#include <functional>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/blobs/link.h"
#include "platform/blobs/store.h"
#include "platform/blobs/transfer.h"
#include "platform/blobs/wire.h"

namespace quor::platform::blobs {

struct Fetched {
  bool complete = false;       // the blob is now whole here
  std::uint64_t received = 0;  // content bytes this fetch brought
};

// Given the checked bytes of a blob of one group as soon as they are here,
// before the store takes them in: a caller that only reads them need not
// wait for the store, and one that hands them on where it is spares them a
// hop to another thread. Awaited by the fetch, so the store waits for it.
using WholeFn = std::function<Task<void>(const Bytes& data)>;

// Opens a stream for one request and sends it; only a push sends more
// after it, so every other request's side is finished.
Task<Result<std::unique_ptr<Stream>>> send_request(Link& link, const Request& request);

// Asks the peer for every group the store lacks (resuming a partial blob)
// and stores those that check out. `progress` gets the bytes held so far.
Task<Result<Fetched>> fetch(Link& link, Store& store, const Hash& hash, const ProgressFn& progress = {},
                            std::chrono::steady_clock::duration step_timeout = kStepTimeout,
                            const WholeFn& on_whole = {});

// Asks for several whole blobs that the store does not hold complete, in one
// request; tells which are complete now.
Task<Result<std::vector<bool>>> fetch_many(Link& link, Store& store, const std::vector<Hash>& hashes);

// Reports from the peer of which groups of a blob it holds: the first at
// once, then one per change; the stream ends after the complete one.
class RemoteObserver {
 public:
  RemoteObserver() = default;  // closed
  static Task<Result<RemoteObserver>> open(Link& link, const Hash& hash);
  // None once the peer ended the reports. No time limit of its own: reports
  // come only on changes, so the caller bounds the wait.
  Task<Result<std::optional<Holding>>> next();

 private:
  explicit RemoteObserver(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
  std::unique_ptr<Stream> stream_;
};

// How long a push of `bytes` may take, and how long the peer then gets to
// show it holds the blob: 120 s, or one second per 125,000 bytes (1 Mbit/s)
// when that is longer.
std::chrono::seconds push_time_limit(std::uint64_t bytes);

// Sends a whole blob held here to the peer, which stores it only when it is
// configured to take pushes ("the peer does not accept pushes" otherwise).
// The whole push is bounded by push_time_limit ("the push took too long").
Task<Status> push(Link& link, Store& store, const Hash& hash);

}  // namespace quor::platform::blobs
