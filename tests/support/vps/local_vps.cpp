/*
 * Runs a host for tests: start() brings up an endpoint, blob and document stores and broadcast,
 * then a router that hands each connection to the service for its protocol. A host connection
 * carries one request, which HostService records and answers from Shared with its mutex held;
 * take(), let_go() and status_of() rely on that lock and take none themselves. Tests steer the
 * answers through the setters and read back what came in. An orderly end needs stop() to be
 * awaited, as destruction does not call it.
 */
#include "tests/support/vps/local_vps.h"

#include <array>
#include <utility>

#include "core/door.h"
#include "core/hex.h"
#include "core/signature.h"
#include "formats/host.h"
#include "formats/host_protocol.h"
#include "platform/blobs/provider.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/blobs/wire.h"
#include "platform/docs/docs.h"
#include "platform/docs/fetch.h"
#include "platform/docs/ticket.h"
#include "platform/gossip/gossip.h"
#include "platform/gossip/quic_link.h"
#include "platform/net/endpoint.h"
#include "platform/net/exchange_gate.h"
#include "platform/net/router.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/door.h"
#include "src/p2p/host/host.h"

namespace quor::testing {

namespace net = platform::net;
namespace runtime = platform::runtime;
namespace request = core::host::request;
namespace response = core::host::response;
using core::host::HostRequest;
using core::host::HostResponse;

// The secret, relay details, key, docs and executor are settled before the router runs and do not
// change afterwards; the other fields are read and written under the mutex.
struct LocalVps::Shared {
  mutable std::mutex mutex;
  VpsFault fault = VpsFault::kNone;
  std::string refusal = "this VPS is not taking new servers";
  std::vector<core::claim::Claim> claims;
  std::map<std::string, std::uint64_t> last_seen;
  std::vector<HostRequest> requests;
  std::map<std::string, core::host::HostBinding> held;
  std::map<std::string, std::set<std::string>> devices;  // that asked about each server it holds
  std::vector<net::Connection> blob_connections;
  std::string secret;
  std::optional<std::string> relay_url;
  std::optional<std::string> relay_pin;
  core::crypto::SigningKey key = core::crypto::SigningKey::generate();
  std::shared_ptr<platform::docs::Docs> docs;  // set before the first connection can arrive
  runtime::Executor executor;
};

namespace {

// Takes its arguments by value, since it is spawned and outlives the caller. The result is
// dropped, so a sync that fails to start is not reported.
runtime::Task<void> sync_with(platform::docs::Doc doc, std::vector<net::NodeAddr> peers) {
  (void)co_await doc.start_sync(std::move(peers));
}

response::Refused refused(std::string reason) { return response::Refused{std::move(reason)}; }

// Serves blobs as any device does, keeping each connection so that a test
// can see how it ended.
class BlobService : public net::ProtocolHandler {
 public:
  BlobService(std::shared_ptr<LocalVps::Shared> shared, std::shared_ptr<platform::blobs::Provider> provider)
      : shared_(std::move(shared)), inner_(std::move(provider)) {}
  runtime::Task<Status> accept(net::Connection connection) override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->blob_connections.push_back(connection);
    }
    Status served = co_await inner_.accept(std::move(connection));
    co_return served;
  }

 private:
  std::shared_ptr<LocalVps::Shared> shared_;
  platform::blobs::BlobProtocol inner_;
};

// Checks run from the host code to the ticket, and each failure returns before anything is stored;
// the import is the first step with an effect.
HostResponse take(LocalVps::Shared& shared, request::Bind& bind) {
  core::host::HostBinding binding = bind.binding;
  if (bind.code != shared.secret) return refused("that host code is not one of this VPS's");
  if (binding.node_id != net::node_id_text(shared.key.public_key())) return refused("that binding names another VPS");
  if (!binding.owner_signed()) return refused("that binding is not signed by the server's owner");
  auto ticket = platform::docs::DocTicket::parse(bind.ticket);
  // Without this the host would sync one server's document while holding a binding for another.
  if (!ticket || ticket->namespace_of().to_string() != binding.namespace_id)
    return refused("that ticket is for another server");
  auto doc = shared.docs->import_capability(ticket->capability);
  if (!doc) return refused("that ticket cannot be taken up");
  // Spawned rather than awaited: Bound goes back without waiting for the sync.
  runtime::spawn(shared.executor, sync_with(*doc, ticket->nodes));
  binding.host_signature = core::sign_text(shared.key, binding.host_bytes());
  // Stored before the fault is applied: with a bound_at of 100, held() shows 100 while the client
  // gets 101, changed after the host signed.
  shared.held[binding.namespace_id] = binding;
  if (shared.fault == VpsFault::kAlterBinding) binding.bound_at += 1;
  return response::Bound{std::move(binding)};
}

