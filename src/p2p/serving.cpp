#include "src/p2p/serving.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/public_key.h"
#include "platform/runtime/spawn.h"
#include "src/logging.h"
#include "src/p2p/delivery/host.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::serving {
namespace {

constexpr std::string_view kTarget = "quor::p2p::delivery";

namespace blobs = platform::blobs;
namespace runtime = platform::runtime;
using platform::runtime::Task;

// Waits for the end of one served request; only a completed one counts, and
// then every blob it asked for whole reached the node.
Task<void> follow_transfer(std::vector<blobs::Hash> hashes, std::vector<bool> whole, blobs::NodeId node,
                           std::shared_ptr<runtime::Receiver<blobs::TransferUpdate>> updates, ServedSender served) {
  for (;;) {
    auto update = co_await updates->recv();
    if (!update || update->kind == blobs::TransferUpdate::kAborted) co_return;
    if (update->kind != blobs::TransferUpdate::kCompleted) continue;
    for (std::size_t i = 0; i < hashes.size(); ++i)
      if (i < whole.size() && whole[i]) served.send(Served{hashes[i], node});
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
                       follow_transfer(std::move(event->hashes), std::move(event->whole), it->second, std::move(event->updates), served));
        break;
      }
    }
  }
}

// The short form of a hash or node id in log lines: its first five bytes.
std::string short_form(const std::string& hex) { return hex.substr(0, 10); }

}  // namespace

Task<void> watch_devices(sync::Context ctx, ServedReceiver notices) {
  for (;;) {
    auto notice = co_await notices.recv();
    if (!notice) {
      if (notice.error().closed()) co_return;
      continue;  // lagged: the oldest notices are lost, the rest still count
    }
    const std::string hash = notice->hash.to_hex();
    const std::string device = core::public_key_text(notice->node);
    auto changed = ctx.state->ledger().record(hash, device);
    if (changed.empty()) continue;
    logging::debug(kTarget, "a device took one of ours", {{"hash", short_form(hash)}, {"device", short_form(device)}});
    co_await delivery::announce_changes(ctx, std::move(changed));
  }
}

Watch watch_serving(const runtime::Executor& executor) {
  auto [events, receiver] = blobs::provider_events();
  ServedSender served(kServedCapacity);
  runtime::spawn(executor, watch(executor, std::move(receiver), served));
  return Watch{std::move(events), std::move(served)};
}

}  // namespace quor::p2p::serving
