/*
 * Turns the user's server and invite commands into requests to an instance and brings this
 * device's records into line with the answers. Joining and creating end in take, which records the
 * server and starts its stream; leaving and removing end in forget_here, which undoes that. Local
 * state is changed only after the instance has answered, except when leaving a server already
 * marked removed, where nothing is sent. Invites are not kept here, so each listing asks the
 * instance.
 */
#include "src/standard/servers.h"

#include <algorithm>
#include <cstdint>

#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/standard_records.h"

#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/convert.h"
#include "src/standard/signed_in.h"
#include "src/standard/standard.h"
#include "src/standard/stream.h"

namespace quor::standard::servers {

// The bodies sent to an instance.
struct NameBody {
  std::string name;
};
struct JoinBody {
  std::string code;
};
struct InviteBody {
  std::optional<std::uint64_t> expires_at;
  // Left empty when the caller sets no limit, as expires_at is when no lifetime is given.
  std::optional<std::uint32_t> max_uses;
  core::schema::MemberRole role = core::schema::MemberRole::member;
};

}  // namespace quor::standard::servers

namespace quor::formats::json {

// These specialisations stand ahead of the functions because a template must be specialised before
// the first use that would instantiate it, here the json::write calls below.
template <>
struct Record<::quor::standard::servers::NameBody> {
  using T = ::quor::standard::servers::NameBody;
  static constexpr std::string_view name = "NameBody";
  static constexpr auto fields = std::tuple{required("name", &T::name)};
};

template <>
struct Record<::quor::standard::servers::JoinBody> {
  using T = ::quor::standard::servers::JoinBody;
  static constexpr std::string_view name = "JoinBody";
  static constexpr auto fields = std::tuple{required("code", &T::code)};
};

template <>
struct Record<::quor::standard::servers::InviteBody> {
  using T = ::quor::standard::servers::InviteBody;
  static constexpr std::string_view name = "InviteBody";
  // The JSON names differ from the members: expires_at goes out as expiresAt and max_uses as
  // maxUses.
  static constexpr auto fields = std::tuple{nullable("expiresAt", &T::expires_at), nullable("maxUses", &T::max_uses),
                                            required("role", &T::role)};
};

}  // namespace quor::formats::json

