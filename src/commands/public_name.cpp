/*
 * Gives a server a name at the web registry, backed by an invite made for that name. Publishing
 * checks the typed name and the title first, then takes down this account's earlier name for the
 * server, creates an invite and sends both to the registry. Unpublishing goes the other way: the
 * name is deleted, then its invite is revoked. Each command asks the registry for the account's
 * names anew, so nothing here has to be kept in step with it.
 */
#include "src/commands/public_name.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/registry.h"
#include "core/unicode.h"
#include "formats/json/record.h"
#include "src/commands/handlers.h"
#include "src/commands/invite.h"
#include "src/commands/server/server.h"
#include "src/p2p/state/state.h"
#include "src/registry_client.h"
#include "src/route.h"
#include "src/standard/standard.h"

namespace quor::commands::public_name {
namespace {

using platform::runtime::Task;
using registry::PublishedServer;

// Long enough for any server's name in a list of them; the registry shows it.
constexpr std::size_t kTitleCharacters = 64;

// The first `count` characters (scalar values) of `text`.
std::string first_characters(std::string_view text, std::size_t count) {
  // `end` is a byte offset that moves by whole code points, so the cut can't split a multi-byte
  // character. With a count of 1, "éa" in UTF-8 stops at byte 2 and gives "é". A shorter text
  // comes back whole.
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) core::next_code_point(text, end);
  return std::string(text.substr(0, end));
}

// The name of the server as the registry should show it; empty when there
// is none to be had.
Task<std::string> display_name(p2p::state::AppState& state, const route::Server& routed) {
  // A Standard server's name comes from the cache alone. One that isn't cached gives an empty
  // name, which makes publishing stop for want of a title.
  if (const auto* standard = std::get_if<route::Server::Standard>(&routed.value())) {
    const auto cached = state.standard().cache().server(standard->record.id);
    co_return cached ? cached->name : std::string();
  }
  const auto& ns = std::get<route::Server::Private>(routed.value()).namespace_id;
  auto meta = co_await server::read_server_meta(state, ns);
  // Both layers are tested: the read itself may fail, or succeed without any metadata. Either way
  // the name is empty.
  co_return meta && *meta ? (**meta).name : std::string();
}

// The first of this account's names that points at `server`.
std::optional<PublishedServer> name_of(std::vector<PublishedServer> names, const std::string& server) {
  // The list is taken by value, so the match can be moved out of it.
  for (auto& entry : names)
    if (entry.server == server) return std::move(entry);
  return std::nullopt;
}

// Takes the invite behind a name back; a failure only leaves it standing.
Task<void> revoke_quietly(p2p::state::AppState& state, const route::Server& routed, const std::string& invite_id) {
  const auto* p2p_server = std::get_if<route::Server::Private>(&routed.value());
  // Without an invite id, or with a server that isn't private, there is nothing to revoke here.
  if (invite_id.empty() || !p2p_server) co_return;
  auto revoked = co_await invite::revoke_invite(state, p2p_server->namespace_id, invite_id);
  static_cast<void>(revoked);
}

// The strings are taken by value so that the coroutine owns them across its suspensions.
Task<error::AppResult<std::string>> publish_server_name(p2p::state::AppState& state, std::string server,
                                                        std::string typed) {
  // Trimming and lowercasing come before the check, so " My-Server " is judged and published as
  // "my-server".
  const std::string name = core::to_lower(core::trim_white_space(typed));
  if (!core::registry::is_valid_name(name))
    co_return fail("a name is 3 to 32 lowercase letters, digits and single hyphens");
  auto routed = route::server(state, server);
  if (!routed) co_return fail(std::move(routed).error());
  // The title is settled before the registry is touched: a server without a usable name is refused
  // while its present public name still stands.
  const std::string shown = co_await display_name(state, *routed);
  const std::string title = first_characters(core::trim_white_space(shown), kTitleCharacters);
  if (title.empty()) co_return fail("give the server a name of its own first");

  auto names = co_await registry::published_names(state);
  if (!names) co_return fail(std::move(names).error());
  if (auto current = name_of(*std::move(names), server)) {
    // Asking for the name the server already has succeeds at once, with no new invite and no new
    // title sent.
    if (current->name == name) co_return name;
    // A failed deletion keeps the old name and its invite; the new one is
    // published all the same.
    const Status removed = co_await registry::unpublish_name(state, current->name);
    // The invite is revoked after its name is gone. The other order could leave a listed name
    // whose invite no longer works if the deletion then failed.
    if (removed) co_await revoke_quietly(state, *routed, current->invite_id);
  }

  const auto* p2p_server = std::get_if<route::Server::Private>(&routed->value());
  if (!p2p_server) co_return fail("a Standard server's invites let people straight in; asking first is not here yet");
  // Every join through a published name waits for an answer: anyone can type it.
  const invite::NewInvite asked{.role = core::schema::MemberRole::member, .ask_first = true};
  // The invite has to exist before the name is published, because the request carries its ticket
  // and its id.
  auto created = co_await invite::create_invite(state, p2p_server->namespace_id, asked);
  if (!created) co_return fail(std::move(created).error());
  registry::PublishRequest request{.invite = created->ticket,
                                   .invite_id = created->invite.id,
                                   .server = server,
                                   .title = title};
  const Status published = co_await registry::publish_name(state, name, std::move(request));
  if (!published) {
    // A name that did not take leaves no invite of its own behind.
    co_await revoke_quietly(state, *routed, created->invite.id);
    co_return fail(published.error());
  }
  co_return name;
}

Task<error::AppResult<void>> unpublish_server_name(p2p::state::AppState& state, std::string server) {
  auto names = co_await registry::published_names(state);
  if (!names) co_return fail(std::move(names).error());
  const auto current = name_of(*std::move(names), server);
  // A server without a public name counts as success, so repeating the command does no harm.
  if (!current) co_return error::AppResult<void>();
  const Status removed = co_await registry::unpublish_name(state, current->name);
  if (!removed) co_return fail(removed.error());
  if (current->invite_id.empty()) co_return error::AppResult<void>();
  auto routed = route::server(state, server);
  // The name is already deleted here, so a server that can't be routed merely skips the revoking
  // and the command still succeeds.
  if (routed) co_await revoke_quietly(state, *routed, current->invite_id);
  co_return error::AppResult<void>();
}

}  // namespace

void register_commands(Handlers& h) {
  h.add("publish_server_name", [](Call& c) -> CommandTask {
    auto server = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto name = QUOR_CO_TRY(c.args.get<std::string>("name"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto published = co_await publish_server_name(*state, std::move(server), std::move(name));
    if (!published) co_return fail(std::move(published).error());
    co_return formats::json::write(*published);
  });
  h.add("unpublish_server_name", [](Call& c) -> CommandTask {
    auto server = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto removed = co_await unpublish_server_name(*state, std::move(server));
    if (!removed) co_return fail(std::move(removed).error());
    co_return std::string("null");
  });
  h.add("server_public_name", [](Call& c) -> CommandTask {
    auto server = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto names = co_await registry::published_names(*state);
    if (!names) co_return fail(std::move(names).error());
    const auto current = name_of(*std::move(names), server);
    // The page gets the name as a JSON string, or null when this account has none for the server.
    co_return current ? formats::json::write(current->name) : std::string("null");
  });
}

}  // namespace quor::commands::public_name
