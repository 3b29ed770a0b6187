#include "src/p2p/serving.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/runtime/spawn.h"

namespace quor::p2p::serving {
namespace {

namespace blobs = platform::blobs;
namespace runtime = platform::runtime;
using platform::runtime::Task;

// Waits for the end of one served request; only a completed one counts, and
// then every hash it asked for reached the node.
Task<void> follow_transfer(std::vector<blobs::Hash> hashes, blobs::NodeId node,
                           std::shared_ptr<runtime::Receiver<blobs::TransferUpdate>> updates, ServedSender served) {
  for (;;) {
    auto update = co_await updates->recv();
    if (!update || update->kind == blobs::TransferUpdate::kAborted) co_return;
    if (update->kind != blobs::TransferUpdate::kCompleted) continue;
    for (const auto& hash : hashes) served.send(Served{hash, node});
    co_return;
  }
}

Task<void> watch(runtime::Executor executor, runtime::Receiver<blobs::ProviderEvent> events, ServedSender served) {
  // Which node each open connection belongs to; a request on a connection
  // whose node is unknown cannot name a holder and is not followed.
  std::map<std::uint64_t, blobs::NodeId> nodes;
  for (;;) {
    auto event = co_await events.recv();
    if (!event) co_return;
    switch (event->kind) {
      case blobs::ProviderEvent::kConnectionOpened:
        if (event->node) nodes.insert_or_assign(event->connection, *event->node);
        break;
      case blobs::ProviderEvent::kConnectionClosed:
        nodes.erase(event->connection);
        break;
      case blobs::ProviderEvent::kGetRequest:
      case blobs::ProviderEvent::kGetManyRequest: {
        auto it = nodes.find(event->connection);
        if (it == nodes.end() || !event->updates) break;
        runtime::spawn(executor,
                       follow_transfer(std::move(event->hashes), it->second, std::move(event->updates), served));
        break;
      }
    }
  }
}

}  // namespace

Watch watch_serving(const runtime::Executor& executor) {
  auto [events, receiver] = blobs::provider_events();
  ServedSender served(kServedCapacity);
  runtime::spawn(executor, watch(executor, std::move(receiver), served));
  return Watch{std::move(events), std::move(served)};
}

}  // namespace quor::p2p::serving
