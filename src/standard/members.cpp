/*
 * Reads a server's members from its instance or the cache and joins each with the live room it is
 * in, and sends role changes and removals to the instance. The two commands touch neither the
 * cache nor the live state, so a success here does not by itself change what those hold.
 */
#include "src/standard/members.h"

#include "formats/json/record.h"
#include "formats/schema.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/convert.h"
#include "src/standard/live.h"
#include "src/standard/seal.h"
#include "src/standard/signed_in.h"
#include "src/standard/standard.h"

namespace quor::standard::members {

// The JSON body of a role change. Its Record specialization must stand in formats::json and be
// seen before write() is first used with the type, hence the namespaces closed and opened again
// around it.
struct RoleBody {
  core::schema::MemberRole role = core::schema::MemberRole::member;
};

}  // namespace quor::standard::members

namespace quor::formats::json {

template <>
struct Record<::quor::standard::members::RoleBody> {
  using T = ::quor::standard::members::RoleBody;
  static constexpr std::string_view name = "RoleBody";
  static constexpr auto fields = std::tuple{required("role", &T::role)};
};

}  // namespace quor::formats::json

namespace quor::standard::members {

using platform::runtime::Task;

Task<error::AppResult<std::vector<core::schema::dto::MemberView>>> list(p2p::state::AppState& state,
                                                                       ServerRecord record) {
  // load_members takes a record of its own to consume; the original is still needed for the
  // removed flag, the cache and the rooms.
  ServerRecord asked = record;
  auto fetched = co_await seal::load_members(state, std::move(asked));
  std::vector<core::standard::Member> members;
  if (fetched) {
    members = std::move(*fetched);
  } else if (fetched.error().refused() && !record.removed) {
    co_return fail(error::AppError::from(std::move(fetched).error()));
  } else {
    members = state.standard().cache().members(record.id);
  }
  const auto& live = state.standard().live();
  std::vector<core::schema::dto::MemberView> views;
  views.reserve(members.size());
  for (auto& member : members) {
    // The room is looked up before the member is moved into its view, because the lookup reads
    // member.account.
    auto room = live.room_of(record.id.as_str(), member.account);
    auto view = convert::member(std::move(member));
    view.voice_channel = std::move(room);
    views.push_back(std::move(view));
  }
  co_return views;
}

namespace {

std::string member_path(const ServerRecord& record, std::string_view account) {
  return client::server_path(record.id) + "/members/" + client::segment(account);
}

}  // namespace

Task<error::AppResult<void>> set_role(p2p::state::AppState& state, ServerRecord record, std::string account,
                                      core::schema::MemberRole role) {
  // The role goes as a PUT to the member's own path plus /role; remove() sends DELETE to the same
  // path without that ending.
  client::Call call{.method = "PUT",
                    .instance = record.instance,
                    .path = member_path(record, account) + "/role",
                    .body = formats::json::write(RoleBody{role})};
  co_return co_await client::send_signed_in_for_command(state, std::move(call));
}

Task<error::AppResult<void>> remove(p2p::state::AppState& state, ServerRecord record, std::string account) {
  client::Call call{.method = "DELETE", .instance = record.instance, .path = member_path(record, account)};
  co_return co_await client::send_signed_in_for_command(state, std::move(call));
}

}  // namespace quor::standard::members
