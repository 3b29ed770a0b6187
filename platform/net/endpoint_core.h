// Internal: the shared state behind an Endpoint: sockets, the connection-id
// table that routes packets to connections, the accept queue and the address
// book of known nodes.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <ngtcp2/ngtcp2.h>

#include "core/crypto.h"
#include "platform/net/disco.h"
#include "platform/net/endpoint.h"
#include "platform/net/relay_client.h"
#include "platform/net/udp_batch.h"
#include "platform/net/udp_probe.h"
#include "platform/net/route.h"
#include "platform/net/tls.h"
#include "platform/runtime/condition.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/task.h"

namespace quor::platform::net::detail {

class ConnCore;
class RelayClient;

// A connection id as a table key, without an allocation per packet.
struct CidKey {
  CidKey(const std::uint8_t* data, std::size_t len) : len(static_cast<std::uint8_t>(std::min<std::size_t>(len, 20))) {
    std::memcpy(bytes.data(), data, this->len);
  }
  std::array<std::uint8_t, 20> bytes{};
  std::uint8_t len;
  friend bool operator==(const CidKey&, const CidKey&) = default;
  struct Hash {
    std::size_t operator()(const CidKey& k) const {
      // Ids are random: their first bytes are a good hash already.
      std::uint64_t h = 0;
      std::memcpy(&h, k.bytes.data(), sizeof(h));
      return static_cast<std::size_t>(h ^ k.len);
    }
  };
};

// Length of the connection ids this node issues.
inline constexpr std::size_t kCidLen = 16;
// UDP payload of every QUIC packet. Fixed rather than probed so a datagram of
// 1,200 bytes fits on every path from the first packet on; paths whose MTU
// is below 1,308 bytes are not served.
inline constexpr std::size_t kUdpPayload = 1280;
// Handshakes in progress that an endpoint serves at once, in all and from
// one source (an IPv4 address, an IPv6 /64, a node behind a relay). A
// newcomer is never turned away for want of room: the oldest handshake of
// its own source gives way when that source holds its share, and the oldest
// of the busiest source when the table is full. A real peer finishes in a
// round trip, so only a flood that renews a source's whole share within one
// round trip can push it out; a household behind one address shares 64.
inline constexpr std::size_t kMaxHandshaking = 256;
inline constexpr std::size_t kMaxHandshakingPerSource = 64;
// Finished handshakes waiting for accept().
inline constexpr std::size_t kMaxAcceptQueue = 64;
// Relays of peers this node dials through without being home on them; the
// least recently used one goes when another is needed. Their URLs come from
// codes and tickets others made, so the list must stay short.
inline constexpr std::size_t kMaxBorrowedRelays = 8;

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(runtime::Executor executor, EndpointOptions options,
               std::shared_ptr<tls::NodeCredentials> credentials);
  ~EndpointCore();

  Status bind(const std::optional<std::string>& bind_addr);
  void start();

  const runtime::Executor executor;
  const EndpointOptions options;
  const NodeId node_id;
  const std::shared_ptr<tls::NodeCredentials> credentials;

  // Sends one UDP payload along a route; thread-safe, never waits.
  void send(const Route& route, const std::uint8_t* data, std::size_t len);
  // Sends payloads that lie back to back, each `seg` bytes but the last
  // (at most kMaxBatch of them), in as few system calls as the path allows.
  void send_burst(const Route& route, const std::uint8_t* data, std::size_t seg, std::size_t total);

  void register_cid(const ngtcp2_cid& cid, const std::shared_ptr<ConnCore>& conn);
  void unregister_cid(const ngtcp2_cid& cid);
  void conn_established(const std::shared_ptr<ConnCore>& conn);  // server side
  void handshake_failed(const ConnCore& conn);                    // server side
  void conn_finished(const std::shared_ptr<ConnCore>& conn);

  runtime::Task<Result<Connection>> connect(NodeAddr addr, std::string alpn);
  runtime::Task<std::optional<Incoming>> accept();
  void set_alpns(std::vector<std::string> alpns);
  std::vector<std::string> alpns();
  void add_node_addr(const NodeAddr& addr);
  std::optional<NodeAddr> known_addr(const NodeId& node);
  std::optional<std::vector<RemoteAddr>> remote_info(const NodeId& node);
  std::vector<SocketAddr> bound_sockets();
  NodeAddr node_addr();
  runtime::Task<void> close();
  bool is_closed();
  EndpointLoad load();

