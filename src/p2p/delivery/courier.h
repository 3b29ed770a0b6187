// The courier: takes the attachments of this device's recent messages to the
// VPS host of their server, so members who come online later fetch them
// there, and learns when the host holds a message's stored content. What it
// learns goes into the delivery ledger and to the page.
#pragma once

#include <chrono>
#include <optional>

#include "platform/blobs/link.h"
#include "platform/blobs/tree.h"
#include "platform/runtime/task.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::delivery {

using namespace std::chrono_literals;
using platform::runtime::Task;

struct CourierTimers {
  std::chrono::milliseconds first_backoff = 2s;
  std::chrono::milliseconds backoff_cap = 60s;
  // After a pass that left nothing to retry.
  std::chrono::milliseconds idle = 60s;
  std::chrono::milliseconds connect = 15s;
  // For the host's first report on a blob.
  std::chrono::milliseconds first_report = 10s;
};

// The courier's pause after each pass: doubling while passes leave something
// to retry, up to the cap; the idle wait after a clean pass; back to the
// first after a clean pass or a wake.
class Backoff {
 public:
  explicit Backoff(const CourierTimers& timers) : timers_(timers), next_(timers.first_backoff) {}
  std::chrono::milliseconds after_pass(bool retry);
  void woken() { next_ = timers_.first_backoff; }

 private:
  CourierTimers timers_;
  std::chrono::milliseconds next_;
};

// Whether the node at the other end holds the whole blob. Without `wait` its
// first report decides (within timers.first_report); with one, reports are
// followed until the blob is whole or the wait is over.
Task<bool> peer_holds(platform::blobs::Link& link, const platform::blobs::Hash& hash,
                      std::optional<std::chrono::milliseconds> wait, const CourierTimers& timers = {});

// Sends a file held whole here to the host and gives it the time its size
// needs to hold it; true when it then does.
Task<bool> push(const sync::Context& ctx, platform::blobs::Link& link, const platform::blobs::Hash& hash,
                const CourierTimers& timers = {});

// One pass over the servers with young records, in ascending order, each
// over its own connection to its host. True when something is left to retry.
Task<bool> courier_round(const sync::Context& ctx, const CourierTimers& timers = {});

// Passes for the life of the process, woken early by the ledger.
Task<void> courier(sync::Context ctx, CourierTimers timers = {});

// Starts the device watcher, then the courier; neither is stopped.
void spawn_couriers(const sync::Context& ctx, CourierTimers timers = {});

}  // namespace quor::p2p::delivery
