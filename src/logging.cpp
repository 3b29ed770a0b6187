/*
 * Turns events into single text lines and appends them to this run's log file. An event passes the
 * current filter, is built into an escaped payload by emit_fields, and goes through the sink,
 * which formats it and hands it to the locked, rotating file. The filter and the sink are
 * process-wide atomic pointers: start fills them, set_detailed swaps the filter, and destroying
 * the installed handle clears both. While there is no sink, warnings and errors wait in a small
 * buffer that start writes out after opening the log.
 */
#include "src/logging.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "src/files.h"
#include "src/text.h"

namespace quor::logging {
namespace fs = std::filesystem;

namespace {

// One above Level::kError (4), so the comparison in Filter::enabled fails for every level.
constexpr int kOff = 5;
constexpr std::size_t kKeepOldFiles = 7;

// The numbers must follow the order of Level, because Filter::enabled compares them with the
// enum's own values.
std::optional<int> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "trace") return 0;
  if (lower == "debug") return 1;
  if (lower == "info") return 2;
  if (lower == "warn") return 3;
  if (lower == "error") return 4;
  if (lower == "off") return kOff;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool is_target_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
}

Level from_spdlog(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return Level::kTrace;
    case spdlog::level::debug: return Level::kDebug;
    case spdlog::level::info: return Level::kInfo;
    case spdlog::level::warn: return Level::kWarn;
    // spdlog's critical level has no counterpart in Level and is counted as an error here.
    default: return Level::kError;
  }
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::kTrace: return spdlog::level::trace;
    case Level::kDebug: return spdlog::level::debug;
    case Level::kInfo: return spdlog::level::info;
    case Level::kWarn: return spdlog::level::warn;
    case Level::kError: return spdlog::level::err;
  }
  return spdlog::level::err;
}

const char* level_name(Level l) {
  // Indexed by the value of Level, so the order must match the enum; the padding keeps the columns
  // after it aligned.
  static constexpr const char* kNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
  return kNames[static_cast<int>(l)];
}

// A line per event, never split: line breaks and control characters inside a
// message or value are escaped, so outside text cannot forge log lines.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
}

void append_value(std::string& out, std::string_view value) {
  // Quotes appear only where a reader could not tell where the value ends: one holding a space,
  // '=', a quote, a backslash or a control character, and the empty one, which shows as key="".
  // UTF-8 text without these stays bare.
  bool plain = !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '=' || c == '\\' || c == 0x7f;
  });
  if (plain) {
    out += value;
    return;
  }
  out += '"';
  append_escaped(out, value);
  out += '"';
}

// Describes the calling thread, so it has to run on the thread doing the logging. An unnamed
// thread, or a failed lookup, gives the kernel's thread number instead.
std::string thread_label() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') return name;
  return std::to_string(static_cast<long>(::syscall(SYS_gettid)));
}

// Time (UTC, microseconds), level, thread, target, then the payload, which
// already holds the message and fields.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    auto since = msg.time.time_since_epoch();
    // Rounding down rather than toward zero keeps the microseconds from going negative for times
    // before 1970.
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
    std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} {} ",
                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   micros, level_name(from_spdlog(msg.level)), thread_label());
    // The logger name carries the event's target: emit_fields puts it there, while lines from the
    // default logger that start installs show "spdlog".
    dest.append(msg.logger_name.data(), msg.logger_name.data() + msg.logger_name.size());
    dest.append(std::string_view(": "));
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

// Running logging: the filter behind its reload point and the file sink.
std::atomic<std::shared_ptr<const Filter>> g_filter;
// Guards g_installed and keeps start and the destructor of Logging from interleaving their changes
// to the globals.
std::mutex g_install_mutex;
bool g_installed = false;

class FileSink final : public spdlog::sinks::sink {
 public:
  explicit FileSink(LogFile file) : file_(std::move(file)) {}
  void log(const spdlog::details::log_msg& msg) override {
    // For library lines and early records this is the first time the filter is asked; emit_fields
    // asks it beforehand to avoid building payloads that would be dropped.
    auto filter = g_filter.load();
    if (!filter ||
        !filter->enabled(from_spdlog(msg.level),
                         std::string_view(msg.logger_name.data(), msg.logger_name.size())))
      return;
    // No lock is needed up to here: the buffer is local and the formatter has no state.
    // LogFile::write does the locking.
    spdlog::memory_buf_t buf;
    formatter_.format(msg, buf);
    (void)file_.write(std::string_view(buf.data(), buf.size()));
  }
  // Nothing is buffered in the sink, so there is nothing to flush. The two setters below ignore
  // their arguments, which keeps the line layout fixed whatever is set through spdlog.
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  LogFile file_;
  LineFormatter formatter_;
};