HostResponse let_go(LocalVps::Shared& shared, const request::Unbind& unbind) {
  const auto held = shared.held.find(unbind.binding.namespace_id);
  if (held == shared.held.end()) return refused("this VPS does not hold that server");
  // An unbind must carry both an end time and the owner's signature; a server that is not held is
  // refused before either is looked at.
  if (!unbind.binding.unbound_at || !unbind.binding.owner_signed()) return refused("that is not an ended binding");
  shared.held.erase(held);
  shared.devices.erase(unbind.binding.namespace_id);
  // Leaving the document is best effort: if the namespace does not parse or open, the answer is
  // still Unbound, since the binding is already gone.
  if (const auto ns = platform::docs::NamespaceId::parse(unbind.binding.namespace_id))
    if (auto doc = shared.docs->open(*ns); doc && *doc) (void)(*doc)->leave();
  return response::Unbound{};
}

HostResponse status_of(LocalVps::Shared& shared, const request::Status& asked) {
  response::Status out;
  out.held = shared.held.contains(asked.namespace_id);
  // For a server that is not held, the other fields keep their defaults and the asking device is
  // not noted.
  if (!out.held) return out;
  auto& devices = shared.devices[asked.namespace_id];
  // The asking device is counted too, and once: the first to ask sees peers = 1, a second sees 2,
  // and the first asking again still sees 2.
  devices.insert(asked.device_cert.device);
  out.devices.assign(devices.begin(), devices.end());
  out.peers = static_cast<std::uint32_t>(devices.size());
  out.relay = shared.relay_url;
  out.relay_cert = shared.relay_pin;
  // Has the 64 characters of a SHA-256 in hex, so it has the form of a pin, and it is set even
  // when no relay runs.
  if (shared.fault == VpsFault::kBadPin) out.relay_cert = std::string(64, '0');
  return out;
}

HostResponse answer(LocalVps::Shared& shared, HostRequest& asked) {
  // These two faults come before any handling, so a Bind or Unbind that meets them changes nothing
  // in `held`.
  if (shared.fault == VpsFault::kRefuse) return refused(shared.refusal);
  if (shared.fault == VpsFault::kWrongAnswer) return response::Unbound{};
  if (auto* bind = std::get_if<request::Bind>(&asked)) return take(shared, *bind);
  if (const auto* unbind = std::get_if<request::Unbind>(&asked)) return let_go(shared, *unbind);
  if (const auto* status = std::get_if<request::Status>(&asked)) return status_of(shared, *status);
  return response::Presence{shared.claims, shared.last_seen};
}

class HostService : public net::ProtocolHandler {
 public:
  explicit HostService(std::shared_ptr<LocalVps::Shared> shared)
      : shared_(std::move(shared)), gate_(net::ExchangeGate::create()) {}

