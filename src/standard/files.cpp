/*
 * Puts a file on a Standard instance and posts the message that points at it. `upload` runs the
 * steps in a fixed order: look up the channel, prepare a file on disk, hash it, store it, post.
 * Sealing comes before hashing, because the hash names the bytes the instance receives, and
 * posting comes last, so a failed store leaves no message behind. Disk work on the way to the
 * instance goes through one scratch path, which a guard in `upload` removes on every way out once
 * preparing is over.
 */
#include "src/standard/files.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "core/blake3.h"
#include "core/crypto.h"
#include "core/file.h"
#include "core/groupkey.h"
#include "core/hex.h"
#include "core/unicode.h"
#include "formats/json/record.h"
#include "formats/standard_records.h"
#include "platform/http/client.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/messages.h"
#include "src/standard/seal.h"
#include "src/standard/send.h"
#include "src/standard/sign_in.h"
#include "src/standard/standard.h"

namespace quor::standard::files {

namespace fs = std::filesystem;
namespace http = platform::http;
using core::groupkey::FileSeal;
using platform::runtime::Task;

namespace {

// What goes to the instance: a file, its size before any sealing, the seal.
struct Prepared {
  // Either the scratch file or the user's own file, so cleaning up must go by the scratch path and
  // not by this one.
  fs::path send;
  // Goes into the attachment and the check for empty files. The length of the request is measured
  // from `send` instead, as sealing may change it.
  std::uint64_t plain_size = 0;
  // Set by `seal_into` and left empty by `as_is`; it travels in the attachment as it is.
  std::optional<FileSeal> seal;
};

// Uses the overload with an error code, so a missing or unreadable file comes back as a failure
// and not as an exception. The error names the file without its folder.
Result<std::uint64_t> size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(Error(ec.message()).context("reading " + path.filename().string()));
  return static_cast<std::uint64_t>(size);
}

// Reads in pieces of 64 KiB, so memory use does not grow with the file. It blocks while reading,
// which is why `upload` runs it through `spawn_blocking`.
Result<std::string> hash_file(const fs::path& path) {
  auto file = core::File::open_read(path);
  if (!file) return fail(std::move(file).error());
  core::blake3::Hasher hasher;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto got = file->read_full(buffer);
    if (!got) return fail(std::move(got).error());
    hasher.update(ByteView(buffer.data(), *got));
    // A read that does not fill the buffer is the last one. A file of exactly 128 KiB takes two
    // full reads and then one of zero bytes, which adds nothing to the hash.
    if (*got < buffer.size()) break;
  }
  return hasher.finalize().to_hex();
}

// Seals the source into `into` under the channel's key.
Result<Prepared> seal_into(const core::groupkey::ChannelKey& key, std::uint32_t epoch,
                           const std::variant<Bytes, fs::path>& source, const fs::path& into) {
  // Readable and writable by the user alone. A failure further down leaves this file behind for
  // the caller to remove.
  auto destination = core::File::create(into, 0600);
  if (!destination) return fail(std::move(destination).error());
  Prepared out{.send = into};
  // Starts as a failure that both branches below replace or return before reaching.
  Result<FileSeal> sealed = fail(Error("nothing to seal"));
  if (const auto* bytes = std::get_if<Bytes>(&source)) {
    out.plain_size = bytes->size();
    sealed = core::groupkey::seal_file(key, epoch, ByteView(*bytes), std::move(*destination));
  } else {
    const auto& path = std::get<fs::path>(source);
    auto size = size_of(path);
    if (!size) return fail(std::move(size).error());
    out.plain_size = *size;
    auto from = core::File::open_read(path);
    if (!from) return fail(std::move(from).error());
    sealed = core::groupkey::seal_file(key, epoch, std::move(*from), std::move(*destination));
  }
  if (!sealed) return fail(std::move(sealed).error());
  out.seal = std::move(*sealed);
  return out;
}

