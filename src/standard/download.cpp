/*
 * Fetches a file in two stages. The first, download, settles whatever can be refused early (the
 * id, the cached attachment, the key, the session token, the scratch directory) and gathers it in
 * a Fetch. The second, run, is spawned with that Fetch as its own: receive streams the body into a
 * scratch file while hashing it, settle opens or moves it to the destination, and the scratch file
 * is removed. Errors of the first stage are returned to the caller; those of the second reach the
 * windows as events.
 */
#include "src/standard/download.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "core/blake3.h"
#include "core/file.h"
#include "core/groupkey.h"
#include "platform/http/client.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/files.h"
#include "src/standard/seal.h"
#include "src/standard/sign_in.h"
#include "src/standard/standard.h"

namespace quor::standard::files {

namespace fs = std::filesystem;
namespace http = platform::http;
namespace rt = platform::runtime;
using rt::Task;

namespace {

constexpr std::string_view kDownloadLog = "quor::standard::files";
// A char array converts implicitly to the optional string the coroutines below return; a
// string_view would not.
constexpr char kDiskFailure[] = "could not write the file to disk";
constexpr char kNotTheFile[] = "what arrived was not the file that was sent";

// Exactly 64 lowercase hex digits. receive compares the id with the hash's hex text, and download
// puts it into the address without escaping, so nothing looser may pass.
bool is_file_id(std::string_view id) {
  return id.size() == 64 && std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One download under way: everything the background task needs.
struct Fetch {
  // Shared ownership keeps the state alive for a task that nobody awaits.
  std::shared_ptr<p2p::state::AppState> state;
  std::string url;
  std::string bearer;
  std::string file_id;
  core::schema::Attachment attachment;
  // Set whenever the attachment is sealed, since download stops without it.
  std::optional<core::groupkey::ChannelKey> key;
  fs::path scratch;
  fs::path destination;

  // Without an application to tell, the event is dropped and the download goes on.
  template <class Emit>
  void tell(Emit&& emit) const {
    if (auto app = state->standard().app()) emit(*app);
  }
};

// Receives the body into the scratch file, checking it as it comes; the
// reason it failed otherwise.
Task<std::optional<std::string>> receive(const Fetch& fetch) {
  auto file = core::File::create(fetch.scratch, 0600);
  if (!file) co_return kDiskFailure;
  const std::uint64_t total = wire_length(fetch.attachment);
  core::blake3::Hasher hasher;
  std::uint64_t received = 0;
  std::optional<std::string> refused;  // why the body was cut off here
  // The callback refers to locals of this coroutine, which stay alive because the request is
  // awaited below. Progress is told only once a piece is written.
  http::Request get{.method = "GET",
                    .url = fetch.url,
                    .headers = {{"Authorization", fetch.bearer}},
                    .on_body = [&](std::string_view piece) -> Status {
                      received += piece.size();
                      // More than was sent is not the file, however it ends.
                      if (received > total) {
                        refused = kNotTheFile;
                        return fail(Error(kNotTheFile));
                      }
                      hasher.update(as_bytes(piece));
                      if (!file->write_all(as_bytes(piece))) {
                        refused = kDiskFailure;
                        return fail(Error(kDiskFailure));
                      }
                      fetch.tell([&](auto& app) {
                        events::emit_blob_download_progress(app, fetch.file_id, std::min(received, total), total);
                      });
                      return ok();
                    },
                    .timeout = http::kFileTimeout};
  auto answer = co_await fetch.state->standard().http().send(std::move(get));
  // Comes before the answer is looked at: when the callback cut the body off, the reason it noted
  // is more exact than the client's own error.
  if (refused) co_return refused;
  // Any byte received proves that the server was reached, so the failure is then put on the
  // transfer.
  if (!answer) co_return answer.error().in_body || received > 0 ? "the transfer failed" : "the server could not be reached";
  if (answer->status == 404) co_return "that file is no longer on the server";
  if (answer->status != 200) co_return "the server answered " + answer->status_line();
  // Closed before settle reopens or renames the file, and checked because a late write error can
  // surface here.
  if (!file->close()) co_return kDiskFailure;
  // Also catches a body that ended early, which the count above lets through. The hash covers the
  // bytes as sent, so for a sealed file it is that of the ciphertext.
  if (hasher.finalize().to_hex() != fetch.file_id) co_return kNotTheFile;
  co_return std::nullopt;
}

// Puts what arrived at the destination, opened when sealed.
Task<std::optional<std::string>> settle(const Fetch& fetch) {
  std::error_code ec;
  // A directory that already exists is not an error here.
  fs::create_directories(fetch.destination.parent_path(), ec);
  if (ec) co_return kDiskFailure;
  if (fetch.attachment.sealed && fetch.key) {
    auto open = [&fetch]() -> Status {
      auto source = core::File::open_read(fetch.scratch);
      if (!source) return fail(std::move(source).error());
      // Through a unique name: two downloads of one file must not share it.
      return core::groupkey::open_file_to(*fetch.key, *fetch.attachment.sealed, std::move(*source), fetch.destination);
    };
    // Opening a whole file is blocking work, kept off the executor. The lambda may hold a
    // reference to the fetch because its end is awaited.
    auto opened = co_await rt::spawn_blocking(std::move(open));
    if (!opened) co_return "the file could not be opened with the channel's key";
    co_return std::nullopt;
  }
  // A rename fails between file systems, in which case the contents are copied and run removes the
  // scratch file left behind.
  fs::rename(fetch.scratch, fetch.destination, ec);
  if (!ec) co_return std::nullopt;
  fs::copy_file(fetch.scratch, fetch.destination, fs::copy_options::overwrite_existing, ec);
  if (ec) co_return kDiskFailure;
  co_return std::nullopt;
}

// Owns the fetch by value, so the references receive and settle take stay valid while they are
// suspended.
Task<void> run(Fetch fetch) {
  auto failure = co_await receive(fetch);
  if (!failure) failure = co_await settle(fetch);
  std::error_code ignored;
  // Runs after success and failure alike. After a rename nothing is left to remove, and an error
  // here does not change the outcome.
  fs::remove(fetch.scratch, ignored);
  if (failure) {
    logging::warn(kDownloadLog, "a file from a Standard server could not be downloaded",
                  {{"hash", fetch.file_id}, {"reason", *failure}});
    fetch.tell([&](auto& app) { events::emit_blob_download_failed(app, fetch.file_id, *failure); });
    co_return;
  }
  const std::string path = fetch.destination.string();
  fetch.tell([&](auto& app) { events::emit_blob_download_complete(app, fetch.file_id, path); });
}

}  // namespace

std::uint64_t wire_length(const core::schema::Attachment& attachment) {
  if (!attachment.sealed) return attachment.size;
  // Rounds up to whole pieces. If pieces were 100 bytes and tags 16, a size of 250 would give (250
  // + 99) / 100 = 3 pieces and 298 bytes; a size of 0 would give 0, raised to 1, so 16 bytes.
  const std::uint64_t pieces = std::max<std::uint64_t>(1, (attachment.size + core::groupkey::kPieceLen - 1) /
                                                              core::groupkey::kPieceLen);
  return attachment.size + pieces * core::crypto::kAeadTagLen;
}

Task<error::AppResult<void>> download(p2p::state::AppState& state, ServerRecord server, std::string file_id,
                                      Destination destination) {
  if (!is_file_id(file_id)) co_return fail(Error("invalid content hash"));
  // The cache supplies the size, name, channel and sealing used below, so an id it does not know
  // cannot be fetched.
  auto known = state.standard().cache().file(server.id, file_id);
  if (!known) co_return fail(error::AppError::not_found("that file is not one this device has seen in a message carry"));
  std::optional<core::groupkey::ChannelKey> key;
  if (known->attachment.sealed) {
    ServerRecord for_key = server;
    // Asked for by the epoch the file was sealed in, and before the transfer, so that a missing
    // key costs no download.
    key = co_await seal::key(state, std::move(for_key), known->channel_id, known->attachment.sealed->epoch);
    if (!key) co_return fail(Error("this device does not hold the key that file was sealed under"));
  }
  std::optional<std::string> no_code;
  auto token = co_await client::sign_in(state, server.instance, std::move(no_code));
  if (!token) co_return fail(error::AppError::from(std::move(token).error()));
  auto dir = scratch_dir(state.standard());
  if (!dir) co_return fail(std::move(dir).error());
  // shared_from_this needs the state to be owned by a shared_ptr already. The destination is
  // chosen here, so the caller's function is not used once the task runs.
  Fetch fetch{.state = state.shared_from_this(),
              .url = server.instance + client::server_path(server.id) + "/files/" + file_id,
              .bearer = "Bearer " + *token,
              .file_id = file_id,
              .attachment = known->attachment,
              .key = key,
              .scratch = *dir / scratch_name(),
              .destination = destination(known->attachment.filename)};
  const auto executor = co_await rt::current_executor();
  // Not awaited: the caller gets its answer while the transfer goes on.
  rt::spawn(executor, run(std::move(fetch)));
  co_return error::AppResult<void>();
}

}  // namespace quor::standard::files
