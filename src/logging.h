// Logging: structured events (level, target, message, named fields) written
// to one file per run under the data directory's "logs" folder, filtered by
// target with a filter that can be swapped at run time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "formats/replies.h"

namespace quor::logging {

enum class Level : std::uint8_t { kTrace, kDebug, kInfo, kWarn, kError };

// One named value of an event. Values are text; callers format numbers.
struct Field {
  std::string_view key;
  std::string value;
};
using Fields = std::initializer_list<Field>;

// Targets name the module that emits ("quor::p2p::state").
void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});
// The same for fields gathered at run time.
void emit_fields(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);
inline void trace(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::kTrace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::kDebug, t, m, f); }
inline void info(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::kInfo, t, m, f); }
inline void warn(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::kWarn, t, m, f); }
inline void error(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::kError, t, m, f); }

// Directive filter: comma-separated "target=level" entries and at most one
// bare level for every other target. The longest target that is a prefix of
// an event's target decides; without a match the event is dropped.
class Filter {
 public:
  static Result<Filter> parse(std::string_view text);
  bool enabled(Level level, std::string_view target) const;
  const std::string& text() const { return text_; }

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // events at or above this level pass; 5 is "off"
  };
  std::string text_;
  std::vector<Directive> directives_;  // longest target first
};

inline constexpr char kFilterVariable[] = "QUOR_LOG";
inline constexpr char kNormalFilter[] = "quor=info,warn";
// The application at trace, the transport's layers at debug, its QUIC layer
// at info, everything else at warn.
inline constexpr char kDetailedFilter[] =
    "quor=trace,quor::platform::net=debug,quor::platform::docs=debug,"
    "quor::platform::gossip=debug,quor::platform::blobs=debug,"
    "quor::platform::net::relay=debug,quor::platform::net::quic=info,warn";

// The filter in force for a detailed choice: a valid QUOR_LOG wins.
Filter choose_filter(bool detailed);

// "quor-YYYYMMDD-HHMMSS.log" for a start at `unix_seconds` (UTC); a time
// before 1970 counts as the epoch.
std::string log_file_name(std::int64_t unix_seconds);

// A log file that reaches this size is moved aside to its name with ".1"
// (replacing the one moved aside before) and started again, so a run's log
// takes at most twice this much disk whatever is logged.
inline constexpr std::uint64_t kRotateBytes = 8 * 1024 * 1024;

// The open log file shared by every writer; each write is one locked call.
class LogFile {
 public:
  // `fd` is `path` opened for appending.
  LogFile(std::filesystem::path path, int fd, std::uint64_t rotate_at = kRotateBytes);
  Status write(std::string_view bytes) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The handle of running logging, kept by the shell. The process-wide logger
// goes away with the last handle.
class Logging {
 public:
  Logging(Logging&&) noexcept;
  Logging& operator=(Logging&&) noexcept;
  ~Logging();

  Status set_detailed(bool detailed);
  // The last `max` bytes of this run's log, starting at a whole line.
  Result<std::string> tail(std::uint64_t max) const;
  LogStatus status(bool detailed) const;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& directory() const { return directory_; }

 private:
  friend Result<Logging> start(const std::filesystem::path& data_dir, bool detailed);
  Logging(std::filesystem::path path, std::filesystem::path directory);

  std::filesystem::path path_;
  std::filesystem::path directory_;
  bool installed_ = false;
};

// Creates "logs" under the data directory, keeps the 7 newest old log files
// (each with its moved-aside part),
// opens this run's file and installs the process-wide logger.
Result<Logging> start(const std::filesystem::path& data_dir, bool detailed);

}  // namespace quor::logging
