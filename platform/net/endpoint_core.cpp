#include "platform/net/endpoint_core.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "platform/net/conn_core.h"
#include "platform/net/lan.h"
#include "platform/runtime/interval.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::net::detail {

namespace {

using boost::asio::ip::udp;

constexpr int kSocketBuffer = 8 * 1024 * 1024;
// How long close() lets peers hear the goodbye before dropping what is left.
constexpr auto kCloseDrain = std::chrono::milliseconds(1000);
// Relay probes for this node's public address: again after this long
// without an answer, and to refresh one that was answered.
constexpr auto kProbeRetry = std::chrono::seconds(2);
constexpr auto kProbeRefresh = std::chrono::seconds(60);
// Between two rounds of offering direct paths while connections run.
constexpr auto kUpgradeRound = std::chrono::milliseconds(500);
// How long a dial by bare node id waits for the LAN to answer.
constexpr auto kLanWait = std::chrono::milliseconds(1500);
// How long a dial waits for a peer's relay to let this node in before it
// sends its first packets (which would be lost until then).
constexpr auto kBorrowWait = std::chrono::seconds(5);

void enlarge_buffers(int fd) {
  // FORCE works as root and ignores the system cap; the plain call is the
  // fall-back for everyone else.
  int size = kSocketBuffer;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  }
}

}  // namespace

EndpointCore::EndpointCore(runtime::Executor ex, EndpointOptions opts,
                           std::shared_ptr<tls::NodeCredentials> cred)
    : executor(std::move(ex)),
      options(std::move(opts)),
      node_id(options.secret_key.public_key()),
      credentials(std::move(cred)),
      sealer_(options.secret_key) {}

EndpointCore::~EndpointCore() = default;

Status EndpointCore::bind(const std::optional<std::string>& bind_addr) {
  auto pool = runtime::pool_executor(executor);
  boost::system::error_code ec;
  auto open_one = [&](std::optional<udp::socket>& slot, const udp::endpoint& at) -> Status {
    slot.emplace(pool);
    slot->open(at.protocol(), ec);
    if (ec) return fail("opening a UDP socket: " + ec.message());
    if (at.address().is_v6()) slot->set_option(boost::asio::ip::v6_only(true), ec);
    slot->bind(at, ec);
    if (ec) {
      slot.reset();
      return fail("binding " + socket_addr_text(at) + ": " + ec.message());
    }
    slot->non_blocking(true, ec);
    enlarge_buffers(slot->native_handle());
    (at.address().is_v4() ? v4_batch_ : v6_batch_).emplace(slot->native_handle());
    return ok();
  };
  if (bind_addr) {
    auto at = parse_socket_addr(*bind_addr);
    if (!at) return fail("invalid bind address: " + at.error().message());
    if (at->address().is_v4()) {
      QUOR_TRY(open_one(v4_, *at));
    } else {
      QUOR_TRY(open_one(v6_, *at));
    }
    return ok();
  }
  QUOR_TRY(open_one(v4_, udp::endpoint(udp::v4(), 0)));
  // IPv6 is a bonus: a host without it still has a working endpoint.
  if (!open_one(v6_, udp::endpoint(udp::v6(), v4_->local_endpoint().port()))) {
    (void)open_one(v6_, udp::endpoint(udp::v6(), 0));
  }
  return ok();
}

void EndpointCore::start() {
  auto self = shared_from_this();
  if (options.local_discovery) open_lan();
  std::vector<runtime::AbortHandle> tasks;
  if (lan_) {
    tasks.push_back(runtime::spawn(executor, lan_receive_loop()).abort_handle());
    tasks.push_back(runtime::spawn(executor, lan_announce_loop()).abort_handle());
  }
  tasks.push_back(runtime::spawn(executor, upgrade_loop(self)).abort_handle());
  if (v4_) tasks.push_back(runtime::spawn(executor, read_loop(&*v4_, &*v4_batch_)).abort_handle());
  if (v6_) tasks.push_back(runtime::spawn(executor, read_loop(&*v6_, &*v6_batch_)).abort_handle());
  std::lock_guard lock(mu_);
  tasks_ = std::move(tasks);
}

