/*
 * Keeps the background picture as a file whose name is its record: nothing is cached, so each
 * lookup lists the folder again. A change checks the pick, writes its bytes to a staging file,
 * removes the old pictures and renames the staging file into place, all under one lock. Both
 * commands do this disk work on the blocking pool and answer with the path or null.
 */
#include "src/commands/wallpaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "formats/json/record.h"
#include "platform/shell/shell.h"
#include "src/commands/blob/blob.h"
#include "src/text.h"

namespace quor::commands::wallpaper {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "wallpaper.";
// Compared after the extension is lower-cased, so entries here must be lower case.
constexpr std::array<std::string_view, 7> kExtensions = {"png", "jpg", "jpeg", "gif", "bmp", "webp", "avif"};

// Every entry of `dir` that counts as a wallpaper, in listing order.
std::vector<fs::path> wallpaper_files(const fs::path& dir) {
  std::vector<fs::path> out;
  DIR* d = ::opendir(dir.c_str());
  // A folder that is missing or cannot be opened counts as holding no wallpaper.
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // The staging files of replace() begin with a dot, so neither current() nor the sweep of old
    // pictures sees them.
    if (name.starts_with(kPrefix) && text::is_valid_utf8(name)) out.push_back(dir / name);
  }
  ::closedir(d);
  return out;
}

// One write may take only part of the bytes, so the loop goes on from `done` and retries after a
// signal. Success also needs fsync and close to succeed; close stands first in its expression so
// that the descriptor is released even after an earlier error.
Status write_all(const fs::path& path, ByteView bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("copying the wallpaper");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool good = done == bytes.size() && ::fsync(fd) == 0;
  good = ::close(fd) == 0 && good;
  if (!good) return fail("copying the wallpaper");
  return ok();
}

// The reply: the path as a JSON string (invalid UTF-8 shown as U+FFFD), or null.
std::string path_reply(const std::optional<fs::path>& p) {
  return p ? formats::json::write(text::utf8_lossy(p->native())) : std::string("null");
}

}  // namespace

fs::path wallpaper_dir(platform::shell::Shell& shell) { return shell.app_config_dir().value_or(fs::path(".")); }

Result<std::string> image_extension(const fs::path& file) {
  static const std::string kRefused = "that is not a kind of picture the window can draw";
  std::string name = file.filename().native();
  auto dot = name.rfind('.');
  // "Photo.JPG" gives "jpg"; "picture" and ".png" are refused, since a leading dot starts a hidden
  // name and not an extension.
  if (dot == std::string::npos || dot == 0) return fail(kRefused);
  std::string ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return fail(kRefused);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (std::find(kExtensions.begin(), kExtensions.end(), ext) == kExtensions.end()) return fail(kRefused);
  return ext;
}

std::optional<fs::path> current(const fs::path& dir) {
  auto files = wallpaper_files(dir);
  if (files.empty()) return std::nullopt;
  return files.front();
}

Result<std::optional<fs::path>> replace(const fs::path& dir, const std::optional<fs::path>& picked) {
  // One change at a time, so two quick picks cannot leave two wallpapers.
  static std::mutex changing;
  std::lock_guard lock(changing);
  std::optional<fs::path> installed;
  std::optional<blob::Picture> picture;
  std::string ext;
  if (picked) {
    // These bytes are what write_all copies below, so picking the installed wallpaper itself still
    // works although the sweep may touch it.
    picture = QUOR_TRY(blob::accept_image(*picked));
    ext = QUOR_TRY(image_extension(*picked));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("making room for the wallpaper");
    static std::atomic<unsigned> counter{0};
    // The process id and counter keep names apart between processes and calls; staying in `dir`
    // keeps the rename within one folder.
    fs::path staged = dir / (".wallpaper-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".partial");
    if (auto written = write_all(staged, picture->bytes); !written) {
      fs::remove(staged, ec);
      return fail(written.error());
    }
    // With wallpaper.png installed and a JPG picked, the sweep removes wallpaper.png and the
    // staging file becomes wallpaper.jpg.
    installed = dir / (std::string(kPrefix) + ext);
    // The old picture goes only now; one of the same name is replaced by the rename.
    for (const auto& old : wallpaper_files(dir))
      if (old != *installed) fs::remove(old, ec);
    if (::rename(staged.c_str(), installed->c_str()) != 0) {
      fs::remove(staged, ec);
      return fail("copying the wallpaper");
    }
    return installed;
  }
  std::error_code ec;
  for (const auto& old : wallpaper_files(dir)) fs::remove(old, ec);  // a failed removal is ignored
  return installed;
}

void register_commands(Handlers& h) {
  h.add("get_wallpaper", [](Call& c) -> CommandTask {
    auto look = [dir = wallpaper_dir(c.shell)] { return current(dir); };
    auto found = co_await on_blocking_pool(std::move(look));
    co_return path_reply(QUOR_CO_TRY(std::move(found)));
  });
  h.add("set_wallpaper", [](Call& c) -> CommandTask {
    auto picked = QUOR_CO_TRY(c.args.optional<std::string>("filePath"));
    std::optional<fs::path> path;
    if (picked) path = fs::path(*picked);
    // The picture is read and copied on the blocking pool.
    auto copy = [dir = wallpaper_dir(c.shell), path] { return replace(dir, path); };
    auto replaced = co_await on_blocking_pool(std::move(copy));
    // Two layers of failure: first that of the pool's run, then that of replace() itself.
    auto installed = QUOR_CO_TRY(std::move(replaced));
    co_return path_reply(QUOR_CO_TRY(std::move(installed)));
  });
}

}  // namespace quor::commands::wallpaper
