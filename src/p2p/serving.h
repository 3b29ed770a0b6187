// What other nodes take from this device's blob store: every transfer that
// completes becomes a served notice (blob hash, receiving node), which the
// delivery ledger turns into holders of the blob.
#pragma once

#include <cstddef>

#include "platform/blobs/link.h"
#include "platform/blobs/provider.h"
#include "platform/runtime/broadcast.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/task.h"

namespace quor::p2p::serving {

// A whole blob that reached `node` from this device.
struct Served {
  platform::blobs::Hash hash;
  platform::blobs::NodeId node;
};

// A reader that falls this far behind loses the oldest notices.
inline constexpr std::size_t kServedCapacity = 256;

using ServedSender = platform::runtime::BroadcastSender<Served>;

struct Watch {
  // For the blob protocol's provider, which reports what it serves here.
  platform::runtime::Sender<platform::blobs::ProviderEvent> events;
  // Subscribe to it for served notices; the node keeps it.
  ServedSender served;
};

// Starts the serving watcher on `executor`; it runs until every copy of the
// returned event sender is gone.
Watch watch_serving(const platform::runtime::Executor& executor);

}  // namespace quor::p2p::serving
