#include "platform/net/conn_core.h"

#include <algorithm>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "core/crypto.h"
#include "platform/net/endpoint_core.h"
#include "platform/net/packet.h"
#include "platform/net/tls.h"
#include "platform/runtime/spawn.h"

namespace quor::platform::net::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
// A stream's first bytes, when few and no spare chunk is at hand, take a
// chunk this small: a request of a few hundred bytes, or a stranger's
// half-sent header, need not hold 64 KiB while it waits to be read.
constexpr std::size_t kSmallChunk = 4 * 1024;
// How long a closed connection stays to answer a peer that has not heard
// its close at most: three probe timeouts, which before the first round
// trip sample come to seconds.
constexpr auto kMaxDrain = std::chrono::seconds(1);
// Spare buffer chunks a connection keeps for reuse (1 MiB).
constexpr std::size_t kSpareChunks = 16;
// A burst of packets that leave the machine fills at most a segmented
// send's 64 KiB; so does one loopback packet, whose datagrams one flush sends.
constexpr std::size_t kBurstBytes = kMaxBatch * kUdpPayload;
static_assert(kLoopbackUdpPayload <= kBurstBytes, "a burst holds at least one packet");
static_assert(kBurstBytes <= kMaxSegmentedBytes, "a burst of small packets goes as one segmented send");
static_assert(kLoopbackBurstPackets <= kMaxBatch, "a loopback burst goes in one call");
// A 1-RTT packet around its frames: short header (1), the peer's connection
// id, packet number (4) and tag (16).
constexpr std::size_t kShortPacketOverhead = 1 + NGTCP2_MAX_CIDLEN + 4 + 16;
// A datagram frame around its payload: type (1) and length (2).
constexpr std::size_t kDatagramFrameOverhead = 3;
// Alert the TLS layer sends when no protocol identifier matches.
constexpr std::uint64_t kNoApplicationProtocol = NGTCP2_CRYPTO_ERROR | 120;

std::atomic<std::uint64_t> next_stable_id{1};

ConnCore* self(void* user_data) { return static_cast<ConnCore*>(user_data); }

Clock::time_point to_time_point(ngtcp2_tstamp ts) {
  if (ts == UINT64_MAX) return Clock::time_point::max();
  return Clock::time_point(std::chrono::nanoseconds(ts));
}

void fill_random(std::uint8_t* out, std::size_t len) {
  core::crypto::random_bytes(std::span<std::uint8_t>(out, len));
}

void rand_cb(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { fill_random(dest, len); }

int recv_stream_data_cb(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                        const std::uint8_t* data, std::size_t len, void* ud, void*) {
  return self(ud)->on_recv_stream_data(flags, id, data, len);
}
int stream_open_cb(ngtcp2_conn*, std::int64_t id, void* ud) { return self(ud)->on_stream_open(id); }
int stream_close_cb(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* ud,
                    void*) {
  return self(ud)->on_stream_close(flags, id, code);
}
int stream_reset_cb(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* ud, void*) {
  return self(ud)->on_stream_reset(id, code);
}
int stream_stop_sending_cb(ngtcp2_conn*, std::int64_t id, std::uint64_t code, void* ud, void*) {
  return self(ud)->on_stream_stop_sending(id, code);
}
int acked_cb(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* ud, void*) {
  return self(ud)->on_acked(id, offset, len);
}
int extend_max_stream_data_cb(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* ud, void*) {
  return self(ud)->on_extend_max_stream_data(id);
}
int extend_max_streams_cb(ngtcp2_conn*, std::uint64_t, void* ud) { return self(ud)->on_extend_max_streams(); }
int handshake_completed_cb(ngtcp2_conn*, void* ud) { return self(ud)->on_handshake_completed(); }
int recv_datagram_cb(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* ud) {
  return self(ud)->on_recv_datagram(data, len);
}
int lost_datagram_cb(ngtcp2_conn*, std::uint64_t, void* ud) { return self(ud)->on_lost_datagram(); }
int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* ud) {
  return self(ud)->on_new_cid(cid, token, cidlen);
}
int remove_cid_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) { return self(ud)->on_remove_cid(cid); }

int verify_cb(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  return self(ref->user_data)->on_verify_peer();
}

ngtcp2_conn* get_conn_cb(ngtcp2_crypto_conn_ref* ref) { return self(ref->user_data)->conn(); }

ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = new_cid_cb;
  cb.remove_connection_id = remove_cid_cb;
  cb.handshake_completed = handshake_completed_cb;
  cb.recv_stream_data = recv_stream_data_cb;
  cb.acked_stream_data_offset = acked_cb;
  cb.stream_open = stream_open_cb;
  cb.stream_close = stream_close_cb;
  cb.stream_reset = stream_reset_cb;
  cb.stream_stop_sending = stream_stop_sending_cb;
  cb.extend_max_local_streams_bidi = extend_max_streams_cb;
  cb.extend_max_local_streams_uni = extend_max_streams_cb;
  cb.extend_max_stream_data = extend_max_stream_data_cb;
  cb.recv_datagram = recv_datagram_cb;
  cb.lost_datagram = lost_datagram_cb;
  return cb;
}

void fake_addr(sockaddr_in6& out, std::uint64_t n) {
  // Unique-local addresses that never reach a socket: QUIC's view of a path.
  std::memset(&out, 0, sizeof(out));
  out.sin6_family = AF_INET6;
  out.sin6_port = htons(1);
  out.sin6_addr.s6_addr[0] = 0xfd;
  out.sin6_addr.s6_addr[1] = 0x51;
  for (int i = 0; i < 8; ++i) out.sin6_addr.s6_addr[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
}

std::string reason_text(const ngtcp2_connection_close_error& e) {
  return std::string(reinterpret_cast<const char*>(e.reason), e.reasonlen);
}

}  // namespace

ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

ConnCore::ConnCore(std::shared_ptr<EndpointCore> endpoint, bool server)
    : stable_id(next_stable_id.fetch_add(1)),
      is_server(server),
      ep(std::move(endpoint)),
      timer_strand_(boost::asio::make_strand(runtime::pool_executor(ep->executor))),
      timer_(timer_strand_) {
  fake_addr(local_fake_, 0);
  fake_addr(remote_fake_, stable_id);
  path_.local.addr = reinterpret_cast<sockaddr*>(&local_fake_);
  path_.local.addrlen = sizeof(local_fake_);
  path_.remote.addr = reinterpret_cast<sockaddr*>(&remote_fake_);
  path_.remote.addrlen = sizeof(remote_fake_);
  conn_ref_.get_conn = get_conn_cb;
  conn_ref_.user_data = this;
}

