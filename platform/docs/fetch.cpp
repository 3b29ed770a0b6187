/*
 * Connects the engine's fetch callbacks to a blob downloader and assembles the engine's parts
 * around one endpoint. Each callback holds a shared downloader and starts a coroutine that holds
 * it too, so a download can outlast the callback. In quic_parts both callbacks get the same
 * downloader, whether it was passed in or made there.
 */
#include "platform/docs/fetch.h"

#include "platform/blobs/quic.h"
#include "platform/gossip/quic_link.h"

namespace quor::platform::docs {
namespace {

// A free coroutine owns its downloader: the callback that started it may be
// gone before the download ends. Bodies of one group go many to a request.
runtime::Task<Status> download(std::shared_ptr<blobs::Downloader> downloader, ContentHash hash, std::uint64_t size,
                               std::vector<gossip::NodeId> providers) {
  co_return co_await downloader->fetch_body(hash, size, std::move(providers));
}

runtime::Task<std::vector<Status>> download_many(std::shared_ptr<blobs::Downloader> downloader,
                                                 std::vector<blobs::WantedBody> bodies) {
  co_return co_await downloader->fetch_bodies(std::move(bodies));
}

}  // namespace

ContentFetcher blob_fetcher(std::shared_ptr<blobs::Downloader> downloader) {
  return [downloader = std::move(downloader)](ContentHash hash, std::uint64_t size,
                                              std::vector<gossip::NodeId> providers) {
    // The captured pointer is copied, not moved, so the callback can be called again.
    return download(downloader, hash, size, std::move(providers));
  };
}

BodiesFetcher bodies_fetcher(std::shared_ptr<blobs::Downloader> downloader) {
  return [downloader = std::move(downloader)](std::vector<blobs::WantedBody> bodies) {
    return download_many(downloader, std::move(bodies));
  };
}

EngineParts quic_parts(runtime::Executor executor, net::Endpoint endpoint, std::shared_ptr<gossip::Gossip> gossip,
                       std::shared_ptr<blobs::Store> blobs, std::shared_ptr<blobs::Downloader> downloader) {
  const gossip::NodeId self = endpoint.node_id();
  // blobs is copied here because it is moved into the parts below; a downloader made here thus
  // works on the same store the engine gets.
  if (!downloader) downloader = std::make_shared<blobs::Downloader>(blobs, blobs::quic_dialer(endpoint), self);
  // Initializers run in the order written, so the dialer copies the endpoint before the last one
  // moves it away. Keep that move after every other use of endpoint.
  return EngineParts{
      .executor = std::move(executor),
      .self = self,
      .dialer = std::make_shared<gossip::QuicDialer>(endpoint),
      .gossip = std::move(gossip),
      .blobs = std::move(blobs),
      .fetch = blob_fetcher(downloader),
      .fetch_bodies = bodies_fetcher(downloader),
      .content_wait = blobs::kContentFetchWait,
      .reconcile = {},
      .endpoint = std::move(endpoint),
  };
}

}  // namespace quor::platform::docs