// Null means the log is not open. start stores the filter before this pointer, so a writer that
// sees the new sink also finds a filter.
std::atomic<std::shared_ptr<FileSink>> g_sink;

// Warnings and errors raised before the log opens (a settings file set aside
// while it is read at start, a refused relay address), kept to be written
// once it does, so the user can find what happened from the log.
struct EarlyRecord {
  Level level;
  std::string target;
  std::string payload;
  spdlog::log_clock::time_point time;
};
// Once this many wait, later records are dropped and the first ones stay.
constexpr std::size_t kKeepEarlyRecords = 64;
std::mutex g_early_mutex;  // also held while the sink is installed
std::vector<EarlyRecord> g_early;

fs::path moved_aside(const fs::path& path) {
  fs::path aside = path;
  // Appending gives "x.log.1", whose extension is ".1", so prune does not count the moved part as
  // a log of its own.
  aside += ".1";
  return aside;
}

// Appending puts every write at the current end of the file, the close-on-exec flag keeps the
// descriptor out of programs started later, and a newly created file is open to its owner only.
int open_log(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); }

void prune(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> logs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    if (name.starts_with("quor-") && p.extension() == ".log") logs.push_back(p);
  }
  if (logs.size() <= kKeepOldFiles) return;
  // The names hold the start time in fixed-width digits, so sorting by name puts the oldest first.
  // With 9 logs, i + 7 < 9 holds for 0 and 1, and the two oldest go. Removal errors are ignored.
  std::sort(logs.begin(), logs.end());
  for (std::size_t i = 0; i + kKeepOldFiles < logs.size(); ++i) {
    fs::remove(logs[i], ec);
    fs::remove(moved_aside(logs[i]), ec);
  }
}

void write_early_records() {
  std::vector<EarlyRecord> early;
  {
    std::lock_guard lock(g_early_mutex);
    // Taking the records out under the lock and writing them after it keeps file writes from
    // blocking threads that are adding records.
    early.swap(g_early);
  }
  auto sink = g_sink.load();
  if (!sink) return;
  for (const auto& r : early) {
    spdlog::details::log_msg msg(r.time, spdlog::source_loc{}, r.target, to_spdlog(r.level), r.payload);
    sink->log(msg);
  }
}

}  // namespace

Result<Filter> Filter::parse(std::string_view text) {
  Filter f;
  f.text_ = std::string(text);
  bool have_default = false;
  std::size_t pos = 0;
  // After the last entry pos is size + 1, which ends the loop. A trailing comma leaves pos equal
  // to size and gives one more empty entry, which is skipped.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view entry = trim(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (entry.empty()) {
      if (comma == text.size()) break;
      continue;
    }
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      // Levels are tried before targets, so a bare "info" is read as the default level and cannot
      // name a target.
      if (auto level = parse_level(entry)) {
        if (have_default) return fail("the filter names two default levels");
        have_default = true;
        // The empty target is a prefix of every target, which makes this entry the fallback.
        f.directives_.push_back({"", *level});
        continue;
      }
      // A bare target enables everything of it.
      if (!std::all_of(entry.begin(), entry.end(), is_target_char))
        return fail(fmt::format("\"{}\" is not a target or a level", entry));
      f.directives_.push_back({std::string(entry), 0});
      continue;
    }
    std::string_view target = trim(entry.substr(0, eq));
    auto level = parse_level(trim(entry.substr(eq + 1)));
    if (target.empty() || !std::all_of(target.begin(), target.end(), is_target_char))
      return fail(fmt::format("\"{}\" is not a target", target));
    if (!level) return fail(fmt::format("\"{}\" is not a level", trim(entry.substr(eq + 1))));
    f.directives_.push_back({std::string(target), *level});
  }
  // Reached for text made only of commas and white space, too.
  if (f.directives_.empty()) return fail("the filter is empty");
  // enabled takes the first match, so longer targets must come first and the empty default last.
  // The stable sort lets the earlier of two equal targets win: "quor=info,quor=debug" acts as
  // info.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const Directive& d : directives_) {
    // With "quor=info,warn", an info event (2) at "quor::p2p" meets "quor" and passes, 2 >= 2; at
    // "other" it falls to the default and is dropped, 2 < 3. The prefix is compared by characters,
    // not by "::" parts.
    if (target.starts_with(d.target)) return static_cast<int>(level) >= d.max_level;
  }
  return false;
}

