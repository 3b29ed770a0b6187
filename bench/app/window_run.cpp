#include "bench/app/window_run.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "formats/json/value.h"
#include "tests/support/shell/running_app.h"

namespace quor::bench::app {
namespace {

namespace fs = std::filesystem;
namespace json = formats::json;
using testing::shell::eventually;
using testing::shell::kAppFolder;
using testing::shell::UserSession;
using testing::shell::WebDriver;

// `root` and every process under it.
std::vector<pid_t> tree_of(pid_t root) {
  std::vector<pid_t> tree;
  if (!testing::shell::process_ended(root)) tree.push_back(root);
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (pid_t child : testing::shell::children_of(tree[i])) tree.push_back(child);
  return tree;
}

// User and system time of a process with its reaped children, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  // After the command: state is field 3, utime..cstime are fields 14..17.
  if (fields.size() < 15) return 0;
  double ticks = 0;
  for (std::size_t i = 11; i <= 14; ++i) ticks += std::stod(fields[i]);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The engine names its processes so; the program is the rest of the tree.
enum class Role { kProgram, kWeb, kNetwork };

Role role_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name)) return Role::kProgram;
  if (name.starts_with("WebKitWebProces")) return Role::kWeb;
  if (name.starts_with("WebKitNetworkPr")) return Role::kNetwork;
  return Role::kProgram;
}

struct Memory {
  std::uint64_t pss = 0;
  AnonKinds anon;
  std::map<std::string, std::uint64_t> pss_by_mapping;
};

// What a mapping counts as in the breakdown: the executable's segments stand
// apart (its code, its read-only data and its written pages differ in what
// cuts them); a library is one item.
std::string mapping_item(const std::string& path, const std::string& perms, const std::string& exe) {
  if (path.empty()) return "[anon]";
  if (path.starts_with("[")) return path.starts_with("[stack") ? "[stack]" : path;
  const std::string name = fs::path(path).filename().string();
  return path == exe ? name + " " + perms : name;
}

// From the process's mappings one by one: the roll-up has no split by kind.
Memory memory_of(pid_t pid) {
  Memory m;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  const std::string exe = fs::read_symlink(proc + "/exe", ec).string();
  std::ifstream smaps(proc + "/smaps");
  std::uint64_t* kind = &m.anon.maps;
  std::uint64_t* item = nullptr;
  for (std::string line; std::getline(smaps, line);) {
    const auto colon = line.find(':');
    // A mapping's header starts with its address range, its fields with a
    // capitalised name and a colon.
    if (colon == std::string::npos || line.find('-') < colon) {
      std::istringstream header(line);
      std::string range, perms, offset, device, inode, path;
      header >> range >> perms >> offset >> device >> inode;
      std::getline(header >> std::ws, path);
      kind = path.empty() ? &m.anon.maps : path == "[heap]" ? &m.anon.heap
             : path.starts_with("[")  ? &m.anon.maps  // stacks and the kernel's pages
                                      : &m.anon.libraries;
      item = &m.pss_by_mapping[mapping_item(path, perms, exe)];
      continue;
    }
    const std::string_view name(line.data(), colon);
    if (name == "Pss") {
      const std::uint64_t pss = std::stoull(line.substr(colon + 1)) * 1024;
      m.pss += pss;
      if (item) *item += pss;
    }
    else if (name == "Anonymous") *kind += std::stoull(line.substr(colon + 1)) * 1024;
  }
  return m;
}

Status write_settings(const fs::path& home, const std::string& relay_url) {
  const fs::path data = home / "data" / kAppFolder;
  std::error_code ec;
  fs::create_directories(data, ec);
  fs::permissions(data, fs::perms::owner_all, ec);
  std::ofstream settings(data / "settings.json");
  // No update checks: they would go to the product's download host.
  settings << json::to_text(json::Value(json::Value::Object{{"relayUrl", relay_url}, {"checkForUpdates", false}}));
  if (!settings) return fail("could not write the settings in " + data.string());
  return ok();
}

fs::path program_binary(Program program) {
  if (program == Program::kStaticPage) return fs::path(QUOR_STATIC_PAGE_BINARY);
  return testing::shell::quor_binary();
}

}  // namespace

Result<std::unique_ptr<Desk>> Desk::start() {
  std::unique_ptr<Desk> desk(new Desk());
  std::string why;
  desk->display_ = testing::shell::DisplaySession::start(&why);
  if (!desk->display_) return fail("no X server: " + why);
  if (!fs::exists(testing::shell::quor_binary())) return fail(testing::shell::quor_binary().string() + " is not built");
  desk->relay_ = testing::start_plain_relay(desk->rt_.executor());
  desk->registry_ = testing::LocalRegistry::start(desk->rt_.executor());
  desk->registry_url_ = desk->registry_->url();
  return desk;
}

Result<fs::path> Desk::fresh_home(const std::string& name) {
  const fs::path home = display_->home() / name;
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::create_directories(home, ec);
  if (ec) return fail("could not make " + home.string() + ": " + ec.message());
  QUOR_TRY(write_settings(home, relay_->url));
  return home;
}

