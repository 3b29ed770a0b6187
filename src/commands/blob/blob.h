// What the file, picture and download commands share: the names and media
// types files travel under, the picture check that avatars, server icons and
// the wallpaper pass through, and where downloaded attachments land.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/blake3.h"
#include "core/bytes.h"
#include "core/result.h"
#include "src/error.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::commands {
class Handlers;
}

namespace quor::commands::blob {

inline constexpr std::uint64_t kPictureLimit = 8 * 1024 * 1024;

struct Picture {
  Bytes bytes;
  std::string mime;  // "image/png", "image/jpeg", ...
};

// Reads a picture the user picked, once, so what was checked is what gets
// used: a regular file (links followed) of at most 8 MiB whose first bytes
// carry a PNG, JPEG, GIF, BMP, WebP or AVIF signature. The name plays no part.
Result<Picture> accept_image(const std::filesystem::path& path);

// The media type named by a picture's first bytes, or empty.
std::string image_mime(ByteView head);

// The media type a file name's (or path's) extension names, lower case or
// not; "application/octet-stream" for any other.
std::string guess_mime(std::string_view name);

// The name an attachment keeps: the last component of what the page gave,
// trimmed, at most 120 characters; "attachment" when nothing but dots is left.
std::string attachment_filename(std::string_view name);

// A posted GIF's name: at most 60 ASCII letters, digits, spaces, "-" and
// "_", trimmed, then ".gif"; "gif.gif" when none is left.
std::string sanitise_filename(std::string_view name);

// A blob hash as messages carry it; "invalid content hash" otherwise.
error::AppResult<core::blake3::Hash> parse_hash(std::string_view text);

// Whether a text may name a file in a folder: not empty, not "." or "..",
// no "/" or "\". A hash text from the page is used as a file name only then.
bool is_plain_file_name(std::string_view text);

// "downloads" in the shell's application-data directory (a development
// profile does not move it), or "./downloads" when that cannot be resolved.
// Not created here.
std::filesystem::path downloads_dir(platform::shell::Shell& shell);

// Where a blob downloads to: named by the hash text, with the file name's
// extension, lower-cased, when it is 1 to 8 ASCII letters or digits. The
// attachment's own name never reaches the disk.
std::filesystem::path download_target(platform::shell::Shell& shell, std::string_view hash,
                                      std::string_view filename);

// send_file, send_gif, begin_attachment, push_attachment_chunk,
// cancel_attachment, finish_attachment, download_blob, get_blob_path.
void register_commands(Handlers& handlers);

}  // namespace quor::commands::blob
