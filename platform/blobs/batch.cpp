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

AskedBodies::AskedBodies(std::size_t count, BodyFn on_whole)
    : on_whole_(std::move(on_whole)), outcomes_(count), left_(count) {
  auto [all_ended, waiting] = runtime::channel<bool>(1);
  all_ended_ = std::move(all_ended);
  waiting_ = std::move(waiting);
  if (left_ == 0) (void)all_ended_.try_send(true);
}

Task<void> AskedBodies::ended() { (void)co_await waiting_.recv(); }

std::optional<BatchOutcome> AskedBodies::outcome(std::size_t slot) const {
  std::lock_guard lock(mu_);
  return outcomes_.at(slot);
}

void AskedBodies::end(std::size_t slot, BatchOutcome outcome) {
  bool last = false;
  {
    std::lock_guard lock(mu_);
    if (outcomes_[slot]) return;
    outcomes_[slot] = std::move(outcome);
    last = --left_ == 0;
  }
  // Outside the lock: the waiter may wake on this thread.
  if (last) (void)all_ended_.try_send(true);
}

std::shared_ptr<AskedBodies> BodyBatches::ask(const runtime::Executor& ex, std::vector<WantedBody> bodies,
                                              BodyFn on_whole) {
  auto asked = std::make_shared<AskedBodies>(bodies.size(), std::move(on_whole));
  std::vector<Ask> asks;
  asks.reserve(bodies.size());
  for (std::size_t slot = 0; slot < bodies.size(); ++slot)
    asks.push_back(
        Ask{bodies[slot].hash, std::move(bodies[slot].providers), 0, bodies[slot].keeping, Place(asked, slot)});
  enqueue(ex, std::move(asks));
  return asked;
}

void BodyBatches::enqueue(const runtime::Executor& ex, std::vector<Ask> asks) {
  std::vector<std::pair<NodeId, std::vector<Ask>>> launching;
  std::vector<Ask> unasked;  // no provider left
  {
    std::lock_guard lock(mu_);
    std::set<NodeId> touched;
    for (Ask& ask : asks) {
      while (ask.next < ask.providers.size() &&
             (ask.providers[ask.next] == self_ || single_form_.contains(ask.providers[ask.next])))
        ++ask.next;
      if (ask.next >= ask.providers.size()) {
        unasked.push_back(std::move(ask));
        continue;
      }
      const NodeId& provider = ask.providers[ask.next];
      touched.insert(provider);
      queues_[provider].asks.push_back(std::move(ask));
    }
    // Asked together, they fill every request the provider may have out.
    for (const NodeId& provider : touched) {
      while (auto next = next_locked(queues_[provider])) launching.emplace_back(provider, *std::move(next));
    }
  }
  unasked.clear();  // each ends as not fetched
  for (auto& [provider, batch] : launching) launch(ex, provider, std::move(batch));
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
      asks[i].place.asked->end(asks[i].place.slot, BatchOutcome{true});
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
    std::vector<Ask> waiting;
    {
      std::lock_guard lock(self->mu_);
      self->single_form_.insert(provider);
      if (auto queue = self->queues_.find(provider); queue != self->queues_.end()) {
        waiting.assign(std::make_move_iterator(queue->second.asks.begin()),
                       std::make_move_iterator(queue->second.asks.end()));
        queue->second.asks.clear();
      }
    }
    self->enqueue(ex, std::move(waiting));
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
      if (asks[i].place.asked->on_whole_) co_await asks[i].place.asked->on_whole_(hashes[k], *answered.got[k]);
    if (held_only[k]) continue;
    stored.push_back(hashes[k]);
    bodies.push_back(std::move(*answered.got[k]));
  }
  Status kept = ok();
  if (!bodies.empty()) kept = co_await self->store_->async_put_many(stored, std::move(bodies));
  std::vector<Ask> onward;  // not held there, or not answered: the next provider, if any
  for (std::size_t k = 0; k < hashes.size(); ++k) {
    const bool brought = k < answered.got.size() && answered.got[k].has_value();
    for (std::size_t i : askers[hashes[k]]) {
      if (brought && held_only[k]) {
        asks[i].place.asked->end(asks[i].place.slot, BatchOutcome{true});
      } else if (brought) {
        asks[i].place.asked->end(asks[i].place.slot, BatchOutcome{kept.has_value(), kept});
      } else {
        ++asks[i].next;
        onward.push_back(std::move(asks[i]));
      }
    }
  }
  if (!onward.empty()) self->enqueue(ex, std::move(onward));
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
