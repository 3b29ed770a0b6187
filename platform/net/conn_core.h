// Internal: one QUIC connection driven through ngtcp2 and GnuTLS. Every field
// below `mu` is guarded by it; packets, timers and the user's stream calls
// all take it, from whichever pool thread they run on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "core/bytes.h"
#include "platform/net/connection.h"
#include "platform/net/node_addr.h"
#include "platform/net/route.h"
#include "platform/runtime/condition.h"
#include "platform/runtime/task.h"

namespace quor::platform::net::detail {

class EndpointCore;

// UDP payload of QUIC packets on a path that never leaves this machine: the
// loopback interface carries 64 KiB, and fewer, larger packets cost less to
// seal, send and acknowledge. The congestion window starts at two packets
// and never falls below two, so larger packets also let a burst of
// datagrams go without waiting a round trip for the window to open.
inline constexpr std::size_t kLoopbackUdpPayload = 60 * 1024;
// Full-size packets a flush on such a path writes at most, handed to the
// kernel in one call. The transport's send quantum (64 KiB) would allow one
// such packet per flush, and every flush after it costs a pacing timer's
// wake-up, a system call and a lock: on loopback those, not the bytes, set
// the pace.
inline constexpr std::size_t kLoopbackBurstPackets = 8;

// Flow-control windows granted to the peer, per stream and for the whole
// connection: wide enough that one stream fills a fast path from the start;
// the receiver still bounds what a peer can make it buffer.
inline constexpr std::uint64_t kStreamWindow = 8 * 1024 * 1024;
inline constexpr std::uint64_t kConnWindow = 24 * 1024 * 1024;
// Per-stream send buffer cap: a writer waits rather than queue more.
inline constexpr std::size_t kStreamSendBuffer = 4 * 1024 * 1024;
// Datagrams queued for sending; the oldest goes when it is full.
inline constexpr std::size_t kDatagramSendQueue = 64;
// Turns of the pool in a row in which a burst of datagrams must not grow
// before it goes: a sender that yields between datagrams takes a turn too.
inline constexpr int kDatagramQuietLooks = 2;
// Datagrams received but not read; the oldest goes when it is full. One
// read pass can bring eight 60 KiB loopback packets, about 500 datagrams of
// 1,000 bytes, before the reader has a turn.
inline constexpr std::size_t kDatagramRecvQueue = 1024;
// Incoming streams not yet accepted are bounded by the stream limits below.
inline constexpr std::uint64_t kMaxStreamsBidi = 128;
inline constexpr std::uint64_t kMaxStreamsUni = 128;

struct StreamState {
  std::int64_t id = -1;
  bool bidi = true;
  bool local = true;  // opened by this side

  // Receive half.
  std::deque<Bytes> rx;
  std::size_t rx_front_pos = 0;  // bytes of rx.front() already read
  std::size_t rx_bytes = 0;      // unread bytes buffered
  bool rx_fin = false;
  std::optional<std::uint64_t> rx_reset;  // the peer's reset code
  bool rx_stopped = false;                // this side asked the peer to stop

  // Send half: bytes from tx_base (the first unacknowledged offset) onwards.
  std::deque<Bytes> tx;
  std::uint64_t tx_base = 0;
  std::uint64_t tx_sent = 0;  // offset handed to the QUIC layer
  std::uint64_t tx_end = 0;   // offset after the last queued byte
  std::size_t tx_sent_chunk = 0, tx_sent_pos = 0;  // where tx_sent lies in tx
  bool tx_fin = false, tx_fin_sent = false, tx_fin_acked = false;
  bool tx_reset = false;
  std::optional<std::uint64_t> tx_stopped;  // the peer's stop-sending code
  bool tx_blocked = false;                  // waiting for flow-control credit
  bool in_send_list = false;

  bool closed = false;  // the QUIC layer is done with it
  runtime::Condition changed;
  runtime::Executor reader;  // of the task that last waited to read

  std::size_t tx_buffered() const { return static_cast<std::size_t>(tx_end - tx_base); }
  bool has_unsent() const { return tx_sent < tx_end || (tx_fin && !tx_fin_sent); }
};

class ConnCore : public std::enable_shared_from_this<ConnCore> {
 public:
  enum class State { handshaking, established, closed };

  ConnCore(std::shared_ptr<EndpointCore> ep, bool is_server);
  ~ConnCore();

