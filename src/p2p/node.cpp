#include "src/p2p/node.h"

#include <system_error>

#include "platform/blobs/downloader.h"
#include "platform/blobs/provider.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/blobs/wire.h"
#include "platform/docs/docs.h"
#include "platform/gossip/gossip.h"
#include "platform/gossip/quic_link.h"
#include "src/logging.h"

namespace quor::p2p {
namespace {

namespace fs = std::filesystem;
namespace net = platform::net;
using platform::runtime::Task;

// Answers a protocol whose service is not running in this build: the peer
// learns at once that nothing is served instead of waiting for a timeout.
class ClosingHandler : public net::ProtocolHandler {
 public:
  Task<Status> accept(net::Connection connection) override {
    connection.close(0, "not served");
    co_return ok();
  }
};

Status create_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return ok();
}

// A free coroutine, so the download owns its downloader rather than borrowing
// the captures of a callback that may be gone before it ends.
Task<Status> fetch_content(std::shared_ptr<platform::blobs::Downloader> downloader, platform::docs::ContentHash hash,
                           std::vector<platform::gossip::NodeId> providers) {
  co_return co_await downloader->fetch(hash, std::move(providers));
}

}  // namespace

Task<Result<net::Endpoint>> P2pNode::bind_endpoint(platform::runtime::Executor executor,
                                                   core::crypto::SigningKey secret_key,
                                                   std::optional<std::string> relay,
                                                   std::optional<std::uint16_t> port) {
  net::EndpointOptions options;
  // The same key on every run keeps the device id stable.
  options.secret_key = std::move(secret_key);
  if (port) options.bind_addr = "0.0.0.0:" + std::to_string(*port);
  if (relay) options.relays = {*relay};
  co_return co_await net::Endpoint::bind(std::move(executor), std::move(options));
}

Task<Result<P2pNode>> P2pNode::start(platform::runtime::Executor executor, fs::path data_dir,
                                     std::optional<std::string> relay, std::optional<std::uint16_t> sync_host_port) {
  auto identity = identity::Identity::load_or_create(data_dir / "identity.key");
  if (!identity) co_return fail(identity.error());

  auto endpoint = co_await bind_endpoint(executor, identity->secret_key(), relay, sync_host_port);
  if (!endpoint && sync_host_port) {
    // A taken sync-host port must not keep the app from starting.
    logging::warn("quor::p2p::node", "could not bind sync-host port, using an ephemeral port",
                  {{"port", std::to_string(*sync_host_port)}, {"err", endpoint.error().message()}});
    endpoint = co_await bind_endpoint(executor, identity->secret_key(), relay, std::nullopt);
  }
  if (!endpoint) co_return fail(endpoint.error());

  P2pNode node;
  node.endpoint_ = *endpoint;
  const fs::path blobs_dir = data_dir / "blobs";
  const fs::path docs_dir = data_dir / "docs";
  QUOR_CO_TRY(create_dir(blobs_dir));
  QUOR_CO_TRY(create_dir(docs_dir));
  auto blobs = platform::blobs::Store::open(blobs_dir);
  if (!blobs) co_return fail(blobs.error());
  node.blobs_ = *blobs;

  const auto self = node.endpoint_.node_id();
  auto dialer = std::make_shared<platform::gossip::QuicDialer>(node.endpoint_);
  node.gossip_ = platform::gossip::Gossip::start(executor, self, dialer);
  auto downloader = std::make_shared<platform::blobs::Downloader>(
      node.blobs_, platform::blobs::quic_dialer(node.endpoint_), self);
  platform::docs::EngineParts parts{
      .executor = executor,
      .self = self,
      .dialer = dialer,
      .gossip = node.gossip_,
      .blobs = node.blobs_,
      .fetch = [downloader](platform::docs::ContentHash hash, std::vector<platform::gossip::NodeId> providers) {
        return fetch_content(downloader, hash, std::move(providers));
      },
      .reconcile = {},
  };
  auto docs = platform::docs::Docs::start(docs_dir, std::move(parts));
  if (!docs) co_return fail(docs.error());
  node.docs_ = *docs;

  auto gossip = node.gossip_;
  auto docs_engine = node.docs_;
  auto closing = std::make_shared<ClosingHandler>();
  // The order is the order peers see in the handshake; keep it.
  node.router_ =
      net::Router::Builder(node.endpoint_)
          .accept(platform::blobs::kAlpn,
                  std::make_shared<platform::blobs::BlobProtocol>(platform::blobs::Provider::create(node.blobs_)))
          .accept(std::string(platform::gossip::Gossip::kAlpn),
                  std::make_shared<platform::gossip::LinkHandler>(
                      [gossip](std::unique_ptr<platform::gossip::Link> link) { gossip->accept(std::move(link)); }))
          .accept(std::string(platform::docs::Docs::kAlpn),
                  std::make_shared<platform::gossip::LinkHandler>(
                      [docs_engine](std::unique_ptr<platform::gossip::Link> link) {
                        docs_engine->accept(std::move(link));
                      }))
          .accept(kVoiceAlpn, closing)
          .accept(kPairAlpn, closing)
          .accept(kFriendAlpn, closing)
          .accept(kJoinAlpn, closing)
          .spawn();

  // Our own author may already be known to the store; either way the node runs.
  (void)node.docs_->import_author(identity->author());

  node.identity_ = std::make_shared<const identity::Identity>(*std::move(identity));
  node.relays_ = std::make_shared<Relays>();
  {
    std::lock_guard lock(node.relays_->mutex);
    node.relays_->record.custom = std::move(relay);
  }
  co_return node;
}

Task<Status> P2pNode::shutdown() const {
  if (!endpoint_.valid()) co_return ok();
  auto stopped = co_await router_.shutdown();
  if (docs_) docs_->shutdown();
  if (gossip_) gossip_->shutdown();
  co_await endpoint_.close();
  co_return stopped;
}

}  // namespace quor::p2p
