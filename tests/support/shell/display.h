// A private X server (Xvfb) and D-Bus session bus for tests that run the real
// application, and a few helpers to start and watch processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::testing::shell {

// Variables a child gets in place of (or besides) this process's own.
using Environment = std::vector<std::pair<std::string, std::string>>;

// A child process, killed (by its own id) when the handle goes.
class Child {
 public:
  Child() = default;
  // Runs argv[0] from PATH with the current environment and `env` over it;
  // stdout and stderr go to `log` when given.
  static std::optional<Child> start(const std::vector<std::string>& argv, const std::filesystem::path& log = {},
                                    const Environment& env = {});
  // The same, with the child's descriptor `child_fd` on a pipe whose read end
  // is returned in `*read_end`.
  static std::optional<Child> start_piped(const std::vector<std::string>& argv, int child_fd, int* read_end,
                                          const std::filesystem::path& log = {}, const Environment& env = {});
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  // The exit status, or none when it is still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running();
  void stop();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// One user's desktop: a home folder with its XDG folders and a session bus
// of its own. Two of them let two copies of the application run side by side
// on one display as two people's would (single instance is per bus).
class UserSession {
 public:
  // None, with `why` filled, when no session bus can be started.
  static std::optional<UserSession> start(const std::filesystem::path& home, std::string* why);
  UserSession(UserSession&&) = default;
  UserSession& operator=(UserSession&&) = default;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path config_home() const { return home_ / "config"; }
  std::filesystem::path data_home() const { return home_ / "data"; }
  const std::string& bus_address() const { return bus_address_; }
  // HOME, the XDG folders and the bus address, for a child's environment.
  Environment environment() const;

 private:
  UserSession() = default;
  Child bus_;
  std::filesystem::path home_;
  std::string bus_address_;
};

// Starts Xvfb and a user session and points DISPLAY, DBUS_SESSION_BUS_ADDRESS,
// HOME and the XDG folders of this process (and its children) at them and
// at a fresh temporary folder.
class DisplaySession {
 public:
  // None, with `why` filled, when no X server can be started here.
  static std::optional<DisplaySession> start(std::string* why);
  DisplaySession(DisplaySession&&) = default;
  DisplaySession& operator=(DisplaySession&&) = default;
  ~DisplaySession();

  // Starts a window manager (openbox) on the display and waits until it has
  // taken over the screen; false, with `why` filled, when it cannot.
  bool start_window_manager(std::string* why);

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path config_home() const { return user_->config_home(); }
  std::filesystem::path data_home() const { return user_->data_home(); }

 private:
  DisplaySession() = default;
  Child xvfb_;
  std::optional<UserSession> user_;
  Child window_manager_;
  std::filesystem::path home_;
};

// A free TCP port on loopback (bound, read and released).
int free_port();

// The built executable, from QUOR_BUILD_DIR.
std::filesystem::path quor_binary();

// A file's whole text (a log a process wrote), empty when it cannot be read.
std::string file_text(const std::filesystem::path& path);

// The processes whose parent is `parent`, as /proc has them now.
std::vector<pid_t> children_of(pid_t parent);
// Whether a process has ended; a zombie its parent has not reaped yet has.
bool process_ended(pid_t pid);

// Polls `done` every 100 ms until it holds or `limit` has passed; answers
// whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace quor::testing::shell