  // Client: set up and send the first flight. `routes` are tried together.
  Status start_client(const NodeId& expected, const std::string& alpn, std::vector<Route> routes);
  // Server: set up from the first Initial packet that came on `route`.
  Status start_server(const ngtcp2_pkt_hd& hd, const Route& route, std::vector<std::string> alpns);

  // UDP payloads for this connection arrived on `route`; read together and
  // answered once.
  void on_packets(const Route& route, std::span<const ByteView> packets);

  // --- user operations (take mu) ---
  runtime::Task<Status> wait_established();
  runtime::Task<Result<std::shared_ptr<StreamState>>> open_stream(bool bidi);
  runtime::Task<Result<std::shared_ptr<StreamState>>> accept_stream(bool bidi);
  runtime::Task<Status> write(const std::shared_ptr<StreamState>& s, ByteView data);
  // Queues and flushes all of `data` when the send buffer has room for it;
  // false, with nothing queued, when it has not or the stream is unusable.
  bool try_write(const std::shared_ptr<StreamState>& s, ByteView data);
  Status finish(const std::shared_ptr<StreamState>& s);
  void reset(const std::shared_ptr<StreamState>& s, std::uint64_t code);
  runtime::Task<Status> flushed(const std::shared_ptr<StreamState>& s);
  runtime::Task<Result<std::size_t>> read(const std::shared_ptr<StreamState>& s,
                                          std::span<std::uint8_t> out);
  // What read() answers when it need not wait; none when it would.
  std::optional<Result<std::size_t>> try_read(const std::shared_ptr<StreamState>& s, std::span<std::uint8_t> out);
  void stop(const std::shared_ptr<StreamState>& s, std::uint64_t code);
  Status send_datagram(ByteView data);
  runtime::Task<Result<Bytes>> read_datagram();
  std::size_t max_datagram_size();
  void close(std::uint64_t code, std::string_view reason, CloseReason::Kind kind = CloseReason::Kind::closed_locally);
  runtime::Task<CloseReason> closed();
  std::optional<CloseReason> close_reason();
  ConnectionStats stats();
  PathKind path_kind();
  // The routes the connection's packets travel now (none before the peer
  // answered or once it has gone quiet).
  std::vector<Route> active_routes();
  std::optional<SocketAddr> remote_address();
  // The relay route to try a direct path beside, when the connection is up
  // and runs through a relay only.
  std::optional<Route> wants_direct();
  // A direct path to the peer answered an authenticated ping.
  void direct_proven(const Route& route);
  // Drops the connection without a word, for an endpoint that will not wait.
  void force_finish();

  // Set once the handshake is done; read-only afterwards.
  NodeId remote_id{};
  std::string alpn;
  const std::uint64_t stable_id;
  const bool is_server;

  // Endpoint bookkeeping.
  std::shared_ptr<EndpointCore> ep;
  bool accepted_announced = false;  // under mu

