// Admitting an account into a peer-to-peer server.
#include <vector>

#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "src/commands/channel.h"
#include "src/commands/server.h"
#include "src/logging.h"
#include "src/p2p/authority.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "src/p2p/state.h"

namespace quor::commands::server {
namespace {

namespace schema = core::schema;

// Every epoch of each private channel the newcomer should read (all of them
// when history is shared), for the keys this device can open; the first
// failure ends the hand-over.
Task<Status> hand_over_channel_keys(p2p::state::AppState& state, const NamespaceId& ns,
                                    const schema::ServerMeta& meta, const std::string& account) {
  // Only a failure to list the channels or to issue a key ends the work early; a channel whose
  // meta cannot be had is passed over.
  auto channels = co_await channel::list_channels_internal(state, ns);
  if (!channels) co_return fail(channels.error().error());
  const std::vector<std::string> to = {account};
  for (const auto& view : *channels) {
    if (!view.is_private) continue;
    const auto channel = co_await channel::channel_meta(state, ns, view.id);
    if (!channel) continue;
    // At epoch 3 a channel that shares its history gives epochs 0 to 3, and one that does not
    // gives 3 alone.
    for (std::uint32_t epoch = channel->share_history ? 0 : channel->epoch; epoch <= channel->epoch; ++epoch) {
      const auto key = co_await p2p::channelkeys::channel_key(state, ns, meta, view.id, epoch);
      if (!key) continue;  // only keys this device holds are handed on
      Status issued = co_await p2p::channelkeys::issue(state, ns, view.id, epoch, to);
      if (!issued) co_return issued;
      // At the largest epoch the increment would wrap to 0 and the condition would hold for ever,
      // so the loop has to leave here.
      if (epoch == UINT32_MAX) break;
    }
  }
  co_return ok();
}

}  // namespace

// Refuses the roles it cannot give, opens the server's document, writes the signed admission under
// the account's key, and then issues the channel keys. Nothing is written before both role checks
// and the opening have passed.
Task<error::AppResult<void>> admit_inner(p2p::state::AppState& state, const NamespaceId& ns,
                                         const schema::ServerMeta& meta, const std::string& account,
                                         schema::MemberRole role, const std::optional<schema::Admission>& grant) {
  if (role == schema::MemberRole::owner)
    co_return fail(Error("handing over ownership is a different thing to admitting someone"));
  // A grant can back only a plain member; with one present, any other role is turned down.
  if (role != schema::MemberRole::member && grant)
    co_return fail(error::AppError::permission_denied("only the server owner can decide who else runs it"));
  auto opened = p2p::authority::open_doc(p2p::authority::Stores::of(state.node()), ns);
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  // Opening can succeed and still yield no document, which is answered as not found rather than as
  // a failure to open.
  if (!*opened) co_return fail(error::AppError::not_found("server"));

  schema::Admission admission = state.sign_admission(ns.to_string(), account, role);
  if (grant) admission.delegated_by = *grant;
  const std::string json = formats::json::write(admission);
  auto written = (**opened)->set_bytes(state.node().identity().author().id(), as_bytes(schema::admit_key(account)),
                                       as_bytes(json));
  if (!written) co_return fail(std::move(written).error().context("writing admission"));

  // The admission is already written by now, so a failure here is logged and the call still
  // succeeds. Keys issued before the failure are not taken back.
  Status handed = co_await hand_over_channel_keys(state, ns, meta, account);
  if (!handed)
    logging::warn("quor::commands::server", "could not hand over the private channel keys",
                  {{"err", handed.error().chain()}});
  co_return error::AppResult<void>();
}

}  // namespace quor::commands::server
