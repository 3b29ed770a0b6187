// What a person waits for when Quor starts: from the launch to the window's
// first contentful paint, as the page's own performance timeline marks it,
// beside the same WebKitGTK engine showing a static page. A first start (a
// fresh home each round) and later starts (a home already used, with 0 and
// with 50 servers), interleaved round by round; the medians in milliseconds
// and Quor's ratio to the reference, with the load average. Given the build
// folder of an earlier Quor (its app/quor and app/web-extensions), its later
// starts run in the same rounds, so a change is measured against its parent.
// Usage: first_paint_compare [rounds, default 5] [earlier build folder]
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/app/window_run.h"
#include "bench/compare.h"

using namespace quor;
using namespace quor::bench::app;

namespace {

struct Case {
  std::string what;
  Program program;
  // The home of one round: fresh for a first start, the same one for later starts.
  std::function<Result<std::filesystem::path>(int round)> home;
  // The static-page case it is set beside; -1 for a reference itself.
  int reference = -1;
  // The build folder of the Quor started; empty for this build's.
  std::string build;
};

struct Start {
  FirstPaint paint;
  double cpu_seconds;  // of the whole process tree, just after the paint
};

Result<Start> one_start(Desk& desk, const Case& c, int round) {
  auto home = QUOR_TRY(c.home(round));
  // The windows find Quor through QUOR_BUILD_DIR; one window at a time.
  if (c.build.empty()) ::unsetenv("QUOR_BUILD_DIR");
  else ::setenv("QUOR_BUILD_DIR", c.build.c_str(), 1);
  auto window = QUOR_TRY(Window::open(desk, c.program, home));
  auto paint = QUOR_TRY(window->first_contentful_paint());
  return Start{paint, tree_usage(window->program_pid()).cpu_seconds};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
  const std::string earlier = argc > 2 ? argv[2] : "";
  // This build's Quor: the one QUOR_BUILD_DIR names for the run, if it does.
  const char* build = std::getenv("QUOR_BUILD_DIR");
  const std::string current = build ? build : "";
  auto desk = Desk::start();
  if (!desk) return std::fprintf(stderr, "cannot run: %s\n", desk.error().message().c_str()), 2;
  Desk& d = **desk;

  std::printf("preparing the homes of later starts...\n");
  auto used_0 = d.seeded_home("used-0", 0);
  auto used_50 = d.seeded_home("used-50", 50);
  auto used_static = d.fresh_home("used-static");
  if (!used_0 || !used_50 || !used_static) {
    const auto& failed = !used_0 ? used_0 : !used_50 ? used_50 : used_static;
    return std::fprintf(stderr, "could not prepare a home: %s\n", failed.error().message().c_str()), 1;
  }
  if (auto warm = one_start(d, {"", Program::kStaticPage, [&](int) { return used_static; }}, 0); !warm)
    return std::fprintf(stderr, "the static page did not start: %s\n", warm.error().message().c_str()), 1;

  auto fresh = [&](const std::string& name) {
    return [&d, name](int round) { return d.fresh_home(name + "-" + std::to_string(round)); };
  };
  auto same = [](const Result<std::filesystem::path>& home) {
    return [home](int) { return home; };
  };
  std::vector<Case> cases = {
      {"first start, Quor", Program::kQuor, fresh("first-quor"), 1, current},
      {"first start, static page", Program::kStaticPage, fresh("first-static")},
      {"later start, 0 servers, Quor", Program::kQuor, same(used_0), 3, current},
      {"later start, static page", Program::kStaticPage, same(used_static)},
      {"later start, 50 servers, Quor", Program::kQuor, same(used_50), 5, current},
      {"later start, static page", Program::kStaticPage, same(used_static)},
  };
  if (!earlier.empty()) {
    cases.push_back({"later start, 0 servers, earlier", Program::kQuor, same(used_0), 3, earlier});
    cases.push_back({"later start, 50 servers, earlier", Program::kQuor, same(used_50), 5, earlier});
  }

  const auto registry_before = gstreamer_registry_written(*used_0);
  std::vector<std::vector<double>> paints(cases.size());
  std::vector<std::vector<double>> pages(cases.size());
  std::vector<std::vector<double>> cpu(cases.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      auto painted = one_start(d, cases[i], round);
      if (!painted)
        return std::fprintf(stderr, "%s: %s\n", cases[i].what.c_str(), painted.error().message().c_str()), 1;
      paints[i].push_back(painted->paint.paint_ms);
      pages[i].push_back(painted->paint.page_ms);
      cpu[i].push_back(painted->cpu_seconds);
    }
  }

  std::printf("first contentful paint after the launch (the page's start in brackets), median of %d interleaved rounds\n",
              rounds);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int r = cases[i].reference;
    if (r < 0) continue;
    const double ours = bench::median(paints[i]);
    const double reference = bench::median(paints[r]);
    std::printf("  %-32s %5.0f ms (%4.0f)   %-25s %5.0f ms (%4.0f)   ratio %.2f\n", cases[i].what.c_str(), ours,
                bench::median(pages[i]), cases[r].what.c_str(), reference, bench::median(pages[r]),
                ours / reference);
  }
  std::printf("CPU of the process tree by then, median\n");
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (const int r = cases[i].reference; r >= 0)
      std::printf("  %-32s %5.2f s   %-25s %5.2f s\n", cases[i].what.c_str(), bench::median(cpu[i]),
                  cases[r].what.c_str(), bench::median(cpu[r]));
  const auto registry_after = gstreamer_registry_written(*used_0);
  std::printf("GStreamer's registry in a used home: %s\n",
              !registry_before ? "missing"
              : registry_after == registry_before ? "kept by later starts"
                                                  : "written again by later starts");
  bench::print_load_average();
  return 0;
}