runtime::Task<void> EndpointCore::read_loop(udp::socket* socket, UdpBatch* batch) {
  auto keep = shared_from_this();
  std::vector<ByteView> run;
  for (;;) {
    auto [ec] = co_await socket->async_wait(udp::socket::wait_read, boost::asio::as_tuple(runtime::use_task));
    if (ec == boost::asio::error::operation_aborted) co_return;
    if (ec) continue;
    // Drain what is queued, but give other tasks a turn now and then.
    for (int round = 0; round < 64; ++round) {
      const auto& got = batch->receive();
      if (got.empty()) break;
      // Packets for one connection in a row are read under one lock and
      // answered with one flush: one acknowledgement per burst.
      std::shared_ptr<ConnCore> run_conn;
      const UdpBatch::Datagram* run_from = nullptr;
      auto end_run = [&] {
        if (run_conn && !run.empty()) {
          run_conn->on_packets(Route{Route::Kind::direct, run_from->from, {}, {}}, run);
        }
        run.clear();
        run_conn.reset();
      };
      for (const auto& d : got) {
        // Probe answers and path messages share the socket with QUIC. Their
        // magic decides, not the first byte alone: a QUIC packet whose fixed
        // bit is greased can start with a zero byte too.
        if (disco::is_disco(d.payload)) {
          end_run();
          on_disco(Route{Route::Kind::direct, d.from, {}, {}}, d.payload);
          continue;
        }
        if (probe::is_answer(d.payload)) {
          end_run();
          on_probe_answer(d.payload);
          continue;
        }
        auto conn = find_conn(d.payload);
        if (!conn || conn != run_conn || d.from != run_from->from) end_run();
        if (!conn) {
          dispatch(Route{Route::Kind::direct, d.from, {}, {}}, d.payload.data(), d.payload.size());
          continue;
        }
        run_conn = std::move(conn);
        run_from = &d;
        run.push_back(d.payload);
      }
      end_run();
    }
  }
}

std::shared_ptr<ConnCore> EndpointCore::find_conn(ByteView packet) {
  ngtcp2_version_cid vc;
  if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), kCidLen) != 0) return nullptr;
  std::lock_guard lock(mu_);
  auto it = by_cid_.find(CidKey(vc.dcid, vc.dcidlen));
  return it == by_cid_.end() ? nullptr : it->second;
}

void EndpointCore::dispatch(const Route& route, const std::uint8_t* data, std::size_t len) {
  ngtcp2_version_cid vc;
  if (ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLen) != 0) return;
  std::shared_ptr<ConnCore> conn;
  {
    std::lock_guard lock(mu_);
    auto it = by_cid_.find(CidKey(vc.dcid, vc.dcidlen));
    if (it != by_cid_.end()) {
      conn = it->second;
    } else if (closed_) {
      return;
    }
  }
  if (conn) {
    ByteView one(data, len);
    conn->on_packets(route, std::span<const ByteView>(&one, 1));
    return;
  }
  // Only a well-formed Initial of full size gets this far; anything else
  // costs no state.
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data, len) != 0) return;
  // Through a relay the source is the node the relay authenticated.
  auto source = route.kind == Route::Kind::relay ? std::string(route.node.begin(), route.node.end())
                                                 : source_of(route.addr.address());
  auto fresh = std::make_shared<ConnCore>(shared_from_this(), true);
  std::shared_ptr<ConnCore> gives_way;
  std::vector<std::string> accept_alpns;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    accept_alpns = alpns_;
    gives_way = admit_handshake_locked(fresh, std::move(source));
    conns_.insert(fresh);
  }
  conn_added_cv_.notify_all();
  // Dropped without a word: it is a stranger's at least as likely as not,
  // and a real peer's dial tries again.
  if (gives_way) gives_way->force_finish();
  if (!fresh->start_server(hd, route, std::move(accept_alpns))) {
    fresh->force_finish();
    return;
  }
  ByteView one(data, len);
  fresh->on_packets(route, std::span<const ByteView>(&one, 1));
}

