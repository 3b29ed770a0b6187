/*
 * Stores the user's name and picture and turns avatar blobs into data URLs. A change follows one
 * path: check the input, store it in the state, tell the page, then spread it to others. Reading
 * an avatar tries the local blob store first and asks the named device only when that fails, after
 * which the blob is read from the store again. A picture that cannot be had is an empty answer,
 * not an error; only a malformed hash is an error.
 */
#include "src/commands/identity/profile.h"

#include <algorithm>
#include <cstring>

#include "core/base64.h"
#include "core/blake3.h"
#include "core/public_key.h"
#include "formats/json/record.h"
#include "platform/blobs/downloader.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "src/commands/blob/blob.h"
#include "src/commands/handlers.h"
#include "src/events.h"
#include "src/p2p/profile.h"
#include "src/p2p/state/state.h"
#include "src/standard/profile.h"
#include "src/text.h"

namespace quor::commands::identity {
namespace {

using platform::runtime::Task;

// The length is compared first, so a blob shorter than the signature is never read past its end. A
// signature passed as a plain literal stops at its first zero byte, so it must not contain one.
bool starts(ByteView bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// The media type the page is told: the caller's hint, the bytes, then the
// type stored with this user's own avatar.
std::string avatar_mime(const p2p::state::AppState& state, ByteView bytes, const std::string& hash,
                        const std::optional<std::string>& hint) {
  // A hint outside image/ is ignored rather than refused: with "text/plain" the bytes decide,
  // while "image/avif" is returned as it stands.
  if (hint && hint->size() >= 6 && hint->starts_with("image/")) return *hint;
  if (starts(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts(bytes, "\xff\xd8\xff")) return "image/jpeg";
  if (starts(bytes, "GIF8")) return "image/gif";
  // RIFF is a container that other formats share, so the form name decides. It follows four bytes
  // of tag and four of length, hence offset 8 and at least 12 bytes.
  if (bytes.size() >= 12 && starts(bytes, "RIFF") && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)
    return "image/webp";
  const auto profile = state.profile();
  // The stored type describes only the avatar the profile names at present, so it counts only when
  // the hashes match.
  if (profile.avatar_hash == hash && profile.avatar_mime) return *profile.avatar_mime;
  return "application/octet-stream";
}

// The whole blob when it is held here and no larger than a picture may be.
std::optional<Bytes> read_picture(const platform::blobs::Store& store, const core::blake3::Hash& hash) {
  const auto status = store.status(hash);
  // A partly fetched blob counts as absent. The size comes from the status, so an oversized blob
  // is turned away before it is loaded into memory; one of exactly the limit passes.
  if (status.kind != platform::blobs::BlobStatus::kComplete || status.size > blob::kPictureLimit) return std::nullopt;
  auto bytes = store.read(hash);
  if (!bytes) return std::nullopt;
  return *std::move(bytes);
}

Task<error::AppResult<std::string>> set_avatar(platform::shell::Shell& app, p2p::state::AppState& state,
                                               const std::string& path) {
  auto picture = blob::accept_image(path);
  if (!picture) co_return fail(std::move(picture).error());
  // The bytes that were checked are the ones stored: the file may change.
  auto added = co_await state.node().stores().second->async_add_bytes(std::move(picture->bytes));
  if (!added) co_return fail(std::move(added).error().context("adding avatar to blob store"));
  const std::string hash = added->to_hex();
  // The blob is added before the profile names it, so a failed add leaves the old avatar in place.
  // A failure here ends the command before the page or anyone else hears of a change.
  if (auto stored = state.set_avatar(hash, picture->mime); !stored) co_return fail(std::move(stored).error());
  events::emit_identity_changed(app);
  co_await p2p::profile::propagate_profile(state);
  co_return hash;
}

}  // namespace

Task<error::AppResult<std::optional<std::string>>> avatar_data_url(p2p::state::AppState& state, std::string hash,
                                                                   std::optional<std::string> from_node,
                                                                   std::optional<std::string> mime_hint,
                                                                   std::chrono::steady_clock::duration wait) {
  auto parsed = core::blake3::Hash::parse(hash);
  if (!parsed) co_return fail("invalid content hash");
  const p2p::P2pNode& node = state.node();
  const auto store = node.stores().second;
  auto bytes = read_picture(*store, *parsed);
  if (!bytes) {
    // With no device to ask, or an id that does not parse, the picture counts as unavailable and
    // the caller gets an empty value.
    if (!from_node) co_return std::optional<std::string>();
    const auto device = core::parse_public_key(*from_node);
    if (!device) co_return std::optional<std::string>();
    platform::blobs::Downloader downloader(store, platform::blobs::quic_dialer(node.endpoint()), node.node_id());
    std::vector<platform::blobs::NodeId> providers{*device};
    // The named device is the only provider, and the caller's wait bounds the fetch.
    const Status fetched = co_await downloader.fetch(*parsed, std::move(providers), wait);
    if (!fetched) co_return std::optional<std::string>();
    // Goes through the same check as the first read, so the size limit holds for a fetched blob
    // too.
    bytes = read_picture(*store, *parsed);
    if (!bytes) co_return std::optional<std::string>();
  }
  const std::string mime = avatar_mime(state, *bytes, hash, mime_hint);
  co_return std::optional<std::string>("data:" + mime + ";base64," + core::base64_encode(*bytes));
}

void register_profile_commands(Handlers& h) {
  h.add("set_profile", [](Call& c) -> CommandTask {
    auto username = QUOR_CO_TRY(c.args.get<std::string>("username"));
    auto full_name = QUOR_CO_TRY(c.args.optional<std::string>("fullName"));
    auto state = QUOR_CO_TRY(app_state(c));
    std::string name(text::trim(username));
    // Checked after trimming: "  Ann " is stored as "Ann", while a name of blanks alone is
    // refused.
    if (name.empty()) co_return fail("username cannot be empty");
    if (full_name) {
      full_name = std::string(text::trim(*full_name));
      // A blank full name is stored as none, so the identity shows null instead of an empty
      // string.
      if (full_name->empty()) full_name.reset();
    }
    // Stored before the event goes out, since the page reads the identity again when it arrives.
    QUOR_CO_TRY(state->set_profile_text(std::move(name), std::move(full_name)));
    events::emit_identity_changed(c.shell);
    co_await p2p::profile::propagate_profile(*state);
    co_await standard::profile_changed(*state);
    co_return std::string("null");
  });
  h.add("set_avatar", [](Call& c) -> CommandTask {
    auto path = QUOR_CO_TRY(c.args.get<std::string>("filePath"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto hash = co_await set_avatar(c.shell, *state, path);
    if (!hash) co_return fail(std::move(hash).error());
    co_return formats::json::write(*hash);
  });
  h.add("get_avatar_data_url", [](Call& c) -> CommandTask {
    auto hash = QUOR_CO_TRY(c.args.get<std::string>("hash"));
    auto from_node = QUOR_CO_TRY(c.args.optional<std::string>("fromNodeId"));
    auto mime_hint = QUOR_CO_TRY(c.args.optional<std::string>("mimeHint"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto url = co_await avatar_data_url(*state, std::move(hash), std::move(from_node), std::move(mime_hint));
    if (!url) co_return fail(std::move(url).error());
    // An unavailable picture resolves the call with null; only the error above rejects it.
    if (!*url) co_return std::string("null");
    co_return formats::json::write(**url);
  });
}

}  // namespace quor::commands::identity
