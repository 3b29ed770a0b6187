// What an idle Quor costs the machine: the CPU time of its whole process
// tree over 60 s in which nothing happens, and the memory of the tree (PSS)
// after 30 s of it, with 0 servers and with 50 servers of 200 messages each,
// beside the same WebKitGTK engine showing a static page. The windows are
// started one after another, round by round; the medians, the difference in
// CPU time and the ratio of memory to the reference, the web processes'
// share and the tree's anonymous memory, split by process and kind, with the
// load average. Given another build folder, its Quor runs each case too, in
// the same rounds, as the figures of before a change.
// Where the machine allows it, the run has a network of its own.
// Usage: idle_compare [rounds, default 3] [build folder of the copy to compare]
//        [--compositing: the engine composites as on a desktop, not as on the
//        test display]
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/app/window_run.h"
#include "bench/compare.h"
#include "formats/json/value.h"
#include "tests/support/net/nat_topology.h"
#include "tests/support/shell/display.h"

using namespace quor;
using namespace quor::bench::app;
namespace json = quor::formats::json;

namespace {

constexpr int kServers = 50;
constexpr int kMessagesPerServer = 200;
// The start settles first: the first reads, the follow-ups a few seconds on.
constexpr auto kSettle = std::chrono::seconds(20);
constexpr auto kUntilMemory = std::chrono::seconds(30);
constexpr auto kIdle = std::chrono::seconds(60);

// A channel in each server of the home and the messages in it, written by
// the page's own commands in one script that runs in the page.
Status fill_servers(Desk& desk, const std::filesystem::path& home) {
  auto window = QUOR_TRY(Window::open(desk, Program::kQuor, home));
  QUOR_TRY(window->first_contentful_paint());
  const std::string script =
      "window.__filled = 'filling'; (async () => { const I = window.__QUOR__.invoke; try {"
      "  for (const server of await I('list_servers', {})) {"
      "    const ch = await I('create_channel', {namespaceId: server.namespaceId, name: 'general', kind: 'text',"
      "                                          private: false, shareHistory: true});"
      "    for (let m = 0; m < " + std::to_string(kMessagesPerServer) + "; m++)"
      "      await I('send_message', {namespaceId: server.namespaceId, channelId: ch.id,"
      "                               text: 'message ' + m + ' of ' + server.name + ', a line of a few words'});"
      "  } window.__filled = 'done'; } catch (e) { window.__filled = 'failed: ' + (e && e.message || e); } })();"
      "return true;";
  QUOR_TRY(window->driver().execute(script));
  std::string state;
  const bool settled = testing::shell::eventually(
      [&] {
        auto read = window->driver().execute("return window.__filled;");
        state = read && read->kind() == json::Kind::string ? read->as_string() : "";
        return state != "filling";
      },
      std::chrono::minutes(10));
  if (!settled || state != "done") return fail("the messages were not written: " + state);
  return ok();
}

// Runs the windows of one case with the Quor of `build` (none: this build's).
class BuildInUse {
 public:
  explicit BuildInUse(const std::optional<std::string>& build) {
    if (const char* now = std::getenv("QUOR_BUILD_DIR")) before_ = now;
    if (build) ::setenv("QUOR_BUILD_DIR", build->c_str(), 1);
  }
  ~BuildInUse() {
    if (before_) ::setenv("QUOR_BUILD_DIR", before_->c_str(), 1);
    else ::unsetenv("QUOR_BUILD_DIR");
  }
  BuildInUse(const BuildInUse&) = delete;
  BuildInUse& operator=(const BuildInUse&) = delete;

