// The page's file commands: sending files, uploads in pieces and GIFs into
// channels and direct conversations, and downloading attachments.
#include <filesystem>
#include <utility>

#include "core/base64.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "src/commands/blob/blob.h"
#include "src/commands/blob/download.h"
#include "src/commands/blob/send.h"
#include "src/commands/blob/upload.h"
#include "src/commands/channel.h"
#include "src/commands/friends/dm.h"
#include "src/commands/handlers.h"
#include "src/commands/standard_road.h"
#include "src/p2p/state/state.h"
#include "src/standard/download.h"
#include "src/text.h"

namespace quor::commands::blob {

namespace {

// The decoded GIF may hold 1 to 12 MiB, both inclusive.
inline constexpr std::uint64_t kGifLimit = 12'582'912;

// Everything after the lookup of the upload, which is ended afterwards
// whatever the outcome.
CommandTask finish_upload(Call& c, p2p::state::AppState& state, const p2p::state::Upload& upload,
                          std::optional<std::string> text, std::optional<std::string> client_id) {
  // Refused before routing, on either kind of server.
  if (upload.received == 0) co_return fail(Error("that file was empty"));
  // A failing QUOR_CO_TRY here leaves only this coroutine, so finish_attachment still goes on to
  // end the upload.
  if (auto road = QUOR_CO_TRY(standard_road(c))) {
    auto channel = QUOR_CO_TRY(c.args.get<std::string>("channelId"));
    auto sent = co_await send_upload_to_instance(state, road->record, std::move(channel), upload, std::move(text),
                                                 std::move(client_id));
    if (!sent) co_return fail(std::move(sent).error());
    co_return formats::json::write(*sent);
  }
  // Reached only when standard_road gave no record; the namespace and channel then come from
  // channel_call rather than from a bare channelId.
  const channel::ChannelCall t = QUOR_CO_TRY(channel::channel_call(c));
  auto sent = co_await send_upload(state, t.ns, t.channel, upload, std::move(text), std::move(client_id));
  if (!sent) co_return fail(std::move(sent).error());
  co_return formats::json::write(*sent);
}

}  // namespace

// Handlers answer with JSON text, and a bare "null" where there is nothing to report. Those that
// can reach either kind of server ask standard_road first: a record sends the call to an instance
// and the branch returns, otherwise the call goes on to the namespace path below it. Since that
// branch returns on success and failure alike, arguments moved into it are never used again
// afterwards.
void register_commands(Handlers& h) {
  h.add("send_file", [](Call& c) -> CommandTask {
    const auto path = QUOR_CO_TRY(c.args.get<std::string>("filePath"));
    auto client_id = QUOR_CO_TRY(c.args.optional<std::string>("clientId"));
    // The path and client id are read before this, so a call lacking filePath fails the same way
    // on both kinds of server.
    if (auto road = QUOR_CO_TRY(standard_road(c))) {
      auto channel = QUOR_CO_TRY(c.args.get<std::string>("channelId"));
      const std::filesystem::path source(path);
      auto sent = co_await send_file_to_instance(c.shell, *road->state, road->record, std::move(channel), source,
                                                 std::move(client_id));
      if (!sent) co_return fail(std::move(sent).error());
      co_return formats::json::write(*sent);
    }
    const channel::ChannelCall t = QUOR_CO_TRY(channel::channel_call(c));
    auto sent = co_await send_file(c.shell, *t.state, t.ns, t.channel, path, std::move(client_id));
    if (!sent) co_return fail(std::move(sent).error());
    co_return formats::json::write(*sent);
  });
  // The whole GIF arrives as base64 in one argument, unlike attachments, which come in pieces
  // through push_attachment_chunk.
  h.add("send_gif", [](Call& c) -> CommandTask {
    Gif gif;
    gif.filename = QUOR_CO_TRY(c.args.get<std::string>("filename"));
    const auto data = QUOR_CO_TRY(c.args.get<std::string>("dataBase64"));
    gif.text = QUOR_CO_TRY(c.args.optional<std::string>("text"));
    gif.attribution = QUOR_CO_TRY(c.args.optional<std::string>("attribution"));
    gif.client_id = QUOR_CO_TRY(c.args.optional<std::string>("clientId"));
    // Checked before the server is looked at.
    auto bytes = core::base64_decode(data);
    if (!bytes) co_return fail(Error("could not decode the GIF"));
    if (bytes->empty()) co_return fail(Error("that GIF was empty"));
    // Measured on the decoded bytes: 12,582,912 of them, which is 16,777,216 characters of base64,
    // still pass, and one byte more is refused.
    if (bytes->size() > kGifLimit) co_return fail(Error("that GIF is too large to post"));
    gif.bytes = *std::move(bytes);
    if (auto road = QUOR_CO_TRY(standard_road(c))) {
      auto channel = QUOR_CO_TRY(c.args.get<std::string>("channelId"));
      auto sent = co_await send_gif_to_instance(*road->state, road->record, std::move(channel), std::move(gif));
      if (!sent) co_return fail(std::move(sent).error());
      co_return formats::json::write(*sent);
    }
    const channel::ChannelCall t = QUOR_CO_TRY(channel::channel_call(c));
    auto sent = co_await send_gif(*t.state, t.ns, t.channel, std::move(gif));
    if (!sent) co_return fail(std::move(sent).error());
    co_return formats::json::write(*sent);
  });
  // Answers the id that the later attachment commands take as uploadId. No channel or friend is
  // named yet; that is settled by whether finish_attachment or finish_direct_attachment is called.
  h.add("begin_attachment", [](Call& c) -> CommandTask {
    const auto filename = QUOR_CO_TRY(c.args.get<std::string>("filename"));
    const auto mime = QUOR_CO_TRY(c.args.optional<std::string>("mime"));
    auto state = QUOR_CO_TRY(app_state(c));
    const std::string id = QUOR_CO_TRY(begin_attachment(*state, filename, mime));
    co_return formats::json::write(id);
  });
  // The id and the data are both read before the state is touched, so a call missing either one
  // leaves the upload as it was.
  h.add("push_attachment_chunk", [](Call& c) -> CommandTask {
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("uploadId"));
    const auto data = QUOR_CO_TRY(c.args.get<std::string>("dataBase64"));
    auto state = QUOR_CO_TRY(app_state(c));
    const std::uint64_t received = QUOR_CO_TRY(push_attachment_chunk(*state, id, data));
    co_return formats::json::write(received);
  });
  h.add("cancel_attachment", [](Call& c) -> CommandTask {
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("uploadId"));
    auto state = QUOR_CO_TRY(app_state(c));
    // Nothing is sent here; the page gets null for whatever id it named.
    state->end_upload(id);
    co_return std::string("null");
  });
  // Failures up to and including the lookup return without ending the upload, so a call with a
  // missing argument can be made again. Once finish_upload has been entered the upload is ended
  // even if sending failed, and another try has to start from begin_attachment.
  h.add("finish_attachment", [](Call& c) -> CommandTask {
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("uploadId"));
    auto text = QUOR_CO_TRY(c.args.optional<std::string>("text"));
    auto client_id = QUOR_CO_TRY(c.args.optional<std::string>("clientId"));
    auto state = QUOR_CO_TRY(app_state(c));
    // A zero advance looks the upload up, refusing an ended one as the state does.
    const auto upload = state->advance_upload(id, 0);
    if (!upload) co_return fail(upload.error());
    // The upload is passed by reference and lives in this coroutine's frame, which outlasts the
    // awaited call. The result is kept whole, error included, so that the upload can be ended
    // before it is returned.
    auto finished = co_await finish_upload(c, *state, *upload, std::move(text), std::move(client_id));
    state->end_upload(id);
    co_return finished;
  });
  h.add("download_blob", [](Call& c) -> CommandTask {
    const auto hash = QUOR_CO_TRY(c.args.get<std::string>("hash"));
    auto channel = QUOR_CO_TRY(c.args.optional<std::string>("channelId"));
    // The hash may become a file name: refused before the server is routed.
    if (!is_plain_file_name(hash)) co_return fail(Error("invalid content hash"));
    auto state = QUOR_CO_TRY(app_state(c));
    // The state is resolved before routing because the namespace path below needs it; the instance
    // path uses the one that came with its record.
    if (auto on = QUOR_CO_TRY(standard_road(c))) {
      platform::shell::Shell& shell = c.shell;
      // The destination depends on a file name that is only handed in when this is called. The
      // hash is captured by copy, while the shell is held by reference and so must outlive the
      // callback.
      standard::files::Destination where = [&shell, hash](std::string_view filename) {
        return download_target(shell, hash, filename);
      };
      auto from_instance = co_await standard::files::download(*on->state, on->record, hash, std::move(where));
      if (!from_instance) co_return fail(std::move(from_instance).error());
      co_return std::string("null");
    }
    const NamespaceId ns = QUOR_CO_TRY(server_namespace(*state, c));
    // channelId is optional: it is checked only when given, and only on this path, as the instance
    // download does not use it.
    if (channel) QUOR_CO_TRY(channel::check_channel_id(*channel));
    auto started = co_await download_blob(c.shell, *state, ns, std::move(channel), hash);
    if (!started) co_return fail(std::move(started).error());
    co_return std::string("null");
  });
  // The friend is resolved before the arguments are read, so a call that names no usable friend
  // fails first. There is no routing by server here.
  h.add("send_direct_file", [](Call& c) -> CommandTask {
    const friends::FriendCall f = QUOR_CO_TRY(friends::friend_call(c));
    const std::filesystem::path path = QUOR_CO_TRY(c.args.get<std::string>("filePath"));
    auto client_id = QUOR_CO_TRY(c.args.optional<std::string>("clientId"));
    auto sent = co_await send_direct_file(c.shell, *f.state, f.account, path, std::move(client_id));
    if (!sent) co_return fail(std::move(sent).error());
    // Placed after the error check, so a failed send wakes nobody.
    friends::wake_soon(c.shell, f.account);
    co_return formats::json::write(*sent);
  });
  h.add("finish_direct_attachment", [](Call& c) -> CommandTask {
    // Refused with the upload left open: the page may send it elsewhere.
    const friends::FriendCall f = QUOR_CO_TRY(friends::friend_call(c));
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("uploadId"));
    auto text = QUOR_CO_TRY(c.args.optional<std::string>("text"));
    auto client_id = QUOR_CO_TRY(c.args.optional<std::string>("clientId"));
    const auto upload = f.state->advance_upload(id, 0);
    if (!upload) co_return fail(upload.error());
    auto sent = co_await send_direct_upload(*f.state, f.account, *upload, std::move(text), std::move(client_id));
    // Ended before the outcome is looked at, so a failed send closes the upload as well. The wake
    // below still needs success.
    f.state->end_upload(id);
    if (!sent) co_return fail(std::move(sent).error());
    friends::wake_soon(c.shell, f.account);
    co_return formats::json::write(*sent);
  });
  // Answers null rather than a path when the call succeeds; get_blob_path is the command that
  // answers paths.
  h.add("download_direct_blob", [](Call& c) -> CommandTask {
    const friends::FriendCall f = QUOR_CO_TRY(friends::friend_call(c));
    const auto hash = QUOR_CO_TRY(c.args.get<std::string>("hash"));
    auto started = co_await download_direct_blob(c.shell, *f.state, f.account, hash);
    if (!started) co_return fail(std::move(started).error());
    co_return std::string("null");
  });
  // Needs neither the account state nor a server, only the shell, the hash and an optional file
  // name. No path is an ordinary answer, given as null and not as an error.
  h.add("get_blob_path", [](Call& c) -> CommandTask {
    const auto hash = QUOR_CO_TRY(c.args.get<std::string>("hash"));
    const auto filename = QUOR_CO_TRY(c.args.optional<std::string>("filename"));
    const auto path = get_blob_path(c.shell, hash, filename);
    if (!path) co_return std::string("null");
    // A native path is raw bytes that need not be UTF-8, while JSON text must be. Bytes that are
    // not valid UTF-8 are therefore replaced, and such a path no longer matches the one on disk
    // exactly.
    co_return formats::json::write(text::utf8_lossy(path->native()));
  });
}

}  // namespace quor::commands::blob
