// Runs the broadcast's scenarios at scale on the simulated network and prints
// what each member saw: gossip_overlay_sim [nodes] [seed].
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/gossip/sim_overlay.h"

namespace {

using namespace quor::testing::gossip;
using namespace std::chrono_literals;

constexpr Micros kSecond{1'000'000};

struct Run {
  SimNetwork net;
  SimOverlay overlay;
  explicit Run(std::uint64_t seed) : net(SimOptions{.seed = seed, .loss = 0.01}), overlay(net) {}

  void grow(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      overlay.add();
      net.run_for(20ms);
    }
    net.run_for(10 * kSecond);
  }
  std::size_t random_online() {
    auto online = overlay.online_nodes();
    return online[net.rng()() % online.size()];
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// Messages [first, end): judged against the members online at the end that
// had joined a second before each was sent.
void report(const char* name, Run& run, std::size_t first, std::size_t end, const std::string& extra) {
  auto online = run.overlay.online_nodes();
  std::vector<double> shares, hops, latency;
  std::size_t everyone = 0;
  double frames = 0, members_total = 0;
  for (std::size_t m = first; m < end; ++m) {
    const auto& msg = run.overlay.messages()[m];
    std::vector<std::size_t> members;
    for (std::size_t i : online) {
      if (run.overlay.joined_at(i) + kSecond <= msg.sent) members.push_back(i);
    }
    double share = run.overlay.delivery(m, members);
    shares.push_back(share);
    if (share == 1.0) ++everyone;
    frames += msg.frames;
    members_total += members.size();
    for (std::size_t i : members) {
      if (i == msg.origin || msg.hops[i] < 0) continue;
      hops.push_back(msg.hops[i]);
      latency.push_back(msg.arrived[i].count() / 1000.0);
    }
  }
  const auto& kinds = run.overlay.frames_by_kind();
  std::printf("%-34s frames so far: message %llu, announce %llu, graft %llu, prune %llu, peers %llu, join %llu\n", "",
              (unsigned long long)kinds[3], (unsigned long long)kinds[6], (unsigned long long)kinds[7],
              (unsigned long long)kinds[8], (unsigned long long)kinds[5], (unsigned long long)kinds[0]);
  std::printf("%-34s delivery median %.2f%% worst %.2f%%, all reached %zu/%zu, frames/node/msg %.2f, hops p50 %.0f "
              "p99 %.0f, latency p50 %.0f ms p99 %.0f ms, pieces %zu%s\n",
              name, 100 * percentile(shares, 0.5), 100 * percentile(shares, 0), everyone, end - first,
              frames / std::max(1.0, members_total), percentile(hops, 0.5), percentile(hops, 0.99),
              percentile(latency, 0.5), percentile(latency, 0.99), run.overlay.pieces(), extra.c_str());
  std::fflush(stdout);
}

std::size_t messages(Run& run, std::size_t count, const std::function<void(std::size_t)>& between = {}) {
  std::size_t first = run.overlay.messages().size();
  for (std::size_t i = 0; i < count; ++i) {
    run.overlay.publish(run.random_online());
    if (between) between(i);
    run.net.run_for(100ms);
  }
  return first;
}

// Time until the overlay is one piece again with no neighbour that went
// away still counted, checked every 100 ms.
std::string heal_time(Run& run, Micros limit) {
  Micros start = run.net.now();
  auto healed = [&] { return run.overlay.pieces() == 1 && run.overlay.dead_neighbours() == 0; };
  while (!healed() && run.net.now() - start < limit) run.net.run_for(100ms);
  if (!healed()) {
    return ", not healed after " + std::to_string(limit.count() / 1'000'000) + " s (" +
           std::to_string(run.overlay.pieces()) + " pieces)";
  }
  char text[64];
  std::snprintf(text, sizeof text, ", healed after %.1f s", (run.net.now() - start).count() / 1e6);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  std::printf("%zu nodes, seed %llu, 5-40 ms one way, 1%% of frames resent, log2(n) = %.1f\n", n,
              static_cast<unsigned long long>(seed), std::log2(static_cast<double>(n)));
  {
    Run run(seed);
    run.grow(n);
    std::size_t first = messages(run, 200);
    run.net.run_for(10 * kSecond);
    report("steady", run, first, run.overlay.messages().size(), "");
  }
  {
    Run run(seed);
    run.grow(n);
    // 30 % leave and as many join over 300 messages.
    std::size_t churn = n * 3 / 10;
    std::size_t first = messages(run, 300, [&](std::size_t i) {
      for (std::size_t k = i * churn / 300; k < (i + 1) * churn / 300; ++k) {
        run.overlay.leave(run.random_online());
        run.overlay.add();
      }
    });
    run.net.run_for(10 * kSecond);
    report("30% leave, 30% join", run, first, run.overlay.messages().size(), heal_time(run, 60 * kSecond));
  }
  {
    Run run(seed);
    run.grow(n);
    for (std::size_t i = 0; i < n / 5; ++i) run.overlay.crash(run.random_online());
    // Messages through the crash's first 40 s, its idle time-out included.
    std::size_t first = messages(run, 400);
    run.net.run_for(10 * kSecond);
    report("20% crash, 40 s of messages", run, first, run.overlay.messages().size(), "");
    Run again(seed);
    again.grow(n);
    for (std::size_t i = 0; i < n / 5; ++i) again.overlay.crash(again.random_online());
    std::string healed = heal_time(again, 60 * kSecond);
    std::printf("%-34s%s\n", "20% crash, the overlay", healed.c_str() + 1);
  }
  for (Micros length : {10 * kSecond, 60 * kSecond}) {
    Run run(seed);
    run.grow(n);
    auto online = run.overlay.online_nodes();
    std::vector<std::size_t> half(online.begin(), online.begin() + online.size() / 2);
    std::size_t first = run.overlay.messages().size();
    run.net.partition(run.overlay.ids(half));
    messages(run, static_cast<std::size_t>(length / 100ms));
    run.net.heal();
    std::string healed = heal_time(run, 60 * kSecond);
    run.net.run_for(10 * kSecond);
    std::string name = "partition " + std::to_string(length.count() / 1'000'000) + " s, healed";
    report(name.c_str(), run, first, run.overlay.messages().size(), healed);
  }
}