Filter choose_filter(bool detailed) {
  if (const char* env = std::getenv(kFilterVariable)) {
    // A filter that does not parse is passed over without a message, and the built-in choice
    // applies.
    if (auto f = Filter::parse(env)) return *std::move(f);
  }
  // The result is used unchecked, so both built-in filter texts must stay valid for Filter::parse.
  return *Filter::parse(detailed ? kDetailedFilter : kNormalFilter);
}

std::string log_file_name(std::int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  // Days since the epoch to a proleptic Gregorian date.
  std::int64_t days = unix_seconds / 86400;
  std::int64_t rem = unix_seconds % 86400;
  // The count moves to years that begin on 1 March, which puts the leap day last. An era is 400
  // years, or 146097 days, after which the calendar repeats.
  std::int64_t z = days + 719468;
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  // For day 11016, doe is 146096 and yoe is 399, so y is 1999; doy is 365, mp is 11, d is 29 and m
  // is 2. The step for January and February below then makes it 2000-02-29.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  return fmt::format("quor-{:04}{:02}{:02}-{:02}{:02}{:02}.log", y, m, d, rem / 3600, rem / 60 % 60,
                     rem % 60);
}

// State common to all copies of a LogFile. It owns the descriptor, which is closed when the last
// copy goes; the mutex covers the descriptor and the size.
struct LogFile::Shared {
  std::mutex mutex;
  fs::path path;
  int fd;
  std::uint64_t size = 0;
  std::uint64_t rotate_at = 0;
  ~Shared() { ::close(fd); }

  // Moves the full file aside and opens a fresh one; when either step fails
  // the old file is written on, so nothing logged is lost to a rename.
  void rotate() {
    std::error_code ec;
    // The caller must hold the mutex. The open descriptor follows the renamed file, so writing can
    // go on through it if no new file opens. On failure size stays at the limit or above, and the
    // next write tries again.
    fs::rename(path, moved_aside(path), ec);
    if (ec) return;
    const int fresh = open_log(path);
    if (fresh < 0) return;
    ::close(fd);
    fd = fresh;
    size = 0;
  }
};

LogFile::LogFile(fs::path path, int fd, std::uint64_t rotate_at) : shared_(std::make_shared<Shared>()) {
  shared_->path = std::move(path);
  shared_->fd = fd;
  shared_->rotate_at = rotate_at;
  struct stat st {};
  // Counts what the file already holds, as when it existed before it was opened; if the size
  // cannot be read, counting starts at 0.
  if (::fstat(fd, &st) == 0) shared_->size = static_cast<std::uint64_t>(st.st_size);
}

