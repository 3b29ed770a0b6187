// A reliable, ordered stream of frames to one authenticated peer, and the
// dialler that opens one by node id and protocol. The broadcast and the
// document sync speak through these; the QUIC endpoint provides them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/bytes.h"
#include "core/crypto.h"
#include "core/result.h"
#include "platform/runtime/task.h"

namespace quor::platform::gossip {

// A node's Ed25519 public key, proven by the transport.
using NodeId = core::crypto::PublicKey;

class Link {
 public:
  virtual ~Link() = default;
  virtual const NodeId& peer() const = 0;
  // The next frame; none when the peer ended the stream. A frame longer than
  // `max_len` is an error, so a peer cannot make us buffer more.
  virtual runtime::Task<Result<std::optional<Bytes>>> recv(std::size_t max_len) = 0;
  virtual runtime::Task<Status> send(ByteView frame) = 0;
  // Sends the frame without waiting when the link can take all of it now,
  // from any thread; false leaves it unsent, for send(). Links that cannot
  // tell always answer false.
  virtual bool try_send(ByteView frame) {
    (void)frame;
    return false;
  }
  // Ends our side of the stream after what was sent.
  virtual runtime::Task<void> finish() = 0;
  // Abandons the stream at once.
  virtual void close() = 0;
};

class Dialer {
 public:
  virtual ~Dialer() = default;
  virtual runtime::Task<Result<std::unique_ptr<Link>>> dial(const NodeId& peer, std::string_view alpn) = 0;
};

}  // namespace quor::platform::gossip