Result<fs::path> Desk::seeded_home(const std::string& name, int servers) {
  const fs::path home = QUOR_TRY(fresh_home(name));
  auto window = QUOR_TRY(Window::open(*this, Program::kQuor, home));
  QUOR_TRY(window->first_contentful_paint());
  QUOR_TRY(window->invoke("set_profile", json::Value::Object{{"username", std::string("bench")}}));
  for (int i = 0; i < servers; ++i)
    QUOR_TRY(window->invoke("create_server", json::Value::Object{{"name", "Server " + std::to_string(i + 1)}}));
  // The web process starts GStreamer, and writes its registry, when video is
  // first reached for, as it is in a call.
  QUOR_TRY(window->driver().execute("return typeof VideoDecoder"));
  if (!eventually([&] { return gstreamer_registry_written(home).has_value(); }, std::chrono::minutes(1)))
    return fail("the first start in " + home.string() + " wrote no GStreamer registry");
  return home;
}

std::optional<fs::file_time_type> gstreamer_registry_written(const fs::path& home) {
  std::error_code ec;
  // GStreamer writes a partial file and renames it: only the whole one counts.
  for (const auto& entry : fs::directory_iterator(home / "cache" / "gstreamer-1.0", ec))
    if (entry.path().extension() == ".bin") return entry.last_write_time(ec);
  return std::nullopt;
}

AnonKinds& AnonKinds::operator+=(const AnonKinds& other) {
  heap += other.heap;
  maps += other.maps;
  libraries += other.libraries;
  return *this;
}

TreeUsage tree_usage(pid_t root) {
  TreeUsage usage;
  for (pid_t pid : tree_of(root)) {
    const double cpu = cpu_seconds(pid);
    const Memory memory = memory_of(pid);
    usage.cpu_seconds += cpu;
    usage.pss_bytes += memory.pss;
    usage.anon_bytes += memory.anon.total();
    const Role role = role_of(pid);
    for (const auto& [what, bytes] : memory.pss_by_mapping)
      usage.pss_by_mapping[static_cast<std::size_t>(role)][what] += bytes;
    switch (role) {
      case Role::kWeb:
        usage.web_cpu_seconds += cpu;
        usage.web_pss_bytes += memory.pss;
        usage.web_anon += memory.anon;
        break;
      case Role::kNetwork:
        usage.network_anon += memory.anon;
        break;
      case Role::kProgram:
        usage.program_anon += memory.anon;
        break;
    }
    ++usage.processes;
  }
  return usage;
}

Window::Window(Program program, UserSession user) : program_(program), user_(std::move(user)) {}

Result<std::unique_ptr<Window>> Window::open(Desk& desk, Program program, const fs::path& home) {
  std::string why;
  auto user = UserSession::start(home, &why);
  if (!user) return fail(why);
  std::unique_ptr<Window> window(new Window(program, std::move(*user)));
  auto env = window->user_.environment();
  env.emplace_back("QUOR_REGISTRY", desk.registry_url());
  window->driver_ = QUOR_TRY(WebDriver::start(home / "webdriver.log", env));
  window->asked_at_ = std::chrono::system_clock::now();
  if (auto session = window->driver_.new_session(program_binary(program)); !session)
    return fail(session.error().message() + "\n" + testing::shell::file_text(home / "webdriver.log"));
  return window;
}

Window::~Window() {
  const pid_t program = program_pid();
  (void)driver_.end_session();
  // The driver closes the window; a program that outlives that is ended
  // here, by its own id, so no round leaves one behind.
  auto ended = [program] { return testing::shell::process_ended(program); };
  if (program > 0 && !eventually(ended, std::chrono::seconds(10))) {
    for (pid_t pid : tree_of(program)) ::kill(pid, SIGKILL);
    (void)eventually(ended, std::chrono::seconds(10));
  }
}

pid_t Window::program_pid() {
  const fs::path binary = fs::weakly_canonical(program_binary(program_));
  for (pid_t pid : testing::shell::children_of(driver_.pid())) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == binary) return pid;
  }
  return -1;
}

Result<json::Value> Window::invoke(const std::string& command, const json::Value& args) {
  auto answer = QUOR_TRY(driver_.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__QUOR__.invoke(" + json::to_text(json::Value(command)) + ", " + json::to_text(args) +
      ").then(v => done({value: v === undefined ? null : v}), e => done({error: String(e && e.message || e)}));"));
  if (const json::Value* error = answer.find("error")) return fail(command + ": " + json::to_text(*error));
  const json::Value* value = answer.find("value");
  return value ? *value : json::Value();
}

Result<FirstPaint> Window::first_contentful_paint(std::chrono::milliseconds limit) {
  // The paint entry's time counts from the page's time origin, which is on
  // the system clock as the launch time is.
  const std::string read =
      "const e = performance.getEntriesByName('first-contentful-paint')[0];"
      "return e ? [performance.timeOrigin, e.startTime] : null;";
  std::optional<FirstPaint> painted;
  std::string last;
  const double asked = std::chrono::duration<double, std::milli>(asked_at_.time_since_epoch()).count();
  if (!eventually(
          [&] {
            auto at = driver_.execute(read);
            if (!at) last = at.error().message();
            if (!at || at->kind() != json::Kind::array || at->as_array().size() != 2) return false;
            const double origin = at->as_array()[0].as_number().as_double();
            painted = FirstPaint{origin + at->as_array()[1].as_number().as_double() - asked, origin - asked};
            return true;
          },
          limit))
    return fail("no first contentful paint within the time limit" + (last.empty() ? "" : ": " + last));
  return *painted;
}

}  // namespace quor::bench::app
