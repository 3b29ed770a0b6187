#include "platform/net/relay_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/net/relay_frame.h"
#include "platform/net/udp_probe.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::net {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using boost::asio::ip::udp;
using runtime::Task;
using namespace boost::asio::experimental::awaitable_operators;

constexpr auto kAuthTimeout = std::chrono::seconds(10);
// Pauses after a failed accept, doubling while it keeps failing.
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(10);
constexpr auto kMaxAcceptPause = std::chrono::seconds(1);
// A read buffer that grew past this for one large frame is given back, so
// an idle session holds little whatever it once sent.
constexpr std::size_t kKeptReadBuffer = 16 * 1024;
// Certificate chains and keys are a few KiB; a file far larger is not one.
constexpr std::size_t kMaxPemFile = 1024 * 1024;

std::string errno_text() { return std::strerror(errno); }

// Reads a certificate or key file whole, with the reason in the operator's
// terms when it cannot.
Result<std::string> read_pem_file(const std::string& path, std::string_view what) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot read the " + std::string(what) + " file " + path + ": " + errno_text());
  std::string text;
  struct stat st {};
  bool too_big = ::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) > kMaxPemFile;
  char chunk[4096];
  ssize_t n = 0;
  while (!too_big && (n = ::read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
    too_big = text.size() > kMaxPemFile;
  }
  std::string read_error = n < 0 ? errno_text() : "";
  ::close(fd);
  if (!read_error.empty()) return fail("cannot read the " + std::string(what) + " file " + path + ": " + read_error);
  if (too_big) return fail("the " + std::string(what) + " file " + path + " is far too large to be one");
  return text;
}