namespace quor::standard::servers {

using core::schema::dto::InviteView;
using platform::runtime::Task;

// Shared last step of join and create. It is a plain function and cannot await, so the callers
// fetch the executor and pass it in.
core::schema::dto::ServerView take(const platform::runtime::Executor& executor, p2p::state::AppState& state,
                                   std::string_view instance, core::standard::Server server) {
  auto& standard = state.standard();
  // This also clears a removed mark from an earlier stay, which agrees with the false given to the
  // view below.
  standard.registry().add_server(server.id, instance);
  standard.cache().put_server(server);
  // The stream gets shared ownership of the state, so the AppState must itself be held by a
  // shared_ptr.
  stream::ensure(executor, state.shared_from_this(), instance);
  return convert::server(server, instance, false);
}

Task<error::AppResult<core::schema::dto::ServerView>> join(p2p::state::AppState& state, std::string instance,
                                                          std::string code) {
  // The instance is copied into the call, not moved, because take needs it after the answer.
  client::Call call{.method = "POST",
                    .instance = instance,
                    .path = "/v1/join",
                    .body = formats::json::write(JoinBody{std::move(code)})};
  auto joined = co_await client::send_signed_in<core::standard::Server>(state, std::move(call));
  if (!joined) co_return fail(error::AppError::from(std::move(joined).error()));
  const auto executor = co_await platform::runtime::current_executor();
  co_return take(executor, state, instance, std::move(*joined));
}

Task<error::AppResult<core::schema::dto::ServerView>> create(p2p::state::AppState& state, std::string instance,
                                                            std::string name) {
  client::Call call{.method = "POST",
                    .instance = instance,
                    .path = "/v1/servers",
                    .body = formats::json::write(NameBody{std::move(name)})};
  auto created = co_await client::send_signed_in<core::standard::Server>(state, std::move(call));
  if (!created) co_return fail(error::AppError::from(std::move(created).error()));
  const auto executor = co_await platform::runtime::current_executor();
  co_return take(executor, state, instance, std::move(*created));
}

namespace {

// Whatever this device kept of a server it is no longer in.
void forget_here(p2p::state::AppState& state, const ServerRecord& record) {
  auto& standard = state.standard();
  standard.registry().forget_server(record.id);
  standard.cache().forget_server(record.id);
  // Comes last, once the registry no longer lists this server for the instance.
  stream::stop_if_idle(standard, record.instance);
}

}  // namespace

Task<error::AppResult<void>> leave(p2p::state::AppState& state, ServerRecord record) {
  // A server marked removed has no membership left to end, so only the local records are dropped.
  if (!record.removed) {
    client::Call call{.method = "DELETE",
                      .instance = record.instance,
                      .path = client::server_path(record.id) + "/members/" + client::segment(state.account_id())};
    auto left = co_await client::send_signed_in_for_command(state, std::move(call));
    // Not found means there is nothing left to leave, so it counts as success. Any other failure
    // returns before forget_here, and the server stays listed so the user can try again.
    if (!left && left.error().kind() != error::AppError::Kind::kNotFound) co_return left;
  }
  forget_here(state, record);
  co_return error::AppResult<void>();
}

Task<error::AppResult<void>> remove(p2p::state::AppState& state, ServerRecord record) {
  client::Call call{.method = "DELETE", .instance = record.instance, .path = client::server_path(record.id)};
  auto deleted = co_await client::send_signed_in_for_command(state, std::move(call));
  // Unlike leave, not found is an error here too, and the local records stay as they were.
  if (!deleted) co_return deleted;
  forget_here(state, record);
  co_return error::AppResult<void>();
}

Task<error::AppResult<core::schema::dto::ServerView>> rename(p2p::state::AppState& state, ServerRecord record,
                                                            std::string name) {
  client::Call call{.method = "PATCH",
                    .instance = record.instance,
                    .path = client::server_path(record.id),
                    .body = formats::json::write(NameBody{std::move(name)})};
  auto renamed = co_await client::send_signed_in<core::standard::Server>(state, std::move(call));
  if (!renamed) co_return fail(error::AppError::from(std::move(renamed).error()));
  // Only the cache is updated, since the registry's record holds the id, instance and removed mark
  // but no name.
  state.standard().cache().put_server(*renamed);
  co_return convert::server(*renamed, record.instance, record.removed);
}

Task<error::AppResult<core::standard::Usage>> usage(p2p::state::AppState& state, ServerRecord record) {
  client::Call call{.method = "GET", .instance = record.instance, .path = client::server_path(record.id) + "/usage"};
  auto used = co_await client::send_signed_in<core::standard::Usage>(state, std::move(call));
  if (!used) co_return fail(error::AppError::from(std::move(used).error()));
  co_return *used;
}

Task<error::AppResult<CreatedInvite>> create_invite(p2p::state::AppState& state, ServerRecord record,
                                                    NewInvite asked) {
  // Refused before any request, so the user is not given an invite that behaves differently from
  // the one asked for.
  if (asked.ask_first) {
    co_return fail(Error("a Standard server's invites let people straight in; asking first is not here yet"));
  }
  InviteBody body{.max_uses = asked.max_uses, .role = asked.role};
  if (asked.expires_in_minutes) {
    // 0 minutes is now, not "never"; a span past the clock's end stops there.
    const std::uint64_t now = core::schema::now_millis();
    // Whole minutes that still fit between now and the largest 64-bit millisecond value. Comparing
    // with it first keeps the sum from wrapping round to an early time. With now at 1,000,000, 5
    // minutes gives 1,300,000.
    const std::uint64_t room = (UINT64_MAX - now) / 60'000;
    body.expires_at = *asked.expires_in_minutes > room ? UINT64_MAX : now + *asked.expires_in_minutes * 60'000;
  }
  client::Call call{.method = "POST",
                    .instance = record.instance,
                    .path = client::server_path(record.id) + "/invites",
                    .body = formats::json::write(body)};
  auto created = co_await client::send_signed_in<core::standard::CreatedInvite>(state, std::move(call));
  if (!created) co_return fail(error::AppError::from(std::move(created).error()));
  co_return CreatedInvite{.ticket = std::move(created->link), .invite = convert::invite(std::move(created->invite))};
}

// Returns the invites in the instance's order, revoked ones included. Both list_invites and
// revoke_invite build on it.
Task<error::AppResult<std::vector<InviteView>>> invites(p2p::state::AppState& state, ServerRecord record) {
  client::Call call{
      .method = "GET", .instance = record.instance, .path = client::server_path(record.id) + "/invites"};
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
  // Revoked invites are dropped before sorting, and the rest run from newest to oldest: issue
  // times 10, 30, 20 come out as 30, 20, 10. Invites with equal times keep the instance's order.
  std::erase_if(*listed, [](const InviteView& v) { return v.revoked; });
  std::stable_sort(listed->begin(), listed->end(),
                   [](const InviteView& a, const InviteView& b) { return a.issued_at > b.issued_at; });
  co_return std::move(*listed);
}

Task<error::AppResult<InviteView>> revoke_invite(p2p::state::AppState& state, ServerRecord record,
                                                 std::string invite_id) {
  // The instance is copied from the record because the whole record is moved into the listing
  // afterwards.
  client::Call call{.method = "DELETE",
                    .instance = record.instance,
                    .path = client::server_path(record.id) + "/invites/" + client::segment(invite_id)};
  auto revoked = co_await client::send_signed_in_for_command(state, std::move(call));
  if (!revoked) co_return fail(std::move(revoked).error());
  // The command's result carries no invite, so the list is fetched again to show its new state. It
  // has to be invites and not list_invites, which would filter out the very invite just revoked.
  // If this second request fails, the caller gets an error although the revocation itself went
  // through.
  auto listed = co_await invites(state, std::move(record));
  if (!listed) co_return fail(std::move(listed).error());
  auto it = std::ranges::find(*listed, invite_id, &InviteView::id);
  // Reached when the instance no longer lists the invite after accepting the request.
  if (it == listed->end()) co_return fail(error::AppError::not_found("that invite"));
  co_return std::move(*it);
}

}  // namespace quor::standard::servers