ConnCore::~ConnCore() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

Status ConnCore::init_tls(const std::vector<std::string>& alpns) {
  unsigned flags = is_server ? (GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET | GNUTLS_NO_END_OF_EARLY_DATA)
                             : (GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA);
  if (gnutls_init(&tls_, flags) < 0) return fail("starting TLS");
  int rv = is_server ? ngtcp2_crypto_gnutls_configure_server_session(tls_)
                     : ngtcp2_crypto_gnutls_configure_client_session(tls_);
  if (rv != 0) return fail("configuring TLS for QUIC");
  if (gnutls_priority_set_direct(tls_, tls::kPriority, nullptr) < 0) return fail("setting TLS priorities");
  gnutls_session_set_ptr(tls_, &conn_ref_);
  if (gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, ep->credentials->get()) < 0) {
    return fail("setting TLS credentials");
  }
  if (is_server) gnutls_certificate_server_set_request(tls_, GNUTLS_CERT_REQUIRE);
  gnutls_session_set_verify_function(tls_, verify_cb);
  QUOR_TRY(tls::set_alpns(tls_, alpns));
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  return ok();
}

namespace {

bool is_loopback(const Route& route) {
  return route.kind == Route::Kind::direct && route.addr.address().is_loopback();
}

// Packets of kUdpPayload go everywhere; a connection whose routes all stay
// on this machine may write larger ones (each write is still held to what
// its route carries, should the connection move off the machine).
std::size_t max_udp_payload(std::span<const Route> routes) {
  bool local = !routes.empty() && std::all_of(routes.begin(), routes.end(), is_loopback);
  return local ? kLoopbackUdpPayload : kUdpPayload;
}

void base_settings(ngtcp2_settings& s, ngtcp2_transport_params& p, const EndpointOptions& o,
                   std::size_t udp_payload) {
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ts();
  s.cc_algo = NGTCP2_CC_ALGO_CUBIC;
  s.max_window = 32 * 1024 * 1024;
  s.max_stream_window = 16 * 1024 * 1024;
  s.handshake_timeout = static_cast<ngtcp2_duration>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(o.handshake_timeout).count());
  s.max_tx_udp_payload_size = udp_payload;
  s.no_tx_udp_payload_size_shaping = 1;
  // Acknowledgements keep the default pace (every second packet, else with
  // the next one sent): one per packet costs both ends a packet's work and
  // a wake-up each, and for a request answered at once it would go out just
  // ahead of the answer that carries it anyway.
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = kStreamWindow;
  p.initial_max_stream_data_bidi_remote = kStreamWindow;
  p.initial_max_stream_data_uni = kStreamWindow;
  p.initial_max_data = kConnWindow;
  p.initial_max_streams_bidi = kMaxStreamsBidi;
  p.initial_max_streams_uni = kMaxStreamsUni;
  p.max_idle_timeout = static_cast<ngtcp2_duration>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(o.idle_timeout).count());
  p.max_datagram_frame_size = 65535;
  p.active_connection_id_limit = 4;
}

}  // namespace

Status ConnCore::start_client(const NodeId& expected, const std::string& want_alpn, std::vector<Route> routes) {
  std::lock_guard lock(mu);
  expected_peer_ = expected;
  alpn = want_alpn;
  routes_.set_candidates(std::move(routes));
  ngtcp2_cid dcid, scid;
  dcid.datalen = 18;
  fill_random(dcid.data, dcid.datalen);
  scid.datalen = kCidLen;
  fill_random(scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  base_settings(settings, params, ep->options, max_udp_payload(routes_.candidates()));
  auto cb = make_callbacks(false);
  int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path_, NGTCP2_PROTO_VER_V1, &cb, &settings,
                                  &params, nullptr, this);
  if (rv != 0) return fail(std::string("starting a connection: ") + ngtcp2_strerror(rv));
  QUOR_TRY(init_tls({want_alpn}));
  ngtcp2_conn_set_keep_alive_timeout(conn_, static_cast<ngtcp2_duration>(ep->options.idle_timeout.count()) *
                                                NGTCP2_SECONDS / 3);
  cids_.push_back(scid);
  ep->register_cid(scid, shared_from_this());
  boost::asio::co_spawn(timer_strand_, run_timer(), boost::asio::detached);
  flush_locked();
  return ok();
}

Status ConnCore::start_server(const ngtcp2_pkt_hd& hd, const Route& route, std::vector<std::string> alpns) {
  std::lock_guard lock(mu);
  routes_.set_candidates({route});
  ngtcp2_cid scid;
  scid.datalen = kCidLen;
  fill_random(scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  base_settings(settings, params, ep->options, max_udp_payload(std::span<const Route>(&route, 1)));
  params.original_dcid = hd.dcid;
  params.stateless_reset_token_present = 1;
  fill_random(params.stateless_reset_token, sizeof(params.stateless_reset_token));
  auto cb = make_callbacks(true);
  int rv = ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path_, hd.version, &cb, &settings, &params,
                                  nullptr, this);
  if (rv != 0) return fail(std::string("accepting a connection: ") + ngtcp2_strerror(rv));
  if (alpns.empty()) alpns.push_back("\x01");  // refuses every identifier
  QUOR_TRY(init_tls(alpns));
  ngtcp2_conn_set_keep_alive_timeout(conn_, static_cast<ngtcp2_duration>(ep->options.idle_timeout.count()) *
                                                NGTCP2_SECONDS / 3);
  cids_.push_back(scid);
  cids_.push_back(hd.dcid);  // the client keeps using it until it learns ours
  auto me = shared_from_this();
  ep->register_cid(scid, me);
  ep->register_cid(hd.dcid, me);
  boost::asio::co_spawn(timer_strand_, run_timer(), boost::asio::detached);
  return ok();
}