std::shared_ptr<ConnCore> EndpointCore::admit_handshake_locked(const std::shared_ptr<ConnCore>& conn,
                                                               std::string source) {
  const std::string* victim_source = nullptr;
  auto own = handshakes_from_.find(source);
  if (own != handshakes_from_.end() && own->second >= kMaxHandshakingPerSource) {
    victim_source = &own->first;
  } else if (handshakes_.size() >= kMaxHandshaking) {
    auto busiest = std::max_element(handshakes_from_.begin(), handshakes_from_.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
    victim_source = &busiest->first;
  }
  std::shared_ptr<ConnCore> victim;
  if (victim_source) {
    // Bounded work: the table holds kMaxHandshaking at most.
    auto it = std::find_if(handshakes_.begin(), handshakes_.end(),
                           [&](const auto& h) { return h.second.source == *victim_source; });
    if (it != handshakes_.end()) {
      victim = it->second.conn.lock();
      end_handshake_locked(it->first);
    }
  }
  ++handshakes_from_[source];
  handshakes_.emplace(conn->stable_id, Handshake{conn, std::move(source)});
  return victim;
}

bool EndpointCore::end_handshake_locked(std::uint64_t stable_id) {
  auto it = handshakes_.find(stable_id);
  if (it == handshakes_.end()) return false;
  auto from = handshakes_from_.find(it->second.source);
  if (--from->second == 0) handshakes_from_.erase(from);
  handshakes_.erase(it);
  return true;
}

void EndpointCore::on_probe_answer(ByteView data) {
  auto answer = probe::parse_answer(data);
  if (!answer) return;
  auto seen = parse_socket_addr(answer->observed);
  if (!seen) return;
  std::lock_guard lock(mu_);
  // Only answers to probes we sent count: nobody else can plant an address.
  if (probes_.erase(answer->tx) == 0) return;
  last_observed_ = std::chrono::steady_clock::now();
  if (std::find(observed_.begin(), observed_.end(), *seen) == observed_.end()) {
    observed_.insert(observed_.begin(), *seen);
    if (observed_.size() > 4) observed_.pop_back();
  }
}

void EndpointCore::send_ping(const NodeId& node, const Route& route) {
  auto tx = core::crypto::random_array<12>();
  {
    std::lock_guard lock(mu_);
    if (pings_.size() > 256) pings_.erase(pings_.begin());
    pings_[tx] = {node, route.addr};
  }
  auto packet = sealer_.seal(node, disco::Ping{tx});
  send(route, packet.data(), packet.size());
}

void EndpointCore::on_disco(const Route& route, ByteView data) {
  // Through a relay the sender is the node the relay authenticated; on a
  // direct path, the address.
  auto source = route.kind == Route::Kind::relay ? std::string(route.node.begin(), route.node.end())
                                                 : source_of(route.addr.address());
  auto opened = sealer_.open(data, source, disco::Sealer::Clock::now());
  if (!opened) return;
  // A relay names the sender it authenticated; a mismatch is a forgery.
  if (route.kind == Route::Kind::relay && route.node != opened->sender) return;
  const NodeId& peer = opened->sender;
  if (auto* ping = std::get_if<disco::Ping>(&opened->message)) {
    std::string seen = route.kind == Route::Kind::direct ? socket_addr_text(route.addr) : "";
    auto pong = sealer_.seal(peer, disco::Pong{ping->tx, seen});
    send(route, pong.data(), pong.size());
    // Ping back: our own answer proves the path in our direction too.
    if (route.kind == Route::Kind::direct) send_ping(peer, route);
    return;
  }
  if (auto* pong = std::get_if<disco::Pong>(&opened->message)) {
    if (route.kind != Route::Kind::direct || !options.try_direct_paths) return;
    {
      std::lock_guard lock(mu_);
      auto it = pings_.find(pong->tx);
      if (it == pings_.end() || it->second.first != peer || it->second.second != route.addr) return;
      pings_.erase(it);
    }
    add_node_addr(NodeAddr{peer, std::nullopt, {route.addr}});
    std::vector<std::shared_ptr<ConnCore>> conns;
    {
      std::lock_guard lock(mu_);
      conns.assign(conns_.begin(), conns_.end());
    }
    for (auto& c : conns) {
      if (c->remote_id == peer) c->direct_proven(route);
    }
    return;
  }
  const auto& call = std::get<disco::CallMeMaybe>(opened->message);
  if (!options.try_direct_paths) return;
  for (const auto& addr : call.addrs) send_ping(peer, Route{Route::Kind::direct, addr, {}, {}});
}

void EndpointCore::open_lan() {
  namespace mc = boost::asio::ip::multicast;
  boost::system::error_code ec;
  auto group = boost::asio::ip::make_address_v4(options.local_discovery->group, ec);
  if (ec || !group.is_multicast()) return;
  lan_group_ = udp::endpoint(group, options.local_discovery->port);
  lan_.emplace(runtime::pool_executor(executor));
  lan_->open(udp::v4(), ec);
  // Every node on this host shares the group's port.
  if (!ec) lan_->set_option(udp::socket::reuse_address(true), ec);
  if (!ec) lan_->bind(udp::endpoint(boost::asio::ip::address_v4::any(), lan_group_.port()), ec);
  if (!ec) lan_->set_option(mc::join_group(group), ec);
  if (!ec) lan_->set_option(mc::hops(1), ec);  // the local network only
  if (!ec) lan_->set_option(mc::enable_loopback(true), ec);
  if (ec) lan_.reset();  // no multicast here: discovery stays off
}

void EndpointCore::lan_announce() {
  std::uint16_t v4 = 0, v6 = 0;
  for (const auto& s : bound_sockets()) (s.address().is_v4() ? v4 : v6) = s.port();
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto msg = lan::announce(options.secret_key, static_cast<std::uint64_t>(now.count()), v4, v6);
  boost::system::error_code ec;
  lan_->send_to(boost::asio::buffer(msg), lan_group_, 0, ec);
}

runtime::Task<void> EndpointCore::lan_announce_loop() {
  auto keep = shared_from_this();
  // On the shared beat, beside the other periodic work.
  runtime::Interval every(options.local_discovery->interval, runtime::Phase::kShared);
  for (;;) {
    co_await every.tick();
    lan_announce();
  }
}

runtime::Task<void> EndpointCore::lan_receive_loop() {
  auto keep = shared_from_this();
  std::array<std::uint8_t, 512> buf;
  for (;;) {
    udp::endpoint from;
    auto [ec, n] = co_await lan_->async_receive_from(boost::asio::buffer(buf), from,
                                                     boost::asio::as_tuple(runtime::use_task));
    if (ec == boost::asio::error::operation_aborted) co_return;
    if (ec) continue;
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    auto msg = lan::parse(ByteView(buf.data(), n), static_cast<std::uint64_t>(now.count()));
    if (!msg) continue;
    if (auto* q = std::get_if<lan::Query>(&*msg)) {
      if (q->wanted != node_id) continue;
      {
        // One answer a second, however often the question comes.
        std::lock_guard lock(mu_);
        auto t = std::chrono::steady_clock::now();
        if (t - last_lan_answer_ < std::chrono::seconds(1)) continue;
        last_lan_answer_ = t;
      }
      lan_announce();
      continue;
    }
    const auto& a = std::get<lan::Announce>(*msg);
    if (a.node == node_id || !from.address().is_v4() || a.port_v4 == 0) continue;
    add_node_addr(NodeAddr{a.node, std::nullopt, {SocketAddr(from.address(), a.port_v4)}});
  }
}

runtime::Task<bool> EndpointCore::lan_resolve(const NodeId& node) {
  if (!lan_) co_return false;
  auto msg = lan::query(node);
  boost::system::error_code ec;
  lan_->send_to(boost::asio::buffer(msg), lan_group_, 0, ec);
  auto found = [this, node]() -> runtime::Task<void> {
    for (;;) {
      std::optional<runtime::Condition::Waiter> w;
      {
        std::lock_guard lock(mu_);
        if (address_book_.contains(node)) co_return;
        w.emplace(book_cv_.subscribe());
      }
      co_await w->wait();
    }
  };
  co_return (co_await runtime::timeout(kLanWait, found())).has_value();
}

runtime::Task<void> EndpointCore::upgrade_loop(std::weak_ptr<EndpointCore> weak) {
  // While a connection runs through a relay only, both ends keep offering
  // their addresses and pinging the other's; the first answered ping moves
  // the connection onto the direct path.
  for (;;) {
    // With no connection there is nothing to move onto a direct path: the
    // loop sleeps until one comes or a relay probe falls due, so an idle
    // node is not woken twice a second.
    std::optional<runtime::Condition::Waiter> added;
    std::optional<std::chrono::steady_clock::duration> probe_in;
    {
      auto self = weak.lock();
      if (!self) co_return;
      std::lock_guard lock(mu_);
      if (closed_) co_return;
      if (conns_.empty()) {
        added.emplace(conn_added_cv_.subscribe());
        if (!relay_udp_.empty()) {
          const auto due = observed_.empty() ? kProbeRetry : kProbeRefresh;
          const auto at = std::max(last_observed_ + due, last_probe_ + kProbeRetry);
          probe_in = std::max<std::chrono::steady_clock::duration>(at - std::chrono::steady_clock::now(),
                                                                   kUpgradeRound);
        }
      }
    }
    if (!added) {
      co_await runtime::sleep(kUpgradeRound);
    } else if (probe_in) {
      (void)co_await runtime::timeout(*probe_in, added->wait());
    } else {
      co_await added->wait();
    }
    // Closing aborts this loop, but a sleep that already ended can still
    // resume it after the endpoint is gone: it holds the endpoint only
    // for one round at a time.
    auto self = weak.lock();
    if (!self) co_return;
    std::vector<std::shared_ptr<ConnCore>> conns;
    std::vector<SocketAddr> probe_again;
    {
      std::lock_guard lock(mu_);
      if (closed_) co_return;
      conns.assign(conns_.begin(), conns_.end());
      // A lost probe or answer would leave the node without its public
      // address; mappings also change. Ask again until answered, then now
      // and then.
      auto now = std::chrono::steady_clock::now();
      auto due = observed_.empty() ? kProbeRetry : kProbeRefresh;
      if (now - last_observed_ > due && now - last_probe_ > kProbeRetry) {
        last_probe_ = now;
        for (const auto& [url, at] : relay_udp_) probe_again.push_back(at);
      }
    }
    for (const auto& at : probe_again) send_probe(at);
    if (!options.try_direct_paths) continue;
    auto mine = node_addr().direct_addresses;
    for (auto& c : conns) {
      auto relay_route = c->wants_direct();
      if (!relay_route) continue;
      auto call = sealer_.seal(c->remote_id, disco::CallMeMaybe{mine});
      send(*relay_route, call.data(), call.size());
      if (auto known = known_addr(c->remote_id)) {
        for (const auto& a : known->direct_addresses) {
          send_ping(c->remote_id, Route{Route::Kind::direct, a, {}, {}});
        }
      }
    }
  }
}

void EndpointCore::send_probe(const SocketAddr& relay_udp) {
  auto tx = core::crypto::random_array<12>();
  {
    std::lock_guard lock(mu_);
    if (probes_.size() > 16) probes_.erase(probes_.begin());
    probes_[tx] = relay_udp;
  }
  auto request = probe::request(tx);
  send(Route{Route::Kind::direct, relay_udp, {}, {}}, request.data(), request.size());
}

void EndpointCore::send(const Route& route, const std::uint8_t* data, std::size_t len) {
  send_burst(route, data, len, len);
}

void EndpointCore::send_burst(const Route& route, const std::uint8_t* data, std::size_t seg, std::size_t total) {
  if (route.kind == Route::Kind::relay) {
    std::shared_ptr<RelayClient> client;
    {
      std::lock_guard lock(mu_);
      auto it = relay_clients_.find(route.relay_url);
      if (it != relay_clients_.end()) client = it->second;
    }
    if (!client) return;
    for (std::size_t off = 0; off < total; off += seg) client->send(route.node, data + off, std::min(seg, total - off));
    return;
  }
  auto& batch = route.addr.address().is_v4() ? v4_batch_ : v6_batch_;
  // A full send buffer drops the packets; QUIC's loss recovery resends.
  if (batch) batch->send(route.addr, data, seg, total);
}

void EndpointCore::register_cid(const ngtcp2_cid& cid, const std::shared_ptr<ConnCore>& conn) {
  std::lock_guard lock(mu_);
  by_cid_[CidKey(cid.data, cid.datalen)] = conn;
}

void EndpointCore::unregister_cid(const ngtcp2_cid& cid) {
  std::lock_guard lock(mu_);
  by_cid_.erase(CidKey(cid.data, cid.datalen));
}

void EndpointCore::conn_established(const std::shared_ptr<ConnCore>& conn) {
  const char* refuse = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!end_handshake_locked(conn->stable_id)) {
      refuse = "busy";  // it gave way to a newcomer while finishing
    } else if (closed_) {
      refuse = "endpoint closed";
    } else if (accept_queue_.size() >= kMaxAcceptQueue) {
      refuse = "busy";
    } else {
      accept_queue_.push_back(conn);
    }
  }
  if (refuse) {
    // Called under the connection's lock: close it from outside.
    boost::asio::post(executor, [conn, refuse] {
      conn->close(0, refuse, std::string_view(refuse) == "busy" ? CloseReason::Kind::closed_locally
                                                                 : CloseReason::Kind::endpoint_closed);
    });
    return;
  }
  accept_cv_.notify_all();
}

