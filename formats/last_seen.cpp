/*
 * Keeps the latest time noted for each key and stores the table as one JSON file. load() fills the
 * table, note() raises a time and marks the table dirty, and save_if_due() writes it out when it
 * is dirty and enough time has passed. A file that cannot be read or parsed is renamed aside
 * rather than overwritten, and a save goes through a partial file that replaces the old one by
 * rename.
 */
#include "formats/last_seen.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file.h"
#include "core/schema.h"
#include "formats/json/record.h"

namespace quor::formats::last_seen {
namespace {

constexpr std::string_view kFileName = "last_seen.json";

Error os_error(int err) { return Error(std::strerror(err)); }

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
  return ok();
}

std::filesystem::path aside_path(const std::filesystem::path& path) {
  std::filesystem::path aside = path;
  aside += ".unreadable-" + std::to_string(core::schema::now_millis());
  return aside;
}

Result<std::string> read_whole(const std::filesystem::path& path) {
  core::File file = QUOR_TRY(core::File::open_read(path));
  std::string text;
  std::uint8_t buffer[16384];
  for (;;) {
    const std::size_t n = QUOR_TRY(file.read_full(buffer));
    text.append(reinterpret_cast<const char*>(buffer), n);
    // A short count is taken as the end of the file. A file of exactly 16384 bytes fills the
    // buffer once, then ends on a second read of 0.
    if (n < sizeof buffer) return text;
  }
}

Status write_whole(const std::filesystem::path& path, std::string_view bytes) {
  core::File file = QUOR_TRY(core::File::create(path, 0600));
  QUOR_TRY(file.write_all(as_bytes(bytes)));
  // The bytes must reach the disk before save_if_due() renames the file into place, or a crash
  // could leave a truncated table under the final name.
  QUOR_TRY(file.sync());
  return file.close();
}

std::optional<LastSeen::Map> read_table(const std::filesystem::path& path) {
  Result<std::string> text = read_whole(path);
  if (!text) return std::nullopt;
  Result<LastSeen::Map> map = json::read<LastSeen::Map>(*text);
  if (!map) return std::nullopt;
  return std::move(*map);
}

}  // namespace

std::filesystem::path LastSeen::path(const std::filesystem::path& dir) { return dir / kFileName; }

LastSeen LastSeen::load(const std::filesystem::path& path) {
  LastSeen table;
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (!exists && !ec) return table;
  if (auto map = read_table(path)) {
    table.seen_ = std::move(*map);
    return table;
  }
  // If the rename fails, the path is remembered so that save_if_due() tries again before it
  // replaces the file.
  if (!rename_file(path, aside_path(path))) table.unreadable_ = path;
  return table;
}

void LastSeen::note(std::string_view key, std::uint64_t at) {
  auto [it, inserted] = seen_.try_emplace(std::string(key), 0);
  // Times move forward alone: after 50, a note of 40 changes nothing and causes no save.
  if (it->second < at) {
    it->second = at;
    dirty_ = true;
  }
}

Result<bool> LastSeen::save_if_due(const std::filesystem::path& path, std::uint64_t now) {
  if (!dirty_) return false;
  // A clock that went back counts as no time passed; the unsigned subtraction would otherwise wrap
  // to a huge interval.
  const std::uint64_t since = now > last_save_ ? now - last_save_ : 0;
  if (since < kSaveIntervalMs) return false;
  // Set before the attempt, so a failed save waits a full interval; dirty_ stays set, so a later
  // call tries again.
  last_save_ = now;

  const std::string text = json::write(seen_);
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(Error(ec.message()).context("creating app data dir"));
  }
  if (!unreadable_.empty() && unreadable_ == path) {
    std::error_code ec;
    // A failed rename stops the save only while the file is still there to lose.
    if (auto moved = rename_file(path, aside_path(path)); !moved && std::filesystem::exists(path, ec)) {
      return fail(moved.error().context("writing last_seen.json"));
    }
    unreadable_.clear();
  }
  std::filesystem::path partial = path;
  partial.replace_extension("json.partial");
  if (auto written = write_whole(partial, text); !written) {
    std::error_code ec;
    std::filesystem::remove(partial, ec);  // a best effort: the old file is still whole
    return fail(written.error().context("writing last_seen.json"));
  }
  if (auto replaced = rename_file(partial, path); !replaced) {
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    return fail(replaced.error().context("replacing last_seen.json"));
  }
  // The rename is only durable once the directory is.
  if (auto synced = core::sync_directory(path.parent_path()); !synced) {
    return fail(synced.error().context("replacing last_seen.json"));
  }
  dirty_ = false;
  return true;
}

}  // namespace quor::formats::last_seen