void ConnCore::on_packets(const Route& route, std::span<const ByteView> packets) {
  std::lock_guard lock(mu);
  if (finished_) return;
  if (state_ == State::closed) {
    // A peer still talking has not heard our close yet.
    for (const auto& p : close_packets_) transmit_locked(p.data(), p.size(), p.size());
    return;
  }
  if (!conn_) return;
  auto ts = now_ts();
  int rv = 0;
  for (auto packet : packets) {
    ngtcp2_pkt_info pi{};
    rv = ngtcp2_conn_read_pkt(conn_, &path_, &pi, packet.data(), packet.size(), ts);
    if (rv != 0) break;
  }
  // One wake-up for the reader per pass, however many datagrams came.
  if (dgram_arrived_) {
    dgram_arrived_ = false;
    if (dgram_cv_.notify_all()) {
      woke_reader_ = true;
      woken_reader_ = dgram_reader_;
    }
  }
  const bool woke_reader = std::exchange(woke_reader_, false);
  auto reader = std::exchange(woken_reader_, runtime::Executor());
  if (rv != 0) {
    handle_error_locked(rv);
    return;
  }
  routes_.on_received(route, Clock::now());
  if (woke_reader) {
    // A reader these packets woke resumes on this thread once this pass is
    // done, and what it sends at once (an answer) carries the packets'
    // acknowledgement: flushing now would send that acknowledgement alone
    // just ahead of the answer, a packet and a wake-up more at both ends.
    // The flush follows the reader's turn instead, on the reader's strand
    // when it is known, so that no other thread takes it first.
    auto me = shared_from_this();
    boost::asio::defer(reader ? reader : timer_strand_, [me] {
      std::lock_guard lock(me->mu);
      if (!me->finished_) me->flush_locked();
    });
    return;
  }
  flush_locked();
}

void ConnCore::handle_error_locked(int rv) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  switch (rv) {
    case NGTCP2_ERR_DRAINING: {
      const ngtcp2_connection_close_error* peer = nullptr;
      ngtcp2_connection_close_error got;
      ngtcp2_conn_get_connection_close_error(conn_, &got);
      peer = &got;
      CloseReason r;
      if (peer->type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
        r = {CloseReason::Kind::closed_by_peer, peer->error_code, reason_text(*peer)};
      } else if (peer->error_code == kNoApplicationProtocol) {
        r = {CloseReason::Kind::transport_error, peer->error_code,
             "the peer does not accept protocol " + alpn};
      } else if ((peer->error_code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
        r = {CloseReason::Kind::transport_error, peer->error_code,
             "the peer refused the handshake (TLS alert " +
                 std::to_string(peer->error_code & 0xff) + ")"};
      } else if (peer->error_code == NGTCP2_APPLICATION_ERROR) {
        r = {CloseReason::Kind::closed_by_peer, 0, reason_text(*peer)};
      } else {
        r = {CloseReason::Kind::transport_error, peer->error_code,
             "the peer closed the connection with transport error " + std::to_string(peer->error_code)};
      }
      enter_closed_locked(std::move(r), true);
      return;
    }
    case NGTCP2_ERR_CLOSING:
      return;
    case NGTCP2_ERR_DROP_CONN:
      enter_closed_locked({CloseReason::Kind::transport_error, 0, "the connection was dropped"}, false);
      return;
    case NGTCP2_ERR_IDLE_CLOSE:
      enter_closed_locked({CloseReason::Kind::timed_out, 0, ""}, false);
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      enter_closed_locked({CloseReason::Kind::transport_error, 0, "the handshake timed out"}, false);
      return;
    case NGTCP2_ERR_CRYPTO: {
      auto alert = ngtcp2_conn_get_tls_alert(conn_);
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
      std::string why = !verify_error_.empty()
                            ? verify_error_
                            : std::string("the handshake failed: ") +
                                  gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
      bool sent = send_close_locked(ccerr);
      enter_closed_locked({CloseReason::Kind::transport_error, ccerr.error_code, why}, sent);
      return;
    }
    default: {
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
      std::string why = !verify_error_.empty() ? verify_error_
                                               : std::string("the connection failed: ") + ngtcp2_strerror(rv);
      bool sent = send_close_locked(ccerr);
      enter_closed_locked({CloseReason::Kind::transport_error, ccerr.error_code, why}, sent);
      return;
    }
  }
}

bool ConnCore::send_close_locked(const ngtcp2_connection_close_error& ccerr) {
  std::uint8_t buf[kUdpPayload];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof(buf), &ccerr, now_ts());
  if (n <= 0) return false;
  // Before the handshake is confirmed the close also rides in a Handshake or
  // Initial packet, where QUIC strips the reason. A peer reading that one
  // first would never see the reason, so the 1-RTT packet goes out first, in
  // a datagram of its own; the stripped copy follows for a peer without
  // 1-RTT keys.
  close_packets_.clear();
  auto parts = split_coalesced(ByteView(buf, static_cast<std::size_t>(n)));
  std::stable_partition(parts.begin(), parts.end(), [](ByteView p) { return (p[0] & 0x80) == 0; });
  for (auto p : parts) {
    close_packets_.emplace_back(p.begin(), p.end());
    transmit_locked(p.data(), p.size(), p.size());
  }
  return true;
}

void ConnCore::enter_closed_locked(CloseReason reason, bool drain) {
  if (state_ == State::closed) return;
  bool was_handshaking = state_ == State::handshaking;
  state_ = State::closed;
  close_reason_ = std::move(reason);
  state_cv_.notify_all();
  incoming_cv_.notify_all();
  credit_cv_.notify_all();
  dgram_cv_.notify_all();
  for (auto& [id, s] : streams_) s->changed.notify_all();
  if (was_handshaking && is_server) ep->handshake_failed(*this);
  if (drain && conn_) {
    // Stay around for three probe timeouts to answer late packets.
    auto pto = ngtcp2_conn_get_pto(conn_);
    auto most = static_cast<ngtcp2_duration>(std::chrono::nanoseconds(kMaxDrain).count());
    armed_expiry_ = now_ts() + std::min<ngtcp2_duration>(3 * pto, most);
    auto me = shared_from_this();
    boost::asio::post(timer_strand_, [me, at = armed_expiry_] { me->timer_.expires_at(to_time_point(at)); });
  } else {
    finish_locked();
  }
  release_locked();
}

void ConnCore::release_locked() {
  if (conn_) {
    final_stats_ = stats_locked();
    ngtcp2_conn_del(conn_);
    conn_ = nullptr;
  }
  if (tls_) {
    gnutls_deinit(tls_);
    tls_ = nullptr;
  }
  // What is left for the user to read stays; what was to be sent goes.
  send_list_.clear();
  dgram_out_.clear();
  dgram_out_bytes_ = 0;
  std::vector<Bytes>().swap(dgram_spare_);
  std::vector<Bytes>().swap(spare_chunks_);
}

void ConnCore::finish_locked() {
  if (finished_) return;
  finished_ = true;
  for (const auto& cid : cids_) ep->unregister_cid(cid);
  cids_.clear();
  ep->conn_finished(shared_from_this());
  auto me = shared_from_this();
  boost::asio::post(timer_strand_, [me] { me->timer_.cancel(); });
}

