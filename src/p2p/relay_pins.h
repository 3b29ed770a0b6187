// Pinned certificates of the relays that VPS hosts run: a relay whose
// certificate the public roots do not vouch for is still accepted when the
// SHA-256 of its DER certificate was reported by a server's host, and only
// when the node dials it under the host name that report came with.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "platform/net/endpoint.h"

namespace quor::p2p::relay_pins {

using Pin = core::crypto::Sha256Digest;

// A shared handle: copies share one map, read on the transport's threads
// during certificate checks and written when a server's host reports in.
class RelayPins {
 public:
  RelayPins();

  // With a pin, stores it for `server`, valid for the relay host `host`
  // (replacing the server's earlier pin); without one, forgets the server's.
  void set(std::string_view server, std::string_view host, std::optional<Pin> pin) const;
  // True when some server pinned `digest` for this host (names compare
  // without regard to ASCII case).
  bool accepts(std::string_view host, const Pin& digest) const;

 private:
  struct Entry {
    std::string host;
    Pin pin;
  };
  struct Shared {
    mutable std::shared_mutex mutex;
    std::map<std::string, Entry, std::less<>> by_server;
  };
  std::shared_ptr<Shared> shared_;
};

// Decides on a relay certificate the public roots refused: the transport
// runs the ordinary verification first (chain, host name, and the
// handshake signature that proves the relay holds the key), then asks this.
class PinningVerifier {
 public:
  explicit PinningVerifier(RelayPins pins) : pins_(std::move(pins)) {}
  bool verify_server_cert(std::string_view host, const Pin& cert_sha256) const {
    return pins_.accepts(host, cert_sha256);
  }

 private:
  RelayPins pins_;
};

// The check the endpoint installs for its relay connections.
platform::net::RelayCertCheck verifier(RelayPins pins);

}  // namespace quor::p2p::relay_pins
