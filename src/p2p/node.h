// The running peer-to-peer node, a cloneable handle: the endpoint addressed by
// the device key, the blob and document stores, the broadcast and the router
// that hands each incoming connection to the handler of its protocol.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/result.h"
#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/task.h"
#include "src/p2p/identity.h"
#include "src/p2p/relay_pins.h"

namespace quor::platform::blobs {
class Downloader;
class Store;
}
namespace quor::platform::docs {
class Docs;
class Store;
}
namespace quor::platform::gossip {
class Gossip;
}
namespace quor::platform::runtime {
template <class T>
class BroadcastSender;
}
namespace quor::p2p::serving {
struct Served;
}
namespace quor::p2p::joining {
class Greeter;
}
namespace quor::p2p::friending {
class Friending;
}
namespace quor::p2p::pairing {
class Pairing;
}
namespace quor::p2p::voice {
class Voice;
}

namespace quor::p2p {

// Our own peer protocols that this node answers.
inline constexpr char kVoiceAlpn[] = "quor/voice/0";
inline constexpr char kPairAlpn[] = "quor/pair/0";
inline constexpr char kFriendAlpn[] = "quor/friend/0";
inline constexpr char kJoinAlpn[] = "quor/join/0";

// The relays that servers' VPS hosts run, by server namespace id. A relay
// stays in the endpoint while at least one server uses it.
class Relays {
 public:
  struct Change {
    std::optional<std::string> added;    // newly in use
    std::optional<std::string> removed;  // no longer used by any server
  };
  // Records (or, without a relay, forgets) the relay of `server`.
  Change set(std::string_view server, std::optional<std::string> relay);
  // Every relay in use once, sorted by text.
  std::vector<std::string> vps() const;

 private:
  std::map<std::string, std::string, std::less<>> by_server_;
};

// The VPS relays and the user's own relay, if any.
struct RelayRecord {
  Relays vps;
  std::optional<std::string> custom;
};

class P2pNode {
 public:
  // An empty handle, only to be assigned to; the run time's waits need one.
  P2pNode() = default;
  // A node without network: only the device key. For state that needs the
  // device id and nothing that goes over the wire.
  explicit P2pNode(identity::Identity identity)
      : identity_(std::make_shared<const identity::Identity>(std::move(identity))) {}

  // Loads or creates the device key under `data_dir`, binds the endpoint (on
  // 0.0.0.0:`sync_host_port` when given, falling back once to a port the
  // system chooses), opens the stores and starts accepting connections.
  static platform::runtime::Task<Result<P2pNode>> start(platform::runtime::Executor executor,
                                                        std::filesystem::path data_dir,
                                                        std::optional<std::string> relay,
                                                        std::optional<std::uint16_t> sync_host_port);

  // The blob store and the document replica, opened before anything runs on
  // them.
  struct Stores {
    std::shared_ptr<platform::blobs::Store> blobs;
    std::shared_ptr<platform::docs::Store> docs;
  };
  // Creates blobs/ and then docs/ under `data_dir` and opens the two stores
  // in them, side by side on the blocking pool.
  static platform::runtime::Task<Result<Stores>> open_stores(std::filesystem::path data_dir);

  // Builds what sits on a bound endpoint and the opened stores: the
  // broadcast, the document engine, the serving watcher and the router,
  // which accepts from here on.
  static platform::runtime::Task<Result<P2pNode>> launch(platform::runtime::Executor executor,
                                                         identity::Identity identity, platform::net::Endpoint endpoint,
                                                         relay_pins::RelayPins pins, Stores stores);

  // Binds the endpoint with the node key; `port` fixes the port on every
  // address, `relay` replaces the preset relays, and relay certificates the
  // public roots refuse pass when `pins` holds them for their host. The node
  // takes part in local-network discovery.
  static platform::runtime::Task<Result<platform::net::Endpoint>> bind_endpoint(
      platform::runtime::Executor executor, core::crypto::SigningKey secret_key, relay_pins::RelayPins pins,
      std::optional<std::string> relay, std::optional<std::uint16_t> port);

  // The node's public key: the device id in key form.
  const core::crypto::PublicKey& node_id() const { return identity_->secret_key().public_key(); }
  const identity::Identity& identity() const { return *identity_; }
  const core::crypto::PublicKey& author_id() const { return identity_->secret_key().public_key(); }

  // Invalid for a node without network.
  const platform::net::Endpoint& endpoint() const { return endpoint_; }
  const platform::net::Router& router() const { return router_; }
  const std::shared_ptr<platform::gossip::Gossip>& gossip() const { return gossip_; }
  // Fresh handles for one operation: the document store, then the blob store.
  std::pair<std::shared_ptr<platform::docs::Docs>, std::shared_ptr<platform::blobs::Store>> stores() const {
    return {docs_, blobs_};
  }
  // The node's one downloader: fetches from a peer share its connection,
  // which outlives a single fetch. Null for a node without network.
  const std::shared_ptr<platform::blobs::Downloader>& downloader() const { return downloader_; }
  // Notices of whole blobs other nodes took from this device; subscribe to
  // it. Null for a node without network.
  const std::shared_ptr<platform::runtime::BroadcastSender<serving::Served>>& serving() const { return serving_; }
  // Guarded by its own mutex, held only for short updates.
  struct RelayState {
    std::mutex mutex;
    RelayRecord record;
  };
  const std::shared_ptr<RelayState>& relays() const { return relays_; }
  const relay_pins::RelayPins& pins() const { return pins_; }
  // The handler of join requests; null for a node without network.
  const std::shared_ptr<joining::Greeter>& greeter() const { return greeter_; }
  // The handler of friend requests; null for a node without network.
  const std::shared_ptr<friending::Friending>& friending() const { return friending_; }
  // The handler of pairings and its standing offer; null without network.
  const std::shared_ptr<pairing::Pairing>& pairing() const { return pairing_; }
  // The voice service, which the application state shares; null for a node
  // without network.
  const std::shared_ptr<voice::Voice>& voice() const { return voice_; }

  // Uses (or, without `relay`, stops using) the relay of one server's VPS.
  // The pin is written before the relay is added, so the first connection
  // already finds it. While the user runs their own relay the endpoint is
  // left alone and only the bookkeeping follows.
  void set_vps_relay(std::string_view server, std::optional<std::string> relay,
                     std::optional<relay_pins::Pin> cert) const;
  // Puts the relay at `url` into the endpoint's relay set.
  void reapply_relays(const std::string& url) const;

  // Orderly stop at exit: stops the router and closes the endpoint so peers
  // see their connections close.
  platform::runtime::Task<Status> shutdown() const;

 private:
  platform::net::Endpoint endpoint_;
  std::shared_ptr<platform::blobs::Store> blobs_;
  std::shared_ptr<platform::blobs::Downloader> downloader_;
  std::shared_ptr<platform::docs::Docs> docs_;
  std::shared_ptr<platform::gossip::Gossip> gossip_;
  std::shared_ptr<const identity::Identity> identity_;
  std::shared_ptr<RelayState> relays_;
  relay_pins::RelayPins pins_;
  std::shared_ptr<platform::runtime::BroadcastSender<serving::Served>> serving_;
  std::shared_ptr<joining::Greeter> greeter_;
  std::shared_ptr<friending::Friending> friending_;
  std::shared_ptr<pairing::Pairing> pairing_;
  std::shared_ptr<voice::Voice> voice_;
  platform::net::Router router_;
};

}  // namespace quor::p2p