void ConnCore::arm_timer_locked() {
  if (!conn_ || state_ == State::closed) return;
  auto expiry = ngtcp2_conn_get_expiry(conn_);
  if (expiry == armed_expiry_) return;
  bool earlier = expiry < armed_expiry_;
  armed_expiry_ = expiry;
  // A later expiry needs no re-arm: the timer wakes early and waits again.
  if (!earlier) return;
  auto me = shared_from_this();
  // Deferred: on a pool thread the re-arm runs there once the current step
  // (a send, a read, a batch of packets) is done, where a post would wake
  // another thread while the packet just written is still on its way. The
  // deadline is milliseconds off (loss, acknowledgement, idle) or a pacing
  // slot, and a timer set late fires at once.
  boost::asio::defer(timer_strand_, [me, expiry] { me->timer_.expires_at(to_time_point(expiry)); });
}

runtime::Task<void> ConnCore::run_timer() {
  auto me = shared_from_this();
  for (;;) {
    // The wait ends either when due or when a new expiry cancels it; both
    // call for a fresh look at the connection, so its outcome is not needed.
    co_await timer_.async_wait(boost::asio::as_tuple(runtime::use_task));
    std::unique_lock lock(mu);
    if (finished_) co_return;
    auto now = now_ts();
    if (state_ == State::closed) {
      if (now >= armed_expiry_) {
        finish_locked();
        co_return;
      }
      timer_.expires_at(to_time_point(armed_expiry_));
      continue;
    }
    auto expiry = ngtcp2_conn_get_expiry(conn_);
    if (expiry <= now) {
      int rv = ngtcp2_conn_handle_expiry(conn_, now);
      if (rv != 0) {
        handle_error_locked(rv);
        if (finished_) co_return;
        if (state_ == State::closed) {
          timer_.expires_at(to_time_point(armed_expiry_));
          continue;
        }
      } else {
        flush_locked();
      }
    }
    expiry = ngtcp2_conn_get_expiry(conn_);
    armed_expiry_ = expiry;
    // Setting the timer costs a system call; after a re-arm woke this wait
    // it already holds the deadline.
    if (timer_.expiry() != to_time_point(expiry)) timer_.expires_at(to_time_point(expiry));
  }
}

void ConnCore::transmit_locked(const std::uint8_t* data, std::size_t seg, std::size_t total) {
  for (const auto& route : routes_.targets()) {
    ep->send_burst(route, data, seg, total);
    udp_sent_ += (total + seg - 1) / seg;
  }
}

std::size_t ConnCore::unsent_vecs(StreamState& s, ngtcp2_vec* vecs, std::size_t max, bool* fin) {
  std::size_t n = 0;
  std::size_t chunk = s.tx_sent_chunk, pos = s.tx_sent_pos;
  while (n < max && chunk < s.tx.size()) {
    auto& c = s.tx[chunk];
    if (pos < c.size()) {
      vecs[n].base = c.data() + pos;
      vecs[n].len = c.size() - pos;
      ++n;
    }
    ++chunk;
    pos = 0;
  }
  *fin = s.tx_fin && !s.tx_fin_sent && chunk >= s.tx.size();
  return n;
}

void ConnCore::consume_sent(StreamState& s, std::size_t n) {
  s.tx_sent += n;
  while (n > 0 && s.tx_sent_chunk < s.tx.size()) {
    auto left = s.tx[s.tx_sent_chunk].size() - s.tx_sent_pos;
    if (n < left) {
      s.tx_sent_pos += n;
      return;
    }
    n -= left;
    ++s.tx_sent_chunk;
    s.tx_sent_pos = 0;
  }
}

void ConnCore::queue_send_locked(const std::shared_ptr<StreamState>& s) {
  if (!s->in_send_list && !s->tx_blocked && !s->tx_reset && s->has_unsent()) {
    send_list_.push_back(s->id);
    s->in_send_list = true;
  }
}

bool ConnCore::end_to_front_locked() {
  if (send_list_.empty()) return false;
  for (auto it = std::next(send_list_.begin()); it != send_list_.end(); ++it) {
    auto found = streams_.find(*it);
    if (found == streams_.end()) continue;
    const auto& t = *found->second;
    if (t.tx_sent == t.tx_end && t.tx_fin && !t.tx_fin_sent && !t.tx_reset && !t.tx_blocked) {
      auto id = *it;
      send_list_.erase(it);
      send_list_.push_front(id);
      return true;
    }
  }
  return false;
}

std::size_t ConnCore::udp_payload_locked() const {
  return std::min(max_udp_payload(routes_.targets()), ngtcp2_conn_get_max_tx_udp_payload_size(conn_));
}

