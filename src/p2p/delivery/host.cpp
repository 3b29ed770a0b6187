/*
 * Turns ledger changes into page events: for each changed message it finds the server's current
 * host, asks the ledger for the message's state against that host and emits it as JSON.
 */
#include "src/p2p/delivery/host.h"

#include <map>

#include "core/public_key.h"
#include "formats/json/record.h"
#include "platform/docs/keys.h"
#include "src/events.h"
#include "src/p2p/delivery/delivery.h"
#include "src/p2p/neighbours.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::delivery {

Task<std::optional<std::string>> serving_host(const sync::Context& ctx, std::string_view namespace_id) {
  const auto ns = platform::docs::NamespaceId::parse(namespace_id);
  if (!ns) co_return std::nullopt;
  const auto binding = co_await ctx.neighbours->current_binding(*ctx.state, *ns);
  if (!binding) co_return std::nullopt;
  const auto host = binding->endpoint_id();
  if (!host) co_return std::nullopt;
  co_return core::public_key_text(*host);
}

Task<void> announce_changes(const sync::Context& ctx, std::vector<std::pair<std::string, std::string>> changed) {
  std::map<std::string, std::optional<std::string>, std::less<>> hosts;
  for (const auto& [ns, message] : changed) {
    auto known = hosts.find(ns);
    // The absence of a host is remembered as well, so an unhosted server is not looked up again
    // for each of its messages.
    if (known == hosts.end()) {
      auto host = co_await serving_host(ctx, ns);
      known = hosts.emplace(ns, std::move(host)).first;
    }
    // The ledger may have dropped the record while the host was looked up, as track trims the
    // oldest; then no event goes out.
    if (auto status = ctx.state->ledger().delivery(ns, message, known->second))
      events::emit_delivery_changed(*ctx.app, formats::json::write(*status));
  }
}

}  // namespace quor::p2p::delivery
