// The user's background picture: one file named "wallpaper." and its
// extension in the application's configuration folder, found by that name,
// and the page's wallpaper commands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "src/commands/handlers.h"

namespace quor::commands::wallpaper {

// The shell's configuration folder, or "." when it has none.
std::filesystem::path wallpaper_dir(platform::shell::Shell& shell);

// The lower-case extension when it names a picture the window can draw.
Result<std::string> image_extension(const std::filesystem::path& file);

// The first entry of `dir` whose name starts with "wallpaper.", or none.
std::optional<std::filesystem::path> current(const std::filesystem::path& dir);

// Replaces the wallpaper in `dir` with a copy of `picked`, or removes it when
// `picked` is none. The new picture is checked before the old one goes, so a
// refused picture leaves the wallpaper as it was. Answers the new file.
Result<std::optional<std::filesystem::path>> replace(const std::filesystem::path& dir,
                                                     const std::optional<std::filesystem::path>& picked);

// get_wallpaper and set_wallpaper.
void register_commands(Handlers& handlers);

}  // namespace quor::commands::wallpaper