void ConnCore::flush_locked() {
  if (!conn_ || state_ == State::closed) return;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  auto ts = now_ts();
  const std::size_t payload = udp_payload_locked();
  const bool loopback_sized = payload > kUdpPayload;
  const std::size_t burst_max = loopback_sized ? kLoopbackBurstPackets : kBurstBytes / payload;
  // One buffer per thread rather than per connection: a flush hands what it
  // wrote to the socket or relay before it returns, and a loopback burst
  // takes 480 KiB, which every connection of a flood would hold otherwise.
  thread_local std::unique_ptr<std::uint8_t[]> tx_buf;
  thread_local std::size_t tx_buf_size = 0;
  if (tx_buf_size < burst_max * payload) {
    tx_buf_size = burst_max * payload;
    tx_buf.reset(new std::uint8_t[tx_buf_size]);
  }
  std::size_t max_packets = std::max<std::size_t>(ngtcp2_conn_get_send_quantum(conn_) / payload,
                                                  loopback_sized ? kLoopbackBurstPackets : 2);
  std::size_t packets = 0;
  // Full-size packets gather into one burst for the kernel; a shorter one
  // ends it, since a burst's packets are all one size but the last.
  std::size_t burst = 0, burst_count = 0;
  auto send_burst = [&] {
    if (burst > 0) transmit_locked(tx_buf.get(), burst_count > 1 ? payload : burst, burst);
    burst = burst_count = 0;
  };
  auto emitted = [&](std::size_t n) {
    burst += n;
    ++burst_count;
    ++packets;
    if (n < payload || burst_count == burst_max) send_burst();
  };
  while (packets < max_packets) {
    std::uint8_t* buf = tx_buf.get() + burst;
    ngtcp2_ssize nwrite;
    if (!dgram_out_.empty() && state_ == State::established) {
      int accepted = 0;
      ngtcp2_vec v{dgram_out_.front().data(), dgram_out_.front().size()};
      nwrite = ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, buf, payload, &accepted,
                                           NGTCP2_WRITE_DATAGRAM_FLAG_MORE, next_dgram_id_, &v, 1, ts);
      if (accepted) {
        pop_dgram_locked();
        ++next_dgram_id_;
      }
      if (nwrite == NGTCP2_ERR_WRITE_MORE) continue;
      if (nwrite < 0) {
        if (nwrite == NGTCP2_ERR_INVALID_ARGUMENT || nwrite == NGTCP2_ERR_INVALID_STATE) {
          if (!accepted && !dgram_out_.empty()) pop_dgram_locked();  // cannot ever go
          continue;
        }
        send_burst();
        handle_error_locked(static_cast<int>(nwrite));
        return;
      }
      if (nwrite == 0) {
        if (!accepted && !dgram_out_.empty()) {
          // Congestion-limited: keep it for the next round. When nothing at
          // all could be written the datagram is never going to fit.
          break;
        }
        continue;
      }
      emitted(static_cast<std::size_t>(nwrite));
      continue;
    }

    std::shared_ptr<StreamState> s;
    while (!send_list_.empty() && !s) {
      auto found = streams_.find(send_list_.front());
      if (found == streams_.end() || !found->second->has_unsent() || found->second->tx_blocked ||
          found->second->tx_reset) {
        if (found != streams_.end()) found->second->in_send_list = false;
        send_list_.pop_front();
        continue;
      }
      s = found->second;
    }
    ngtcp2_vec vecs[16];
    std::size_t nvecs = 0;
    bool fin = false;
    std::int64_t sid = -1;
    if (s) {
      nvecs = unsent_vecs(*s, vecs, 16, &fin);
      sid = s->id;
    }
    ngtcp2_ssize ndatalen = -1;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE | (fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
    nwrite = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, payload, &ndatalen, flags, sid, vecs,
                                       nvecs, ts);
    if (s && ndatalen >= 0) {
      std::size_t total = 0;
      for (std::size_t i = 0; i < nvecs; ++i) total += vecs[i].len;
      consume_sent(*s, static_cast<std::size_t>(ndatalen));
      if (fin && static_cast<std::size_t>(ndatalen) == total) s->tx_fin_sent = true;
      if (!s->has_unsent()) {
        s->in_send_list = false;
        send_list_.pop_front();
      }
    }
    if (nwrite < 0) {
      if (nwrite == NGTCP2_ERR_WRITE_MORE) continue;
      if (s && (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED || nwrite == NGTCP2_ERR_STREAM_SHUT_WR ||
                nwrite == NGTCP2_ERR_STREAM_NOT_FOUND)) {
        if (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED) s->tx_blocked = true;
        if (!send_list_.empty() && send_list_.front() == s->id) send_list_.pop_front();
        s->in_send_list = false;
        continue;
      }
      send_burst();
      handle_error_locked(static_cast<int>(nwrite));
      return;
    }
    if (nwrite == 0) {
      // Data waiting for the connection's credit must not hold back a
      // stream's end, which needs none: its reader may wait for that end
      // before it reads what would free the credit.
      if (s && s->tx_sent < s->tx_end && ngtcp2_conn_get_max_data_left(conn_) == 0 && end_to_front_locked()) {
        continue;
      }
      break;
    }
    emitted(static_cast<std::size_t>(nwrite));
    // Round robin: a stream that still has data goes behind the others.
    if (s && s->in_send_list && send_list_.size() > 1 && send_list_.front() == s->id) {
      send_list_.pop_front();
      send_list_.push_back(s->id);
    }
  }
  send_burst();
  // Pacing before the first RTT sample assumes a slow path (333 ms) and would
  // hold the dialler's last handshake flight back for tens of milliseconds;
  // the handshake is a few packets, so pacing starts once it is done.
  if (ngtcp2_conn_get_handshake_completed(conn_)) ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  arm_timer_locked();
}

Bytes ConnCore::take_chunk_locked(std::size_t at_least, bool small_ok) {
  Bytes out;
  if (at_least <= kChunk && !spare_chunks_.empty()) {
    out = std::move(spare_chunks_.back());
    spare_chunks_.pop_back();
    out.clear();
  } else if (small_ok && at_least <= kSmallChunk) {
    out.reserve(kSmallChunk);
  } else {
    out.reserve(std::max(kChunk, at_least));
  }
  return out;
}

void ConnCore::give_chunk_locked(Bytes chunk) {
  // Reused rather than freed: a stream turns over chunks as fast as it
  // sends, and handing them back to the allocator each time costs page
  // faults and trimming.
  if (chunk.capacity() == kChunk && spare_chunks_.size() < kSpareChunks) spare_chunks_.push_back(std::move(chunk));
}

// ---- callbacks ----

