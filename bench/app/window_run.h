// What the benchmarks of the real window share: a private display with a
// relay and a registry on loopback, home folders as a first start or a later
// one finds them, a window of Quor or of the static-page reference started
// through WebKitWebDriver, and the cost of its process tree read from /proc.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/runtime/runtime.h"
#include "tests/support/net/local_relay.h"
#include "tests/support/registry/local_registry.h"
#include "tests/support/shell/display.h"
#include "tests/support/shell/webdriver.h"

namespace quor::bench::app {

// What a window shows.
enum class Program { kQuor, kStaticPage };

// The display and the services every window of a run is pointed at, so no
// copy of Quor reaches past this machine.
class Desk {
 public:
  // The error says why the machine cannot run windows.
  static Result<std::unique_ptr<Desk>> start();

  // A new, empty home folder under the run's: a first start. Quor's
  // settings there name the run's relay and check for no updates.
  Result<std::filesystem::path> fresh_home(const std::string& name);
  // A home after a first start in which the user picked a name and made
  // `servers` servers, through the commands the page calls, and reached
  // for video once, so GStreamer's registry is written, as a person's is.
  Result<std::filesystem::path> seeded_home(const std::string& name, int servers);

  const std::string& registry_url() const { return registry_url_; }

 private:
  Desk() = default;
  platform::runtime::Runtime rt_{platform::runtime::RuntimeOptions{.worker_threads = 2}};
  std::optional<testing::shell::DisplaySession> display_;
  std::unique_ptr<testing::LocalRelay> relay_;
  std::unique_ptr<testing::LocalRegistry> registry_;
  std::string registry_url_;
};

// CPU time and memory of a program and every process under it.
// A process's anonymous memory by where it lies: what malloc's main heap
// holds, unnamed mappings (other malloc arenas, thread stacks, the engine's
// JavaScript heap and JIT code, drawing buffers), and the libraries' own
// pages written at load (relocations, data).
struct AnonKinds {
  std::uint64_t heap = 0;
  std::uint64_t maps = 0;
  std::uint64_t libraries = 0;
  std::uint64_t total() const { return heap + maps + libraries; }
  AnonKinds& operator+=(const AnonKinds& other);
};

struct TreeUsage {
  double cpu_seconds = 0;   // user and system, with children already reaped
  double web_cpu_seconds = 0;  // the share of the engine's web processes
  std::uint64_t pss_bytes = 0;
  std::uint64_t web_pss_bytes = 0;  // the engine's web processes' share
  // Anonymous memory alone: what the tree itself wrote, which, unlike the
  // libraries' pages in PSS, other programs on the machine cannot share.
  std::uint64_t anon_bytes = 0;
  // The same split by process: the program itself, the engine's web
  // processes and its network process.
  AnonKinds program_anon;
  AnonKinds web_anon;
  AnonKinds network_anon;
  // PSS by what is mapped, for the program, the web processes and the
  // network process in that order: a library by its file name, the
  // executable by its segments ("quor r-xp"), anonymous memory by kind
  // ("[heap]", "[anon]", "[stack]"), so two programs compare item by item.
  std::array<std::map<std::string, std::uint64_t>, 3> pss_by_mapping;
  int processes = 0;
};

// When GStreamer's plugin registry in a home was written, if it is there: a
// web process builds it at its first start, and later starts read it.
std::optional<std::filesystem::file_time_type> gstreamer_registry_written(const std::filesystem::path& home);

// When a window's page painted, in milliseconds from asking the driver for
// the window; `page_ms` is the page's own time origin (its navigation's
// start), so what comes before the page stands apart from the page's share.
struct FirstPaint {
  double paint_ms = 0;
  double page_ms = 0;
};

// The usage of `root` and its descendants now; nothing when it is gone.
TreeUsage tree_usage(pid_t root);

// One window started on the desk with a home of its own (and its own session
// bus, as a login has); ended, with every process it started, when dropped.
class Window {
 public:
  static Result<std::unique_ptr<Window>> open(Desk& desk, Program program, const std::filesystem::path& home);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  testing::shell::WebDriver& driver() { return driver_; }
  // Calls a command through Quor's page bridge, as the page does.
  Result<formats::json::Value> invoke(const std::string& command, const formats::json::Value& args);
  // The page's own first contentful paint, as its performance timeline has it.
  Result<FirstPaint> first_contentful_paint(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The program's process (the driver's child); -1 when it is not found.
  pid_t program_pid();

 private:
  Window(Program program, testing::shell::UserSession user);
  Program program_;
  testing::shell::UserSession user_;
  testing::shell::WebDriver driver_;  // after the bus: the program ends before its bus does
  std::chrono::system_clock::time_point asked_at_;
};

}  // namespace quor::bench::app
