#include "src/p2p/node.h"

#include <algorithm>

#include "platform/blobs/downloader.h"
#include "platform/blobs/provider.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/blobs/wire.h"
#include "platform/docs/docs.h"
#include "platform/docs/fetch.h"
#include "platform/gossip/gossip.h"
#include "platform/gossip/quic_link.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"
#include "src/files.h"
#include "src/logging.h"
#include "src/p2p/friending/handler.h"
#include "src/p2p/joining/greeter.h"
#include "src/p2p/pairing/pairing.h"
#include "src/p2p/serving.h"
#include "src/p2p/voice/voice.h"
#include "src/settings.h"

namespace quor::p2p {
namespace {

namespace fs = std::filesystem;
namespace net = platform::net;
using platform::runtime::Task;

// The host name the transport dials for a relay URL (IPv6 without its
// brackets); none for a URL the relay setting would refuse.
std::optional<std::string> relay_host(std::string_view url) {
  auto parsed = settings::parse_relay_url(url);
  if (!parsed || !*parsed) return std::nullopt;
  std::string host = (*parsed)->host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

Relays::Change Relays::set(std::string_view server, std::optional<std::string> relay) {
  std::optional<std::string> old;
  auto it = by_server_.find(server);
  if (it != by_server_.end()) {
    old = it->second;
    if (relay)
      it->second = *relay;
    else
      by_server_.erase(it);
  } else if (relay) {
    by_server_.emplace(std::string(server), *relay);
  }
  if (old == relay) return {};
  auto users = [this](const std::string& url) {
    return std::ranges::count_if(by_server_, [&](const auto& entry) { return entry.second == url; });
  };
  Change change;
  if (relay && users(*relay) == 1) change.added = relay;
  if (old && users(*old) == 0) change.removed = old;
  return change;
}

std::vector<std::string> Relays::vps() const {
  std::vector<std::string> urls;
  urls.reserve(by_server_.size());
  for (const auto& [server, url] : by_server_) urls.push_back(url);
  std::ranges::sort(urls);
  urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
  return urls;
}

Task<Result<net::Endpoint>> P2pNode::bind_endpoint(platform::runtime::Executor executor,
                                                   core::crypto::SigningKey secret_key, relay_pins::RelayPins pins,
                                                   std::optional<std::string> relay,
                                                   std::optional<std::uint16_t> port) {
  net::EndpointOptions options;
  // The same key on every run keeps the device id stable.
  options.secret_key = std::move(secret_key);
  options.relay_cert_check = relay_pins::verifier(std::move(pins));
  if (port) options.bind_addr = "0.0.0.0:" + std::to_string(*port);
  if (relay) options.relays = {*relay};
  // Devices on one network find each other without a relay or a ticket.
  options.local_discovery = net::LocalDiscoveryOptions{};
  co_return co_await net::Endpoint::bind(std::move(executor), std::move(options));
}

Task<Result<P2pNode>> P2pNode::start(platform::runtime::Executor executor, fs::path data_dir,
                                     std::optional<std::string> relay, std::optional<std::uint16_t> sync_host_port) {
  auto identity = identity::Identity::load_or_create(data_dir / "identity.key");
  if (!identity) co_return fail(identity.error());

  // The stores open while the endpoint binds: neither needs the other, and
  // each is a fair share of the start. Both are awaited whatever the bind
  // gives, so nothing of this start runs on once it has ended, and a bind
  // failure is still the one reported.
  auto opening = platform::runtime::spawn(executor, open_stores(data_dir));
  relay_pins::RelayPins pins;
  auto endpoint = co_await bind_endpoint(executor, identity->secret_key(), pins, relay, sync_host_port);
  if (!endpoint && sync_host_port) {
    // A taken sync-host port must not keep the app from starting.
    logging::warn("quor::p2p::node", "could not bind sync-host port, using an ephemeral port",
                  {{"port", std::to_string(*sync_host_port)}, {"err", endpoint.error().message()}});
    endpoint = co_await bind_endpoint(executor, identity->secret_key(), pins, relay, std::nullopt);
  }
  auto stores = co_await opening.join();
  if (!endpoint) co_return fail(endpoint.error());
  if (!stores) co_return fail(stores.error());
  if (!*stores) co_return fail(stores->error());

  auto launched =
      co_await launch(executor, *std::move(identity), *std::move(endpoint), std::move(pins), **std::move(stores));
  if (!launched) co_return fail(launched.error());
  P2pNode node = *std::move(launched);
  {
    std::lock_guard lock(node.relays_->mutex);
    node.relays_->record.custom = std::move(relay);
  }
  co_return node;
}

Task<Result<P2pNode::Stores>> P2pNode::open_stores(fs::path data_dir) {
  const fs::path blobs_dir = data_dir / "blobs";
  const fs::path docs_dir = data_dir / "docs";
  // The stores keep the user's messages and document secrets: their folders
  // are the user's alone.
  QUOR_CO_TRY(files::create_dirs(blobs_dir));
  QUOR_CO_TRY(files::create_dirs(docs_dir));
  auto open_docs = [docs_dir] { return platform::docs::Docs::open_replica(docs_dir); };
  auto docs = platform::runtime::start_blocking(std::move(open_docs));
  auto blobs = co_await platform::blobs::Store::async_open(blobs_dir);
  auto replica = co_await docs.join();
  if (!blobs) co_return fail(blobs.error());
  if (!replica) co_return fail(replica.error());
  if (!*replica) co_return fail(replica->error());
  co_return Stores{*std::move(blobs), **std::move(replica)};
}

Task<Result<P2pNode>> P2pNode::launch(platform::runtime::Executor executor, identity::Identity identity,
                                      net::Endpoint endpoint, relay_pins::RelayPins pins, Stores stores) {
  P2pNode node;
  node.endpoint_ = std::move(endpoint);
  node.blobs_ = std::move(stores.blobs);

  const auto self = node.endpoint_.node_id();
  auto dialer = std::make_shared<platform::gossip::QuicDialer>(node.endpoint_);
  node.gossip_ = platform::gossip::Gossip::start(executor, self, dialer);
  node.downloader_ =
      std::make_shared<platform::blobs::Downloader>(node.blobs_, platform::blobs::quic_dialer(node.endpoint_), self);
  // The engine's fetches share the node's connections with everyone else's.
  auto parts = platform::docs::quic_parts(executor, node.endpoint_, node.gossip_, node.blobs_, node.downloader_);
  node.docs_ = platform::docs::Docs::start(std::move(stores.docs), std::move(parts));

  auto watch = serving::watch_serving(executor);
  node.serving_ = std::make_shared<serving::ServedSender>(std::move(watch.served));

  auto gossip = node.gossip_;
  auto docs_engine = node.docs_;
  node.greeter_ = joining::Greeter::create();
  node.friending_ = friending::Friending::create();
  node.pairing_ = pairing::Pairing::create();
  node.voice_ = voice::Voice::create(executor, node.endpoint_, self);
  // The order is the order peers see in the handshake; keep it.
  node.router_ =
      net::Router::Builder(node.endpoint_)
          .accept(platform::blobs::kAlpn,
                  std::make_shared<platform::blobs::BlobProtocol>(
                      platform::blobs::Provider::create(node.blobs_, std::move(watch.events))))
          .accept(std::string(platform::gossip::Gossip::kAlpn),
                  std::make_shared<platform::gossip::LinkHandler>(
                      [gossip](std::unique_ptr<platform::gossip::Link> link) { gossip->accept(std::move(link)); }))
          .accept(std::string(platform::docs::Docs::kAlpn),
                  std::make_shared<platform::gossip::LinkHandler>(
                      [docs_engine](std::unique_ptr<platform::gossip::Link> link) {
                        docs_engine->accept(std::move(link));
                      }))
          .accept(kVoiceAlpn, node.voice_)
          .accept(kPairAlpn, node.pairing_)
          .accept(kFriendAlpn, node.friending_)
          .accept(kJoinAlpn, node.greeter_)
          .spawn();

  // Our own author may already be known to the store; either way the node runs.
  (void)node.docs_->import_author(identity.author());

  node.identity_ = std::make_shared<const identity::Identity>(std::move(identity));
  node.pins_ = std::move(pins);
  node.relays_ = std::make_shared<RelayState>();
  co_return node;
}

void P2pNode::set_vps_relay(std::string_view server, std::optional<std::string> relay,
                            std::optional<relay_pins::Pin> cert) const {
  if (!relays_) return;
  auto host = relay ? relay_host(*relay) : std::nullopt;
  if (relay && !host) {
    logging::warn("quor::p2p::node", "ignoring a VPS relay address that cannot be used", {{"url", *relay}});
    relay.reset();
  }
  pins_.set(server, host.value_or(""), relay ? cert : std::nullopt);

  Relays::Change change;
  std::optional<std::string> custom;
  {
    std::lock_guard lock(relays_->mutex);
    change = relays_->record.vps.set(server, std::move(relay));
    custom = relays_->record.custom;
  }
  if (custom) return;
  if (change.added) {
    logging::info("quor::p2p::node", "using a VPS's relay", {{"url", *change.added}});
    reapply_relays(*change.added);
  }
  if (change.removed) {
    logging::info("quor::p2p::node", "no server here uses this VPS relay any more", {{"url", *change.removed}});
    if (endpoint_.valid()) endpoint_.remove_relay(*change.removed);
  }
}

void P2pNode::reapply_relays(const std::string& url) const {
  if (endpoint_.valid()) endpoint_.insert_relay(url);
}

Task<Status> P2pNode::shutdown() const {
  if (!endpoint_.valid()) co_return ok();
  // A router whose task ended abnormally is the stop's failure, and the
  // endpoint is left as it is.
  auto stopped = co_await router_.shutdown();
  if (!stopped) co_return stopped;
  if (docs_) docs_->shutdown();
  if (gossip_) gossip_->shutdown();
  co_await endpoint_.close();
  co_return ok();
}

}  // namespace quor::p2p
