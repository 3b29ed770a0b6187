#include "platform/blobs/downloader.h"

#include "platform/blobs/client.h"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::blobs {
namespace {

// Rounds against one provider: a provider holding only part of a blob, or
// one whose size claim replaced an unproven partial blob, may need a second.
constexpr int kRoundsPerProvider = 3;

}  // namespace

Downloader::Downloader(std::shared_ptr<Store> store, Dialer dialer, NodeId self, DownloaderOptions options)
    : store_(std::move(store)),
      links_(PeerLinks::create(std::move(dialer), options.connect_timeout, options.link_linger)),
      batches_(BodyBatches::create(store_, links_, self,
                                   BatchOptions{.step_timeout = options.step_timeout,
                                                .reused_step_timeout = options.reused_step_timeout})),
      self_(self),
      options_(options) {}

runtime::Receiver<DownloadProgress> Downloader::download(const runtime::Executor& ex, const Hash& hash,
                                                         std::vector<NodeId> providers, WholeFn on_whole) {
  // Unbounded so a slow reader never holds the transfer back; progress is
  // reported at most once per MiB, so the queue stays small.
  auto channel = runtime::unbounded_channel<DownloadProgress>();
  // Detached on purpose: nothing may cancel it halfway.
  boost::asio::co_spawn(boost::asio::make_strand(runtime::pool_executor(ex)),
                        run(store_, links_, self_, options_, hash, std::move(providers), std::move(on_whole),
                            std::move(channel.first)),
                        boost::asio::detached);
  return std::move(channel.second);
}

Task<Status> Downloader::fetch(Hash hash, std::vector<NodeId> providers,
                               std::optional<std::chrono::steady_clock::duration> wait, WholeFn on_whole) {
  auto ex = co_await runtime::current_executor();
  auto progress = download(ex, hash, std::move(providers), std::move(on_whole));
  std::optional<runtime::Clock::time_point> deadline;
  if (wait) deadline = runtime::Clock::now() + *wait;
  DownloadProgress last;
  for (;;) {
    auto item = co_await runtime::timeout_at(deadline, progress.recv());
    if (!item) co_return fail(kDownloadStillRunning);
    if (!*item) break;
    last = std::move(**item);
  }
  switch (last.kind) {
    case DownloadProgress::kDone: co_return ok();
    case DownloadProgress::kAllProvidersFailed: co_return fail(kProvidersUnreachable);
    default: co_return fail(last.error);
  }
}

Task<Status> Downloader::fetch_body(Hash hash, std::uint64_t size, std::vector<NodeId> providers,
                                    std::optional<std::chrono::steady_clock::duration> wait, WholeFn on_whole,
                                    Keeping keeping) {
  BodyFn on_body;
  if (on_whole) on_body = [on_whole = std::move(on_whole)](const Hash&, const Bytes& data) { return on_whole(data); };
  std::vector<WantedBody> one;
  one.push_back(WantedBody{hash, size, std::move(providers), keeping});
  std::vector<Status> fetched = co_await fetch_bodies(std::move(one), wait, std::move(on_body));
  co_return std::move(fetched.front());
}

Task<std::vector<Status>> Downloader::fetch_bodies(std::vector<WantedBody> bodies,
                                                   std::optional<std::chrono::steady_clock::duration> wait,
                                                   BodyFn on_whole) {
  auto ex = co_await runtime::current_executor();
  std::optional<runtime::Clock::time_point> deadline;
  if (wait) deadline = runtime::Clock::now() + *wait;
  std::vector<Status> out(bodies.size(), ok());
  // Those the batches cannot carry, and those they could not bring, take
  // the single road, each a download of its own, in the time left; a body
  // only to be held cannot, as that road stores what it fetches.
  std::vector<std::pair<std::size_t, runtime::JoinHandle<Status>>> single;
  auto take_single_road = [&](std::size_t i) {
    if (bodies[i].keeping == Keeping::kHold) {
      out[i] = fail(kNotInBatch);
      return;
    }
    std::optional<std::chrono::steady_clock::duration> left;
    if (deadline) left = std::max<runtime::Clock::duration>(*deadline - runtime::Clock::now(), {});
    WholeFn whole;
    if (on_whole) whole = [on_whole, hash = bodies[i].hash](const Bytes& data) { return on_whole(hash, data); };
    single.emplace_back(i, runtime::spawn(ex, fetch(bodies[i].hash, bodies[i].providers, left, std::move(whole))));
  };
  std::vector<std::size_t> batched;
  std::vector<WantedBody> asks;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (!BodyBatches::carries(bodies[i].size)) {
      take_single_road(i);
      continue;
    }
    batched.push_back(i);
    asks.push_back(bodies[i]);  // its providers stay for the single road
  }
  if (!asks.empty()) {
    auto asked = batches_->ask(ex, std::move(asks), on_whole);
    (void)co_await runtime::timeout_at(deadline, asked->ended());
    for (std::size_t k = 0; k < batched.size(); ++k) {
      const std::size_t i = batched[k];
      const std::optional<BatchOutcome> outcome = asked->outcome(k);
      if (!outcome) {
        out[i] = fail(kDownloadStillRunning);
      } else if (!outcome->fetched && outcome->error) {
        take_single_road(i);
      } else {
        out[i] = outcome->error;
      }
    }
  }
  for (auto& [i, task] : single) {
    Result<Status> joined = co_await task.join();
    out[i] = joined ? std::move(*joined) : Status(fail(joined.error()));
  }
  co_return out;
}

