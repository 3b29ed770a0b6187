// In-process links for exercising the broadcast and sync protocols without a
// network: a switchboard connects named nodes with channel pairs and hands
// the far end to the handler registered for the protocol.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/gossip/link.h"
#include "platform/runtime/channel.h"

namespace quor::testing::gossip {

using platform::gossip::Link;
using platform::gossip::NodeId;
namespace runtime = platform::runtime;

class PipeLink : public Link {
 public:
  PipeLink(NodeId peer, runtime::Sender<Bytes> out, runtime::Receiver<Bytes> in)
      : peer_(peer), out_(std::move(out)), in_(std::move(in)) {}
  const NodeId& peer() const override { return peer_; }
  // The end of the channel gives success with an empty optional, not an error. A frame over
  // max_len has already left the queue when it is refused, so the next call gets the one after it.
  runtime::Task<Result<std::optional<Bytes>>> recv(std::size_t max_len) override {
    auto frame = co_await in_.recv();
    if (!frame) co_return std::optional<Bytes>();
    if (frame->size() > max_len) co_return fail("frame too large");
    co_return frame;
  }
  runtime::Task<Status> send(ByteView frame) override {
    if (closed_) co_return fail("link closed");
    co_return co_await out_.send(Bytes(frame.begin(), frame.end()));
  }
  runtime::Task<void> finish() override {
    // Dropping the sender is what ends the peer's recv; in_ is untouched, so this side can still
    // read.
    out_ = {};
    co_return;
  }
  void close() override {
    closed_ = true;
    out_ = {};
    in_.close();
  }

 private:
  NodeId peer_;
  runtime::Sender<Bytes> out_;
  runtime::Receiver<Bytes> in_;
  bool closed_ = false;
};

// Dialers share ownership of the board through shared_from_this, so a shared_ptr must already hold
// it when dialer() is called; otherwise that call throws.
class Switchboard : public std::enable_shared_from_this<Switchboard> {
 public:
  using Handler = std::function<void(std::unique_ptr<Link>)>;

  void serve(const NodeId& node, const std::string& alpn, Handler handler) {
    std::lock_guard lock(mu_);
    handlers_[{node, alpn}] = std::move(handler);
  }
  // Only later dials to the node fail; links already made stay as they are, and the node can still
  // dial others.
  void unplug(const NodeId& node) {
    std::lock_guard lock(mu_);
    std::erase_if(handlers_, [&](auto& kv) { return kv.first.first == node; });
  }

  class PipeDialer : public platform::gossip::Dialer {
   public:
    PipeDialer(std::shared_ptr<Switchboard> board, NodeId self) : board_(std::move(board)), self_(self) {}
    runtime::Task<Result<std::unique_ptr<Link>>> dial(const NodeId& peer, std::string_view alpn) override {
      Handler handler;
      {
        std::lock_guard lock(board_->mu_);
        auto it = board_->handlers_.find({peer, std::string(alpn)});
        if (it == board_->handlers_.end()) co_return fail("could not reach the peer");
        // Copied so that it can run without the lock: a handler that calls serve or unplug would
        // otherwise block on mu_.
        handler = it->second;
      }
      // Channel a carries frames from dialer to peer and b the other way, so each side gets the
      // sender of one and the receiver of the other. The handler returns before the dialer has its
      // link.
      auto [a_tx, a_rx] = runtime::channel<Bytes>(64);
      auto [b_tx, b_rx] = runtime::channel<Bytes>(64);
      handler(std::make_unique<PipeLink>(self_, std::move(b_tx), std::move(a_rx)));
      co_return std::unique_ptr<Link>(std::make_unique<PipeLink>(peer, std::move(a_tx), std::move(b_rx)));
    }

   private:
    std::shared_ptr<Switchboard> board_;
    NodeId self_;
  };

  std::shared_ptr<platform::gossip::Dialer> dialer(const NodeId& self) {
    return std::make_shared<PipeDialer>(shared_from_this(), self);
  }

 private:
  std::mutex mu_;
  std::map<std::pair<NodeId, std::string>, Handler> handlers_;
};

}  // namespace quor::testing::gossip
