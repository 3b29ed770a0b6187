/*
 * Decides by id or account whether a server or friend is peer-to-peer or on a Standard instance,
 * and wraps the outcome in a two-way variant. Code that handles just the peer-to-peer side calls
 * as_private, which turns a Standard value into the standard_not_supported error. Routing a server
 * can fail; routing a friend has no error case.
 */
#include "src/route.h"

#include <fmt/format.h>

#include "core/standard.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/standard.h"

namespace quor::route {

error::AppError standard_not_supported(std::string_view instance) {
  return error::AppError(Error(fmt::format(
      "this is a Standard server, on {}, and this version of Quor cannot do that on one yet",
      standard::client::host_of(instance))));
}

error::AppResult<platform::docs::NamespaceId> Server::as_private() && {
  if (auto* p = std::get_if<Private>(&value_)) return p->namespace_id;
  return fail(standard_not_supported(std::get<Standard>(value_).record.instance));
}

error::AppResult<void> Friend::as_private() && {
  if (std::holds_alternative<Private>(value_)) return {};
  return fail(standard_not_supported(std::get<Standard>(value_).record.instance));
}

error::AppResult<Server> server(const p2p::state::AppState& state, std::string_view id) {
  if (core::standard::ServerId::is_standard(id)) {
    // Looking like a Standard id is not enough: one that does not parse is invalid, while a
    // well-formed id without a record gives the not-found error.
    auto parsed = core::standard::ServerId::from_str(id);
    if (!parsed) return fail("invalid server id");
    auto record = state.standard().registry().server(*parsed);
    if (!record) return fail(error::AppError::not_found("that server is not on this device"));
    // A removed server still routes; callers decide what removal means.
    return Server(Server::Standard{*std::move(record)});
  }
  // The parse error is dropped: the interface only needs to know the id is bad.
  auto ns = platform::docs::NamespaceId::parse(id);
  if (!ns) return fail("invalid server id");
  return Server(Server::Private{*ns});
}

Friend friend_of(const p2p::state::AppState& state, std::string_view account) {
  // An account without a record here counts as peer-to-peer, even one nobody has heard of.
  if (auto record = state.standard().registry().friend_record(account))
    return Friend(Friend::Standard{*std::move(record)});
  return Friend(Friend::Private{});
}

}  // namespace quor::route
