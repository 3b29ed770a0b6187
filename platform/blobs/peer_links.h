// One connection per peer, shared by the downloads running at once. A burst
// of fetches from one peer (a follower catching up asks for hundreds of
// bodies) then costs one handshake, and each fetch is a stream of its own,
// which the peer's stream limit paces; a connection per fetch would be
// refused by the peer once its queue of new connections is full. An idle
// connection is kept for a while, so a conversation's next message does not
// pay a handshake either.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/blobs/link.h"
#include "platform/runtime/task.h"

namespace quor::platform::blobs {

// Opens a connection to a node on the transfer's protocol identifier.
using Dialer = std::function<Task<Result<std::shared_ptr<Link>>>(const NodeId& node)>;

class PeerLinks : public std::enable_shared_from_this<PeerLinks> {
 public:
  class Lease;

  // A connection nobody uses is closed after `linger` (at once when zero),
  // or when the PeerLinks goes.
  static std::shared_ptr<PeerLinks> create(Dialer dialer, std::chrono::steady_clock::duration connect_timeout,
                                           std::chrono::steady_clock::duration linger = {});
  ~PeerLinks();

  // The open connection to `node`, or a new one: callers that ask while it
  // is being dialled wait for that dial rather than start their own.
  Task<Result<Lease>> acquire(NodeId node);

 private:
  struct Shared;
  PeerLinks(Dialer dialer, std::chrono::steady_clock::duration connect_timeout,
            std::chrono::steady_clock::duration linger);
  // Records the dial's outcome, once, and wakes who waits for it.
  void settle(Shared& shared, Result<std::shared_ptr<Link>> outcome);
  void release(const NodeId& node, const std::shared_ptr<Shared>& shared);
  void forget(const NodeId& node, const std::shared_ptr<Shared>& shared);
  // Closes the connection once it has been idle for the linger time.
  static Task<void> sweep(std::weak_ptr<PeerLinks> owner, NodeId node, std::shared_ptr<Shared> shared);

  Dialer dialer_;
  std::chrono::steady_clock::duration connect_timeout_;
  std::chrono::steady_clock::duration linger_;
  std::mutex mu_;
  std::map<NodeId, std::shared_ptr<Shared>> peers_;
  std::optional<runtime::Executor> executor_;  // where sweeps run; the first acquirer's
};

// A use of a shared connection. The connection is closed once its last
// lease has been gone for the linger time; one found closed is replaced on
// the next acquire.
class PeerLinks::Lease {
 public:
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  ~Lease();

  Link& link() const { return *link_; }
  // Whether the connection was open before this lease: one kept from an
  // earlier use may be dead without our knowing.
  bool reused() const { return reused_; }
  // Forgets the connection and closes it: the next acquire dials anew.
  void discard();

 private:
  friend class PeerLinks;
  Lease(std::shared_ptr<PeerLinks> owner, NodeId node, std::shared_ptr<Shared> shared, std::shared_ptr<Link> link,
        bool reused);

  std::shared_ptr<PeerLinks> owner_;
  NodeId node_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Link> link_;
  bool reused_ = false;
};

}  // namespace quor::platform::blobs