std::shared_ptr<StreamState> ConnCore::stream_locked(std::int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

int ConnCore::on_recv_stream_data(std::uint32_t flags, std::int64_t id, const std::uint8_t* data,
                                  std::size_t len) {
  auto s = stream_locked(id);
  if (!s || s->rx_stopped) {
    // Nobody reads it: hand the credit straight back.
    ngtcp2_conn_extend_max_stream_offset(conn_, id, len);
    ngtcp2_conn_extend_max_offset(conn_, len);
    return 0;
  }
  if (len > 0) {
    // Frames fill chunks of kChunk bytes rather than each taking its own
    // allocation.
    if (s->rx.empty() || s->rx.back().capacity() - s->rx.back().size() < len) {
      s->rx.push_back(take_chunk_locked(len, s->rx.empty()));
    }
    s->rx.back().insert(s->rx.back().end(), data, data + len);
    s->rx_bytes += len;
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->rx_fin = true;
  if (s->changed.notify_all()) {
    woke_reader_ = true;
    woken_reader_ = s->reader;
  }
  return 0;
}

int ConnCore::on_stream_open(std::int64_t id) {
  auto s = std::make_shared<StreamState>();
  s->id = id;
  s->bidi = ngtcp2_is_bidi_stream(id);
  s->local = false;
  streams_[id] = s;
  (s->bidi ? incoming_bi_ : incoming_uni_).push_back(s);
  woke_reader_ |= incoming_cv_.notify_all();
  return 0;
}

int ConnCore::on_stream_close(std::uint32_t, std::int64_t id, std::uint64_t) {
  auto s = stream_locked(id);
  lost_closed_streams_ += ngtcp2_conn_get_stream_loss_count(conn_, id);
  if (s) {
    s->closed = true;
    s->tx_fin_acked = s->tx_fin_sent;
    s->changed.notify_all();
    streams_.erase(id);
  }
  if (!ngtcp2_conn_is_local_stream(conn_, id)) {
    // The peer may open one more in its place.
    if (ngtcp2_is_bidi_stream(id)) {
      ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
    } else {
      ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    }
  }
  return 0;
}

int ConnCore::on_stream_reset(std::int64_t id, std::uint64_t code) {
  if (auto s = stream_locked(id)) {
    s->rx_reset = code;
    s->changed.notify_all();
  }
  return 0;
}

int ConnCore::on_stream_stop_sending(std::int64_t id, std::uint64_t code) {
  if (auto s = stream_locked(id)) {
    s->tx_stopped = code;
    s->changed.notify_all();
  }
  return 0;
}

int ConnCore::on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) {
  auto s = stream_locked(id);
  if (!s) return 0;
  std::uint64_t acked = offset + len;
  while (!s->tx.empty() && s->tx_base + s->tx.front().size() <= acked && s->tx_sent_chunk > 0) {
    s->tx_base += s->tx.front().size();
    give_chunk_locked(std::move(s->tx.front()));
    s->tx.pop_front();
    --s->tx_sent_chunk;
  }
  // The end rides on the last data frame or a frame of its own; either way
  // an acknowledgement reaching the end while the end was sent covers it.
  if (s->tx_fin_sent && acked >= s->tx_end) s->tx_fin_acked = true;
  s->changed.notify_all();
  return 0;
}

int ConnCore::on_extend_max_stream_data(std::int64_t id) {
  if (auto s = stream_locked(id)) {
    s->tx_blocked = false;
    queue_send_locked(s);
  }
  return 0;
}

int ConnCore::on_extend_max_streams() {
  credit_cv_.notify_all();
  return 0;
}

int ConnCore::on_handshake_completed() {
  std::string got = tls::selected_alpn(tls_);
  if (!is_server && got != alpn) {
    verify_error_ = "the peer does not accept protocol " + alpn;
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  alpn = got;
  state_ = State::established;
  handshake_done_ = true;
  state_cv_.notify_all();
  if (is_server) ep->conn_established(shared_from_this());
  return 0;
}

int ConnCore::on_recv_datagram(const std::uint8_t* data, std::size_t len) {
  dgram_in_.emplace_back(data, data + len);
  if (dgram_in_.size() > kDatagramRecvQueue) dgram_in_.pop_front();
  dgram_arrived_ = true;
  return 0;
}

int ConnCore::on_lost_datagram() {
  ++lost_dgrams_;
  return 0;
}

int ConnCore::on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen) {
  cid->datalen = cidlen;
  fill_random(cid->data, cidlen);
  fill_random(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  cids_.push_back(*cid);
  ep->register_cid(*cid, shared_from_this());
  return 0;
}

int ConnCore::on_remove_cid(const ngtcp2_cid* cid) {
  ep->unregister_cid(*cid);
  std::erase_if(cids_, [&](const ngtcp2_cid& c) { return ngtcp2_cid_eq(&c, cid); });
  return 0;
}

int ConnCore::on_verify_peer() {
  auto key = tls::peer_node_key(tls_);
  if (!key) {
    verify_error_ = "the peer presented no node key";
    return -1;
  }
  if (expected_peer_ && *key != *expected_peer_) {
    verify_error_ = "the peer did not prove the key of the node that was dialled";
    return -1;
  }
  remote_id = *key;
  return 0;
}

// ---- user operations ----

Status ConnCore::conn_error_locked() const {
  if (close_reason_) return fail("connection lost: " + close_reason_->text());
  return fail("connection lost");
}

runtime::Task<Status> ConnCore::wait_established() {
  for (;;) {
    std::optional<runtime::Condition::Waiter> w;
    {
      std::lock_guard lock(mu);
      // A peer that closes right after the handshake still gave a
      // connection; its first use reports the peer's reason.
      if (state_ == State::established || handshake_done_) co_return ok();
      if (state_ == State::closed) {
        co_return fail(close_reason_ ? close_reason_->text() : std::string("connection failed"));
      }
      w.emplace(state_cv_.subscribe());
    }
    co_await w->wait();
  }
}

runtime::Task<Result<std::shared_ptr<StreamState>>> ConnCore::open_stream(bool bidi) {
  for (;;) {
    std::optional<runtime::Condition::Waiter> w;
    {
      std::lock_guard lock(mu);
      if (state_ == State::closed) co_return fail(conn_error_locked().error());
      if (state_ == State::established) {
        std::int64_t id = -1;
        int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr)
                      : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
        if (rv == 0) {
          auto s = std::make_shared<StreamState>();
          s->id = id;
          s->bidi = bidi;
          s->local = true;
          streams_[id] = s;
          co_return s;
        }
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
          co_return fail(std::string("opening a stream: ") + ngtcp2_strerror(rv));
        }
        w.emplace(credit_cv_.subscribe());
      } else {
        w.emplace(state_cv_.subscribe());
      }
    }
    co_await w->wait();
  }
}

runtime::Task<Result<std::shared_ptr<StreamState>>> ConnCore::accept_stream(bool bidi) {
  for (;;) {
    std::optional<runtime::Condition::Waiter> w;
    {
      std::lock_guard lock(mu);
      auto& q = bidi ? incoming_bi_ : incoming_uni_;
      if (!q.empty()) {
        auto s = q.front();
        q.pop_front();
        co_return s;
      }
      if (state_ == State::closed) co_return fail(conn_error_locked().error());
      w.emplace(incoming_cv_.subscribe());
    }
    co_await w->wait();
  }
}

Status ConnCore::stream_error_locked(const StreamState& s, bool for_write) const {
  if (for_write) {
    if (s.tx_stopped) return fail("the peer stopped reading (code " + std::to_string(*s.tx_stopped) + ")");
    if (s.tx_reset) return fail("the stream was reset");
    if (s.tx_fin) return fail("the stream was already finished");
  }
  if (state_ == State::closed) return conn_error_locked();
  return ok();
}

runtime::Task<Status> ConnCore::write(const std::shared_ptr<StreamState>& s, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    std::optional<runtime::Condition::Waiter> w;
    {
      std::lock_guard lock(mu);
      if (auto bad = stream_error_locked(*s, true); !bad) co_return bad;
      std::size_t room = send_room_locked(*s);
      if (room == 0) {
        w.emplace(s->changed.subscribe());
      } else {
        std::size_t n = std::min(room, data.size() - done);
        send_locked(s, data.subspan(done, n));
        done += n;
      }
    }
    if (w) co_await w->wait();
  }
  co_return ok();
}