Status LogFile::write(std::string_view bytes) const {
  std::lock_guard lock(shared_->mutex);
  // Checked only before a write, so a line is not split between two files. At 8388607 bytes a
  // 200-byte line still goes into this file, and the write after it rotates.
  if (shared_->size >= shared_->rotate_at) shared_->rotate();
  // The system may accept only part of the bytes; the loop continues from where it stopped.
  while (!bytes.empty()) {
    ssize_t n = ::write(shared_->fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(files::os_error(errno));
    }
    shared_->size += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

void emit(Level level, std::string_view target, std::string_view message, Fields fields) {
  emit_fields(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

void emit_fields(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
  auto sink = g_sink.load();
  // Without a sink only warnings and errors go further, and with no filter in force yet they are
  // kept unfiltered until the sink's own check.
  if (!sink && level < Level::kWarn) return;
  auto filter = g_filter.load();
  if (sink && (!filter || !filter->enabled(level, target))) return;
  std::string payload;
  append_escaped(payload, message);
  for (const Field& f : fields) {
    payload += ' ';
    payload += f.key;
    payload += '=';
    append_value(payload, f.value);
  }
  if (!sink) {
    std::lock_guard lock(g_early_mutex);
    // start stores the sink under this same mutex and empties the buffer afterwards. Without the
    // second look, a record could be added after that emptying and stay behind.
    sink = g_sink.load();  // the log may have opened meanwhile
    if (!sink) {
      if (g_early.size() < kKeepEarlyRecords)
        g_early.push_back({level, std::string(target), std::move(payload), spdlog::log_clock::now()});
      return;
    }
  }
  // The message only refers to the target and payload, so both must outlive the call to log.
  spdlog::details::log_msg msg(spdlog::source_loc{}, target, to_spdlog(level), payload);
  sink->log(msg);
}

Logging::Logging(fs::path path, fs::path directory)
    : path_(std::move(path)), directory_(std::move(directory)) {}

Logging::Logging(Logging&& other) noexcept
    : path_(std::move(other.path_)),
      directory_(std::move(other.directory_)),
      installed_(std::exchange(other.installed_, false)) {}

Logging& Logging::operator=(Logging&& other) noexcept {
  if (this != &other) {
    // A handle that had logging installed uninstalls it here. The move constructor cannot throw,
    // so the object is always rebuilt after being destroyed.
    this->~Logging();
    new (this) Logging(std::move(other));
  }
  return *this;
}

Logging::~Logging() {
  if (!installed_) return;
  std::lock_guard lock(g_install_mutex);
  // A logger without sinks takes over, so library calls through the default logger still find one
  // and their lines go nowhere.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(""));
  // A thread that has already loaded the sink holds its own reference, so the file stays open
  // until that write is done.
  g_sink.store(nullptr);
  g_filter.store(nullptr);
  g_installed = false;
}

Status Logging::set_detailed(bool detailed) {
  if (!installed_) return fail("could not change the log level: logging is not running");
  // The whole filter is replaced at once. A valid QUOR_LOG still wins in choose_filter, and then
  // the filter stays the same whatever `detailed` says.
  g_filter.store(std::make_shared<const Filter>(choose_filter(detailed)));
  info("quor::logging", "log level changed", {{"detailed", detailed ? "true" : "false"}});
  return ok();
}

Result<std::string> Logging::tail(std::uint64_t max) const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return fail(files::os_error(errno).context("opening the log"));
  std::error_code ec;
  std::uint64_t size = fs::file_size(path_, ec);
  if (ec) return fail(Error(ec.message()).context("measuring the log"));
  // With max 100 and a size of 250, reading starts at 150 and the text up to the first newline is
  // cut. If the file fits within max, it is returned whole.
  bool inside = max < size;
  if (inside) {
    in.seekg(static_cast<std::streamoff>(size - max));
    if (!in) return fail(Error("seek failed").context("seeking in the log"));
  }
  // Reads to the end of the file, so lines added since it was measured are included.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(Error("read failed").context("reading the log"));
  std::string out = text::utf8_lossy(bytes);
  if (inside) {
    if (auto nl = out.find('\n'); nl != std::string::npos) out.erase(0, nl + 1);
  }
  return out;
}

LogStatus Logging::status(bool detailed) const {
  std::error_code ec;
  std::uint64_t size = fs::file_size(path_, ec);
  // A file that cannot be measured is reported with size 0.
  return LogStatus{detailed, path_.string(), directory_.string(), ec ? 0 : size};
}

Result<Logging> start(const fs::path& data_dir, bool detailed) {
  fs::path dir = data_dir / "logs";
  if (auto st = files::create_dirs(dir); !st)
    return fail(std::move(st).error().context("creating the log directory"));
  // Runs before this run's file is created, so the new file is not among the ones counted.
  prune(dir);

  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  fs::path path = dir / log_file_name(now);
  int fd = open_log(path);
  if (fd < 0) return fail(files::os_error(errno).context("opening " + path.string()));
  LogFile file(path, fd);

  {
    std::lock_guard lock(g_install_mutex);
    // Returning here drops the only LogFile, which closes the descriptor just opened.
    if (g_installed) return fail("could not start logging: a logger is already installed");
    g_installed = true;
    g_filter.store(std::make_shared<const Filter>(choose_filter(detailed)));
    auto sink = std::make_shared<FileSink>(file);
    {
      std::lock_guard early(g_early_mutex);
      g_sink.store(sink);
    }
    // Libraries that log through spdlog's default logger reach the same file.
    auto logger = std::make_shared<spdlog::logger>("spdlog", sink);
    // Lets every level through the logger, leaving the decision to the filter in the sink.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(std::move(logger));
  }
  Logging logging(path, dir);
  // Set only once everything is installed; the failure returns above have no handle that could
  // tear down logging another one runs.
  logging.installed_ = true;
  info("quor", "Quor starting",
       {{"version", QUOR_VERSION}, {"os", "linux"}, {"arch", QUOR_ARCH},
        {"detailed", detailed ? "true" : "false"}});
  // Comes after the starting line, so early records follow it in the file while showing their own,
  // earlier times.
  write_early_records();
  return logging;
}

}  // namespace quor::logging