  runtime::Task<Status> accept(net::Connection connection) override {
    VpsFault fault;
    {
      std::lock_guard lock(shared_->mutex);
      fault = shared_->fault;
    }
    // Closed before the request is read, so it does not appear in requests().
    if (fault == VpsFault::kClosed) {
      connection.close(1, "not serving");
      co_return ok();
    }
    // As a real host answers strangers: the request within a time limit,
    // a few at once per peer, its frame read only as far as it came.
    auto place = gate_->arrive(connection);
    auto opened = co_await place.first(p2p::door::open_exchange<HostRequest>(connection, read_request),
                                       runtime::Elapsed::kMessage);
    if (!opened) co_return fail(std::move(opened).error().context("reading the request"));
    QUOR_CO_TRY(place.earn());
    auto& [send, recv, asked] = *opened;
    std::optional<HostResponse> reply;
    {
      std::lock_guard lock(shared_->mutex);
      // Recorded whatever the fault here, so a request left without a proper answer still shows in
      // requests(). The lock ends with this block, before the reply is written.
      shared_->requests.push_back(asked);
      if (fault != VpsFault::kSilent && fault != VpsFault::kOversize && fault != VpsFault::kUnknownKind)
        reply = answer(*shared_, asked);
    }
    Status written = ok();
    if (reply) {
      written = co_await p2p::door::write_frame(send, *reply);
    } else if (fault == VpsFault::kUnknownKind) {
      written = co_await p2p::door::write_payload(send, R"({"t":"welcome"})");
    } else if (fault == VpsFault::kOversize) {
      // Low byte first: 1 + 16 * 65,536 = 1,048,577 bytes announced, but four bytes of body follow
      // before the stream is finished.
      const std::array<std::uint8_t, 8> too_long{0x01, 0x00, 0x10, 0x00, '{', '}', ' ', ' '};  // 1,048,577
      written = co_await send.write_all(too_long);
    }
    if (!written) co_return fail(std::move(written).error());
    // kSilent leaves the stream unfinished, so the client keeps waiting; finishing it would show
    // the client that no answer is coming.
    if (reply || fault != VpsFault::kSilent) (void)send.finish();
    // Holds the connection until the client is done with it (or gives up).
    (void)co_await runtime::timeout(std::chrono::seconds(30), connection.closed());
    co_return ok();
  }

 private:
  static runtime::Task<Result<HostRequest>> read_request(net::RecvStream& recv) {
    return p2p::door::read_frame<HostRequest>(recv, core::door::kHostFrameLimit);
  }

  std::shared_ptr<LocalVps::Shared> shared_;
  const std::shared_ptr<net::ExchangeGate> gate_;
};

}  // namespace

runtime::Task<Result<std::unique_ptr<LocalVps>>> LocalVps::start(runtime::Executor executor,
                                                                 std::filesystem::path dir, VpsOptions options) {
  std::unique_ptr<LocalVps> vps(new LocalVps());
  vps->shared_ = std::make_shared<Shared>();
  vps->shared_->executor = executor;
  // 16 random bytes make 32 hex characters; the host code carries this text, and take() compares a
  // Bind's code with it.
  std::array<std::uint8_t, 16> secret{};
  core::crypto::random_bytes(secret);
  vps->secret_ = core::hex_encode(secret);
  vps->shared_->secret = vps->secret_;
  if (options.relay) {
    vps->relay_ = start_tls_relay(executor);
    vps->shared_->relay_url = vps->relay_->url;
    vps->shared_->relay_pin = core::hex_encode(vps->relay_->cert_sha256);
  }

  // A document store, blob store and broadcast as every device runs them,
  // with the host's own protocols beside them.
  net::EndpointOptions endpoint_options;
  // The endpoint must run on the key in Shared: take() checks a binding's node id against that
  // key, while host_code() gives out the endpoint's own id.
  endpoint_options.secret_key = vps->shared_->key;
  auto endpoint = co_await net::Endpoint::bind(executor, std::move(endpoint_options));
  if (!endpoint) co_return fail(std::move(endpoint).error());
  vps->endpoint_ = *endpoint;
  std::error_code made;
  std::filesystem::create_directories(dir / "blobs", made);
  std::filesystem::create_directories(dir / "docs", made);
  // A host takes pushes: files that only their sender's devices hold.
  auto blobs = co_await platform::blobs::Store::async_open(dir / "blobs", {.accept_pushes = true});
  if (!blobs) co_return fail(std::move(blobs).error());
  vps->blobs_ = *blobs;
  vps->gossip_ = platform::gossip::Gossip::start(executor, vps->endpoint_.node_id(),
                                                 std::make_shared<platform::gossip::QuicDialer>(vps->endpoint_));
  auto docs = platform::docs::Docs::start(dir / "docs",
                                          platform::docs::quic_parts(executor, vps->endpoint_, vps->gossip_, vps->blobs_));
  if (!docs) co_return fail(std::move(docs).error());
  vps->docs_ = *docs;
  vps->shared_->docs = vps->docs_;
  // The link handlers capture these copies, not the LocalVps, so they do not reach back into it.
  auto gossip = vps->gossip_;
  auto docs_engine = vps->docs_;
  net::Router::Builder router(vps->endpoint_);
  if (options.serves_files)
    router.accept(platform::blobs::kAlpn,
                  std::make_shared<BlobService>(vps->shared_, platform::blobs::Provider::create(vps->blobs_)));
  router.accept(std::string(platform::gossip::Gossip::kAlpn),
                std::make_shared<platform::gossip::LinkHandler>(
                    [gossip](std::unique_ptr<platform::gossip::Link> link) { gossip->accept(std::move(link)); }));
  router.accept(std::string(platform::docs::Docs::kAlpn),
                std::make_shared<platform::gossip::LinkHandler>(
                    [docs_engine](std::unique_ptr<platform::gossip::Link> link) { docs_engine->accept(std::move(link)); }));
  router.accept(p2p::host::kAlpn, std::make_shared<HostService>(vps->shared_));
  // Made even when calls are not routed, so `carrier_` is set after every successful start().
  vps->carrier_ = std::make_shared<CallCarrier>(vps->docs_, vps->blobs_);
  if (options.carries_calls) router.accept(p2p::host::kRoomForwardAlpn, vps->carrier_);
  // Comes after the rest is in place, because connections can arrive from here on and the handlers
  // use Shared::docs without checking it.
  vps->router_ = router.spawn();
  for (const auto& socket : vps->endpoint_.bound_sockets())
    if (socket.address().is_v4()) vps->address_ = "127.0.0.1:" + std::to_string(socket.port());
  co_return vps;
}

