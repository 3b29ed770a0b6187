#include "src/standard/servers.h"

#include <algorithm>

#include "src/p2p/state.h"
#include "src/standard/client.h"
#include "src/standard/convert.h"
#include "src/standard/signed_in.h"
#include "src/standard/standard.h"

namespace quor::standard::servers {

using core::schema::dto::InviteView;
using platform::runtime::Task;

core::schema::dto::ServerView take(p2p::state::AppState& state, std::string_view instance,
                                   core::standard::Server server) {
  auto& standard = state.standard();
  standard.registry().add_server(server.id, instance);
  standard.cache().put_server(server);
  return convert::server(server, instance, false);
}

Task<error::AppResult<std::vector<InviteView>>> invites(p2p::state::AppState& state, ServerRecord record) {
  client::Call call{
      .method = "GET", .instance = record.instance, .path = "/v1/servers/" + record.id.as_str() + "/invites"};
  auto listed = co_await client::send_signed_in<std::vector<core::standard::Invite>>(state, std::move(call));
  if (!listed) co_return fail(error::AppError::from(std::move(listed).error()));
  std::vector<InviteView> views;
  views.reserve(listed->size());
  for (auto& invite : *listed) views.push_back(convert::invite(std::move(invite)));
  co_return views;
}

Task<error::AppResult<std::vector<InviteView>>> list_invites(p2p::state::AppState& state, ServerRecord record) {
  auto listed = co_await invites(state, std::move(record));
  if (!listed) co_return fail(std::move(listed).error());
  std::erase_if(*listed, [](const InviteView& v) { return v.revoked; });
  std::stable_sort(listed->begin(), listed->end(),
                   [](const InviteView& a, const InviteView& b) { return a.issued_at > b.issued_at; });
  co_return std::move(*listed);
}

Task<error::AppResult<InviteView>> revoke_invite(p2p::state::AppState& state, ServerRecord record,
                                                 std::string invite_id) {
  client::Call call{.method = "DELETE",
                    .instance = record.instance,
                    .path = "/v1/servers/" + record.id.as_str() + "/invites/" + client::segment(invite_id)};
  auto revoked = co_await client::send_signed_in<client::Nothing>(state, std::move(call));
  if (!revoked) co_return fail(error::AppError::from(std::move(revoked).error()));
  auto listed = co_await invites(state, std::move(record));
  if (!listed) co_return fail(std::move(listed).error());
  auto it = std::ranges::find(*listed, invite_id, &InviteView::id);
  if (it == listed->end()) co_return fail(error::AppError::not_found("that invite"));
  co_return std::move(*it);
}

}  // namespace quor::standard::servers
