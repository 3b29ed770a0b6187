// Deliveries as the page hears of them: the host a server is bound to now,
// and "delivery-changed" for the messages whose holders changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/task.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::delivery {

using platform::runtime::Task;

// The node id of the server's current host; none for a namespace id that
// does not parse, a server without a host or a binding that cannot be read.
Task<std::optional<std::string>> serving_host(const sync::Context& ctx, std::string_view namespace_id);

// "delivery-changed" with the state of each (namespace id, message id), as
// Ledger::record gives them; each server's host is looked up once.
Task<void> announce_changes(const sync::Context& ctx, std::vector<std::pair<std::string, std::string>> changed);

}  // namespace quor::p2p::delivery