bool out_of_files(const boost::system::error_code& ec) {
  return ec == boost::asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

// Holds one of the relay's connection places until the connection ends.
class Place {
 public:
  explicit Place(std::atomic<std::size_t>& open) : open_(&open) {}
  Place(Place&& other) noexcept : open_(std::exchange(other.open_, nullptr)) {}
  Place& operator=(Place&&) = delete;
  ~Place() {
    if (open_) open_->fetch_sub(1);
  }

 private:
  std::atomic<std::size_t>* open_;
};

// Frame bytes of one session, both ways, for its summary.
struct Traffic {
  std::uint64_t in = 0, out = 0;
};

// Names the address a datagram leaves from, in `space` (room for one
// control message of `info`'s size).
template <typename PacketInfo>
void put_source(msghdr& msg, char* space, int level, int type, const PacketInfo& info) {
  msg.msg_control = space;
  msg.msg_controllen = CMSG_SPACE(sizeof info);
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = level;
  c->cmsg_type = type;
  c->cmsg_len = CMSG_LEN(sizeof info);
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
}

// Frames waiting to be written to one node, bounded by their bytes (the
// frame being written counts until its write ends).
class Outbox {
 public:
  Outbox(runtime::Sender<Bytes> out, std::size_t limit)
      : out_(std::move(out)), queued_(std::make_shared<std::atomic<std::size_t>>(0)), limit_(limit) {}

  // False when the frame was dropped: the node is not keeping up, or gone.
  bool push(Bytes frame) {
    std::size_t size = frame.size();
    if (queued_->fetch_add(size) + size > limit_) {
      queued_->fetch_sub(size);
      return false;
    }
    if (out_.try_send(std::move(frame))) {
      queued_->fetch_sub(size);
      return false;
    }
    return true;
  }
  // Called by the writer once a frame of `size` bytes has left.
  static void written(std::atomic<std::size_t>& queued, std::size_t size) { queued.fetch_sub(size); }

  std::shared_ptr<std::atomic<std::size_t>> counter() const { return queued_; }

 private:
  runtime::Sender<Bytes> out_;
  std::shared_ptr<std::atomic<std::size_t>> queued_;
  std::size_t limit_;
};

struct Client {
  Outbox out;
  std::uint64_t session = 0;
};

class RelayServerImpl : public RelayServer, public std::enable_shared_from_this<RelayServerImpl> {
 public:
  RelayServerImpl(runtime::Executor ex, RelayServerOptions options)
      : ex_(runtime::pool_executor(ex)),
        options_(std::move(options)),
        acceptor_(ex_),
        udp_(ex_),
        new_sessions_(options_.new_sessions_per_source),
        probes_(options_.probes_per_source) {}

  ~RelayServerImpl() override {
    if (spare_ >= 0) ::close(spare_);
  }

  // What the open-file limit holds: connections past it are closed as they
  // arrive, and the session cap is lowered to it.
  Status fit_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("reading the open file limit: " + errno_text());
    std::size_t files = limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
    max_connections_ = connections_within(files);
    if (max_connections_ == 0) {
      return fail("only " + std::to_string(files) + " files may be open, too few for the relay, which keeps " +
                  std::to_string(kRelayOwnFiles) + " for itself");
    }
    max_sessions_ = std::min(options_.max_sessions, max_connections_);
    return ok();
  }

  Status listen() {
    auto at = parse_socket_addr(options_.bind);
    if (!at) return fail("invalid relay bind address: " + at.error().message());
    tcp::endpoint tcp_at(at->address(), at->port());
    boost::system::error_code ec;
    // Probes are answered on the TCP port's number. With any port asked
    // for, the kernel's choice may be taken for UDP: choose again.
    for (int attempt = 1;; ++attempt) {
      acceptor_.open(tcp_at.protocol(), ec);
      if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec) acceptor_.bind(tcp_at, ec);
      if (!ec) acceptor_.listen(128, ec);
      if (ec == boost::asio::error::address_in_use) {
        return fail("the port " + std::to_string(at->port()) + " on " + at->address().to_string() +
                    " is taken: another program, perhaps another relay, listens there; stop it or choose another "
                    "port with --bind");
      }
      if (ec == boost::asio::error::access_denied) {
        return fail("binding the relay to " + options_.bind + ": " + ec.message() +
                    " (ports below 1024 need the CAP_NET_BIND_SERVICE capability)");
      }
      if (ec) return fail("binding the relay to " + options_.bind + ": " + ec.message());
      auto bound = acceptor_.local_endpoint();
      udp::endpoint udp_at(bound.address(), bound.port());
      udp_.open(udp_at.protocol(), ec);
      if (!ec) udp_.bind(udp_at, ec);
      if (!ec) udp_.non_blocking(true, ec);
      if (!ec) break;
      if (ec == boost::asio::error::address_in_use && at->port() != 0) {
        return fail("the UDP port " + std::to_string(at->port()) + " on " + at->address().to_string() +
                    " is taken: the relay answers address probes on its TCP port's number; stop the program "
                    "that holds it or choose another port with --bind");
      }
      if (ec != boost::asio::error::address_in_use || attempt == 16) {
        return fail("binding the relay's UDP port: " + ec.message());
      }
      boost::system::error_code ignored;
      udp_.close(ignored);
      acceptor_.close(ignored);
    }
    auto bound = acceptor_.local_endpoint();
    // Bound to every address, the kernel would answer from its preferred
    // one, which a prober behind NAT or a connected socket drops: ask for
    // each probe's destination so the answer leaves from it.
    int on = 1;
    int fd = udp_.native_handle();
    if (bound.address().is_v4()) {
      ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    } else {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
      ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);  // v4-mapped peers
    }
    if (options_.cert_file && options_.key_file) QUOR_TRY(load_tls(*options_.cert_file, *options_.key_file));
    acceptor_.non_blocking(true, ec);  // the spare's accept must not block
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return ok();
  }

  Status load_tls(const std::string& cert_file, const std::string& key_file) {
    auto cert = QUOR_TRY(read_pem_file(cert_file, "certificate"));
    auto key = QUOR_TRY(read_pem_file(key_file, "key"));
    tls_.emplace(ssl::context::tls_server);
    boost::system::error_code ec;
    // The key first: taken alone it is only parsed, where taken after the
    // certificate a key of another certificate reads as no key at all.
    tls_->use_private_key(boost::asio::buffer(key), ssl::context::pem, ec);
    if (ec) return fail("the key file " + key_file + " holds no private key in PEM form");
    tls_->use_certificate_chain(boost::asio::buffer(cert), ec);
    if (ec) return fail("the certificate file " + cert_file + " holds no certificate in PEM form");
    if (SSL_CTX_check_private_key(tls_->native_handle()) != 1) {
      return fail("the key in " + key_file + " does not belong to the certificate in " + cert_file);
    }
    return ok();
  }

  void run() {
    tasks_.push_back(runtime::spawn(ex_, accept_loop(shared_from_this())).abort_handle());
    tasks_.push_back(runtime::spawn(ex_, probe_loop(shared_from_this())).abort_handle());
  }

  SocketAddr local_addr() const override {
    auto e = acceptor_.local_endpoint();
    return SocketAddr(e.address(), e.port());
  }

  std::string url(std::string_view host) const override {
    return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" +
           std::to_string(local_addr().port());
  }

  std::size_t connected_nodes() const override {
    std::lock_guard lock(mu_);
    return clients_.size();
  }

  std::size_t max_sessions() const override { return max_sessions_; }

  std::size_t accept_failures() const override { return accept_failures_.load(); }

  void stop() override {
    for (auto& t : tasks_) t.abort();
    tasks_.clear();
    std::map<NodeId, Client> gone;
    {
      std::lock_guard lock(mu_);
      gone.swap(clients_);
    }
  }

 private:
  static Task<void> accept_loop(std::shared_ptr<RelayServerImpl> self) {
    auto pause = std::chrono::milliseconds(kFirstAcceptPause);
    for (;;) {
      tcp::socket socket(boost::asio::make_strand(self->ex_));
      auto [ec] = co_await self->acceptor_.async_accept(socket, boost::asio::as_tuple(runtime::use_task));
      if (ec == boost::asio::error::operation_aborted) co_return;
      if (ec) {
        self->accept_failures_.fetch_add(1);
        if (out_of_files(ec) && self->refuse_one_waiting()) continue;
        // Otherwise the connection stays queued and accept fails again at
        // once: give sessions time to end instead of spinning.
        co_await runtime::sleep(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, kMaxAcceptPause);
        continue;
      }
      pause = kFirstAcceptPause;
      if (self->open_.load() >= self->max_connections_) continue;  // closed: the node hears no at once
      boost::system::error_code pec;
      auto peer = socket.remote_endpoint(pec);
      if (pec || !self->new_sessions_.allow(source_of(peer.address()), RateLimiter::Clock::now())) continue;
      if (self->options_.socket_send_buffer > 0) {
        socket.set_option(tcp::socket::send_buffer_size(static_cast<int>(self->options_.socket_send_buffer)), pec);
      }
      auto strand = socket.get_executor();
      self->open_.fetch_add(1);
      Place place(self->open_);
      if (self->tls_) {
        boost::asio::co_spawn(strand, tls_session(self, std::move(socket), std::move(place)), boost::asio::detached);
      } else {
        boost::asio::co_spawn(strand, plain_session(self, std::move(socket), std::move(place)), boost::asio::detached);
      }
    }
  }

  // Out of files, the connection at the head of the queue would wait there
  // until one is free. The spare descriptor makes room to take it and close
  // it, so the node is refused at once and can try elsewhere or later.
  bool refuse_one_waiting() {
    if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // lost to another thread last time
    if (spare_ < 0) return false;
    ::close(spare_);
    int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) ::close(fd);
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0;
  }

  static Task<void> plain_session(std::shared_ptr<RelayServerImpl> self, tcp::socket socket, Place) {
    boost::system::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    co_await self->session(ws, peer);
  }

  static Task<void> tls_session(std::shared_ptr<RelayServerImpl> self, tcp::socket socket, Place) {
    boost::system::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    websocket::stream<ssl::stream<beast::tcp_stream>> ws(std::move(socket), *self->tls_);
    beast::get_lowest_layer(ws).expires_after(kAuthTimeout);
    auto [hec] = co_await ws.next_layer().async_handshake(ssl::stream_base::server,
                                                          boost::asio::as_tuple(runtime::use_task));
    if (hec) co_return;
    co_await self->session(ws, peer);
  }

  template <class Ws>
  Task<void> session(Ws& ws, tcp::endpoint peer) {
    auto self = shared_from_this();
    ws.binary(true);
    ws.read_message_max(relay::kMaxFrame);
    beast::get_lowest_layer(ws).expires_after(kAuthTimeout);
    auto [aec] = co_await ws.async_accept(boost::asio::as_tuple(runtime::use_task));
    if (aec) co_return;

    // Prove the node key: sign our fresh challenge.
    relay::ServerChallenge hello{relay::kVersion, core::crypto::random_array<32>()};
    auto hello_bytes = relay::encode(hello);
    auto [wec, wn] = co_await ws.async_write(boost::asio::buffer(hello_bytes), boost::asio::as_tuple(runtime::use_task));
    if (wec) co_return;
    beast::flat_buffer buffer;
    auto [rec, rn] = co_await ws.async_read(buffer, boost::asio::as_tuple(runtime::use_task));
    if (rec) co_return;
    auto frame = relay::decode(ByteView(static_cast<const std::uint8_t*>(buffer.data().data()), buffer.size()));
    buffer.consume(buffer.size());
    if (!frame || !std::holds_alternative<relay::ClientAuth>(*frame)) co_return;
    auto auth = std::get<relay::ClientAuth>(*frame);
    if (!core::crypto::verify(auth.node, relay::auth_message(hello.challenge), auth.signature)) co_return;
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout{kAuthTimeout, options_.idle_timeout, false});

    // Bounded by the outbox's bytes, not by a count of frames.
    auto [tx, rx] = runtime::unbounded_channel<Bytes>();
    Outbox outbox(std::move(tx), options_.queue_bytes_per_node);
    auto queued = outbox.counter();
    std::string observed = socket_addr_text(SocketAddr(peer.address(), peer.port()));
    (void)outbox.push(relay::encode(relay::ServerReady{observed}));
    SessionSummary summary{SocketAddr(peer.address(), peer.port())};
    const auto began = runtime::Clock::now();
    std::uint64_t session_id = 0;
    {
      std::lock_guard lock(mu_);
      if (clients_.size() >= max_sessions_ && !clients_.contains(auth.node)) {
        summary.turned_away = true;
      } else {
        session_id = ++next_session_;
        // A newer session replaces an older one; only the table holds the
        // sending side, so the older writer ends.
        clients_.insert_or_assign(auth.node, Client{std::move(outbox), session_id});
      }
    }
    if (summary.turned_away) {
      if (options_.on_session_end) options_.on_session_end(summary);
      co_return;
    }

    Traffic traffic;
    co_await (reader(ws, auth.node, traffic) || writer(ws, std::move(rx), std::move(queued), traffic));
    {
      std::lock_guard lock(mu_);
      auto it = clients_.find(auth.node);
      if (it != clients_.end() && it->second.session == session_id) clients_.erase(it);
    }
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    if (options_.on_session_end) {
      summary.lasted = std::chrono::duration_cast<std::chrono::milliseconds>(runtime::Clock::now() - began);
      summary.bytes_in = traffic.in;
      summary.bytes_out = traffic.out;
      options_.on_session_end(summary);
    }
  }

  template <class Ws>
  Task<void> reader(Ws& ws, NodeId me, Traffic& traffic) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws.async_read(buffer, boost::asio::as_tuple(runtime::use_task));
      if (ec) co_return;
      traffic.in += n;
      auto frame = relay::decode(ByteView(static_cast<const std::uint8_t*>(buffer.data().data()), buffer.size()));
      buffer.consume(buffer.size());
      if (buffer.capacity() > kKeptReadBuffer) buffer.shrink_to_fit();
      if (!frame) co_return;  // a node that speaks nonsense is dropped
      if (auto* send = std::get_if<relay::SendPacket>(&*frame)) {
        forward(me, *send);
      } else if (auto* ping = std::get_if<relay::Ping>(&*frame)) {
        reply(me, relay::encode(relay::Pong{ping->nonce}));
      }
    }
  }

  template <class Ws>
  static Task<void> writer(Ws& ws, runtime::Receiver<Bytes> rx, std::shared_ptr<std::atomic<std::size_t>> queued,
                           Traffic& traffic) {
    for (;;) {
      auto next = co_await rx.recv();
      if (!next) co_return;  // replaced by a newer session
      auto [ec, n] = co_await ws.async_write(boost::asio::buffer(*next), boost::asio::as_tuple(runtime::use_task));
      Outbox::written(*queued, next->size());
      traffic.out += n;
      if (ec) co_return;
    }
  }

  void forward(const NodeId& from, const relay::SendPacket& send) {
    std::optional<Outbox> dest;
    {
      std::lock_guard lock(mu_);
      auto it = clients_.find(send.dest);
      if (it != clients_.end()) dest = it->second.out;
    }
    if (dest) {
      (void)dest->push(relay::encode(relay::RecvPacket{from, send.packet}));
    } else {
      reply(from, relay::encode(relay::PeerGone{send.dest}));
    }
  }

  void reply(const NodeId& to, Bytes frame) {
    std::lock_guard lock(mu_);
    auto it = clients_.find(to);
    if (it != clients_.end()) (void)it->second.out.push(std::move(frame));
  }

  static Task<void> probe_loop(std::shared_ptr<RelayServerImpl> self) {
    for (;;) {
      auto [ec] = co_await self->udp_.async_wait(udp::socket::wait_read, boost::asio::as_tuple(runtime::use_task));
      if (ec == boost::asio::error::operation_aborted) co_return;
      if (ec) continue;
      while (self->answer_one_probe()) {
      }
    }
  }

  // Reads one datagram and answers it if it is a probe, from the address it
  // was sent to. False when nothing is queued.
  bool answer_one_probe() {
    std::array<std::uint8_t, 64> buf;
    sockaddr_storage from{};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))> control;
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    ssize_t n = ::recvmsg(udp_.native_handle(), &msg, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR;
    auto tx = probe::parse_request(ByteView(buf.data(), static_cast<std::size_t>(n)));
    if (!tx) return true;
    udp::endpoint sender;
    std::memcpy(sender.data(), &from, msg.msg_namelen);
    sender.resize(msg.msg_namelen);
    if (!probes_.allow(source_of(sender.address()), RateLimiter::Clock::now())) return true;
    auto answer = probe::answer(*tx, socket_addr_text(sender));

    // The destination comes back as the source of the answer; the interface
    // is left to routing.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in6_pktinfo))> out_control{};
    msghdr reply{};
    iovec out_iov{answer.data(), answer.size()};
    reply.msg_name = &from;
    reply.msg_namelen = msg.msg_namelen;
    reply.msg_iov = &out_iov;
    reply.msg_iovlen = 1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo got;
        std::memcpy(&got, CMSG_DATA(c), sizeof got);
        in_pktinfo src{};
        src.ipi_spec_dst = got.ipi_addr;
        put_source(reply, out_control.data(), IPPROTO_IP, IP_PKTINFO, src);
      } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo got;
        std::memcpy(&got, CMSG_DATA(c), sizeof got);
        in6_pktinfo src{};
        src.ipi6_addr = got.ipi6_addr;
        // A link-local destination means nothing without its interface.
        if (IN6_IS_ADDR_LINKLOCAL(&got.ipi6_addr)) src.ipi6_ifindex = got.ipi6_ifindex;
        put_source(reply, out_control.data(), IPPROTO_IPV6, IPV6_PKTINFO, src);
      }
    }
    (void)::sendmsg(udp_.native_handle(), &reply, MSG_DONTWAIT);
    return true;
  }

  runtime::Executor ex_;
  RelayServerOptions options_;
  tcp::acceptor acceptor_;
  udp::socket udp_;
  std::optional<ssl::context> tls_;
  std::size_t max_connections_ = 0, max_sessions_ = 0;
  std::atomic<std::size_t> open_{0};  // accepted connections not yet ended
  int spare_ = -1;
  mutable std::mutex mu_;
  std::map<NodeId, Client> clients_;
  std::uint64_t next_session_ = 0;
  RateLimiter new_sessions_, probes_;
  std::atomic<std::size_t> accept_failures_{0};
  std::vector<runtime::AbortHandle> tasks_;
};

}  // namespace

std::size_t connections_within(std::size_t files) { return files > kRelayOwnFiles ? files - kRelayOwnFiles : 0; }

Result<std::size_t> raise_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(std::string("reading the open file limit: ") + std::strerror(errno));
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return fail(std::string("raising the open file limit: ") + std::strerror(errno));
    }
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

Result<std::shared_ptr<RelayServer>> RelayServer::start(runtime::Executor executor, RelayServerOptions options) {
  auto server = std::make_shared<RelayServerImpl>(std::move(executor), std::move(options));
  QUOR_TRY(server->fit_file_limit());
  QUOR_TRY(server->listen());
  server->run();
  return std::shared_ptr<RelayServer>(server);
}

}  // namespace quor::platform::net