 private:
  std::optional<std::string> before_;
};

struct Idle {
  double cpu_seconds = 0;
  double web_cpu_seconds = 0;
  double pss_mib = 0;
  double web_pss_mib = 0;
  double anon_mib = 0;
  // At 30 s too: the program's, the web processes' and the network
  // process's anonymous memory, each as heap, maps and libraries.
  std::array<AnonKinds, 3> by_process;
  std::array<std::map<std::string, std::uint64_t>, 3> pss_by_mapping;
};

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

Result<Idle> one_idle(Desk& desk, Program program, const std::filesystem::path& home) {
  auto window = QUOR_TRY(Window::open(desk, program, home));
  QUOR_TRY(window->first_contentful_paint());
  std::this_thread::sleep_for(kSettle);
  const pid_t pid = window->program_pid();
  if (pid <= 0) return fail("the program's process is not found");
  const TreeUsage from = tree_usage(pid);
  std::this_thread::sleep_for(kUntilMemory);
  const TreeUsage at_30s = tree_usage(pid);
  std::this_thread::sleep_for(kIdle - kUntilMemory);
  const TreeUsage to = tree_usage(pid);
  if (to.processes == 0) return fail("the program ended while idle");
  return Idle{to.cpu_seconds - from.cpu_seconds,
              to.web_cpu_seconds - from.web_cpu_seconds,
              mib(at_30s.pss_bytes),
              mib(at_30s.web_pss_bytes),
              mib(at_30s.anon_bytes),
              {at_30s.program_anon, at_30s.web_anon, at_30s.network_anon},
              at_30s.pss_by_mapping};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool compositing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--compositing") compositing = true;
    else args.emplace_back(argv[i]);
  }
  const int rounds = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : 3;
  const std::optional<std::string> other = args.size() > 1 ? std::optional<std::string>(args[1]) : std::nullopt;
  // A network namespace of the run's own, with loopback and a route for
  // local discovery's multicast on it: other copies of Quor on the machine
  // (another benchmark, the tests) announce themselves to every copy that
  // listens, which would wake ours in its idle minute. Made before any
  // thread starts, so every thread and program of the run is in it.
  if (::unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "note: no network namespace of its own (not root?): other copies of Quor here can wake it\n");
  } else if (!testing::sh("ip link set lo up") || !testing::sh("ip route add 224.0.0.0/4 dev lo")) {
    return std::fprintf(stderr, "cannot run: its network namespace could not be set up (ip failed)\n"), 2;
  }
  auto desk = Desk::start();
  if (!desk) return std::fprintf(stderr, "cannot run: %s\n", desk.error().message().c_str()), 2;
  Desk& d = **desk;
  // The test display turns the engine's compositing off; a desktop has it
  // on, and on a machine without a GPU it draws through Mesa's software GL,
  // whose threads and buffers the web process then holds.
  if (compositing) ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");

  std::printf("preparing the homes...\n");
  auto empty = d.seeded_home("idle-0", 0);
  auto full = d.seeded_home("idle-50", kServers);
  auto reference = d.fresh_home("idle-static");
  if (!empty || !full || !reference) {
    const auto& failed = !empty ? empty : !full ? full : reference;
    return std::fprintf(stderr, "could not prepare a home: %s\n", failed.error().message().c_str()), 1;
  }
  if (auto filled = fill_servers(d, *full); !filled)
    return std::fprintf(stderr, "%s\n", filled.error().message().c_str()), 1;

  struct Case {
    std::string what;
    Program program;
    std::filesystem::path home;
    std::optional<std::string> build;
  };
  std::vector<Case> cases = {
      {"static page", Program::kStaticPage, *reference, std::nullopt},
      {"Quor, 0 servers", Program::kQuor, *empty, std::nullopt},
      {"Quor, 50 servers", Program::kQuor, *full, std::nullopt},
  };
  if (other) {
    cases.push_back({"other, 0 servers", Program::kQuor, *empty, other});
    cases.push_back({"other, 50 servers", Program::kQuor, *full, other});
  }
  std::vector<std::vector<double>> cpu(cases.size()), web(cases.size()), pss(cases.size()), web_pss(cases.size()),
      anon(cases.size());
  // Per case, per process and kind (heap, maps, libraries), in MiB.
  std::vector<std::array<std::array<std::vector<double>, 3>, 3>> kinds(cases.size());
  // Per case, per process, PSS by what is mapped, in MiB, one per round.
  std::vector<std::array<std::map<std::string, std::vector<double>>, 3>> items(cases.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const BuildInUse build(cases[i].build);
      auto idle = one_idle(d, cases[i].program, cases[i].home);
      if (!idle) return std::fprintf(stderr, "%s: %s\n", cases[i].what.c_str(), idle.error().message().c_str()), 1;
      cpu[i].push_back(idle->cpu_seconds);
      web[i].push_back(idle->web_cpu_seconds);
      pss[i].push_back(idle->pss_mib);
      web_pss[i].push_back(idle->web_pss_mib);
      anon[i].push_back(idle->anon_mib);
      for (std::size_t p = 0; p < 3; ++p) {
        kinds[i][p][0].push_back(mib(idle->by_process[p].heap));
        kinds[i][p][1].push_back(mib(idle->by_process[p].maps));
        kinds[i][p][2].push_back(mib(idle->by_process[p].libraries));
        for (const auto& [what, bytes] : idle->pss_by_mapping[p]) {
          auto& samples = items[i][p][what];
          samples.resize(static_cast<std::size_t>(round), 0.0);  // rounds it was not mapped in
          samples.push_back(mib(bytes));
        }
      }
    }
  }

  std::printf("idle, whole process tree, median of %d rounds (%d servers of %d messages), compositing %s\n", rounds,
              kServers, kMessagesPerServer, compositing ? "on, as on a desktop" : "off, as on the test display");
  const double ref_cpu = bench::median(cpu[0]);
  const double ref_pss = bench::median(pss[0]);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double c = bench::median(cpu[i]);
    const double p = bench::median(pss[i]);
    std::printf("  %-18s CPU in 60 s %5.2f s (%+5.2f s; web process %4.2f s)   PSS after 30 s %6.1f MiB (%.2fx)\n",
                cases[i].what.c_str(), c, c - ref_cpu, bench::median(web[i]), p, p / ref_pss);
  }
  // PSS shares the libraries' pages with every program mapping them, so it
  // moves with what else runs; anonymous memory is the tree's own.
  std::printf("memory after 30 s, median: the web processes' PSS, and anonymous memory\n");
  const double ref_anon = bench::median(anon[0]);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double a = bench::median(anon[i]);
    std::printf("  %-18s web PSS %6.1f MiB   anonymous %6.1f MiB (%+6.1f MiB)\n", cases[i].what.c_str(),
                bench::median(web_pss[i]), a, a - ref_anon);
  }
  // Where the anonymous memory lies, so a change shows in the process and
  // the kind it touched.
  std::printf("anonymous memory after 30 s by process, median MiB: heap + other maps + libraries' written pages\n");
  const char* processes[] = {"program", "web", "network"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::printf("  %-18s", cases[i].what.c_str());
    for (std::size_t p = 0; p < 3; ++p)
      std::printf("  %s %5.1f + %5.1f + %5.1f", processes[p], bench::median(kinds[i][p][0]),
                  bench::median(kinds[i][p][1]), bench::median(kinds[i][p][2]));
    std::printf("\n");
  }
  // Item by item, so what a program maps beside the reference shows by name;
  // the rows that hold at least a quarter MiB in some case, and the rest
  // summed.
  std::printf("PSS after 30 s by what is mapped, median MiB, per process (");
  for (std::size_t i = 0; i < cases.size(); ++i) std::printf("%s%s", i ? " | " : "", cases[i].what.c_str());
  std::printf(")\n");
  for (std::size_t p = 0; p < 3; ++p) {
    std::map<std::string, std::vector<double>> rows;
    for (std::size_t i = 0; i < cases.size(); ++i)
      for (auto [what, samples] : items[i][p]) {
        samples.resize(static_cast<std::size_t>(rounds), 0.0);
        rows[what].resize(cases.size(), 0.0);
        rows[what][i] = bench::median(samples);
      }
    std::vector<std::pair<std::string, std::vector<double>>> shown;
    std::vector<double> rest(cases.size(), 0.0);
    for (auto& [what, row] : rows) {
      if (*std::max_element(row.begin(), row.end()) >= 0.25) shown.emplace_back(what, row);
      else for (std::size_t i = 0; i < cases.size(); ++i) rest[i] += row[i];
    }
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.second.back() > b.second.back(); });
    shown.emplace_back("(the rest, each below 0.25)", rest);
    std::printf("  %s, the items summed", processes[p]);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      double all = 0;
      for (const auto& [what, row] : rows) all += row[i];
      std::printf(" %7.2f", all);
    }
    std::printf("\n");
    for (const auto& [what, row] : shown) {
      std::printf("    %-36s", what.c_str());
      for (double v : row) std::printf(" %7.2f", v);
      std::printf("\n");
    }
  }
  std::printf("  goal: CPU at most the static page's + 0.05 s, PSS at most 1.2x\n");
  bench::print_load_average();
  return 0;
}
