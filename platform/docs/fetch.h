// Where the live engine gets remote content from: the blob transfer, asking
// the peers that should hold an entry's content one after another, and the
// engine's parts on a node's QUIC endpoint in one call.
#pragma once

#include <memory>

#include "platform/blobs/downloader.h"
#include "platform/docs/docs.h"

namespace quor::platform::docs {

// Downloads into the downloader's store, resuming what earlier tries left.
ContentFetcher blob_fetcher(std::shared_ptr<blobs::Downloader> downloader);
// The same for many bodies at once, many to a request.
BodiesFetcher bodies_fetcher(std::shared_ptr<blobs::Downloader> downloader);

// Everything the engine needs of a running node: sync links and content
// downloads dialled through `endpoint`, entries pushed over `gossip`, content
// kept in `blobs`, fetched through `downloader` when given (sharing its
// connections) or one of the engine's own. The endpoint's router must serve
// Docs::kAlpn with Docs::accept and the blob protocol from `blobs`.
EngineParts quic_parts(runtime::Executor executor, net::Endpoint endpoint, std::shared_ptr<gossip::Gossip> gossip,
                       std::shared_ptr<blobs::Store> blobs, std::shared_ptr<blobs::Downloader> downloader = nullptr);

}  // namespace quor::platform::docs
