#include "tests/support/shell/display.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <thread>

// Last: Xlib's macros clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace quor::testing::shell {
namespace {

// Reads one line from a pipe within a time limit.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  std::string line;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (std::chrono::steady_clock::now() < until) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line += c;
    } else if (n == 0) {
      return line.empty() ? std::nullopt : std::optional(line);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return std::nullopt;
}

// Whether the X server of a display number takes connections on its socket.
bool accepts_clients(const std::string& number) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = "/tmp/.X11-unix/X" + number;
  if (path.size() >= sizeof addr.sun_path) {
    close(fd);
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::optional<Child> Child::start_piped(const std::vector<std::string>& argv, int child_fd, int* read_end,
                                        const std::filesystem::path& log, const Environment& env) {
  int fds[2] = {-1, -1};
  if (read_end && pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!log.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (child_fd != 1) posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  if (read_end) {
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], child_fd);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** v = environ; *v; ++v) {
    std::string_view entry(*v);
    bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& e) {
      return entry.size() > e.first.size() && entry.starts_with(e.first) && entry[e.first.size()] == '=';
    });
    if (!replaced) variables.emplace_back(entry);
  }
  for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (read_end) close(fds[1]);
  if (rc != 0) {
    if (read_end) close(fds[0]);
    return std::nullopt;
  }
  if (read_end) *read_end = fds[0];
  return Child(pid);
}

std::optional<Child> Child::start(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                  const Environment& env) {
  return start_piped(argv, -1, nullptr, log, env);
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() { stop(); }

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Child::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Child::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!wait(std::chrono::seconds(8))) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  pid_ = -1;
}

std::optional<DisplaySession> DisplaySession::start(std::string* why) {
  DisplaySession s;
  s.home_ = std::filesystem::temp_directory_path() / ("quor-display-" + std::to_string(getpid()));
  std::filesystem::remove_all(s.home_);
  std::filesystem::create_directories(s.home_);

  // Xvfb writes the display number it chose to descriptor 3. Servers that
  // start side by side can race for a number; the loser is started again.
  std::optional<std::string> number;
  for (int attempt = 0; attempt < 4 && !number; ++attempt) {
    int display_fd = -1;
    // A number of this process's own, so that side-by-side tests do not meet.
    std::string wanted = ":" + std::to_string(100 + (getpid() * 7 + attempt * 131) % 800);
    auto xvfb = Child::start_piped(
        // -noreset: a server that resets when its last client leaves refuses
        // the next one for a moment, and the application may be that one.
        {"Xvfb", wanted, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, 3,
        &display_fd,
        s.home_ / "xvfb.log");
    if (!xvfb) {
      *why = "Xvfb is not installed (scripts/install-deps installs it)";
      return std::nullopt;
    }
    s.xvfb_ = std::move(*xvfb);
    auto got = read_line(display_fd, std::chrono::seconds(20));
    close(display_fd);
    if (!got || got->empty()) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (s.xvfb_.running() && accepts_clients(*got)) number = got;
  }
  if (!number) {
    *why = "Xvfb could not start an X server here";
    return std::nullopt;
  }
  setenv("DISPLAY", (":" + *number).c_str(), 1);

  s.user_ = UserSession::start(s.home_, why);
  if (!s.user_) return std::nullopt;
  for (const auto& [name, value] : s.user_->environment()) setenv(name.c_str(), value.c_str(), 1);
  unsetenv("QUOR_DEV_PROFILE");
  // Keep accessibility buses and GPU paths out of a headless run.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  return s;
}

std::optional<UserSession> UserSession::start(const std::filesystem::path& home, std::string* why) {
  UserSession s;
  s.home_ = home;
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  int address_fd = -1;
  auto bus = Child::start_piped({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, 1, &address_fd,
                                home / "bus.log");
  if (!bus) {
    *why = "dbus-daemon is not installed";
    return std::nullopt;
  }
  s.bus_ = std::move(*bus);
  auto address = read_line(address_fd, std::chrono::seconds(20));
  close(address_fd);
  if (!address || address->empty()) {
    *why = "no session bus could be started";
    return std::nullopt;
  }
  s.bus_address_ = *address;
  // A desktop login opens the user's keyring; without one, the first secret
  // stored raises a password prompt nobody answers. An unencrypted default
  // keyring needs no password. The daemon leaves with the bus; its control
  // socket gets a folder of this user's own.
  const auto keyrings = s.data_home() / "keyrings";
  std::filesystem::create_directories(keyrings, ec);
  std::ofstream(keyrings / "default") << "login";
  std::ofstream(keyrings / "login.keyring") << "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\n"
                                               "lock-on-idle=false\nlock-after=false\n";
  const auto runtime = home / "keyring-run";
  std::filesystem::create_directories(runtime, ec);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ec);
  Environment keyring_env = s.environment();
  keyring_env.emplace_back("XDG_RUNTIME_DIR", runtime.string());
  if (auto keyring = Child::start({"gnome-keyring-daemon", "--start", "--components=secrets"}, home / "keyring.log",
                                  keyring_env))
    (void)keyring->wait(std::chrono::seconds(20));
  return s;
}

Environment UserSession::environment() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", bus_address_},
          {"HOME", home_.string()},
          {"XDG_CONFIG_HOME", config_home().string()},
          {"XDG_DATA_HOME", data_home().string()},
          {"XDG_CACHE_HOME", (home_ / "cache").string()}};
}

bool DisplaySession::start_window_manager(std::string* why) {
  // --sm-disable: there is no session manager to talk to.
  auto wm = Child::start({"openbox", "--sm-disable"}, home_ / "openbox.log");
  if (!wm) {
    *why = "openbox is not installed (scripts/install-deps installs it)";
    return false;
  }
  window_manager_ = std::move(*wm);
  // A window manager that follows the desktop conventions announces itself
  // on the root window once it manages the screen.
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    *why = "the X server took no connection";
    return false;
  }
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ready = false;
  while (!ready && window_manager_.running() && std::chrono::steady_clock::now() < until) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &left, &data) == Success &&
        data) {
      ready = count == 1;
      XFree(data);
    }
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(display);
  if (!ready) *why = "openbox did not take over the screen";
  return ready;
}

DisplaySession::~DisplaySession() {
  window_manager_.stop();
  user_.reset();
  xvfb_.stop();
  if (!home_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::filesystem::path quor_binary() {
  if (const char* build = std::getenv("QUOR_BUILD_DIR")) return std::filesystem::path(build) / "app" / "quor";
  // Test programs live in <build>/tests/<area>/, whatever the build folder is called.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path("build") / "app" / "quor";
  return self.parent_path().parent_path().parent_path() / "app" / "quor";
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// The fields of /proc/<pid>/stat after the command, which may hold spaces
// and so ends at the last ')': state first, then the parent's id. Empty when
// the process is gone.
std::string stat_after_command(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  const auto close = line.rfind(')');
  return close == std::string::npos ? std::string() : line.substr(close + 1);
}

}  // namespace

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    std::istringstream rest(stat_after_command(pid));
    char state = 0;
    pid_t its_parent = 0;
    if (rest >> state >> its_parent && its_parent == parent) out.push_back(pid);
  }
  return out;
}

bool process_ended(pid_t pid) {
  std::istringstream rest(stat_after_command(pid));
  char state = 0;
  return !(rest >> state) || state == 'Z';
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

}  // namespace quor::testing::shell
