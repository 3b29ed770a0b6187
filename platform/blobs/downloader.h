// Downloads a blob into the store from a list of providers, tried in order,
// resuming whatever earlier attempts left, trying the list again after a
// pause when it fails, and reporting how it goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/blobs/batch.h"
#include "platform/blobs/client.h"
#include "platform/blobs/link.h"
#include "platform/blobs/peer_links.h"
#include "platform/blobs/store.h"
#include "platform/runtime/channel.h"

namespace quor::platform::blobs {

// One item of a download's progress. The last item is kDone, kError or
// kAllProvidersFailed.
struct DownloadProgress {
  enum Kind {
    kTryingProvider,      // provider
    kProviderFailed,      // provider, error
    kProgress,            // bytes held so far
    kPartDone,            // a provider sent all it had; bytes held so far
    kDone,                // the blob is whole here; bytes = its size
    kError,               // some provider answered, yet the blob is not whole; error
    kAllProvidersFailed,  // no provider could be reached; providers = how many were tried
  } kind = kProgress;
  std::optional<NodeId> provider;
  std::uint64_t bytes = 0;
  std::string error;
  std::size_t providers = 0;
};

// The outcome of fetch() when no provider could be reached at all, told
// apart from a provider that answered and failed.
inline constexpr const char* kProvidersUnreachable = "none of the providers could be reached";
// The outcome of fetch() when its wait ended first; the download goes on.
inline constexpr const char* kDownloadStillRunning = "the download did not finish in time";
// The outcome of fetch_body() for a body only to be held that the batches
// could not bring.
inline constexpr const char* kNotInBatch = "no provider sent the body in a batch";
// How long a caller that fetches a document's content as it arrives waits.
inline constexpr std::chrono::seconds kContentFetchWait{60};

struct DownloaderOptions {
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(15);
  std::chrono::steady_clock::duration step_timeout = kStepTimeout;
  // Passes over the providers before the download fails. A peer busy or
  // briefly gone is common while many downloads overlap; a body given up
  // on would stay missing.
  int attempts = 3;
  // Pause before the second pass; it doubles before each later one.
  std::chrono::steady_clock::duration retry_backoff = std::chrono::seconds(1);
  // How long a connection to a provider stays open after its last download,
  // for the next one; under the transport's idle limit, so no keep-alives.
  std::chrono::steady_clock::duration link_linger = std::chrono::seconds(20);
  // The first step's limit on a connection kept from an earlier download:
  // a provider answers within a round trip, and a wrong guess costs a dial.
  std::chrono::steady_clock::duration reused_step_timeout = std::chrono::seconds(2);
};

class Downloader {
 public:
  Downloader(std::shared_ptr<Store> store, Dialer dialer, NodeId self, DownloaderOptions options = {});

  // Starts the download as a task of its own on `ex` and returns its
  // progress. The task runs to its end even when the receiver is dropped or
  // the caller stops waiting, so what it fetched is there next time.
  // `on_whole` is given the checked bytes of a blob of one group as they
  // arrive, before the store has them (and before kDone); it runs on the
  // download's task, maybe after the caller stopped waiting, and the
  // download goes on once it is done.
  runtime::Receiver<DownloadProgress> download(const runtime::Executor& ex, const Hash& hash,
                                               std::vector<NodeId> providers, WholeFn on_whole = {});

  // Starts a download as above and waits for its outcome: ok, the error of
  // the provider that failed last, kProvidersUnreachable, or, once `wait`
  // has passed, kDownloadStillRunning. Neither the wait's end nor an abort
  // of the caller stops the download.
  Task<Status> fetch(Hash hash, std::vector<NodeId> providers,
                     std::optional<std::chrono::steady_clock::duration> wait = std::nullopt, WholeFn on_whole = {});

  // Fetches as fetch() does a blob whose entry gives its `size`: a body of
  // one group goes in the next batch asked of its providers, many bodies to
  // a request and one commit; what the batches cannot bring (a provider
  // without it, one that does not take batches) takes fetch()'s road in
  // the time left. `on_whole` sees a body's checked bytes before the store
  // has them either way. A body only to be held (Keeping::kHold) takes the
  // batches alone, as the single road stores what it fetches: it fails with
  // kNotInBatch where they could not bring it.
  Task<Status> fetch_body(Hash hash, std::uint64_t size, std::vector<NodeId> providers,
                          std::optional<std::chrono::steady_clock::duration> wait = std::nullopt,
                          WholeFn on_whole = {}, Keeping keeping = Keeping::kStore);

  // Fetches many bodies as fetch_body() fetches each, asked together with
  // one wait: a member catching up asks for a thousand at once without a
  // task, a channel and a timer each. Gives each one's outcome in the order
  // of `bodies`; `on_whole` is given each body's hash and checked bytes.
  Task<std::vector<Status>> fetch_bodies(std::vector<WantedBody> bodies,
                                         std::optional<std::chrono::steady_clock::duration> wait = std::nullopt,
                                         BodyFn on_whole = {});

 private:
  // Static: a detached download must not touch the downloader, which may be
  // gone before it ends.
  static Task<void> run(std::shared_ptr<Store> store, std::shared_ptr<PeerLinks> links, NodeId self,
                        DownloaderOptions options, Hash hash, std::vector<NodeId> providers, WholeFn on_whole,
                        runtime::Sender<DownloadProgress> out);

  std::shared_ptr<Store> store_;
  // Shared by every download this downloader runs at once.
  std::shared_ptr<PeerLinks> links_;
  std::shared_ptr<BodyBatches> batches_;  // over the same connections
  NodeId self_;
  DownloaderOptions options_;
};

}  // namespace quor::platform::blobs