LocalVps::~LocalVps() = default;

std::string LocalVps::node_id() const { return net::node_id_text(endpoint_.node_id()); }

std::string LocalVps::host_code() const {
  return formats::encode_host_code(core::host::HostCode{node_id(), address_, secret_});
}

void LocalVps::set_fault(VpsFault fault) {
  std::lock_guard lock(shared_->mutex);
  shared_->fault = fault;
}

void LocalVps::set_refusal(std::string reason) {
  std::lock_guard lock(shared_->mutex);
  shared_->refusal = std::move(reason);
}

void LocalVps::set_presence(std::vector<core::claim::Claim> claims, std::map<std::string, std::uint64_t> last_seen) {
  std::lock_guard lock(shared_->mutex);
  shared_->claims = std::move(claims);
  shared_->last_seen = std::move(last_seen);
}

// Takes up a document by ticket alone, with no binding: held() and a Status request still say the
// server is not held, but the call carrier, which shares these Docs, can look up accounts in it.
Status LocalVps::hold(const std::string& ticket_text) {
  auto ticket = platform::docs::DocTicket::parse(ticket_text);
  if (!ticket) return fail(std::move(ticket).error());
  auto doc = docs_->import_capability(ticket->capability);
  if (!doc) return fail(std::move(doc).error());
  runtime::spawn(shared_->executor, sync_with(*doc, ticket->nodes));
  return ok();
}

std::vector<HostRequest> LocalVps::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->requests;
}

std::vector<std::string> LocalVps::blob_endings() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::string> out;
  // One entry per blob connection, in order of arrival; "open" marks one that has not ended yet.
  for (const auto& c : shared_->blob_connections) out.push_back(c.close_reason() ? c.close_reason()->text() : "open");
  return out;
}

std::optional<core::host::HostBinding> LocalVps::held(const std::string& namespace_id) const {
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->held.find(namespace_id);
  if (found == shared_->held.end()) return std::nullopt;
  return found->second;
}

runtime::Task<void> LocalVps::stop() {
  if (stopped_) co_return;
  // Set before the first await, so a second call made while the first is still running returns at
  // once, without waiting for it.
  stopped_ = true;
  (void)co_await router_.shutdown();
  // The router is down by now. Documents and broadcast use the endpoint, so they end before it
  // closes, and the relay goes last.
  docs_->shutdown();
  gossip_->shutdown();
  co_await endpoint_.close();
  relay_.reset();
}

}  // namespace quor::testing