void EndpointCore::handshake_failed(const ConnCore& conn) {
  std::lock_guard lock(mu_);
  end_handshake_locked(conn.stable_id);
}

void EndpointCore::conn_finished(const std::shared_ptr<ConnCore>& conn) {
  {
    std::lock_guard lock(mu_);
    conns_.erase(conn);
  }
  conns_cv_.notify_all();
}

std::vector<Route> EndpointCore::routes_for(const NodeAddr& addr) {
  std::vector<Route> out;
  for (const auto& a : addr.direct_addresses) out.push_back(Route{Route::Kind::direct, a, {}, {}});
  std::lock_guard lock(mu_);
  if (addr.relay_url && relay_clients_.contains(*addr.relay_url)) {
    out.push_back(Route{Route::Kind::relay, {}, *addr.relay_url, addr.node_id});
    return out;
  }
  // The node's home relay is not one of ours, or unknown: it may still be
  // connected to one of ours, which forwards by node id.
  for (const auto& [url, client] : relay_clients_) {
    if (client->state().connected) out.push_back(Route{Route::Kind::relay, {}, url, addr.node_id});
  }
  return out;
}

runtime::Task<Result<Connection>> EndpointCore::connect(NodeAddr addr, std::string alpn) {
  if (addr.node_id == node_id) co_return fail("cannot connect to this node itself");
  if (auto known = known_addr(addr.node_id)) {
    for (const auto& a : known->direct_addresses) {
      if (std::find(addr.direct_addresses.begin(), addr.direct_addresses.end(), a) ==
          addr.direct_addresses.end()) {
        addr.direct_addresses.push_back(a);
      }
    }
    if (!addr.relay_url) addr.relay_url = known->relay_url;
  }
  // A relay the peer named that is not ours: this node goes there too, and
  // the peer's answers come back the same way.
  if (addr.relay_url) co_await borrow(*addr.relay_url);
  auto routes = routes_for(addr);
  if (routes.empty() && co_await lan_resolve(addr.node_id)) {
    if (auto known = known_addr(addr.node_id)) addr.direct_addresses = known->direct_addresses;
    routes = routes_for(addr);
  }
  if (routes.empty()) co_return fail("no address is known for node " + short_id(addr.node_id));
  auto conn = std::make_shared<ConnCore>(shared_from_this(), false);
  {
    std::lock_guard lock(mu_);
    if (closed_) co_return fail("the endpoint is closed");
    conns_.insert(conn);
  }
  conn_added_cv_.notify_all();
  auto handle = std::make_shared<ConnHandle>(conn);
  if (auto started = conn->start_client(addr.node_id, alpn, std::move(routes)); !started) {
    conn->force_finish();
    co_return fail(started.error());
  }
  auto established = co_await conn->wait_established();
  if (!established) co_return fail("could not connect: " + established.error().message());
  add_node_addr(NodeAddr{addr.node_id, addr.relay_url,
                         conn->remote_address() ? std::vector<SocketAddr>{*conn->remote_address()}
                                                : std::vector<SocketAddr>{}});
  co_return Connection(handle);
}

