// A VPS host on loopback for tests: a node of our transport with its own key
// that answers "quor/host/1" (bind, unbind, status, presence) and
// "quor/room-forward/0", serves the documents and blobs of the servers bound
// to it as any device does, and runs a relay with a self-signed certificate
// whose pin its status names. Switches make it fail the ways a client must
// survive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/claim.h"
#include "core/host.h"
#include "core/result.h"
#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/task.h"
#include "tests/support/net/local_relay.h"
#include "tests/support/vps/call_carrier.h"

namespace quor::platform::blobs {
class Store;
}
namespace quor::platform::docs {
class Docs;
}
namespace quor::platform::gossip {
class Gossip;
}

namespace quor::testing {

enum class VpsFault {
  kNone,
  kClosed,        // closes every host connection without a word (service down)
  kSilent,        // reads the request and never answers
  kOversize,      // announces an answer of 1,048,577 bytes
  kUnknownKind,   // answers {"t":"welcome"}
  kAlterBinding,  // a "bound" answer with a later boundAt than asked
  kRefuse,        // refuses everything with `refusal`
  kWrongAnswer,   // answers every request with "unbound"
  kBadPin,        // its status names a pin that is not its relay's
};

struct VpsOptions {
  bool relay = true;           // run a TLS relay and offer it
  bool carries_calls = true;   // serve "quor/room-forward/0"
  bool serves_files = true;    // off: a dial for a file is refused in the handshake
};

class LocalVps {
 public:
  static platform::runtime::Task<Result<std::unique_ptr<LocalVps>>> start(platform::runtime::Executor executor,
                                                                           std::filesystem::path dir,
                                                                           VpsOptions options = {});
  ~LocalVps();

  const platform::net::Endpoint& endpoint() const { return endpoint_; }
  std::string node_id() const;
  // Its document store, holding the servers bound to it.
  const std::shared_ptr<platform::docs::Docs>& docs() const { return docs_; }
  const std::shared_ptr<platform::blobs::Store>& blobs() const { return blobs_; }
  // "127.0.0.1:{port}".
  std::string address() const { return address_; }
  // "quor-host:…" naming this host, its address and its secret.
  std::string host_code() const;
  const std::string& secret() const { return secret_; }
  // The relay it offers; null without one.
  const LocalRelay* relay() const { return relay_.get(); }

  // Its rooms of carried calls.
  CallCarrier& carrier() const { return *carrier_; }
  // Takes up a server document from a ticket of a device holding it, as a
  // binding would, and syncs it.
  Status hold(const std::string& ticket);

  void set_fault(VpsFault fault);
  void set_refusal(std::string reason);
  // What a presence request is answered with.
  void set_presence(std::vector<core::claim::Claim> claims, std::map<std::string, std::uint64_t> last_seen);

  // Every request read, in order.
  std::vector<core::host::HostRequest> requests() const;
  // How each connection to its blob service ended, in the order they came
  // ("open" while one lasts).
  std::vector<std::string> blob_endings() const;
  // The binding it holds the server under, if it does.
  std::optional<core::host::HostBinding> held(const std::string& namespace_id) const;

  // Closes its endpoint and stores; a host that is switched off. Call it
  // before the run time ends.
  platform::runtime::Task<void> stop();

  struct Shared;  // what the protocol handler reads and writes

 private:
  LocalVps() = default;
  platform::net::Endpoint endpoint_;
  std::shared_ptr<platform::blobs::Store> blobs_;
  std::shared_ptr<platform::gossip::Gossip> gossip_;
  std::shared_ptr<platform::docs::Docs> docs_;
  platform::net::Router router_;
  std::string address_;
  std::string secret_;
  std::unique_ptr<LocalRelay> relay_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<CallCarrier> carrier_;
  bool stopped_ = false;
};

}  // namespace quor::testing
