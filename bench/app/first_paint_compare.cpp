// What a person waits for when Quor starts: from the launch to the window's
// first contentful paint, as the page's own performance timeline marks it,
// beside the same WebKitGTK engine showing a static page. A first start (a
// fresh home each round) and later starts (a home already used, with 0 and
// with 50 servers), interleaved round by round; the medians in milliseconds
// and Quor's ratio to the reference, with the load average.
// Usage: first_paint_compare [rounds, default 5]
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
};

Result<double> one_start(Desk& desk, const Case& c, int round) {
  auto home = QUOR_TRY(c.home(round));
  auto window = QUOR_TRY(Window::open(desk, c.program, home));
  return window->first_contentful_paint_ms();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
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
  const std::vector<Case> cases = {
      {"first start, Quor", Program::kQuor, fresh("first-quor")},
      {"first start, static page", Program::kStaticPage, fresh("first-static")},
      {"later start, 0 servers, Quor", Program::kQuor, same(used_0)},
      {"later start, static page", Program::kStaticPage, same(used_static)},
      {"later start, 50 servers, Quor", Program::kQuor, same(used_50)},
      {"later start, static page", Program::kStaticPage, same(used_static)},
  };

  std::vector<std::vector<double>> times(cases.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      auto ms = one_start(d, cases[i], round);
      if (!ms) return std::fprintf(stderr, "%s: %s\n", cases[i].what.c_str(), ms.error().message().c_str()), 1;
      times[i].push_back(*ms);
    }
  }

  std::printf("first contentful paint after the launch, median of %d interleaved rounds\n", rounds);
  for (std::size_t i = 0; i < cases.size(); i += 2) {
    const double ours = bench::median(times[i]);
    const double reference = bench::median(times[i + 1]);
    std::printf("  %-32s %7.0f ms   %-26s %7.0f ms   ratio %.2f\n", cases[i].what.c_str(), ours,
                cases[i + 1].what.c_str(), reference, ours / reference);
  }
  bench::print_load_average();
  return 0;
}