runtime::Task<std::optional<Incoming>> EndpointCore::accept() {
  for (;;) {
    std::optional<runtime::Condition::Waiter> w;
    {
      std::lock_guard lock(mu_);
      if (!accept_queue_.empty()) {
        auto conn = accept_queue_.front();
        accept_queue_.pop_front();
        co_return Incoming{Connection(std::make_shared<ConnHandle>(conn))};
      }
      if (closed_) co_return std::nullopt;
      w.emplace(accept_cv_.subscribe());
    }
    co_await w->wait();
  }
}

void EndpointCore::set_alpns(std::vector<std::string> alpns) {
  std::lock_guard lock(mu_);
  alpns_ = std::move(alpns);
}

std::vector<std::string> EndpointCore::alpns() {
  std::lock_guard lock(mu_);
  return alpns_;
}

void EndpointCore::add_node_addr(const NodeAddr& addr) {
  if (addr.node_id == node_id) return;
  std::lock_guard lock(mu_);
  auto& entry = address_book_[addr.node_id];
  entry.node_id = addr.node_id;
  if (addr.relay_url) entry.relay_url = addr.relay_url;
  for (const auto& a : addr.direct_addresses) {
    if (std::find(entry.direct_addresses.begin(), entry.direct_addresses.end(), a) ==
        entry.direct_addresses.end()) {
      entry.direct_addresses.push_back(a);
    }
  }
  // Newest first, and a bounded list: a peer cannot grow it without limit.
  constexpr std::size_t kMaxAddrs = 8;
  if (entry.direct_addresses.size() > kMaxAddrs) {
    entry.direct_addresses.erase(entry.direct_addresses.begin(),
                                 entry.direct_addresses.end() - kMaxAddrs);
  }
  book_cv_.notify_all();
}

