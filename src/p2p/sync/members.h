// Received channels, member entries and removals: each checked against the
// server's authority before the page hears of it; a removal also forgets the
// removed member here, and one that names this installation ends its sync.
#pragma once

#include <string>

#include "src/p2p/sync/handler.h"

namespace quor::p2p::sync {

Task<bool> handle_channel_meta(const Context& ctx, const NamespaceId& ns, const Entry& entry,
                               const std::string& channel);
Task<bool> handle_removal(const Context& ctx, const NamespaceId& ns, const Entry& entry, const std::string& removed);
Task<bool> handle_member(const Context& ctx, const NamespaceId& ns, const Entry& entry, const std::string& account);

}  // namespace quor::p2p::sync