bool ConnCore::try_write(const std::shared_ptr<StreamState>& s, ByteView data) {
  std::lock_guard lock(mu);
  if (!stream_error_locked(*s, true) || send_room_locked(*s) < data.size()) return false;
  send_locked(s, data);
  return true;
}

std::size_t ConnCore::send_room_locked(const StreamState& s) const {
  return kStreamSendBuffer > s.tx_buffered() ? kStreamSendBuffer - s.tx_buffered() : 0;
}

void ConnCore::send_locked(const std::shared_ptr<StreamState>& s, ByteView data) {
  for (std::size_t done = 0; done < data.size();) {
    std::size_t take = std::min(kChunk, data.size() - done);
    s->tx.push_back(take_chunk_locked(take));
    s->tx.back().assign(data.begin() + done, data.begin() + done + take);
    done += take;
  }
  s->tx_end += data.size();
  queue_send_locked(s);
  flush_locked();
}

Status ConnCore::finish(const std::shared_ptr<StreamState>& s) {
  std::lock_guard lock(mu);
  if (s->tx_fin) return ok();
  QUOR_TRY(stream_error_locked(*s, true));
  s->tx_fin = true;
  queue_send_locked(s);
  flush_locked();
  return ok();
}

void ConnCore::reset(const std::shared_ptr<StreamState>& s, std::uint64_t code) {
  std::lock_guard lock(mu);
  if (s->tx_reset || s->tx_fin_acked || state_ == State::closed || s->closed) return;
  s->tx_reset = true;
  ngtcp2_conn_shutdown_stream_write(conn_, s->id, code);
  s->changed.notify_all();
  flush_locked();
}

runtime::Task<Status> ConnCore::flushed(const std::shared_ptr<StreamState>& s) {
  for (;;) {
    std::optional<runtime::Condition::Waiter> w;
    {
      std::lock_guard lock(mu);
      if (s->tx_fin_acked) co_return ok();
      if (s->tx_stopped) co_return fail("the peer stopped reading (code " + std::to_string(*s->tx_stopped) + ")");
      if (s->tx_reset) co_return fail("the stream was reset");
      if (state_ == State::closed) co_return fail(conn_error_locked().error());
      w.emplace(s->changed.subscribe());
    }
    co_await w->wait();
  }
}

std::optional<Result<std::size_t>> ConnCore::read_ready_locked(StreamState& s, std::span<std::uint8_t> out) {
  if (s.rx_bytes > 0 && !out.empty()) {
    std::size_t n = 0;
    while (n < out.size() && !s.rx.empty()) {
      auto& front = s.rx.front();
      std::size_t take = std::min(out.size() - n, front.size() - s.rx_front_pos);
      std::memcpy(out.data() + n, front.data() + s.rx_front_pos, take);
      n += take;
      s.rx_front_pos += take;
      if (s.rx_front_pos == front.size()) {
        give_chunk_locked(std::move(s.rx.front()));
        s.rx.pop_front();
        s.rx_front_pos = 0;
      }
    }
    s.rx_bytes -= n;
    if (state_ != State::closed) {
      ngtcp2_conn_extend_max_stream_offset(conn_, s.id, n);
      ngtcp2_conn_extend_max_offset(conn_, n);
      flush_locked();
    }
    return n;
  }
  if (s.rx_fin && s.rx_bytes == 0) return std::size_t{0};
  if (s.rx_reset) return fail("the peer reset the stream (code " + std::to_string(*s.rx_reset) + ")");
  if (s.rx_stopped) return fail("the stream was stopped");
  if (out.empty()) return std::size_t{0};
  if (state_ == State::closed) return fail(conn_error_locked().error());
  return std::nullopt;
}

runtime::Task<Result<std::size_t>> ConnCore::read(const std::shared_ptr<StreamState>& s,
                                                  std::span<std::uint8_t> out) {
  auto ex = co_await runtime::current_executor();
  for (;;) {
    std::optional<runtime::Condition::Waiter> w;
    {
      std::lock_guard lock(mu);
      if (auto ready = read_ready_locked(*s, out)) co_return std::move(*ready);
      w.emplace(s->changed.subscribe());
      s->reader = ex;
    }
    co_await w->wait();
  }
}

std::optional<Result<std::size_t>> ConnCore::try_read(const std::shared_ptr<StreamState>& s,
                                                      std::span<std::uint8_t> out) {
  std::lock_guard lock(mu);
  return read_ready_locked(*s, out);
}

void ConnCore::stop(const std::shared_ptr<StreamState>& s, std::uint64_t code) {
  std::lock_guard lock(mu);
  if (s->rx_stopped || s->rx_fin || s->rx_reset || state_ == State::closed || s->closed) return;
  s->rx_stopped = true;
  ngtcp2_conn_shutdown_stream_read(conn_, s->id, code);
  if (s->rx_bytes > 0) {
    ngtcp2_conn_extend_max_stream_offset(conn_, s->id, s->rx_bytes);
    ngtcp2_conn_extend_max_offset(conn_, s->rx_bytes);
  }
  s->rx.clear();
  s->rx_bytes = 0;
  s->rx_front_pos = 0;
  s->changed.notify_all();
  flush_locked();
}

std::size_t ConnCore::max_datagram_size() {
  std::lock_guard lock(mu);
  return max_datagram_size_locked();
}

std::size_t ConnCore::max_datagram_size_locked() const {
  if (!conn_ || state_ != State::established) return 0;
  const auto* params = ngtcp2_conn_get_remote_transport_params(conn_);
  if (!params || params->max_datagram_frame_size == 0) return 0;
  std::size_t by_packet = kUdpPayload - kShortPacketOverhead - kDatagramFrameOverhead;
  std::size_t by_peer = params->max_datagram_frame_size > kDatagramFrameOverhead
                            ? params->max_datagram_frame_size - kDatagramFrameOverhead
                            : 0;
  return std::min(by_packet, by_peer);
}

void ConnCore::pop_dgram_locked() {
  dgram_out_bytes_ -= dgram_out_.front().size() + kDatagramFrameOverhead;
  // Kept for the next datagram queued: a fast sender then queues without an
  // allocation each.
  if (dgram_spare_.size() < kDatagramSendQueue) dgram_spare_.push_back(std::move(dgram_out_.front()));
  dgram_out_.pop_front();
}

std::size_t ConnCore::dgram_flush_bytes_locked() const {
  auto payload = udp_payload_locked();
  auto burst = kBurstBytes / payload * (payload - kShortPacketOverhead);
  return std::min<std::size_t>(burst, ngtcp2_conn_get_cwnd_left(conn_));
}