std::optional<NodeAddr> EndpointCore::known_addr(const NodeId& node) {
  std::lock_guard lock(mu_);
  auto it = address_book_.find(node);
  if (it == address_book_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<RemoteAddr>> EndpointCore::remote_info(const NodeId& node) {
  std::vector<std::shared_ptr<ConnCore>> conns;
  std::optional<NodeAddr> known;
  {
    std::lock_guard lock(mu_);
    for (const auto& c : conns_)
      if (c->remote_id == node) conns.push_back(c);
    if (auto it = address_book_.find(node); it != address_book_.end()) known = it->second;
  }
  if (conns.empty() && !known) return std::nullopt;
  std::vector<RemoteAddr> out;
  auto add = [&out](RemoteAddr::Kind kind, std::string text, bool active) {
    auto same = std::find_if(out.begin(), out.end(), [&](const RemoteAddr& a) { return a.kind == kind && a.text == text; });
    if (same == out.end()) out.push_back({kind, std::move(text), active});
    else same->active = same->active || active;
  };
  for (const auto& c : conns) {
    for (const auto& route : c->active_routes()) {
      if (route.kind == Route::Kind::direct) add(RemoteAddr::Kind::direct, socket_addr_text(route.addr), true);
      else add(RemoteAddr::Kind::relay, route.relay_url, true);
    }
  }
  if (known) {
    for (const auto& a : known->direct_addresses) add(RemoteAddr::Kind::direct, socket_addr_text(a), false);
    if (known->relay_url) add(RemoteAddr::Kind::relay, *known->relay_url, false);
  }
  return out;
}

std::vector<SocketAddr> EndpointCore::bound_sockets() {
  std::vector<SocketAddr> out;
  boost::system::error_code ec;
  if (v4_) {
    auto e = v4_->local_endpoint(ec);
    if (!ec) out.push_back(e);
  }
  if (v6_) {
    auto e = v6_->local_endpoint(ec);
    if (!ec) out.push_back(e);
  }
  return out;
}

NodeAddr EndpointCore::node_addr() {
  NodeAddr out;
  out.node_id = node_id;
  {
    std::lock_guard lock(mu_);
    for (const auto& url : relay_order_) {
      if (relay_clients_.at(url)->state().connected) {
        out.relay_url = url;
        break;
      }
    }
    // Without a home relay of its own, the node can still be reached where
    // it went to reach others: the most recently used relay first.
    for (auto it = borrowed_.rbegin(); !out.relay_url && it != borrowed_.rend(); ++it) {
      if (relay_clients_.at(*it)->state().connected) out.relay_url = *it;
    }
    out.direct_addresses = observed_;
  }
  for (const auto& s : bound_sockets()) {
    if (s.address().is_unspecified()) {
      // Bound to every address: name the loopback one, which always works
      // on this host. Interface addresses join with local discovery.
      if (s.address().is_v4()) {
        out.direct_addresses.emplace_back(boost::asio::ip::address_v4::loopback(), s.port());
      }
    } else {
      out.direct_addresses.push_back(s);
    }
  }
  return out;
}

runtime::Task<void> EndpointCore::close() {
  std::vector<std::shared_ptr<ConnCore>> open;
  std::deque<std::shared_ptr<ConnCore>> queued;
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      closed_ = true;
      open.assign(conns_.begin(), conns_.end());
    }
  }
  accept_cv_.notify_all();
  for (auto& c : open) c->close(0, "endpoint closed", CloseReason::Kind::endpoint_closed);
  auto drained = [this]() -> runtime::Task<void> {
    for (;;) {
      std::optional<runtime::Condition::Waiter> w;
      {
        std::lock_guard lock(mu_);
        if (conns_.empty()) co_return;
        w.emplace(conns_cv_.subscribe());
      }
      co_await w->wait();
    }
  };
  co_await runtime::timeout(kCloseDrain, drained());
  {
    std::lock_guard lock(mu_);
    open.assign(conns_.begin(), conns_.end());
    queued.swap(accept_queue_);
  }
  for (auto& c : open) c->force_finish();
  std::map<std::string, std::shared_ptr<RelayClient>> relays;
  std::vector<runtime::AbortHandle> tasks;
  {
    // Taken under the lock: two closes may run at once (a node shut down
    // from two places), and each must find the lists whole or empty.
    std::lock_guard lock(mu_);
    relays.swap(relay_clients_);
    relay_order_.clear();
    borrowed_.clear();
    tasks.swap(tasks_);
  }
  for (auto& [url, client] : relays) client->stop();
  // The readers stop on their strands; the sockets close with this object.
  for (auto& t : tasks) t.abort();
}

