#include "src/commands/storage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "formats/json/record.h"
#include "platform/shell/shell.h"
#include "src/lib.h"
#include "src/text.h"

namespace quor::formats::json {
template <>
struct Record<commands::storage::StorageArea> {
  using T = commands::storage::StorageArea;
  static constexpr std::string_view name = "StorageArea";
  static constexpr auto fields = std::tuple{required("key", &T::key), required("bytes", &T::bytes),
                                            required("clearable", &T::clearable)};
};
template <>
struct Record<commands::storage::StorageUsage> {
  using T = commands::storage::StorageUsage;
  static constexpr std::string_view name = "StorageUsage";
  static constexpr auto fields =
      std::tuple{required("totalBytes", &T::total_bytes), required("areas", &T::areas), required("path", &T::path),
                 nullable("oldestCopyMs", &T::oldest_copy_ms)};
};
template <>
struct Record<commands::storage::ClearedCopies> {
  using T = commands::storage::ClearedCopies;
  static constexpr std::string_view name = "ClearedCopies";
  static constexpr auto fields =
      std::tuple{required("filesRemoved", &T::files_removed), required("bytesFreed", &T::bytes_freed)};
};
}  // namespace quor::formats::json

namespace quor::commands::storage {
namespace {

namespace fs = std::filesystem;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Calls `visit(path, lstat)` for each entry directly in `dir` whose own
// metadata can be read; nothing when the folder cannot be listed.
template <class Visit>
void for_each_entry(const fs::path& dir, Visit&& visit) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    fs::path path = dir / name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    visit(path, st);
  }
}

// Walks the tree below `root` without following links, an explicit stack
// in place of recursion so a deep tree cannot exhaust the thread's stack.
template <class Visit>
void walk(const fs::path& root, Visit&& visit) {
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    for_each_entry(dir, [&](const fs::path& path, const struct stat& st) {
      if (S_ISDIR(st.st_mode)) pending.push_back(path);
      else visit(st);
    });
  }
}

std::uint64_t unix_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

bool before(const struct timespec& t, Moment m) {
  return t.tv_sec != m.seconds ? t.tv_sec < m.seconds : t.tv_nsec < static_cast<long>(m.nanos);
}

Result<fs::path> base_dir(platform::shell::Shell& shell) {
  auto dir = shell.app_data_dir();
  if (!dir) return fail("could not find the data directory: " + dir.error().message());
  return *dir;
}

}  // namespace

std::uint64_t dir_size(const fs::path& dir) {
  std::uint64_t total = 0;
  walk(dir, [&](const struct stat& st) { total += static_cast<std::uint64_t>(st.st_size); });
  return total;
}

std::optional<std::uint64_t> oldest_modified(const fs::path& dir) {
  std::optional<std::uint64_t> oldest;
  walk(dir, [&](const struct stat& st) {
    std::uint64_t ms = unix_ms(st.st_mtim);
    if (!oldest || ms < *oldest) oldest = ms;
  });
  return oldest;
}

StorageUsage measure_usage(const fs::path& base, const fs::path& stores) {
  std::uint64_t history = dir_size(stores / "docs");
  std::uint64_t files = dir_size(stores / "blobs");
  std::uint64_t copies = dir_size(base / "downloads");
  std::uint64_t total = dir_size(base);
  std::uint64_t named = history + files + copies;
  StorageUsage usage;
  usage.total_bytes = total;
  usage.areas = {{"history", history, false},
                 {"files", files, false},
                 {"copies", copies, true},
                 {"other", total >= named ? total - named : 0, false}};
  usage.path = text::utf8_lossy(base.native());
  usage.oldest_copy_ms = oldest_modified(base / "downloads");
  return usage;
}

ClearedCopies clear_copies_before(const fs::path& dir, Moment moment) {
  ClearedCopies cleared;
  for_each_entry(dir, [&](const fs::path& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || !before(st.st_mtim, moment)) return;
    if (::unlink(path.c_str()) != 0) return;
    cleared.files_removed += 1;
    cleared.bytes_freed += static_cast<std::uint64_t>(st.st_size);
  });
  return cleared;
}

std::string usage_json(const StorageUsage& usage) { return formats::json::write(usage); }
std::string cleared_json(const ClearedCopies& cleared) { return formats::json::write(cleared); }

void register_commands(Handlers& h) {
  h.add("storage_usage", [](Call& c) -> CommandTask {
    fs::path base = QUOR_CO_TRY(base_dir(c.shell));
    // The stores follow the development profile; saved copies stay in the base.
    fs::path stores = run::app_data_dir(c.shell).value_or(base);
    auto measure = [base, stores] { return measure_usage(base, stores); };
    auto usage = co_await on_blocking_pool(std::move(measure));
    if (!usage) co_return fail("could not read the data directory: " + usage.error().message());
    co_return usage_json(*usage);
  });
  h.add("clear_storage_before", [](Call& c) -> CommandTask {
    auto before_ms = QUOR_CO_TRY(c.args.get<std::uint64_t>("beforeMs"));
    fs::path base = QUOR_CO_TRY(base_dir(c.shell));
    auto clear = [base, before_ms] { return clear_copies_before(base / "downloads", Moment::from_ms(before_ms)); };
    auto cleared = co_await on_blocking_pool(std::move(clear));
    if (!cleared) co_return fail("could not clear the copies: " + cleared.error().message());
    co_return cleared_json(*cleared);
  });
}

}  // namespace quor::commands::storage
