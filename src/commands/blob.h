// What the file and picture commands share. For now the picture check that
// avatars, server icons and the wallpaper pass through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/bytes.h"
#include "core/result.h"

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

}  // namespace quor::commands::blob