Task<void> Downloader::run(std::shared_ptr<Store> store, std::shared_ptr<PeerLinks> links, NodeId self,
                           DownloaderOptions options, Hash hash, std::vector<NodeId> providers, WholeFn on_whole,
                           runtime::Sender<DownloadProgress> out) {
  auto emit = [&](DownloadProgress p) { (void)out.try_send(std::move(p)); };
  auto done = [&] {
    emit({DownloadProgress::kDone, std::nullopt, store->status(hash).size});
  };

  // A blob already here is done at once, whoever was asked.
  if (store->status(hash).kind == BlobStatus::kComplete) co_return done();

  std::size_t answered = 0;
  std::string last_error = "no provider had the whole blob";
  auto backoff = options.retry_backoff;
  for (int attempt = 1;; ++attempt) {
    answered = 0;
    for (const NodeId& provider : providers) {
      if (provider == self) continue;  // we hold what we hold
      emit({DownloadProgress::kTryingProvider, provider});
      auto lease = co_await links->acquire(provider);
      if (!lease) {
        emit({DownloadProgress::kProviderFailed, provider, 0, lease.error().message()});
        continue;
      }
      ++answered;
      for (int round = 0; round < kRoundsPerProvider; ++round) {
        const ProgressFn on_progress = [&](std::uint64_t held) {
          emit({DownloadProgress::kProgress, std::nullopt, held});
        };
        // A connection kept from an earlier download may lead to a provider
        // killed and started again since, and would swallow the request
        // until its idle limit: it gets a short first step, and when that
        // passes the provider is dialled afresh (what arrived is kept).
        if (lease->reused()) {
          auto quick = co_await blobs::fetch(lease->link(), *store, hash, on_progress,
                                             std::min(options.step_timeout, options.reused_step_timeout), on_whole);
          if (quick) {
            if (quick->complete) co_return done();
            if (quick->received == 0) break;
            continue;
          }
          lease->discard();
          auto fresh = co_await links->acquire(provider);
          if (!fresh) {
            last_error = fresh.error().message();
            emit({DownloadProgress::kProviderFailed, provider, 0, last_error});
            break;
          }
          lease.emplace(*std::move(fresh));
        }
        auto fetched = co_await blobs::fetch(lease->link(), *store, hash, on_progress, options.step_timeout, on_whole);
        if (!fetched) {
          last_error = fetched.error().message();
          emit({DownloadProgress::kProviderFailed, provider, 0, last_error});
          break;
        }
        std::uint64_t held = store->status(hash).bytes();
        emit({DownloadProgress::kPartDone, provider, held});
        if (fetched->complete) co_return done();
        if (fetched->received == 0) break;  // it has nothing more for us
      }
    }
    if (attempt >= options.attempts) break;
    co_await runtime::sleep(backoff);
    backoff *= 2;
    // Another download may have brought it meanwhile.
    if (store->status(hash).kind == BlobStatus::kComplete) co_return done();
  }
  if (answered == 0) {
    co_return emit({DownloadProgress::kAllProvidersFailed, std::nullopt, 0, {}, providers.size()});
  }
  emit({DownloadProgress::kError, std::nullopt, store->status(hash).bytes(), last_error});
}

}  // namespace quor::platform::blobs
