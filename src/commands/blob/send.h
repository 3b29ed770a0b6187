// Files sent into server channels and direct conversations: a file from a
// path, a finished upload or a posted GIF goes into the blob store (sealed
// under the channel's current key when the channel is private, so only
// members can read it wherever it is copied) and a file message naming it is
// written into the conversation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/schema_channel.h"
#include "core/schema_dto.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"
#include "src/standard/registry.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::state {
class AppState;
struct Upload;
}

namespace quor::commands::blob {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// Writes a file message into the channel: kind file, the one attachment,
// the text and attribution only when they are not blank (kept as given),
// sealed in a private channel, entered in the delivery ledger with the file.
// Membership is for the caller to check.
Task<error::AppResult<void>> send_file_message(p2p::state::AppState& state, const NamespaceId& ns,
                                               std::string_view channel, core::schema::Attachment attachment,
                                               std::optional<std::string> text,
                                               std::optional<std::string> attribution,
                                               std::optional<std::string> client_id);

// Sends the file at `path` into the channel and answers its attachment. A
// file of Quor's own data directories is refused before it is read.
Task<error::AppResult<core::schema::dto::Attachment>> send_file(platform::shell::Shell& shell,
                                                                p2p::state::AppState& state, const NamespaceId& ns,
                                                                std::string_view channel,
                                                                const std::filesystem::path& path,
                                                                std::optional<std::string> client_id);

// Sends a finished upload (its scratch file, named and typed as it began)
// into the channel. The caller ends the upload whatever the outcome.
Task<error::AppResult<core::schema::dto::Attachment>> send_upload(p2p::state::AppState& state, const NamespaceId& ns,
                                                                  std::string_view channel,
                                                                  const p2p::state::Upload& upload,
                                                                  std::optional<std::string> text,
                                                                  std::optional<std::string> client_id);

// A GIF as the page posts it, its size already checked.
struct Gif {
  std::string filename;  // as the page gave it
  Bytes bytes;
  std::optional<std::string> text;
  std::optional<std::string> attribution;
  std::optional<std::string> client_id;
};
Task<error::AppResult<core::schema::dto::Attachment>> send_gif(p2p::state::AppState& state, const NamespaceId& ns,
                                                               std::string_view channel, Gif gif);

// The same three onto a Standard server's instance, with the same checks of
// what is sent; the instance keeps the file.
Task<error::AppResult<core::schema::dto::Attachment>> send_file_to_instance(
    platform::shell::Shell& shell, p2p::state::AppState& state, standard::ServerRecord record, std::string channel,
    const std::filesystem::path& path, std::optional<std::string> client_id);
Task<error::AppResult<core::schema::dto::Attachment>> send_upload_to_instance(
    p2p::state::AppState& state, standard::ServerRecord record, std::string channel, const p2p::state::Upload& upload,
    std::optional<std::string> text, std::optional<std::string> client_id);
Task<error::AppResult<core::schema::dto::Attachment>> send_gif_to_instance(p2p::state::AppState& state,
                                                                           standard::ServerRecord record,
                                                                           std::string channel, Gif gif);

// Sends the file at `path` into the direct conversation with `account`, as
// it is (direct files are not sealed), and answers the message written.
Task<error::AppResult<core::schema::dto::MessageView>> send_direct_file(platform::shell::Shell& shell,
                                                                        p2p::state::AppState& state,
                                                                        std::string_view account,
                                                                        const std::filesystem::path& path,
                                                                        std::optional<std::string> client_id);

// Sends a finished upload into the direct conversation with `account`. The
// caller ends the upload whatever the outcome.
Task<error::AppResult<core::schema::dto::MessageView>> send_direct_upload(p2p::state::AppState& state,
                                                                          std::string_view account,
                                                                          const p2p::state::Upload& upload,
                                                                          std::optional<std::string> text,
                                                                          std::optional<std::string> client_id);

// The name a file sent by path travels under: its last component, read
// with invalid UTF-8 replaced; "file" when the path has none.
std::string sent_file_name(const std::filesystem::path& path);

}  // namespace quor::commands::blob
