// Admitting an account into a peer-to-peer server, and the admissions that
// count there.
#include <algorithm>
#include <vector>

#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/schema_dto.h"
#include "src/commands/server/admission.h"
#include "src/commands/handlers.h"
#include "src/commands/channel.h"
#include "src/commands/server/server.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "src/p2p/state/state.h"
#include "src/route.h"

namespace quor::commands::server {
namespace {

namespace schema = core::schema;

// Every epoch of each private channel the newcomer should read (all of them
// when history is shared), for the keys this device can open; the first
// failure ends the hand-over.
Task<Status> hand_over_channel_keys(p2p::state::AppState& state, const NamespaceId& ns,
                                    const schema::ServerMeta& meta, const std::string& account) {
  // The listing supplies the ids and the private flag; the epoch and the history setting come from
  // each channel's own metadata, and a channel without readable metadata is skipped rather than
  // failing the rest.
  auto channels = co_await channel::list_channels_internal(state, ns);
  if (!channels) co_return fail(channels.error().error());
  const std::vector<std::string> to = {account};
  for (const auto& view : *channels) {
    if (!view.is_private) continue;
    // The variable may share its name with the channel namespace: a name before :: is looked up
    // among namespaces and types, so the call still finds the namespace.
    const auto channel = co_await channel::channel_meta(state, ns, view.id);
    if (!channel) continue;
    // With the channel at epoch 3, shared history hands over epochs 0, 1, 2 and 3, while unshared
    // history hands over 3 alone, leaving the newcomer without keys to earlier epochs.
    for (std::uint32_t epoch = channel->share_history ? 0 : channel->epoch; epoch <= channel->epoch; ++epoch) {
      const auto key = co_await p2p::channelkeys::channel_key(state, ns, meta, view.id, epoch);
      if (!key) continue;  // only keys this device holds are handed on
      Status issued = co_await p2p::channelkeys::issue(state, ns, view.id, epoch, to);
      if (!issued) co_return issued;
      if (epoch == UINT32_MAX) break;
    }
  }
  co_return ok();
}

}  // namespace

// Signs an admission for this server, account and role and stores it under the account's admit
// key. It makes no check of its own on who is admitting or with what role, so those checks belong
// before the call.
error::AppResult<void> write_admission(p2p::state::AppState& state, const NamespaceId& ns, const std::string& account,
                                       schema::MemberRole role, const std::optional<schema::Admission>& grant) {
  schema::Admission admission = state.sign_admission(ns.to_string(), account, role);
  // The grant is attached after signing: sign_admission is given just the server, the account and
  // the role.
  if (grant) admission.delegated_by = *grant;
  auto written = write_entry(state, ns, schema::admit_key(account), formats::json::write(admission),
                             "writing admission");
  if (!written) return fail(std::move(written).error());
  // The write itself did not fail but reported that nothing was stored, which callers see as an
  // unknown server.
  if (!*written) return fail(error::AppError::not_found("server"));
  return {};
}

// Checks the role against the grant, writes the admission, then passes on channel keys. Neither
// removal nor standing is looked at here; admit_account settles both before calling. A grant means
// this device admits people on someone else's authority: with one, only the member role passes,
// and without one, every role but owner does.
Task<error::AppResult<void>> admit_inner(p2p::state::AppState& state, const NamespaceId& ns,
                                         const schema::ServerMeta& meta, const std::string& account,
                                         schema::MemberRole role, const std::optional<schema::Admission>& grant) {
  if (role == schema::MemberRole::owner)
    co_return fail(Error("handing over ownership is a different thing to admitting someone"));
  if (role != schema::MemberRole::member && grant)
    co_return fail(error::AppError::permission_denied("only the server owner can decide who else runs it"));
  auto written = write_admission(state, ns, account, role, grant);
  if (!written) co_return fail(std::move(written).error());

  // Comes after the write, so a failed admission hands over no keys. A failure here is logged and
  // the call still succeeds, because the admission is already stored and is not rolled back; the
  // newcomer may then be in the server but lack some private channels' keys.
  Status handed = co_await hand_over_channel_keys(state, ns, meta, account);
  if (!handed)
    logging::warn("quor::commands::server", "could not hand over the private channel keys",
                  {{"err", handed.error().chain()}});
  co_return error::AppResult<void>();
}

Task<error::AppResult<void>> admit_account(p2p::state::AppState& state, const NamespaceId& ns,
                                           std::string_view code, schema::MemberRole role) {
  // Shared by the metadata read and the removal check, so both work from the same Reading.
  p2p::authority::Reading reading(p2p::authority::Stores::of(state.node()), ns);
  auto meta = co_await read_server_meta(state, reading);
  if (!meta) co_return fail(std::move(meta).error());
  if (!*meta) co_return fail(Error("server metadata not available"));
  // Whatever standing a removed member had, it went with the removal.
  auto refused = co_await refuse_if_removed(state, reading);
  if (!refused) co_return fail(std::move(refused).error());
  const auto standing = co_await p2p::authority::our_standing(state, ns, **meta);
  if (!standing)
    co_return fail(error::AppError::permission_denied("only the people running this server can admit people"));
  // Parsed after the standing check, so a caller who may not admit anyone gets the permission
  // error whether or not the code is well formed.
  auto account = parse_account_code(code);
  if (!account) co_return fail(std::move(account).error());
  // The grant behind our standing goes along, both to limit the role and to be stored with the
  // admission.
  co_return co_await admit_inner(state, ns, **meta, *account, role, standing->grant());
}

namespace {

// The admissions that count, oldest first; none before the metadata names
// an owning account, as nobody's admission counts then.
Task<error::AppResult<std::vector<schema::dto::AdmissionView>>> list_admissions(p2p::state::AppState& state,
                                                                                const NamespaceId& ns) {
  // Even this listing can write to the document, since reading the metadata may take over a server
  // handed to this account.
  auto meta = co_await read_server_meta(state, ns);
  if (!meta) co_return fail(std::move(meta).error());
  std::vector<schema::dto::AdmissionView> views;
  if (!*meta || !(*meta)->owner_account) co_return views;
  const std::string founding = p2p::authority::founding_device(state, ns, **meta);
  const auto admitted = co_await p2p::authority::admissions(state, ns, *(*meta)->owner_account, founding);
  for (const auto& [account, admission] : admitted)
    views.push_back({.account_id = admission.account, .role = admission.role, .admitted_at = admission.issued_at});
  // Stable, so admissions issued at the same time keep the order in which they were collected
  // above.
  std::stable_sort(views.begin(), views.end(),
                   [](const auto& a, const auto& b) { return a.admitted_at < b.admitted_at; });
  co_return views;
}

}  // namespace

void register_admission_commands(Handlers& h) {
  // The handlers are coroutines and capture nothing. Captures would live in the lambda object, not
  // in the coroutine's frame, and could be gone when the coroutine resumes.
  h.add("admit_account", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto ns = QUOR_CO_TRY(server_namespace(*state, c));
    auto code = QUOR_CO_TRY(c.args.get<std::string>("accountCode"));
    auto role = QUOR_CO_TRY(c.args.get<schema::MemberRole>("role"));
    // The code is passed as a string_view and read after several suspensions; the string it points
    // into stays alive in this frame until the await finishes.
    auto admitted = co_await admit_account(*state, ns, code, role);
    if (!admitted) co_return fail(admitted.error());
    // There is no result to report, so the reply is the JSON literal null.
    co_return std::string("null");
  });
  h.add("list_admissions", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    // A Standard server keeps its admissions to itself.
    auto ns = std::move(routed).as_private();
    if (!ns) co_return std::string("[]");
    auto views = co_await list_admissions(*state, *ns);
    if (!views) co_return fail(views.error());
    co_return formats::json::write(*views);
  });
}

}  // namespace quor::commands::server
