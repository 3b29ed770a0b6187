/*
 * Sends a picked file, a finished upload or a GIF as a message with one attachment. For a server
 * channel the order is fixed: refuse a removed member, open the file if there is one, get the
 * channel's key, store the content, and only then write the message, so that a refusal leaves
 * nothing in the blob store. Direct conversations check the friend instead, store the file
 * unsealed and write through p2p::dm. The instance variants hand the source to
 * standard::files::upload without touching the blob store here. A file is opened and checked once
 * and afterwards read through its descriptor's path, so its core::File has to stay open until the
 * reading is done.
 */
#include "src/commands/blob/send.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/groupkey.h"
#include "core/schema.h"
#include "core/unicode.h"
#include "platform/blobs/store.h"
#include "platform/shell/shell.h"
#include "src/commands/blob/blob.h"
#include "src/commands/channel.h"
#include "src/commands/friends/dm.h"
#include "src/commands/handlers.h"
#include "src/commands/message/message.h"
#include "src/commands/server/server.h"
#include "src/files.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/state/state.h"
#include "src/standard/files.h"
#include "src/text.h"

namespace quor::commands::blob {

namespace fs = std::filesystem;
namespace schema = core::schema;
using core::blake3::Hash;

namespace {

constexpr char kAddingFile[] = "adding file to blob store";

// A file as the blob store took it for one channel.
struct Stored {
  // Names the bytes the store holds, so for a sealed file it is the hash of the sealed form, while
  // `size` below is that of the opened one.
  Hash hash;
  std::uint64_t size = 0;  // of the file itself, sealed or not
  // Empty for a file stored as it is. It travels in the attachment, and the receiving side needs
  // it together with the epoch's key to open the file.
  std::optional<core::groupkey::FileSeal> sealed;
};

// The length of the file a sealed file opens to: every record of the seal
// carries one tag, and even an empty file has one record.
std::uint64_t opened_size(std::uint64_t sealed_size) {
  constexpr std::uint64_t kRecord = core::groupkey::kRecordLen;
  // Division rounded up, with a floor of one. A sealed size of kRecord + 1 gives (2 * kRecord) /
  // kRecord = 2 records, so two tags come off; exactly kRecord gives (2 * kRecord - 1) / kRecord =
  // 1.
  const std::uint64_t records = std::max<std::uint64_t>(1, (sealed_size + kRecord - 1) / kRecord);
  const std::uint64_t tags = records * core::crypto::kAeadTagLen;
  // The sizes are unsigned, so a plain subtraction would wrap to a huge number when the blob is
  // shorter than its tags. An empty file sealed to one bare tag gives 0 as well.
  return sealed_size > tags ? sealed_size - tags : 0;
}

// Where a sealed copy is made before the store takes it; the folder is
// emptied at start-up, so a copy a crash left behind does not stay.
fs::path scratch_dir(const p2p::state::AppState& state) { return state.data_dir() / "uploads"; }

// How the channel's files are stored: as they are in an open channel, sealed
// under the current key in a private one. Checked before anything is stored.
Task<error::AppResult<std::optional<message::SealingKey>>> file_key(p2p::state::AppState& state,
                                                                    const NamespaceId& ns,
                                                                    std::string_view channel) {
  // There are three outcomes to keep apart: an error, success with an empty optional for an open
  // channel, and success with a key. A private channel whose key is not held has to be an error,
  // because store_file and store_bytes take an empty key to mean that the content is stored
  // unsealed.
  const auto meta = co_await channel::channel_meta(state, ns, channel);
  // Without the metadata it is unknown whether the channel is private, so the send stops here
  // instead of treating it as open.
  if (!meta) co_return fail(Error("that channel is not ready yet"));
  if (!meta->is_private) co_return std::optional<message::SealingKey>();
  auto key = co_await message::sealing_key(state, ns, channel);
  if (!key) co_return fail(error::AppError::permission_denied("you do not hold this channel's key"));
  co_return key;
}

// The path that reopens an open file, whatever became of its name since.
fs::path reopening_path(const core::File& file) { return fs::path("/proc/self/fd") / std::to_string(file.fd()); }

// Compares whole path components, not characters: "/a/b/c" lies in "/a/b", but "/a/bc" does not,
// since "bc" differs from "b". The match has to use up all of `dir`, so the folder itself also
// counts as lying in it.
bool lies_in(const fs::path& file, const fs::path& dir) {
  auto [d, f] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
  return d == dir.end();
}

// Opens a file to send without blocking on a pipe, refusing anything but a
// regular file and anything whose real path lies in one of `own_dirs`.
error::AppResult<core::File> open_for_sending(const fs::path& path, const std::vector<fs::path>& own_dirs) {
  // O_NONBLOCK lets the open of a pipe with no writer return at once, so that the check for a
  // regular file further down gets its chance to refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(Error("reading file metadata"));
  // Adopted before the first check, since none of the returns below closes the descriptor itself.
  core::File file = core::File::adopt(fd);
  struct stat st;
  // Asks about the open descriptor and not the path, so the answer holds for the very file that
  // will be read even if the name is pointed elsewhere meanwhile.
  if (::fstat(fd, &st) != 0) return fail(Error("reading file metadata"));
  // An empty list switches this check off, which is what the upload variants ask for.
  if (!own_dirs.empty()) {
    const auto refused = [] { return fail(Error("that file is part of Quor's own data and is not sent")); };
    // The path of what was opened, links resolved; unknown counts as ours.
    std::error_code ec;
    const fs::path real = fs::read_symlink(reopening_path(file), ec);
    if (ec) return refused();
    for (const fs::path& dir : own_dirs) {
      std::error_code dir_ec;
      // The folder's links have to be resolved too, because `real` comes with its own resolved and
      // the two would otherwise not compare. The weak form also accepts a folder that does not
      // exist yet. A folder that cannot be resolved refuses the file, as it can't be ruled out.
      const fs::path own = fs::weakly_canonical(dir, dir_ec);
      if (dir_ec || lies_in(real, own)) return refused();
    }
  }
  if (!S_ISREG(st.st_mode)) return fail(Error(kAddingFile));
  return file;
}

// Where the application keeps its own data: nothing there is sent.
std::vector<fs::path> own_data_dirs(platform::shell::Shell& shell, const p2p::state::AppState& state) {
  // The state's folder is always listed, so the result is never empty and open_for_sending never
  // skips its check for a path the user named. The shell's folder joins it when there is one.
  std::vector<fs::path> own{state.data_dir()};
  if (auto app = shell.app_data_dir()) own.push_back(*app);
  return own;
}

// Seals `source` (an open file or bytes) into a scratch file and adds that.
template <class Source>
Result<Stored> add_sealed(platform::blobs::Store& store, const message::SealingKey& key, const fs::path& scratch,
                          Source source) {
  QUOR_TRY(files::create_dirs(scratch));
  // The random name lets several files be sealed at the same time without meeting in the scratch
  // folder.
  const fs::path sealed_path = scratch / (schema::random_id() + ".sealed");
  // Created for the owner alone, as nobody else needs to read the scratch copy.
  core::File out = QUOR_TRY(core::File::create_new(sealed_path, 0600));
  auto seal = core::groupkey::seal_file(key.key, key.epoch, std::move(source), std::move(out));
  // If sealing failed, nothing is added and the seal's error is carried in `hash`. A good hash
  // therefore implies a good seal, which is what allows *seal to be read at the end.
  Result<Hash> hash = seal ? store.add_path(sealed_path) : Result<Hash>(fail(seal.error()));
  std::error_code ignored;
  // Reached after success and failure alike, which is why the error check waits until the line
  // after it. A failed removal is not reported.
  fs::remove(sealed_path, ignored);
  if (!hash) return fail(std::move(hash).error());
  // The store knows just the sealed length, so the length of the file itself is worked out from
  // it.
  return Stored{*hash, opened_size(store.status(*hash).size), *seal};
}

// Adds an open file, sealed or as it is; the size is what was taken in.
Task<error::AppResult<Stored>> store_file(p2p::state::AppState& state, std::optional<message::SealingKey> key,
                                          core::File source) {
  // `source` is this coroutine's own parameter and stays open across the awaits, which keeps the
  // reopening path good while the store reads through it.
  const std::shared_ptr<platform::blobs::Store> store = state.node().stores().second;
  if (!key) {
    auto hash = co_await store->async_add_path(reopening_path(source));
    if (!hash) co_return fail(Error(kAddingFile));
    // The size comes from the store and not from an earlier fstat, so it agrees with the hash even
    // if the file grew or shrank while it was being read.
    co_return Stored{*hash, store->status(*hash).size, std::nullopt};
  }
  auto shared = std::make_shared<core::File>(std::move(source));
  // The closure's members are const, but the file behind the shared pointer is not, so it can
  // still be moved out in the body. That leaves the closure good for one call only. Scratch folder
  // and key are copied in, so the pool's thread does not touch `state`.
  auto seal = [store, key = *key, scratch = scratch_dir(state), shared] {
    return add_sealed(*store, key, scratch, std::move(*shared));
  };
  auto stored = co_await on_blocking_pool(std::move(seal));
  // Either the pool did not run the work or sealing failed; both come out as the same short
  // message, and the finer cause is dropped.
  if (!stored || !*stored) co_return fail(Error(kAddingFile));
  co_return std::move(**stored);
}

// The counterpart of store_file for content already in memory. `failure` is read after a
// suspension, so the text it views must outlive the task; the caller here passes a literal.
Task<error::AppResult<Stored>> store_bytes(p2p::state::AppState& state, std::optional<message::SealingKey> key,
                                           Bytes bytes, std::string_view failure) {
  const std::shared_ptr<platform::blobs::Store> store = state.node().stores().second;
  // Taken before the bytes are moved away below, after which their size could no longer be relied
  // on.
  const std::uint64_t size = bytes.size();
  if (!key) {
    auto hash = co_await store->async_add_bytes(std::move(bytes));
    if (!hash) co_return fail(Error(std::string(failure)));
    co_return Stored{*hash, size, std::nullopt};
  }
  // The sealer gets only a view, so the shared pointer inside the closure is what keeps the bytes
  // alive while it reads them.
  auto shared = std::make_shared<const Bytes>(std::move(bytes));
  auto seal = [store, key = *key, scratch = scratch_dir(state), shared] {
    return add_sealed(*store, key, scratch, ByteView(*shared));
  };
  auto stored = co_await on_blocking_pool(std::move(seal));
  if (!stored || !*stored) co_return fail(Error(std::string(failure)));
  co_return std::move(**stored);
}

// The hash and the size describe different things for a sealed file: the hash is that of the
// sealed blob, which is what others fetch, and the size is that of the file they end up with.
schema::Attachment attachment_of(const Stored& stored, std::string filename, std::string mime) {
  return schema::Attachment{.blob_hash = stored.hash.to_hex(),
                            .filename = std::move(filename),
                            .size = stored.size,
                            .mime = std::move(mime),
                            .sealed = stored.sealed};
}

// Writes the message and answers the attachment as the page sees it.
Task<error::AppResult<schema::dto::Attachment>> post(p2p::state::AppState& state, const NamespaceId& ns,
                                                     std::string_view channel, schema::Attachment attachment,
                                                     std::optional<std::string> text,
                                                     std::optional<std::string> attribution,
                                                     std::optional<std::string> client_id) {
  // The attachment is passed as a copy because it is still needed afterwards for the answer to the
  // page.
  auto sent = co_await send_file_message(state, ns, channel, attachment, std::move(text), std::move(attribution),
                                         std::move(client_id));
  if (!sent) co_return fail(std::move(sent).error());
  co_return schema::dto::Attachment::from(std::move(attachment));
}

// White space alone counts as no text, so "  " gives an empty optional. Anything else is kept
// untouched, so " hi " keeps its spaces.
std::optional<std::string> unless_blank(std::optional<std::string> text) {
  if (!text || core::trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace

// "/a/photo.png" gives "photo.png". For "dir/" the filename is empty, and the parent's name,
// "dir", is taken. "/" has no relative part, so it skips that step and falls back to "file", as
// does "a/../", whose parent ends in "..". Bytes that are not valid UTF-8 are replaced, since the
// name goes into a message as text.
std::string sent_file_name(const fs::path& path) {
  fs::path name = path.filename();
  // "dir/" names its folder; "/" and ".." name nothing.
  if (name.empty() && path.has_relative_path()) name = path.parent_path().filename();
  if (name.empty() || name == "." || name == "..") return "file";
  return text::utf8_lossy(name.native());
}

// Builds the envelope of kind `file` and writes it. The content should be in the store by then, as
// the message refers to it by hash alone.
Task<error::AppResult<void>> send_file_message(p2p::state::AppState& state, const NamespaceId& ns,
                                               std::string_view channel, schema::Attachment attachment,
                                               std::optional<std::string> text,
                                               std::optional<std::string> attribution,
                                               std::optional<std::string> client_id) {
  schema::MessageEnvelope envelope;
  envelope.kind = schema::MessageKind::file;
  envelope.text = unless_blank(std::move(text));
  envelope.attribution = unless_blank(std::move(attribution));
  std::vector<std::string> files;
  // Only a hash that parses is listed among the message's files. It is copied out here because the
  // next statement moves the attachment away.
  if (Hash::parse(attachment.blob_hash)) files.push_back(attachment.blob_hash);
  envelope.attachments = std::vector<schema::Attachment>{std::move(attachment)};
  auto doc = p2p::content::writing_doc(state, ns);
  if (!doc) co_return fail(std::move(doc).error());
  auto written = co_await message::write_new_message(state, ns, *doc, channel, envelope, client_id, std::move(files),
                                                     "sending file message");
  co_return written;
}

// The steps run from refusal to writing, and each one ends the call when it fails. If the message
// itself cannot be written, the blob has already been added by then.
Task<error::AppResult<schema::dto::Attachment>> send_file(platform::shell::Shell& shell, p2p::state::AppState& state,
                                                          const NamespaceId& ns, std::string_view channel,
                                                          const fs::path& path, std::optional<std::string> client_id) {
  auto refused = co_await server::refuse_if_removed(state, ns);
  if (!refused) co_return fail(std::move(refused).error());
  auto opened = open_for_sending(path, own_data_dirs(shell, state));
  if (!opened) co_return fail(std::move(opened).error());
  // *key below unwraps the result and leaves the optional, which is empty for an open channel.
  auto key = co_await file_key(state, ns, channel);
  if (!key) co_return fail(std::move(key).error());
  auto stored = co_await store_file(state, *key, *std::move(opened));
  if (!stored) co_return fail(std::move(stored).error());
  auto posted = co_await post(state, ns, channel, attachment_of(*stored, sent_file_name(path), guess_mime(path.native())),
                              std::nullopt, std::nullopt, std::move(client_id));
  co_return posted;
}

// As send_file, but name and type come from the upload record and not from the path, so the
// receiver sees the name given with the upload and not that of the file holding it. The text goes
// into the same message.
Task<error::AppResult<schema::dto::Attachment>> send_upload(p2p::state::AppState& state, const NamespaceId& ns,
                                                            std::string_view channel, const p2p::state::Upload& upload,
                                                            std::optional<std::string> text,
                                                            std::optional<std::string> client_id) {
  auto refused = co_await server::refuse_if_removed(state, ns);
  if (!refused) co_return fail(std::move(refused).error());
  auto opened = open_for_sending(upload.path, {});
  // Whatever went wrong with the opening is replaced by the general message, unlike in send_file,
  // where the user chose the path and gets the precise reason.
  if (!opened) co_return fail(Error(kAddingFile));
  auto key = co_await file_key(state, ns, channel);
  if (!key) co_return fail(std::move(key).error());
  auto stored = co_await store_file(state, *key, *std::move(opened));
  if (!stored) co_return fail(std::move(stored).error());
  auto posted = co_await post(state, ns, channel, attachment_of(*stored, upload.filename, upload.mime),
                              std::move(text), std::nullopt, std::move(client_id));
  co_return posted;
}

Task<error::AppResult<schema::dto::Attachment>> send_file_to_instance(platform::shell::Shell& shell,
                                                                      p2p::state::AppState& state,
                                                                      standard::ServerRecord record,
                                                                      std::string channel, const fs::path& path,
                                                                      std::optional<std::string> client_id) {
  auto opened = open_for_sending(path, own_data_dirs(shell, state));
  if (!opened) co_return fail(std::move(opened).error());
  // Read through what was checked, open until the upload ends.
  standard::files::Outgoing file{.source = reopening_path(*opened),
                                 .filename = sent_file_name(path),
                                 .mime = guess_mime(path.native()),
                                 .client_id = std::move(client_id)};
  // Awaited here and not passed on as a task, so that `opened` stays in this frame, and its
  // descriptor open, until the upload has finished.
  co_return co_await standard::files::upload(state, std::move(record), std::move(channel), std::move(file));
}

Task<error::AppResult<schema::dto::Attachment>> send_upload_to_instance(p2p::state::AppState& state,
                                                                        standard::ServerRecord record,
                                                                        std::string channel,
                                                                        const p2p::state::Upload& upload,
                                                                        std::optional<std::string> text,
                                                                        std::optional<std::string> client_id) {
  // The same rule holds as for a picked file: `opened` must live until the awaited upload returns,
  // because the source is a path into this process's open descriptors.
  auto opened = open_for_sending(upload.path, {});
  if (!opened) co_return fail(Error(kAddingFile));
  standard::files::Outgoing file{.source = reopening_path(*opened),
                                 .filename = upload.filename,
                                 .mime = upload.mime,
                                 .text = std::move(text),
                                 .client_id = std::move(client_id)};
  co_return co_await standard::files::upload(state, std::move(record), std::move(channel), std::move(file));
}

// The bytes themselves are the source, so there is no file to open and no descriptor to keep
// alive.
Task<error::AppResult<schema::dto::Attachment>> send_gif_to_instance(p2p::state::AppState& state,
                                                                     standard::ServerRecord record,
                                                                     std::string channel, Gif gif) {
  // The filename is passed through sanitise_filename because it comes with the GIF and not from a
  // path on this device.
  standard::files::Outgoing file{.source = std::move(gif.bytes),
                                 .filename = sanitise_filename(gif.filename),
                                 .mime = "image/gif",
                                 .text = std::move(gif.text),
                                 .attribution = std::move(gif.attribution),
                                 .client_id = std::move(gif.client_id)};
  co_return co_await standard::files::upload(state, std::move(record), std::move(channel), std::move(file));
}

Task<error::AppResult<schema::dto::Attachment>> send_gif(p2p::state::AppState& state, const NamespaceId& ns,
                                                         std::string_view channel, Gif gif) {
  auto refused = co_await server::refuse_if_removed(state, ns);
  if (!refused) co_return fail(std::move(refused).error());
  auto key = co_await file_key(state, ns, channel);
  if (!key) co_return fail(std::move(key).error());
  // Only the bytes are moved out of `gif` here; its name, text, attribution and client id are
  // still intact for the message below.
  auto stored = co_await store_bytes(state, *key, std::move(gif.bytes), "adding the GIF to the blob store");
  if (!stored) co_return fail(std::move(stored).error());
  auto posted = co_await post(state, ns, channel, attachment_of(*stored, sanitise_filename(gif.filename), "image/gif"),
                              std::move(gif.text), std::move(gif.attribution), std::move(gif.client_id));
  co_return posted;
}

// No channel means no channel key: the file is stored with an empty key, so the attachment carries
// no seal. The friend check comes first, so that nothing is opened or stored for an account that
// fails it.
Task<error::AppResult<schema::dto::MessageView>> send_direct_file(platform::shell::Shell& shell,
                                                                  p2p::state::AppState& state,
                                                                  std::string_view account, const fs::path& path,
                                                                  std::optional<std::string> client_id) {
  QUOR_CO_TRY(friends::check_friend(state, account));
  auto opened = open_for_sending(path, own_data_dirs(shell, state));
  if (!opened) co_return fail(std::move(opened).error());
  auto stored = co_await store_file(state, std::nullopt, *std::move(opened));
  if (!stored) co_return fail(std::move(stored).error());
  auto written = p2p::dm::write_message(state, account, attachment_of(*stored, sent_file_name(path), guess_mime(path.native())),
                                        std::nullopt, std::move(client_id));
  if (!written) co_return fail(std::move(written).error());
  // Answers the whole message as the page shows it, where the channel variants answer only the
  // attachment.
  co_return *std::move(written);
}

Task<error::AppResult<schema::dto::MessageView>> send_direct_upload(p2p::state::AppState& state,
                                                                    std::string_view account,
                                                                    const p2p::state::Upload& upload,
                                                                    std::optional<std::string> text,
                                                                    std::optional<std::string> client_id) {
  QUOR_CO_TRY(friends::check_friend(state, account));
  // An upload that received no bytes is turned away before its file is opened, so no message with
  // an empty attachment is written.
  if (upload.received == 0) co_return fail(Error("that file was empty"));
  auto opened = open_for_sending(upload.path, {});
  if (!opened) co_return fail(Error(kAddingFile));
  auto stored = co_await store_file(state, std::nullopt, *std::move(opened));
  if (!stored) co_return fail(std::move(stored).error());
  auto written = p2p::dm::write_message(state, account, attachment_of(*stored, upload.filename, upload.mime),
                                        std::move(text), std::move(client_id));
  if (!written) co_return fail(std::move(written).error());
  co_return *std::move(written);
}

}  // namespace quor::commands::blob
