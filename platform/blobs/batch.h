// Fetches small blobs (message bodies) many to a request. Each caller asks
// for one body; the asks for the same provider that come while its requests
// are out go together in its next one, so a member catching up on thousands
// of messages costs a few requests, one store commit each, where a request
// per body cost a stream, a disk job and a commit each. A lone ask still
// goes at once. Every body is checked against its hash before anything of
// it is kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/blobs/client.h"
#include "platform/blobs/peer_links.h"
#include "platform/blobs/store.h"
#include "platform/runtime/channel.h"

namespace quor::platform::blobs {

struct BatchOptions {
  // Hashes per request; the serving side takes at most kMaxHashes. With
  // bodies of one group this bounds what one answer makes us hold.
  std::size_t hashes_per_request = 256;
  // Requests out at once to one provider, so the next batch fills while one
  // is answered.
  std::size_t requests_per_provider = 4;
  std::chrono::steady_clock::duration step_timeout = kStepTimeout;
  // The first step on a connection kept from earlier, as the downloader's.
  std::chrono::steady_clock::duration reused_step_timeout = std::chrono::seconds(2);
};

// What becomes of a body an ask brings: stored, or only held in the
// store's memory (Store::hold_ahead) for the asker to store once it knows
// the body is wanted, as for an entry whose signatures are not checked yet.
enum class Keeping { kStore, kHold };

// How an ask ended: the body is whole here, or this road could not bring it
// and the caller should take the single road (a peer without the body, one
// that does not take batches, one that failed or sent a bad body).
struct BatchOutcome {
  bool fetched = false;
  Status error = ok();  // the body checked out yet could not be stored
};

class BodyBatches : public std::enable_shared_from_this<BodyBatches> {
 public:
  static std::shared_ptr<BodyBatches> create(std::shared_ptr<Store> store, std::shared_ptr<PeerLinks> links,
                                             NodeId self, BatchOptions options = {});

  // Whether `size` bytes are a body this road carries: one group.
  static bool carries(std::uint64_t size);

  // Asks the providers, in order, for the body `hash` in their next batch.
  // `on_whole` gets its checked bytes before the store has them, as a
  // download's does. The ask runs to its end on the batch's task whether or
  // not the caller waits for it. A body only held is stored all the same
  // when another ask in its request wants it stored.
  runtime::Receiver<BatchOutcome> ask(const runtime::Executor& ex, const Hash& hash, std::vector<NodeId> providers,
                                      WholeFn on_whole = {}, Keeping keeping = Keeping::kStore);

 private:
  struct Ask {
    Hash hash;
    std::vector<NodeId> providers;
    std::size_t next = 0;  // the provider it waits for
    WholeFn on_whole;
    Keeping keeping = Keeping::kStore;
    runtime::Sender<BatchOutcome> done;
  };
  struct Queue {
    std::deque<Ask> asks;
    std::size_t out = 0;  // requests on their way
  };
  struct Answered;

  BodyBatches(std::shared_ptr<Store> store, std::shared_ptr<PeerLinks> links, NodeId self, BatchOptions options);
  // Queues the ask for its next provider, or, with none left, ends it unfetched.
  void enqueue(const runtime::Executor& ex, Ask ask);
  // Takes the provider's next request out of its queue when it may have one
  // more out.
  std::optional<std::vector<Ask>> next_locked(Queue& queue);
  // Starts a request, never under mu_: a request may run to its end before
  // co_spawn returns (every body already here), taking mu_ as it ends, and
  // an ask's outcome may wake its caller on this thread, asking again.
  void launch(const runtime::Executor& ex, const NodeId& provider, std::vector<Ask> asks);
  // A request to `provider` has its answer: one more may go out.
  void answered(const runtime::Executor& ex, const NodeId& provider);
  static Task<void> request(std::shared_ptr<BodyBatches> self, runtime::Executor ex, NodeId provider,
                            std::vector<Ask> asks);
  // One request's answers over `link`, in order, until one cannot be used.
  Task<Answered> receive(Link& link, const std::vector<Hash>& hashes, bool reused);

  const std::shared_ptr<Store> store_;
  const std::shared_ptr<PeerLinks> links_;
  const NodeId self_;
  const BatchOptions options_;
  std::mutex mu_;
  std::map<NodeId, Queue> queues_;
  // Providers that closed a batch request unanswered: asks skip them here and
  // take the single road.
  std::set<NodeId> single_form_;
};

}  // namespace quor::platform::blobs