std::shared_ptr<RelayClient> EndpointCore::make_relay_client(const std::string& url) {
  std::weak_ptr<EndpointCore> weak = shared_from_this();
  RelayClient::Hooks hooks;
  hooks.on_packet = [weak](const std::string& relay_url, const NodeId& src, Bytes packet) {
    if (auto self = weak.lock()) {
      Route route{Route::Kind::relay, {}, relay_url, src};
      if (disco::is_disco(packet)) {
        self->on_disco(route, packet);
      } else {
        self->dispatch(route, packet.data(), packet.size());
      }
    }
  };
  hooks.on_state = [weak] {
    if (auto self = weak.lock()) {
      // The state changed under the client's lock, not ours: passing
      // through ours orders the change after any waiter's check of it.
      { std::lock_guard lock(self->mu_); }
      self->relay_cv_.notify_all();
    }
  };
  hooks.on_connected = [weak, url](const SocketAddr& relay_udp) {
    if (auto self = weak.lock()) {
      {
        std::lock_guard lock(self->mu_);
        self->relay_udp_[url] = relay_udp;
      }
      self->send_probe(relay_udp);
      // The upgrade loop times the probes of every relay it knows.
      self->conn_added_cv_.notify_all();
    }
  };
  return std::make_shared<RelayClient>(executor, url, options.secret_key, options.relay_cert_check, std::move(hooks));
}