// In the clear: bytes go through the scratch file, a file on disk as it is.
Result<Prepared> as_is(const std::variant<Bytes, fs::path>& source, const fs::path& scratch) {
  // No copy is made: the user's own file is what gets hashed and sent, and the scratch file is
  // never created.
  if (const auto* path = std::get_if<fs::path>(&source)) {
    auto size = size_of(*path);
    if (!size) return fail(std::move(size).error());
    return Prepared{.send = *path, .plain_size = *size};
  }
  const auto& bytes = std::get<Bytes>(source);
  // Bytes in memory are written out because hashing and sending both work from a path.
  auto file = core::File::create(scratch, 0600);
  if (!file) return fail(std::move(file).error());
  if (auto written = file->write_all(ByteView(bytes)); !written) return fail(std::move(written).error());
  return Prepared{.send = scratch, .plain_size = bytes.size()};
}

// Picks the most telling reason there is: the instance's own error text, then a sentence for 413,
// then the bare status line. The status is kept in each case.
client::Failure refusal_of(const http::Response& answer, std::string_view instance) {
  const auto status = static_cast<std::uint16_t>(answer.status);
  if (auto refusal = formats::json::read<core::standard::Refusal>(answer.body)) {
    return client::Failure::Refused{status, std::move(refusal->error)};
  }
  // 413 is HTTP's answer for a body that is too large; it gets wording of its own when the body
  // held no readable refusal.
  if (status == 413) {
    return client::Failure::Refused{status, std::string(client::host_of(instance)) + " would not take a file that large"};
  }
  return client::Failure::Refused{status, "it answered " + answer.status_line()};
}

// HEAD, then PUT unless the instance has the bytes, signing in at most twice.
Task<client::Outcome<void>> store(p2p::state::AppState& state, const ServerRecord& record, const std::string& id,
                                  const fs::path& file) {
  const std::string& instance = record.instance;
  const std::string url = instance + client::server_path(record.id) + "/files/" + id;
  const auto& http = state.standard().http();
  // Passes 0 and 1 do the work. A 401 in both leads to pass 2, which gives up before signing in a
  // third time.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 2) co_return std::unexpected(client::Failure(client::Failure::Refused{401, "this device could not sign in to send that"}));
    std::optional<std::string> no_code;
    auto token = co_await client::sign_in(state, instance, no_code);
    if (!token) co_return std::unexpected(std::move(token).error());
    const std::string bearer = "Bearer " + *token;
    // Checked before the token goes into a header; a token that fails ends the upload with no
    // request for the file made.
    if (!client::is_header_value(bearer)) {
      co_return std::unexpected(client::Failure(client::Failure::Unreachable{instance, "the session token is not a header value"}));
    }
    http::Request head{.method = "HEAD", .url = url, .headers = {{"Authorization", bearer}}};
    auto held = co_await http.send(std::move(head));
    if (!held) co_return std::unexpected(client::Failure(client::Failure::Unreachable{instance, client::describe(held.error())}));
    // The refused token is forgotten before the loop returns to `sign_in`; otherwise the second
    // pass could be handed the same one.
    if (held->status == 401) {
      state.standard().registry().forget_session(instance, *token);
      continue;
    }
    // The id is the hash of the content, so a file already held under it needs no second transfer.
    // Other answers, 404 among them, go on to the PUT, whose answer decides.
    if (held->status == 200) co_return client::Outcome<void>();
    // Measured from the file that is sent, which in a private channel is the sealed one.
    auto length = size_of(file);
    if (!length) {
      co_return std::unexpected(
          client::Failure(client::Failure::Unreachable{instance, "reading the file: " + length.error().message()}));
    }
    http::Request put{.method = "PUT",
                      .url = url,
                      .headers = {{"Authorization", bearer},
                                  {"Content-Length", std::to_string(*length)},
                                  {"Content-Type", "application/octet-stream"}},
                      .body_file = file,
                      .timeout = http::kFileTimeout};
    auto sent = co_await http.send(std::move(put));
    if (!sent) co_return std::unexpected(client::Failure(client::Failure::Unreachable{instance, client::describe(sent.error())}));
    if (sent->success()) co_return client::Outcome<void>();
    // A session can end between the two requests, so the PUT handles 401 as well; the next pass
    // starts over from the HEAD.
    if (sent->status == 401) {
      state.standard().registry().forget_session(instance, *token);
      continue;
    }
    co_return std::unexpected(refusal_of(*sent, instance));
  }
}

