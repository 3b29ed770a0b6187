// Runs the broadcast's scenarios at scale on the simulated network and prints
// what each member saw: gossip_overlay_sim [nodes] [seed] [steady|churn|crash|partition|server].
// HOP_MARGIN, HOP_SAMPLES, RESHAPE_MS, TICK_MS, REPEATS and GRAFT_MS in the
// environment set the engine's settings of those names, to try others
// against the defaults.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/compare.h"
#include "core/claim.h"
#include "core/hex.h"
#include "core/master.h"
#include "formats/claim.h"
#include "formats/schema.h"
#include "tests/support/gossip/sim_overlay.h"

namespace {

using namespace quor::testing::gossip;
using namespace std::chrono_literals;

constexpr Micros kSecond{1'000'000};

// A member device of the server, which signs a fresh presence claim at each
// heartbeat: the claims the simulated members send are real ones.
struct Claimant {
  quor::core::master::MasterKey account = quor::core::master::MasterKey::generate();
  quor::core::crypto::SigningKey device = quor::core::crypto::SigningKey::generate();
  quor::core::schema::DeviceCert cert =
      account.certify(quor::core::hex_encode(device.public_key()), "laptop", 1'700'000'000'000);

  quor::Bytes claim(const std::string& ns, std::uint64_t issued_at) const {
    quor::core::claim::Claim c;
    c.namespace_id = ns;
    c.account = account.account_id();
    c.issued_at = issued_at;
    c.device_cert = cert;
    c.signature = quor::core::hex_encode(device.sign(quor::core::claim::Claim::signing_bytes(
        ns, c.account, c.status, c.voice_channel, c.live_channel, c.issued_at)));
    const std::string json = quor::formats::json::write(c);
    return quor::Bytes(json.begin(), json.end());
  }
};

struct Run {
  SimNetwork net;
  SimOverlay overlay;
  std::array<std::uint64_t, kKinds> kinds_before{};  // frames by kind when the measured messages began
  explicit Run(std::uint64_t seed) : net(SimOptions{.seed = seed, .loss = 0.01}), overlay(net, tuned()) {}
  static OverlayOptions tuned() {
    OverlayOptions o;
    if (auto* v = std::getenv("HOP_MARGIN")) o.config.hop_margin = std::atoi(v);
    if (auto* v = std::getenv("HOP_SAMPLES")) o.config.hop_samples = std::atoi(v);
    if (auto* v = std::getenv("RESHAPE_MS")) o.config.reshape_pause = std::chrono::milliseconds(std::atoi(v));
    if (auto* v = std::getenv("TICK_MS")) o.config.announce_tick = std::chrono::milliseconds(std::atoi(v));
    if (auto* v = std::getenv("REPEATS")) o.config.repeats_to_prune = std::atoi(v);
    if (auto* v = std::getenv("GRAFT_MS")) o.config.graft_timeout = std::chrono::milliseconds(std::atoi(v));
    return o;
  }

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
  auto per = [&](int kind) { return (kinds[kind] - run.kinds_before[kind]) / std::max(1.0, members_total); };
  std::printf("%-34s frames/node/msg by kind: message %.2f, announce %.2f, graft %.3f, prune %.3f, peers %.3f, "
              "join %.3f, ping %.3f, pong %.3f\n",
              "", per(3) + per(13) + per(15) + per(18), per(6) + per(14) + per(17), per(7) + per(16), per(8), per(5), per(0), per(9), per(10));
  std::printf("%-34s delivery median %.2f%% worst %.2f%%, all reached %zu/%zu, frames/node/msg %.2f, hops p50 %.0f "
              "p99 %.0f, latency p50 %.0f ms p99 %.0f ms, pieces %zu%s\n",
              name, 100 * quor::bench::percentile(shares, 0.5), 100 * quor::bench::percentile(shares, 0), everyone, end - first,
              frames / std::max(1.0, members_total), quor::bench::percentile(hops, 0.5), quor::bench::percentile(hops, 0.99),
              quor::bench::percentile(latency, 0.5), quor::bench::percentile(latency, 0.99), run.overlay.pieces(), extra.c_str());
  std::fflush(stdout);
}

std::size_t messages(Run& run, std::size_t count, const std::function<void(std::size_t)>& between = {}) {
  std::size_t first = run.overlay.messages().size();
  run.kinds_before = run.overlay.frames_by_kind();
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
  const std::string only = argc > 3 ? argv[3] : "";
  auto runs = [&](const char* scenario) { return only.empty() || only == scenario; };
  std::printf("%zu nodes, seed %llu, 5-40 ms one way, 1%% of frames resent, log2(n) = %.1f\n", n,
              static_cast<unsigned long long>(seed), std::log2(static_cast<double>(n)));
  if (runs("steady")) {
    Run run(seed);
    run.grow(n);
    std::size_t first = messages(run, 200);
    run.net.run_for(10 * kSecond);
    report("steady", run, first, run.overlay.messages().size(), "");
  }
  if (runs("churn")) {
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
  if (runs("crash")) {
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
  if (runs("server")) {
    // A server's background: each member's presence claim every 30 s,
    // spread evenly, then 100 messages a minute besides (their live-pushed
    // entries, about 400 bytes; bodies are fetched apart).
    Run run(seed);
    run.grow(n);
    const std::vector<Claimant> claimants(n);
    const std::string ns = quor::core::hex_encode(quor::core::crypto::SigningKey::generate().public_key());
    std::uint64_t issued_at = 1'800'000'000'000;
    std::size_t claim_bytes = 0;
    auto rate = [&](const std::vector<std::uint64_t>& before, Micros span) {
      const auto& after = run.overlay.bytes_sent();
      std::vector<double> per;
      for (std::size_t i = 0; i < before.size(); ++i) per.push_back((after[i] - before[i]) / (span.count() / 1e6));
      double mean = 0;
      for (double b : per) mean += b / static_cast<double>(per.size());
      char text[96];
      std::snprintf(text, sizeof text, "mean %.0f B/s, p99 %.0f B/s", mean, quor::bench::percentile(per, 0.99));
      return std::string(text);
    };
    // Where a member's bytes go: first copies of messages, repeats, and the
    // frames that steer the tree.
    auto split = [&](const std::array<std::uint64_t, kKinds>& kinds_before, std::uint64_t repeats_before, Micros span) {
      const auto& kinds = run.overlay.bytes_by_kind();
      auto per_member = [&](double bytes) { return bytes / static_cast<double>(n) / (span.count() / 1e6); };
      double repeats = per_member(static_cast<double>(run.overlay.repeat_bytes() - repeats_before));
      // Messages whole, with hops and as changes; announcements without and
      // with hops.
      double messages = 0, announces = 0, rest = 0;
      for (std::size_t k = 0; k < kKinds; ++k) {
        double bytes = per_member(static_cast<double>(kinds[k] - kinds_before[k]));
        (k == 3 || k == 13 || k == 15 || k == 18 ? messages : k == 6 || k == 14 || k == 17 ? announces : rest) += bytes;
      }
      char text[160];
      std::snprintf(text, sizeof text, " (first copies %.0f, repeats %.0f, announces %.0f, other frames %.0f B/s)",
                    messages - repeats, repeats, announces, rest);
      return std::string(text);
    };
    auto run_with = [&](Micros span, bool chat) {
      const auto kinds_before = run.overlay.bytes_by_kind();
      const std::uint64_t repeats_before = run.overlay.repeat_bytes();
      std::vector<std::uint64_t> before = run.overlay.bytes_sent();
      const Micros step = 100ms;
      std::size_t claims = 0;
      for (Micros at{0}; at < span; at += step) {
        std::size_t due = static_cast<std::size_t>((at + step) / (30 * kSecond / static_cast<double>(n)));
        for (; claims < due; ++claims) {
          quor::Bytes claim = claimants[claims % n].claim(ns, issued_at += 30);
          claim_bytes = claim.size();
          run.overlay.publish(claims % n, std::move(claim));
        }
        if (chat && (at / step) % 6 == 0) run.overlay.publish(run.random_online(), 400);
        run.net.run_for(step);
      }
      return rate(before, span) + split(kinds_before, repeats_before, span);
    };
    std::vector<std::uint64_t> idle_before = run.overlay.bytes_sent();
    run.net.run_for(30 * kSecond);
    std::printf("%-34s sent per member: nothing published %s\n", "server", rate(idle_before, 30 * kSecond).c_str());
    // A first round of claims, not measured: afterwards each member's
    // newest claim is one the others hold, as in a server running for a while.
    (void)run_with(30 * kSecond, false);
    std::string presence = run_with(30 * kSecond, false);
    std::printf("%-34s sent per member: presence every 30 s (claims of %zu bytes) %s\n", "", claim_bytes,
                presence.c_str());
    std::printf("%-34s sent per member: and 100 messages a minute %s\n", "", run_with(30 * kSecond, true).c_str());
    std::fflush(stdout);
  }
  for (Micros length : {10 * kSecond, 60 * kSecond}) {
    if (!runs("partition")) break;
    Run run(seed);
    run.grow(n);
    auto online = run.overlay.online_nodes();
    std::vector<std::size_t> half(online.begin(), online.begin() + online.size() / 2);
    std::size_t first = run.overlay.messages().size();
    run.net.partition(run.overlay.ids(half));
    messages(run, static_cast<std::size_t>(length / 100ms));
    run.net.heal();
    const Micros heal_at = run.net.now();
    std::string healed = heal_time(run, 60 * kSecond);
    run.net.run_for(10 * kSecond);
    // How long after the heal the last of the messages sent during the
    // partition reached its last member.
    Micros last{0};
    for (std::size_t m = first; m < run.overlay.messages().size(); ++m) {
      const auto& msg = run.overlay.messages()[m];
      for (std::size_t i = 0; i < msg.hops.size(); ++i) {
        if (msg.hops[i] > 0) last = std::max(last, msg.sent + msg.arrived[i] - heal_at);
      }
    }
    char caught_up[64];
    std::snprintf(caught_up, sizeof caught_up, ", all in %.1f s after the heal", last.count() / 1e6);
    healed += caught_up;
    std::string name = "partition " + std::to_string(length.count() / 1'000'000) + " s, during";
    report(name.c_str(), run, first, run.overlay.messages().size(), healed);
    // A message cannot cross while the halves are apart once their links
    // have been let go; document sync makes up for those.
    std::size_t after = messages(run, 100);
    run.net.run_for(10 * kSecond);
    name = "partition " + std::to_string(length.count() / 1'000'000) + " s, after the heal";
    report(name.c_str(), run, after, run.overlay.messages().size(), "");
  }
}