  // --- ngtcp2 callbacks (called with mu held) ---
  int on_recv_stream_data(std::uint32_t flags, std::int64_t id, const std::uint8_t* data, std::size_t len);
  int on_stream_open(std::int64_t id);
  int on_stream_close(std::uint32_t flags, std::int64_t id, std::uint64_t code);
  int on_stream_reset(std::int64_t id, std::uint64_t code);
  int on_stream_stop_sending(std::int64_t id, std::uint64_t code);
  int on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len);
  int on_extend_max_stream_data(std::int64_t id);
  int on_extend_max_streams();
  int on_handshake_completed();
  int on_recv_datagram(const std::uint8_t* data, std::size_t len);
  int on_lost_datagram();
  int on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen);
  int on_remove_cid(const ngtcp2_cid* cid);
  int on_verify_peer();  // GnuTLS certificate check

  ngtcp2_conn* conn() { return conn_; }

  std::mutex mu;

 private:
  Status init_tls(const std::vector<std::string>& alpns);
  void flush_locked();
  std::size_t max_datagram_size_locked() const;
  // Queued datagram bytes, as frames, that one flush sends at most now.
  std::size_t dgram_flush_bytes_locked() const;
  void pop_dgram_locked();
  // Sends the datagrams queued behind others once their sender has stopped
  // adding to them.
  void post_dgram_flush_locked(int quiet_looks);
  // The largest UDP payload every route the next packets take carries.
  std::size_t udp_payload_locked() const;
  // Packets back to back, each `seg` bytes but the last.
  void transmit_locked(const std::uint8_t* data, std::size_t seg, std::size_t total);
  void handle_error_locked(int rv);
  bool send_close_locked(const ngtcp2_connection_close_error& ccerr);
  void enter_closed_locked(CloseReason reason, bool drain);
  // Frees what a closed connection no longer needs: the transport, TLS and
  // the buffers of what was to be sent. Its close packets stay.
  void release_locked();
  ConnectionStats stats_locked() const;
  void arm_timer_locked();
  runtime::Task<void> run_timer();
  void finish_locked();  // leaves the endpoint's tables for good
  std::shared_ptr<StreamState> stream_locked(std::int64_t id);
  std::size_t send_room_locked(const StreamState& s) const;
  // Appends `data` (it fits) to the stream's send buffer and flushes.
  void send_locked(const std::shared_ptr<StreamState>& s, ByteView data);
  void queue_send_locked(const std::shared_ptr<StreamState>& s);
  // Moves the first stream in the send list whose only unsent part is its
  // end to the front; false when there is none.
  bool end_to_front_locked();
  std::size_t unsent_vecs(StreamState& s, ngtcp2_vec* vecs, std::size_t max, bool* fin);
  std::optional<Result<std::size_t>> read_ready_locked(StreamState& s, std::span<std::uint8_t> out);
  void consume_sent(StreamState& s, std::size_t n);
  // Buffer chunks for stream data, recycled within the connection; with
  // `small_ok` a few bytes get a small chunk when no spare one is at hand.
  Bytes take_chunk_locked(std::size_t at_least, bool small_ok = false);
  void give_chunk_locked(Bytes chunk);
  Status stream_error_locked(const StreamState& s, bool for_write) const;
  Status conn_error_locked() const;

  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  sockaddr_in6 local_fake_{}, remote_fake_{};
  ngtcp2_path path_{};

  State state_ = State::handshaking;
  bool handshake_done_ = false;
  std::optional<CloseReason> close_reason_;
  std::optional<NodeId> expected_peer_;
  std::string verify_error_;
  std::vector<Bytes> close_packets_;  // resent to a peer that keeps talking while closing

  RouteSet routes_;
  std::vector<Bytes> spare_chunks_;
  ConnectionStats final_stats_;  // as they stood when the transport was freed

  std::unordered_map<std::int64_t, std::shared_ptr<StreamState>> streams_;
  std::deque<std::shared_ptr<StreamState>> incoming_bi_, incoming_uni_;
  std::deque<std::int64_t> send_list_;
  std::deque<Bytes> dgram_out_, dgram_in_;
  std::vector<Bytes> dgram_spare_;  // buffers of datagrams sent, for reuse
  std::uint64_t next_dgram_id_ = 0;
  bool dgram_arrived_ = false;  // since the reader was last woken
  // A reader woken by the packets being read, and its executor when known;
  // the datagram reader's executor as it last waited.
  bool woke_reader_ = false;
  runtime::Executor woken_reader_, dgram_reader_;
  std::size_t dgram_out_bytes_ = 0;  // dgram_out_ as frames
  // A flush is on its way for datagrams queued behind one that went at once;
  // one more was queued since that flush last looked.
  bool dgram_flush_posted_ = false, dgram_queued_behind_ = false;

  std::uint64_t udp_sent_ = 0, lost_dgrams_ = 0, lost_closed_streams_ = 0;
  std::vector<ngtcp2_cid> cids_;  // our connection ids registered with the endpoint

  runtime::Condition state_cv_, incoming_cv_, credit_cv_, dgram_cv_;

  // Timer: runs on its own strand; re-armed by posting there.
  runtime::Executor timer_strand_;
  boost::asio::steady_timer timer_;
  ngtcp2_tstamp armed_expiry_ = UINT64_MAX;
  bool finished_ = false;
};

// What user handles share; dropping the last one closes the connection.
struct ConnHandle {
  explicit ConnHandle(std::shared_ptr<ConnCore> c) : core(std::move(c)) {}
  ~ConnHandle() { core->close(0, "", CloseReason::Kind::closed_locally); }
  std::shared_ptr<ConnCore> core;
};

ngtcp2_tstamp now_ts();

}  // namespace quor::platform::net::detail
