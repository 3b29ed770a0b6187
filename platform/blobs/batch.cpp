#include "platform/blobs/batch.h"

#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "platform/blobs/wire.h"
#include "platform/runtime/spawn.h"

namespace quor::platform::blobs {

// What one request brought, in the order asked: a body checked against its
// hash, or none where the peer said it does not hold it. Hashes past the
// end were not answered usably.
struct BodyBatches::Answered {
  std::vector<std::optional<Bytes>> got;
  bool single_form = false;  // the peer closed the request unanswered
  bool stale = false;        // a kept connection gave nothing in time
};

std::shared_ptr<BodyBatches> BodyBatches::create(std::shared_ptr<Store> store, std::shared_ptr<PeerLinks> links,
                                                 NodeId self, BatchOptions options) {
  return std::shared_ptr<BodyBatches>(new BodyBatches(std::move(store), std::move(links), self, options));
}

BodyBatches::BodyBatches(std::shared_ptr<Store> store, std::shared_ptr<PeerLinks> links, NodeId self,
                         BatchOptions options)
    : store_(std::move(store)), links_(std::move(links)), self_(self), options_(options) {}

bool BodyBatches::carries(std::uint64_t size) { return size > 0 && group_count(size) == 1; }

runtime::Receiver<BatchOutcome> BodyBatches::ask(const runtime::Executor& ex, const Hash& hash,
                                                 std::vector<NodeId> providers, WholeFn on_whole, Keeping keeping) {
  auto [done, outcome] = runtime::channel<BatchOutcome>(1);
  enqueue(ex, Ask{hash, std::move(providers), 0, std::move(on_whole), keeping, std::move(done)});
  return std::move(outcome);
}

void BodyBatches::enqueue(const runtime::Executor& ex, Ask ask) {
  std::optional<std::vector<Ask>> next;
  NodeId provider;
  {
    std::lock_guard lock(mu_);
    while (ask.next < ask.providers.size() &&
           (ask.providers[ask.next] == self_ || single_form_.contains(ask.providers[ask.next])))
      ++ask.next;
    if (ask.next < ask.providers.size()) {
      provider = ask.providers[ask.next];
      Queue& queue = queues_[provider];
      queue.asks.push_back(std::move(ask));
      next = next_locked(queue);
      if (!next) return;
    }
  }
  if (next) {
    launch(ex, provider, *std::move(next));
  } else {
    (void)ask.done.try_send(BatchOutcome{});  // no provider left
  }
}

std::optional<std::vector<BodyBatches::Ask>> BodyBatches::next_locked(Queue& queue) {
  if (queue.asks.empty() || queue.out >= options_.requests_per_provider) return std::nullopt;
  std::vector<Ask> asks;
  while (!queue.asks.empty() && asks.size() < options_.hashes_per_request) {
    asks.push_back(std::move(queue.asks.front()));
    queue.asks.pop_front();
  }
  ++queue.out;
  return asks;
}

void BodyBatches::launch(const runtime::Executor& ex, const NodeId& provider, std::vector<Ask> asks) {
  // Detached, as a download is: an ask runs to its end whoever waits.
  boost::asio::co_spawn(boost::asio::make_strand(runtime::pool_executor(ex)),
                        request(shared_from_this(), ex, provider, std::move(asks)), boost::asio::detached);
}

Task<void> BodyBatches::request(std::shared_ptr<BodyBatches> self, runtime::Executor ex, NodeId provider,
                                std::vector<Ask> asks) {
  // Each hash once, in the order first asked; a body here by now is done.
  std::vector<Hash> hashes;
  std::map<Hash, std::vector<std::size_t>> askers;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    const Hash& hash = asks[i].hash;
    if (self->store_->status(hash).kind == BlobStatus::kComplete) {
      (void)asks[i].done.try_send(BatchOutcome{true});
      continue;
    }
    auto& of_hash = askers[hash];
    if (of_hash.empty()) hashes.push_back(hash);
    of_hash.push_back(i);
  }

  Answered answered;
  if (!hashes.empty()) {
    if (auto lease = co_await self->links_->acquire(provider)) {
      answered = co_await self->receive(lease->link(), hashes, lease->reused());
      // A kept connection may lead to a provider started again since:
      // dialled afresh, it gets the request once more.
      if (answered.stale) {
        lease->discard();
        if (auto fresh = co_await self->links_->acquire(provider))
          answered = co_await self->receive(fresh->link(), hashes, false);
      }
    }
  }