// Text of white space alone counts as absent, while other text keeps its outer spaces: "  " gives
// nothing, " hi " stays " hi ".
std::optional<std::string> unless_blank(std::optional<std::string> text) {
  if (!text || core::trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace

Result<fs::path> scratch_dir(const Standard& standard) {
  const fs::path dir = standard.data_dir() / kScratchDir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message()).context("making the folder for files on their way"));
  // Set on every call and not just on creation, so a folder that already existed with wider
  // permissions is narrowed too.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(Error(ec.message()).context("making the folder for files on their way private"));
  return dir;
}

// Random names keep uploads that run at the same time out of each other's scratch files.
std::string scratch_name() { return core::hex_encode(core::crypto::random_array<16>()); }

// The coroutine owns its copies of the record, channel id and file; `state` is held by reference
// and must outlive it.
Task<error::AppResult<core::schema::dto::Attachment>> upload(p2p::state::AppState& state, ServerRecord record,
                                                            std::string channel_id, Outgoing file) {
  ServerRecord for_channel = record;
  auto channel = co_await messages::channel(state, std::move(for_channel), std::move(channel_id));
  if (!channel) co_return fail(std::move(channel).error());
  auto dir = scratch_dir(state.standard());
  if (!dir) co_return fail(std::move(dir).error());
  const fs::path scratch = *dir / scratch_name();

  Result<Prepared> prepared = fail(Error("not prepared"));
  if (channel->is_private) {
    ServerRecord for_key = record;
    auto key = co_await seal::required_key(state, std::move(for_key), *channel);
    if (!key) co_return fail(std::move(key).error());
    // `file` is captured by reference, which holds because this coroutine stays suspended, with
    // its frame alive, until the work is done. The pair is the epoch first, then the key.
    auto work = [key = *key, &file, scratch] { return seal_into(key.second, key.first, file.source, scratch); };
    prepared = co_await platform::runtime::spawn_blocking(std::move(work));
  } else {
    prepared = as_is(file.source, scratch);
  }
  // Whatever happens next, the scratch file goes.
  struct RemoveScratch {
    // Set up before `prepared` is checked, so a partly written file goes as well. Where a file on
    // disk is sent as it is, the scratch path does not exist, and removing a missing path is no
    // error.
    fs::path path;
    ~RemoveScratch() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_scratch{scratch};
  if (!prepared) co_return fail(std::move(prepared).error());
  // Looks at the plain size, since the sealed form of an empty file need not be empty itself.
  if (prepared->plain_size == 0) co_return fail(Error("that file was empty"));

  auto hashing = [path = prepared->send] { return hash_file(path); };
  auto id = co_await platform::runtime::spawn_blocking(std::move(hashing));
  if (!id) co_return fail(std::move(id).error());
  auto stored = co_await store(state, record, *id, prepared->send);
  if (!stored) co_return fail(error::AppError::from(std::move(stored).error()));

  // The hash covers the bytes as sent, while the size is that of the content before sealing; in a
  // private channel the two describe different bytes.
  core::schema::Attachment attachment{.blob_hash = *id,
                                      .filename = std::move(file.filename),
                                      .size = prepared->plain_size,
                                      .mime = std::move(file.mime),
                                      .sealed = prepared->seal};
  // The envelope takes a copy of the attachment, because the original is still needed for the
  // answer.
  core::schema::MessageEnvelope envelope{.kind = core::schema::MessageKind::file,
                                         .text = unless_blank(std::move(file.text)),
                                         .attachments = std::vector{attachment},
                                         .attribution = unless_blank(std::move(file.attribution))};
  std::optional<std::string> no_reply;
  auto posted = co_await messages::send(state, std::move(record), std::move(*channel), std::move(envelope),
                                        std::move(no_reply), std::move(file.client_id));
  if (!posted) co_return fail(std::move(posted).error());
  co_return core::schema::dto::Attachment::from(std::move(attachment));
}

}  // namespace quor::standard::files
