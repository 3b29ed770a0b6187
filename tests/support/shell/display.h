// A private X server (Xvfb) and D-Bus session bus for tests that run the real
// application, and a few helpers to start and watch processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quor::testing::shell {

// A child process, killed (by its own id) when the handle goes.
class Child {
 public:
  Child() = default;
  // Runs argv[0] from PATH with the current environment; stdout and stderr go
  // to `log` when given.
  static std::optional<Child> start(const std::vector<std::string>& argv, const std::filesystem::path& log = {});
  // The same, with the child's descriptor `child_fd` on a pipe whose read end
  // is returned in `*read_end`.
  static std::optional<Child> start_piped(const std::vector<std::string>& argv, int child_fd, int* read_end,
                                          const std::filesystem::path& log = {});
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

// Starts Xvfb and a session bus and points DISPLAY, DBUS_SESSION_BUS_ADDRESS,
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
  std::filesystem::path config_home() const { return home_ / "config"; }
  std::filesystem::path data_home() const { return home_ / "data"; }

 private:
  DisplaySession() = default;
  Child xvfb_;
  Child bus_;
  Child window_manager_;
  std::filesystem::path home_;
};

// A free TCP port on loopback (bound, read and released).
int free_port();

// The built executable, from QUOR_BUILD_DIR.
std::filesystem::path quor_binary();

}  // namespace quor::testing::shell