Status ConnCore::send_datagram(ByteView data) {
  std::lock_guard lock(mu);
  if (state_ == State::closed) return conn_error_locked();
  if (state_ != State::established) return fail("the connection is not established");
  auto max = max_datagram_size_locked();
  if (max == 0) return fail("the peer takes no datagrams");
  if (data.size() > max) {
    return fail("datagram too large: " + std::to_string(data.size()) + " bytes, at most " +
                std::to_string(max));
  }
  // With the window full the acknowledgement that opens it flushes them.
  bool window_open = ngtcp2_conn_get_cwnd_left(conn_) > 0;
  auto framed = data.size() + kDatagramFrameOverhead;
  if (window_open && !dgram_out_.empty() && dgram_out_bytes_ + framed > dgram_flush_bytes_locked()) {
    flush_locked();
  }
  dgram_out_bytes_ += framed;
  Bytes copy;
  if (!dgram_spare_.empty()) {
    copy = std::move(dgram_spare_.back());
    dgram_spare_.pop_back();
  }
  copy.assign(data.begin(), data.end());
  dgram_out_.push_back(std::move(copy));
  if (dgram_out_.size() > kDatagramSendQueue) pop_dgram_locked();
  if (!window_open) return ok();
  // A datagram with nothing waiting to go (a voice frame, an answer) goes at
  // once, here on the caller's thread. Those queued behind it while its
  // sender's step runs (a video frame's pieces, a fast sender) go together,
  // sharing packets: a packet each would cost both ends a packet's work per
  // datagram.
  if (dgram_flush_posted_ && dgram_out_.size() < kDatagramSendQueue) {
    dgram_queued_behind_ = true;
    return ok();
  }
  flush_locked();
  if (!dgram_flush_posted_) {
    dgram_flush_posted_ = true;
    post_dgram_flush_locked(kDatagramQuietLooks);
  }
  return ok();
}

void ConnCore::post_dgram_flush_locked(int quiet_looks) {
  auto me = shared_from_this();
  // Deferred: it runs once the current step is done, behind the work that
  // step posted (a fast sender's next turn), so a burst still growing is
  // seen before it goes. It goes after looks in a row with nothing added,
  // or at once when it fills a flush.
  boost::asio::defer(timer_strand_, [me, quiet_looks] {
    std::lock_guard lock(me->mu);
    if (me->finished_) return;
    if (std::exchange(me->dgram_queued_behind_, false)) {
      me->post_dgram_flush_locked(kDatagramQuietLooks);
    } else if (quiet_looks > 1) {
      me->post_dgram_flush_locked(quiet_looks - 1);
    } else {
      me->dgram_flush_posted_ = false;
      if (!me->dgram_out_.empty()) me->flush_locked();
    }
  });
}

runtime::Task<Result<Bytes>> ConnCore::read_datagram() {
  auto ex = co_await runtime::current_executor();
  for (;;) {
    std::optional<runtime::Condition::Waiter> w;
    {
      std::lock_guard lock(mu);
      if (!dgram_in_.empty()) {
        Bytes b = std::move(dgram_in_.front());
        dgram_in_.pop_front();
        co_return b;
      }
      if (state_ == State::closed) co_return fail(conn_error_locked().error());
      w.emplace(dgram_cv_.subscribe());
      dgram_reader_ = ex;
    }
    co_await w->wait();
  }
}

void ConnCore::close(std::uint64_t code, std::string_view reason, CloseReason::Kind kind) {
  std::lock_guard lock(mu);
  if (state_ == State::closed || !conn_) return;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  bool sent = send_close_locked(ccerr);
  enter_closed_locked({kind, code, std::string(reason)}, sent);
}

runtime::Task<CloseReason> ConnCore::closed() {
  for (;;) {
    std::optional<runtime::Condition::Waiter> w;
    {
      std::lock_guard lock(mu);
      if (state_ == State::closed) co_return *close_reason_;
      w.emplace(state_cv_.subscribe());
    }
    co_await w->wait();
  }
}

std::optional<CloseReason> ConnCore::close_reason() {
  std::lock_guard lock(mu);
  return close_reason_;
}

ConnectionStats ConnCore::stats() {
  std::lock_guard lock(mu);
  if (conn_) return stats_locked();
  auto out = final_stats_;
  out.udp_datagrams_sent = udp_sent_;  // close packets still go
  return out;
}

ConnectionStats ConnCore::stats_locked() const {
  ConnectionStats out;
  out.udp_datagrams_sent = udp_sent_;
  out.packets_lost = lost_dgrams_ + lost_closed_streams_;
  if (conn_) {
    for (const auto& [id, s] : streams_) out.packets_lost += ngtcp2_conn_get_stream_loss_count(conn_, id);
    ngtcp2_conn_stat cs;
    ngtcp2_conn_get_conn_stat(conn_, &cs);
    if (cs.first_rtt_sample_ts != UINT64_MAX) out.rtt = std::chrono::nanoseconds(cs.smoothed_rtt);
  }
  return out;
}

PathKind ConnCore::path_kind() {
  std::lock_guard lock(mu);
  return routes_.kind(Clock::now());
}

std::vector<Route> ConnCore::active_routes() {
  std::lock_guard lock(mu);
  std::vector<Route> out;
  if (state_ == State::closed) return out;
  PathKind kind = routes_.kind(Clock::now());
  if ((kind == PathKind::direct || kind == PathKind::mixed) && routes_.direct()) out.push_back(*routes_.direct());
  if ((kind == PathKind::relay || kind == PathKind::mixed) && routes_.relay()) out.push_back(*routes_.relay());
  return out;
}

std::optional<Route> ConnCore::wants_direct() {
  std::lock_guard lock(mu);
  if (state_ != State::established || routes_.direct_address() || !routes_.relay()) return std::nullopt;
  return routes_.relay();
}

void ConnCore::direct_proven(const Route& route) {
  std::lock_guard lock(mu);
  if (state_ == State::closed) return;
  routes_.on_direct_proven(route, Clock::now());
}

void ConnCore::force_finish() {
  std::lock_guard lock(mu);
  if (state_ != State::closed) enter_closed_locked({CloseReason::Kind::endpoint_closed, 0, ""}, false);
  finish_locked();
}

std::optional<SocketAddr> ConnCore::remote_address() {
  std::lock_guard lock(mu);
  return routes_.direct_address();
}

}  // namespace quor::platform::net::detail
