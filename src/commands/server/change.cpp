// Changes to a peer-to-peer server's metadata: its name, its icon and
// whether joining needs an admission; and the refusal to delete one.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/schema_dto.h"
#include "src/commands/blob/blob.h"
#include "src/commands/handlers.h"
#include "src/commands/server/server.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/route.h"
#include "src/standard/servers.h"
#include "src/text.h"

namespace quor::commands::server {
namespace {

namespace authority = p2p::authority;
namespace schema = core::schema;
using error::AppError;
using error::AppResult;

// Routes the id first: a Standard server is renamed through standard::servers::rename, while a
// peer-to-peer one has its metadata edited here. That path loads a copy, checks the right to
// administer, writes the copy back and builds the returned view from it.
Task<AppResult<schema::dto::ServerView>> rename_server(p2p::state::AppState& state, const std::string& id,
                                                        std::string_view name) {
  // The name is judged before the id, so a blank name never reaches routing.
  const std::string trimmed(text::trim(name));
  // The test is on the trimmed text, and that same text is what gets stored: " Den " is saved as
  // "Den", while three spaces shrink to nothing and fail here.
  if (trimmed.empty()) co_return fail(Error("server name cannot be empty"));
  auto routed = route::server(state, id);
  if (!routed) co_return fail(std::move(routed).error());
  if (const auto* on = std::get_if<route::Server::Standard>(&routed->value())) {
    // `on` is a const pointer into `routed`, so the record is copied out to have one that can be
    // moved into the call.
    standard::ServerRecord record = on->record;
    co_return co_await standard::servers::rename(state, std::move(record), trimmed);
  }
  auto ns = std::move(*routed).as_private();
  if (!ns) co_return fail(std::move(ns).error());
  auto meta = co_await meta_to_change(state, *ns);
  if (!meta) co_return fail(std::move(meta).error());
  const bool allowed = co_await authority::may_administer(state, *ns, *meta);
  if (!allowed) co_return fail(AppError::permission_denied("only the server owner can rename this server"));
  // This alters the local copy alone. Nothing reaches the server until write_meta, which writes
  // the whole record and so carries the other fields along as they were read.
  meta->name = trimmed;
  auto written = co_await write_meta(state, *ns, *meta);
  if (!written) co_return fail(std::move(written).error());
  co_await p2p::friends::publish_quietly(state);
  co_return co_await server_view(state, *ns, *meta, "");
}

// An absent path clears the icon and a given one replaces it. A picture that is not accepted or
// cannot be stored returns before write_meta, so the server's stored metadata still names the old
// icon.
Task<AppResult<schema::dto::ServerView>> set_server_icon(p2p::state::AppState& state, const NamespaceId& ns,
                                                          const std::optional<std::string>& path) {
  auto meta = co_await meta_to_change(state, ns);
  if (!meta) co_return fail(std::move(meta).error());
  const bool allowed = co_await authority::may_administer(state, ns, *meta);
  if (!allowed) co_return fail(AppError::permission_denied("only the server owner can change the icon"));
  // Hash and type are kept as a pair: both are dropped here and both are set again below when
  // there is a path, so a new hash never stands beside an old type.
  meta->icon_hash.reset();
  meta->icon_mime.reset();
  if (path) {
    auto picture = blob::accept_image(std::filesystem::path(*path));
    if (!picture) co_return fail(std::move(picture).error());
    // The bytes that were checked are the ones stored: the file may change.
    auto added = co_await state.node().stores().second->async_add_bytes(std::move(picture->bytes));
    if (!added) co_return fail(std::move(added).error().context("adding the icon to the blob store"));
    // The metadata carries the hash as hex text and not the picture itself. The bytes have to be
    // in the blob store first, because the hash comes from that result.
    meta->icon_hash = added->to_hex();
    meta->icon_mime = std::move(picture->mime);
  }
  auto written = co_await write_meta(state, ns, *meta);
  if (!written) co_return fail(std::move(written).error());
  // Friends see the new icon when the card is next published for another reason.
  co_return co_await server_view(state, ns, *meta, "");
}

// Every listed member but the owner keeps its place once joining needs an
// admission; the first failure stops before the metadata changes.
Task<AppResult<void>> admit_current_members(p2p::state::AppState& state, const NamespaceId& ns,
                                            const schema::ServerMeta& meta) {
  auto members = co_await list_members_inner(state, ns, meta);
  if (!members) co_return fail(std::move(members).error());
  for (const schema::dto::MemberView& member : *members) {
    // Metadata that names no owner account skips nobody, so then each listed member gets an
    // admission.
    if (meta.owner_account && member.account_id == *meta.owner_account) continue;
    // The admission repeats the role the member has now, so an admin stays an admin. If the third
    // of five writes fails, the first two admissions remain and the server is still ungated; a
    // second attempt goes through the whole list again.
    auto written = write_admission(state, ns, member.account_id, member.role, std::nullopt);
    if (!written) co_return fail(std::move(written).error());
  }
  co_return AppResult<void>();
}

// Turning the gate on first admits the people already inside, then writes the flag. In the other
// order, a failure between the two steps would leave a gated server whose members have no
// admission.
Task<AppResult<schema::dto::ServerView>> set_server_gated(p2p::state::AppState& state, const NamespaceId& ns,
                                                           bool gated) {
  auto meta = co_await meta_to_change(state, ns);
  if (!meta) co_return fail(std::move(meta).error());
  // Stricter than the name and the icon, which ask may_administer: here the account must own the
  // server.
  if (!authority::we_own(state, *meta))
    co_return fail(AppError::permission_denied("only the server owner can change who may join"));
  // Members are admitted on the change from open to gated alone. Gated to gated skips this, and so
  // does opening the server, which leaves earlier admissions as they are.
  if (gated && !meta->gated) {
    auto admitted = co_await admit_current_members(state, ns, *meta);
    if (!admitted) co_return fail(std::move(admitted).error());
  }
  // Written even when unchanged, as a fresh statement of the owner's choice.
  meta->gated = gated;
  auto written = co_await write_meta(state, ns, *meta);
  if (!written) co_return fail(std::move(written).error());
  co_await p2p::friends::publish_quietly(state);
  co_return co_await server_view(state, ns, *meta, "");
}

// Turns a view into the command's reply: the view as JSON, or a copy of its error, since the
// result is taken by const reference.
Reply reply_with(const AppResult<schema::dto::ServerView>& view) {
  if (!view) return fail(view.error());
  return formats::json::write(*view);
}

}  // namespace

// The common first step for changes to metadata: it loads the current record and refuses an
// account that was removed. It does not decide who may make the change, so callers check ownership
// or the right to administer themselves.
Task<AppResult<schema::ServerMeta>> meta_to_change(p2p::state::AppState& state, const NamespaceId& ns) {
  // One Reading serves the document check, the metadata read and the removal check, so all three
  // work from the same object.
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  auto opened = reading.doc();
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  if (!*opened) co_return fail(AppError::not_found("server"));
  auto meta = co_await read_server_meta(state, reading);
  if (!meta) co_return fail(std::move(meta).error());
  // A different case from the one above: the document is held here but its metadata cannot be had
  // yet, so the caller gets another error than "not found".
  if (!*meta) co_return fail(Error("server metadata not available"));
  // Whatever standing a removed member had, it went with the removal.
  auto refused = co_await refuse_if_removed(state, reading);
  if (!refused) co_return fail(std::move(refused).error());
  // Two layers come off here, the result and the optional inside it, both checked above. The
  // caller receives its own value to edit.
  co_return **std::move(meta);
}

// Sets one key in the server's document under this node's author. The outcome has three forms:
// true when written, false when the document is not held here, and an error when opening or
// writing failed, the latter labelled with `context`.
error::AppResult<bool> write_entry(p2p::state::AppState& state, const NamespaceId& ns, std::string_view key,
                                   std::string_view json, std::string_view context) {
  auto opened = authority::open_doc(authority::Stores::of(state.node()), ns);
  if (!opened) return fail(std::move(opened).error().context("opening server"));
  // Left to the caller to judge: write_meta turns false into "not found", while write_handover
  // accepts it as success.
  if (!*opened) return false;
  auto written = (**opened)->set_bytes(state.node().identity().author().id(), as_bytes(key), as_bytes(json));
  if (!written) return fail(std::move(written).error().context(std::string(context)));
  return true;
}

Task<AppResult<void>> write_meta(p2p::state::AppState& state, const NamespaceId& ns, const schema::ServerMeta& meta) {
  auto written = write_entry(state, ns, schema::kServerMetaKey, formats::json::write(meta), "writing server meta");
  if (!written) co_return fail(std::move(written).error());
  if (!*written) co_return fail(AppError::not_found("server"));
  co_return AppResult<void>();
}

void register_change_commands(Handlers& h) {
  h.add("rename_server", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto name = QUOR_CO_TRY(c.args.get<std::string>("name"));
    auto renamed = co_await rename_server(*state, id, name);
    co_return reply_with(renamed);
  });
  h.add("delete_server", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = route::server(*state, id);
    if (!routed) co_return fail(std::move(routed).error());
    // A Standard server is deleted through its instance; a private one falls through to the
    // refusal below, and nothing is changed.
    if (const auto* on = std::get_if<route::Server::Standard>(&routed->value())) {
      standard::ServerRecord record = on->record;
      auto deleted = co_await standard::servers::remove(*state, std::move(record));
      if (!deleted) co_return fail(std::move(deleted).error());
      co_return std::string("null");
    }
    co_return fail(Error("a Private server lives on its members' devices and cannot be deleted for them; leave it instead"));
  });
  h.add("set_server_icon", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto ns = QUOR_CO_TRY(server_namespace(*state, c));
    // A call without filePath is valid and removes the icon, because set_server_icon reads the
    // missing path as a request to clear it.
    auto path = QUOR_CO_TRY(c.args.optional<std::string>("filePath"));
    auto changed = co_await set_server_icon(*state, ns, path);
    co_return reply_with(changed);
  });
  h.add("set_server_gated", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto ns = QUOR_CO_TRY(server_namespace(*state, c));
    auto gated = QUOR_CO_TRY(c.args.get<bool>("gated"));
    auto changed = co_await set_server_gated(*state, ns, gated);
    co_return reply_with(changed);
  });
}

}  // namespace quor::commands::server
