// What other nodes take from this device's blob store: every transfer of a
// whole blob that completes becomes a served notice (blob hash, receiving
// node), which the device watcher turns into holders in the delivery ledger.
#pragma once

#include <cstddef>

#include "platform/blobs/link.h"
#include "platform/blobs/provider.h"
#include "platform/runtime/broadcast.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/task.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::serving {

// A whole blob that reached `node` from this device.
struct Served {
  platform::blobs::Hash hash;
  platform::blobs::NodeId node;
};

// A reader that falls this far behind loses the oldest notices.
inline constexpr std::size_t kServedCapacity = 256;

using ServedSender = platform::runtime::BroadcastSender<Served>;
using ServedReceiver = platform::runtime::BroadcastReceiver<Served>;

struct Watch {
  // For the blob protocol's provider, which reports what it serves here.
  platform::runtime::Sender<platform::blobs::ProviderEvent> events;
  // Subscribe to it for served notices; the node keeps it.
  ServedSender served;
};

// Starts the serving watcher on `executor`; it runs until every copy of the
// returned event sender is gone.
Watch watch_serving(const platform::runtime::Executor& executor);

// Records each node that took a whole blob of ours as its holder in the
// ledger and tells the page about the messages that changed. Runs until the
// node's served notices end. Subscribed before it starts, so no notice of
// the start-up slips past it.
platform::runtime::Task<void> watch_devices(sync::Context ctx, ServedReceiver notices);

}  // namespace quor::p2p::serving
