// Attachments brought to this device: who shares a blob, the detached task
// that fetches it from them into the downloads folder while telling the page
// how it goes, and the lookup of a copy already downloaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/blake3.h"
#include "core/crypto.h"
#include "core/groupkey.h"
#include "core/schema_channel.h"
#include "platform/docs/docs.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p {
class P2pNode;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::commands::blob {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// The message that carries a blob: its writer, its channel and that
// attachment.
struct Sharer {
  std::string author;
  std::string channel;
  core::schema::Attachment attachment;
};

// The first message in `docs` (in their order, the current key layout before
// the older one; only `channel`'s when given) whose content is here, opens,
// and carries the blob `hash`. Entries under another device's name are
// forgeries and skipped. Fails with "scanning messages" or "reading entry".
Task<error::AppResult<std::optional<Sharer>>> find_attachment(p2p::state::AppState& state, const NamespaceId& ns,
                                                              std::span<const platform::docs::Doc> docs,
                                                              std::optional<std::string_view> channel,
                                                              std::string_view hash);

// One download: what to fetch from whom, and what the page was told of it.
struct Download {
  std::string hash_text;  // as the page gave it; names the file and the events
  core::blake3::Hash hash;
  std::vector<core::crypto::PublicKey> providers;  // in the order tried
  std::string filename;                            // of the attachment
  std::uint64_t size = 0;                          // stated in the message
  // A sealed file opens with its epoch's key into the target.
  std::optional<std::pair<core::groupkey::ChannelKey, core::groupkey::FileSeal>> opening;
};

// Fetches the blob, reporting "blob-download-progress" for every progress
// item, then writes it to its download target and ends with exactly one
// "blob-download-complete" or "blob-download-failed".
Task<void> run_download(std::shared_ptr<platform::shell::Shell> app, p2p::P2pNode node, Download download);

// Starts run_download as a task of its own on the caller's executor and
// returns at once; nobody waits for it.
Task<void> spawn_download(platform::shell::Shell& app, const p2p::P2pNode& node, Download download);

// The server channel file's download: its sharer found, providers [the
// server's VPS host, the writer, the server's connected peers] each once and
// never this device; a sealed file needs its epoch's key here.
Task<error::AppResult<void>> download_blob(platform::shell::Shell& app, p2p::state::AppState& state,
                                           const NamespaceId& ns, std::optional<std::string> channel,
                                           std::string_view hash);

// The direct conversation file's download, from the writer of the first
// half (ours, then the friend's) whose message carries it.
Task<error::AppResult<void>> download_direct_blob(platform::shell::Shell& app, p2p::state::AppState& state,
                                                  std::string_view account, std::string_view hash);

// The downloaded copy of a blob: named with `filename`'s extension, else by
// the hash alone. Creates and fetches nothing.
std::optional<std::filesystem::path> get_blob_path(platform::shell::Shell& app, std::string_view hash,
                                                   const std::optional<std::string>& filename);

}  // namespace quor::commands::blob
