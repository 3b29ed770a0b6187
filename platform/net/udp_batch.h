// Internal: UDP sends and receives in batches, so a stream costs one system
// call per burst rather than one per packet: segmentation offload (GSO) and
// receive coalescing (GRO) where the kernel has them, sendmmsg and recvmmsg
// where it does not.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/bytes.h"
#include "platform/net/node_addr.h"

namespace quor::platform::net::detail {

// Packets one send hands to the kernel at most.
inline constexpr std::size_t kMaxBatch = 48;
// Bytes one segmented send carries at most: its packets travel as one UDP
// datagram until the kernel cuts them, so they share its 64 KiB limit.
inline constexpr std::size_t kMaxSegmentedBytes = 65507;

class UdpBatch {
 public:
  // Takes no ownership of `fd`, a non-blocking UDP socket.
  explicit UdpBatch(int fd);

  // Sends payloads that lie back to back in `data`: each `seg` bytes long
  // but the last, which may be shorter; at most kMaxBatch of them. Bursts
  // up to kMaxSegmentedBytes go as one segmented send where the kernel can,
  // larger ones one packet per message of a single call. Never waits: a
  // full send buffer drops them, and QUIC resends. Thread-safe.
  void send(const SocketAddr& to, const std::uint8_t* data, std::size_t seg, std::size_t total);

  // One payload received.
  struct Datagram {
    SocketAddr from;
    ByteView payload;
  };
  // Reads what is queued, up to one batch; the views live until the next
  // call. Empty when nothing is queued. One reader at a time.
  const std::vector<Datagram>& receive();

 private:
  void send_each(const SocketAddr& to, const std::uint8_t* data, std::size_t seg, std::size_t total);

  int fd_;
  std::atomic<bool> gso_{false};
  bool gro_ = false;
  // Receive side.
  std::unique_ptr<std::uint8_t[]> rx_buf_;
  std::vector<Datagram> rx_out_;
};

}  // namespace quor::platform::net::detail
