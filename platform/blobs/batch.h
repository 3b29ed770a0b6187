// Fetches small blobs (message bodies) many to a request. A caller asks for
// one body or many at once; the asks for the same provider that come while
// its requests are out go together in its next one, so a member catching up
// on thousands of messages costs a few requests, one store commit each,
// where a request per body cost a stream, a disk job and a commit each. A
// lone ask still goes at once. Every body is checked against its hash before
// anything of it is kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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

// Given a body's checked bytes before the store has them, as WholeFn is,
// with the hash they answer when one caller asked for many.
using BodyFn = std::function<Task<void>(const Hash& hash, const Bytes& data)>;

// Asks made together and how each has ended so far: a member catching up
// waits once for a thousand bodies, not on a channel and a timer each.
class AskedBodies {
 public:
  AskedBodies(std::size_t count, BodyFn on_whole);

  // Returns once every ask has ended; one caller waits.
  Task<void> ended();
  // How the ask at `slot` ended; none while it runs.
  std::optional<BatchOutcome> outcome(std::size_t slot) const;

 private:
  friend class BodyBatches;
  void end(std::size_t slot, BatchOutcome outcome);

  const BodyFn on_whole_;
  mutable std::mutex mu_;
  std::vector<std::optional<BatchOutcome>> outcomes_;
  std::size_t left_;
  runtime::Sender<bool> all_ended_;
  runtime::Receiver<bool> waiting_;
};

// A body to fetch: its hash, the size its entry gives, whom to ask, in
// order, and what becomes of it.
struct WantedBody {
  Hash hash;
  std::uint64_t size = 0;
  std::vector<NodeId> providers;
  Keeping keeping = Keeping::kStore;
};

class BodyBatches : public std::enable_shared_from_this<BodyBatches> {
 public:
  static std::shared_ptr<BodyBatches> create(std::shared_ptr<Store> store, std::shared_ptr<PeerLinks> links,
                                             NodeId self, BatchOptions options = {});

  // Whether `size` bytes are a body this road carries: one group.
  static bool carries(std::uint64_t size);

  // Asks each body's providers, in order, for it in their next batches; the
  // outcomes come in the slots of `bodies`' order. `on_whole` gets each
  // body's checked bytes before the store has them, as a download's does.
  // The asks run to their end on the batches' tasks whether or not the
  // caller waits for them. A body only held is stored all the same when
  // another ask in its request wants it stored.
  std::shared_ptr<AskedBodies> ask(const runtime::Executor& ex, std::vector<WantedBody> bodies,
                                   BodyFn on_whole = {});

 private:
  // An ask's place among those asked with it. An ask dropped unanswered
  // (its request gone with the run time) ends there as not fetched, so its
  // caller takes the single road rather than waiting for ever.
  struct Place {
    Place(std::shared_ptr<AskedBodies> asked, std::size_t slot) : asked(std::move(asked)), slot(slot) {}
    Place(Place&&) noexcept = default;
    Place& operator=(Place&& other) noexcept {
      if (this != &other) {
        drop();
        asked = std::move(other.asked);
        slot = other.slot;
      }
      return *this;
    }
    ~Place() { drop(); }
    void drop() {
      if (asked) asked->end(slot, BatchOutcome{});
      asked.reset();
    }
    std::shared_ptr<AskedBodies> asked;
    std::size_t slot;
  };
  struct Ask {
    Hash hash;
    std::vector<NodeId> providers;
    std::size_t next = 0;  // the provider it waits for
    Keeping keeping = Keeping::kStore;
    Place place;
  };
  struct Queue {
    std::deque<Ask> asks;
    std::size_t out = 0;  // requests on their way
  };
  struct Answered;

  BodyBatches(std::shared_ptr<Store> store, std::shared_ptr<PeerLinks> links, NodeId self, BatchOptions options);
  // Queues each ask for its next provider, or, with none left, ends it
  // unfetched; then starts what requests the providers may have out.
  void enqueue(const runtime::Executor& ex, std::vector<Ask> asks);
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