  if (answered.single_form) {
    // What waits for it goes past it too, rather than in one more request.
    std::deque<Ask> waiting;
    {
      std::lock_guard lock(self->mu_);
      self->single_form_.insert(provider);
      if (auto queue = self->queues_.find(provider); queue != self->queues_.end()) std::swap(waiting, queue->second.asks);
    }
    for (Ask& ask : waiting) self->enqueue(ex, std::move(ask));
  }
  // The answer is in: the provider's next request goes now, while these
  // bodies are handed on and stored, so the wire is not idle for a commit
  // or for whoever takes the bodies.
  self->answered(ex, provider);
  // The bodies go on before the store has them, then in one commit; one
  // that no ask wants stored is only held.
  std::vector<Bytes> bodies;
  std::vector<Hash> stored;
  std::vector<bool> held_only(hashes.size(), false);
  for (std::size_t k = 0; k < answered.got.size(); ++k) {
    if (!answered.got[k]) continue;
    held_only[k] = std::none_of(askers[hashes[k]].begin(), askers[hashes[k]].end(),
                                [&](std::size_t i) { return asks[i].keeping == Keeping::kStore; });
    if (held_only[k]) self->store_->hold_ahead(*answered.got[k]);
    for (std::size_t i : askers[hashes[k]])
      if (asks[i].on_whole) co_await asks[i].on_whole(*answered.got[k]);
    if (held_only[k]) continue;
    stored.push_back(hashes[k]);
    bodies.push_back(std::move(*answered.got[k]));
  }
  Status kept = ok();
  if (!bodies.empty()) kept = co_await self->store_->async_put_many(stored, std::move(bodies));
  for (std::size_t k = 0; k < hashes.size(); ++k) {
    const bool brought = k < answered.got.size() && answered.got[k].has_value();
    for (std::size_t i : askers[hashes[k]]) {
      if (brought && held_only[k]) {
        (void)asks[i].done.try_send(BatchOutcome{true});
      } else if (brought) {
        (void)asks[i].done.try_send(BatchOutcome{kept.has_value(), kept});
      } else {
        // Not held there, or not answered: the next provider, if any.
        ++asks[i].next;
        self->enqueue(ex, std::move(asks[i]));
      }
    }
  }
}

void BodyBatches::answered(const runtime::Executor& ex, const NodeId& provider) {
  std::optional<std::vector<Ask>> next;
  {
    std::lock_guard lock(mu_);
    auto queue = queues_.find(provider);
    if (queue == queues_.end()) return;
    --queue->second.out;
    if (queue->second.asks.empty() && queue->second.out == 0) {
      queues_.erase(queue);
    } else {
      next = next_locked(queue->second);
    }
  }
  if (next) launch(ex, provider, *std::move(next));
}

Task<BodyBatches::Answered> BodyBatches::receive(Link& link, const std::vector<Hash>& hashes, bool reused) {
  Answered out;
  Request request = GetManyRequest{hashes};
  auto sent = co_await send_request(link, request);
  if (!sent) co_return out;
  std::unique_ptr<Stream> stream = *std::move(sent);
  out.got.reserve(hashes.size());
  for (const Hash& hash : hashes) {
    const bool first = out.got.empty();
    auto frame = co_await read_frame(*stream, first && reused ? options_.reused_step_timeout : options_.step_timeout);
    if (!frame) {
      if (first) {
        const bool timed_out = frame.error().message() == kPeerTooSlow;
        out.stale = timed_out && reused;
        // An open connection whose peer closed the request without a word:
        // it does not take batches.
        out.single_form = !timed_out && link.is_open();
      }
      break;
    }
    auto holding = decode_holding(*frame);
    if (!holding) break;
    if (!holding->present) {
      out.got.emplace_back();
      continue;
    }
    // Only a body of one group, sent whole, is taken here: what it makes
    // us hold is bounded by the request's length. Anything else ends the
    // answer, and the single road takes it.
    if (!carries(holding->size) || !holding->groups.contains(0)) break;
    Bytes data(holding->size);
    auto read = co_await read_exact(*stream, data, options_.step_timeout);
    if (!read) break;
    // A body that does not match its hash is refused, and so is the rest
    // of what that peer sends in this answer.
    if (group_cv(data, 0, true) != hash) break;
    out.got.push_back(std::move(data));
  }
  co_return out;
}

}  // namespace quor::platform::blobs