void EndpointCore::insert_relay(const std::string& url) {
  std::shared_ptr<RelayClient> client;
  {
    std::lock_guard lock(mu_);
    if (closed_ || std::find(relay_order_.begin(), relay_order_.end(), url) != relay_order_.end()) return;
    // A relay borrowed before becomes a home relay on its running client.
    if (std::erase(borrowed_, url) > 0) {
      relay_order_.push_back(url);
      relay_cv_.notify_all();
      return;
    }
  }
  client = make_relay_client(url);
  {
    std::lock_guard lock(mu_);
    if (closed_ || relay_clients_.contains(url)) return;
    relay_clients_[url] = client;
    relay_order_.push_back(url);
  }
  client->start();
  relay_cv_.notify_all();
}

bool EndpointCore::borrow_relay(const std::string& url) {
  if (!parse_relay_url(url)) return false;
  std::shared_ptr<RelayClient> evicted, client;
  {
    std::lock_guard lock(mu_);
    if (closed_ || std::find(relay_order_.begin(), relay_order_.end(), url) != relay_order_.end()) return false;
    if (std::erase(borrowed_, url) > 0) {
      borrowed_.push_back(url);
      return false;
    }
  }
  client = make_relay_client(url);
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (relay_clients_.contains(url)) return false;  // borrowed meanwhile
    if (borrowed_.size() >= kMaxBorrowedRelays) {
      const std::string oldest = borrowed_.front();
      borrowed_.erase(borrowed_.begin());
      evicted = relay_clients_.at(oldest);
      relay_clients_.erase(oldest);
      relay_udp_.erase(oldest);
    }
    relay_clients_[url] = client;
    borrowed_.push_back(url);
  }
  if (evicted) evicted->stop();
  client->start();
  relay_cv_.notify_all();
  return true;
}

runtime::Task<void> EndpointCore::borrow(std::string url) {
  // Only the call that opens it waits: a relay that stays down must not
  // slow every later dial.
  if (borrow_relay(url)) (void)co_await runtime::timeout(kBorrowWait, relay_connected(url));
}

runtime::Task<void> EndpointCore::relay_connected(const std::string& url) {
  for (;;) {
    std::optional<runtime::Condition::Waiter> w;
    {
      std::lock_guard lock(mu_);
      auto it = relay_clients_.find(url);
      if (it != relay_clients_.end() && it->second->state().connected) co_return;
      w.emplace(relay_cv_.subscribe());
    }
    co_await w->wait();
  }
}

void EndpointCore::remove_relay(const std::string& url) {
  std::shared_ptr<RelayClient> client;
  {
    std::lock_guard lock(mu_);
    auto it = relay_clients_.find(url);
    // Borrowed relays are not the user's to remove: dials in use hold them.
    if (closed_ || it == relay_clients_.end() || std::erase(relay_order_, url) == 0) return;
    client = it->second;
    relay_clients_.erase(it);
    relay_udp_.erase(url);
  }
  client->stop();
  relay_cv_.notify_all();
}

std::vector<std::string> EndpointCore::relay_urls() {
  std::lock_guard lock(mu_);
  return relay_order_;
}

std::vector<RelayState> EndpointCore::relay_states() {
  std::lock_guard lock(mu_);
  std::vector<RelayState> out;
  for (const auto& url : relay_order_) out.push_back(relay_clients_.at(url)->state());
  return out;
}

runtime::Task<void> EndpointCore::home_relay_online() {
  for (;;) {
    std::optional<runtime::Condition::Waiter> w;
    {
      std::lock_guard lock(mu_);
      for (const auto& url : relay_order_) {
        if (relay_clients_.at(url)->state().connected) co_return;
      }
      w.emplace(relay_cv_.subscribe());
    }
    co_await w->wait();
  }
}

EndpointLoad EndpointCore::load() {
  std::lock_guard lock(mu_);
  return EndpointLoad{.connections = conns_.size(), .handshaking = handshakes_.size()};
}

bool EndpointCore::is_closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace quor::platform::net::detail