  // Relays.
  void insert_relay(const std::string& url);
  void remove_relay(const std::string& url);
  std::vector<std::string> relay_urls();
  std::vector<RelayState> relay_states();
  runtime::Task<void> home_relay_online();
  runtime::Task<void> borrow(std::string url);

 private:
  runtime::Task<void> read_loop(boost::asio::ip::udp::socket* socket, UdpBatch* batch);
  std::shared_ptr<ConnCore> find_conn(ByteView packet);
  void dispatch(const Route& route, const std::uint8_t* data, std::size_t len);
  // Counts a new incoming handshake from `source`; returns the one that
  // gives way to it, if any, to be dropped outside the lock.
  std::shared_ptr<ConnCore> admit_handshake_locked(const std::shared_ptr<ConnCore>& conn, std::string source);
  // Forgets a handshake; false when it was not counted (any more).
  bool end_handshake_locked(std::uint64_t stable_id);
  void on_probe_answer(ByteView data);
  void on_disco(const Route& route, ByteView data);
  void send_ping(const NodeId& node, const Route& route);
  runtime::Task<void> upgrade_loop(std::weak_ptr<EndpointCore> weak);
  void open_lan();
  runtime::Task<void> lan_receive_loop();
  runtime::Task<void> lan_announce_loop();
  void lan_announce();
  // Asks the LAN for `node` and waits a moment for an answer; true when an
  // address for it is known afterwards.
  runtime::Task<bool> lan_resolve(const NodeId& node);
  void send_probe(const SocketAddr& relay_udp);
  std::vector<Route> routes_for(const NodeAddr& addr);
  std::shared_ptr<RelayClient> make_relay_client(const std::string& url);
  // Connects to a peer's relay that is not one of ours, so a dial can reach
  // the peer there. True when this call opened it; false when it was open
  // already, is a home relay, or the URL is unusable.
  bool borrow_relay(const std::string& url);
  // Returns once the relay at `url` is connected.
  runtime::Task<void> relay_connected(const std::string& url);

  std::mutex mu_;
  bool closed_ = false;
  std::unordered_map<CidKey, std::shared_ptr<ConnCore>, CidKey::Hash> by_cid_;
  std::unordered_set<std::shared_ptr<ConnCore>> conns_;
  // Incoming handshakes in progress by the connection's stable id, so the
  // oldest comes first, and how many each source holds.
  struct Handshake {
    std::weak_ptr<ConnCore> conn;
    std::string source;
  };
  std::map<std::uint64_t, Handshake> handshakes_;
  std::unordered_map<std::string, std::size_t> handshakes_from_;
  std::deque<std::shared_ptr<ConnCore>> accept_queue_;
  runtime::Condition accept_cv_, conns_cv_;
  runtime::Condition conn_added_cv_;  // a connection began, or a relay came up
  std::vector<std::string> alpns_;
  std::map<NodeId, NodeAddr> address_book_;
  std::vector<std::string> relay_order_;  // home relays, in the order they were added
  std::vector<std::string> borrowed_;     // other relays, least recently used first
  std::map<std::string, std::shared_ptr<RelayClient>> relay_clients_;
  runtime::Condition relay_cv_;
  std::map<probe::TxId, SocketAddr> probes_;  // UDP probes sent to relays
  std::vector<SocketAddr> observed_;          // our address as relays see it
  std::chrono::steady_clock::time_point last_observed_{}, last_probe_{};
  std::map<std::string, SocketAddr> relay_udp_;  // where each connected relay answers probes
  std::map<disco::TxId, std::pair<NodeId, SocketAddr>> pings_;  // direct pings in flight
  disco::Sealer sealer_;

  std::optional<boost::asio::ip::udp::socket> v4_, v6_;
  std::optional<UdpBatch> v4_batch_, v6_batch_;
  std::optional<boost::asio::ip::udp::socket> lan_;  // joined to the discovery group
  boost::asio::ip::udp::endpoint lan_group_;
  std::chrono::steady_clock::time_point last_lan_answer_{};  // under mu_
  runtime::Condition book_cv_;  // the address book gained something
  std::vector<runtime::AbortHandle> tasks_;  // under mu_
};


}  // namespace quor::platform::net::detail
