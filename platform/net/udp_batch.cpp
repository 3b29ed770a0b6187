#include "platform/net/udp_batch.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quor::platform::net::detail {

namespace {

// Receive buffers: a coalesced burst can fill a whole 64 KiB datagram.
constexpr std::size_t kRxSlots = 8;
constexpr std::size_t kRxSlot = 65536;

SocketAddr from_storage(const sockaddr_storage& ss, socklen_t len) {
  SocketAddr out;
  std::memcpy(out.data(), &ss, std::min<std::size_t>(len, out.capacity()));
  out.resize(len);
  return out;
}

}  // namespace

UdpBatch::UdpBatch(int fd) : fd_(fd), rx_buf_(new std::uint8_t[kRxSlots * kRxSlot]) {
  int on = 1;
  gro_ = setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof(on)) == 0;
  // A socket that takes the segment size option can send segmented bursts;
  // zero leaves every send unsegmented unless it says otherwise.
  int zero = 0;
  gso_ = setsockopt(fd_, SOL_UDP, UDP_SEGMENT, &zero, sizeof(zero)) == 0;
}

void UdpBatch::send(const SocketAddr& to, const std::uint8_t* data, std::size_t seg, std::size_t total) {
  if (total == 0) return;
  if (total <= seg || total > kMaxSegmentedBytes || !gso_.load(std::memory_order_relaxed)) {
    send_each(to, data, seg, total);
    return;
  }
  iovec iov{const_cast<std::uint8_t*>(data), total};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(to.data());
  msg.msg_namelen = static_cast<socklen_t>(to.size());
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_UDP;
  cm->cmsg_type = UDP_SEGMENT;
  cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  auto seg16 = static_cast<std::uint16_t>(seg);
  std::memcpy(CMSG_DATA(cm), &seg16, sizeof(seg16));
  if (::sendmsg(fd_, &msg, MSG_DONTWAIT) >= 0) return;
  // The interface towards `to` cannot segment (EIO) or the kernel refuses
  // the burst: from now on each packet goes on its own.
  if (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP) {
    gso_.store(false, std::memory_order_relaxed);
    send_each(to, data, seg, total);
  }
}

void UdpBatch::send_each(const SocketAddr& to, const std::uint8_t* data, std::size_t seg,
                         std::size_t total) {
  mmsghdr msgs[kMaxBatch];
  iovec iovs[kMaxBatch];
  unsigned n = 0;
  for (std::size_t off = 0; off < total && n < kMaxBatch; off += seg, ++n) {
    iovs[n] = iovec{const_cast<std::uint8_t*>(data + off), std::min(seg, total - off)};
    msgs[n] = mmsghdr{};
    msgs[n].msg_hdr.msg_name = const_cast<sockaddr*>(to.data());
    msgs[n].msg_hdr.msg_namelen = static_cast<socklen_t>(to.size());
    msgs[n].msg_hdr.msg_iov = &iovs[n];
    msgs[n].msg_hdr.msg_iovlen = 1;
  }
  unsigned done = 0;
  while (done < n) {
    int sent = ::sendmmsg(fd_, msgs + done, n - done, MSG_DONTWAIT);
    if (sent <= 0) {
      // A packet the kernel refused (an unreachable address, a full
      // buffer) is dropped; the rest may still go.
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      ++done;
      continue;
    }
    done += static_cast<unsigned>(sent);
  }
}

const std::vector<UdpBatch::Datagram>& UdpBatch::receive() {
  rx_out_.clear();
  mmsghdr msgs[kRxSlots];
  iovec iovs[kRxSlots];
  sockaddr_storage from[kRxSlots];
  alignas(cmsghdr) char control[kRxSlots][CMSG_SPACE(sizeof(int))];
  for (std::size_t i = 0; i < kRxSlots; ++i) {
    iovs[i] = iovec{rx_buf_.get() + i * kRxSlot, kRxSlot};
    msgs[i] = mmsghdr{};
    msgs[i].msg_hdr.msg_name = &from[i];
    msgs[i].msg_hdr.msg_namelen = sizeof(from[i]);
    msgs[i].msg_hdr.msg_iov = &iovs[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_control = control[i];
    msgs[i].msg_hdr.msg_controllen = sizeof(control[i]);
  }
  int got = ::recvmmsg(fd_, msgs, kRxSlots, MSG_DONTWAIT, nullptr);
  for (int i = 0; i < got; ++i) {
    const auto& hdr = msgs[i].msg_hdr;
    std::size_t len = msgs[i].msg_len;
    auto sender = from_storage(from[i], hdr.msg_namelen);
    // A coalesced burst names the size of its segments; the last may be
    // shorter.
    std::size_t seg = len;
    if (gro_) {
      for (cmsghdr* cm = CMSG_FIRSTHDR(&hdr); cm; cm = CMSG_NXTHDR(const_cast<msghdr*>(&hdr), cm)) {
        if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
          int size = 0;
          std::memcpy(&size, CMSG_DATA(cm), sizeof(size));
          if (size > 0) seg = static_cast<std::size_t>(size);
        }
      }
    }
    const std::uint8_t* base = static_cast<const std::uint8_t*>(iovs[i].iov_base);
    for (std::size_t off = 0; off < len; off += seg) {
      rx_out_.push_back(Datagram{sender, ByteView(base + off, std::min(seg, len - off))});
    }
    if (len == 0) rx_out_.push_back(Datagram{sender, ByteView()});
  }
  return rx_out_;
}

}  // namespace quor::platform::net::detail
