// Strangers flood device O on the join, friend and pairing protocols at once
// for a while: connections that say nothing, headers announcing the largest
// frame and never sending it, frames that do not decode, each stranger
// opening the next as soon as O lets one go. Reported: O's process's resident
// memory growth over the flood, and the median time to serve a real join
// (N), friend request (M, who shares the server) and pairing (N) during the
// flood against the same measured quiet before it, in one run on loopback.
// Usage: stranger_flood_compare [seconds, default 60] [strangers, default 16]
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/compare.h"
#include "bench/node_state.h"
#include "core/door.h"
#include "core/hex.h"
#include "core/schema.h"
#include "core/schema_keys.h"
#include "formats/door.h"
#include "formats/schema.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/recording.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/door.h"
#include "src/p2p/friending/ask.h"
#include "src/p2p/friending/friending.h"
#include "src/p2p/friending/handler.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/invite/ticket.h"
#include "src/p2p/joining/greeter.h"
#include "src/p2p/joining/redeem.h"
#include "src/p2p/pairing/code.h"
#include "src/p2p/pairing/pairing.h"
#include "tests/support/net/loopback_addr.h"
#include "tests/support/process/resident.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace std::chrono_literals;
namespace net = quor::platform::net;
namespace runtime = quor::platform::runtime;
namespace schema = quor::core::schema;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::array<std::uint8_t, 32> kSecret = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                                  2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

struct Device {
  bench::NodeAndState ns;
  std::shared_ptr<platform::shell::RecordingShell> shell;
  net::NodeAddr addr() const { return testing::loopback_addr(ns.node.endpoint()); }
};

std::optional<Device> start(runtime::Runtime& rt, const fs::path& dir) {
  auto started = bench::start_node_and_state(rt, dir);
  if (!started) return std::nullopt;
  auto shell = std::make_shared<platform::shell::RecordingShell>();
  shell->state().manage(started->state);
  return Device{*std::move(started), shell};
}

// One stranger: connection after connection, each sending what `round`
// picks and held until O closes it (or 20 s pass), on the protocol it picks.
runtime::Task<void> stranger(net::Endpoint from, net::NodeAddr to, Clock::time_point until,
                             std::shared_ptr<std::atomic<long>> opened) {
  const char* alpns[] = {p2p::kJoinAlpn, p2p::kFriendAlpn, p2p::kPairAlpn};
  const std::uint32_t limits[] = {core::door::kJoinFrameLimit, p2p::friending::kFrameLimit,
                                  p2p::pairing::kFrameLimit};
  for (unsigned round = 0; Clock::now() < until; ++round) {
    const unsigned protocol = round % 3, attack = (round / 3) % 3;
    auto conn = co_await from.connect(to, alpns[protocol]);
    if (!conn) continue;
    ++*opened;
    auto streams = co_await conn->open_bi();
    if (!streams) continue;
    auto& send = streams->first;
    if (attack == 0) {
      const std::array<std::uint8_t, 2> half{1, 0};
      (void)co_await send.write_all(half);
    } else if (attack == 1) {
      const std::uint32_t n = limits[protocol];
      const std::array<std::uint8_t, 5> head{std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16),
                                             std::uint8_t(n >> 24), '{'};
      (void)co_await send.write_all(head);
    } else {
      (void)co_await p2p::door::write_payload(send, "{\"not\": \"a request\"");
      (void)send.finish();
    }
    (void)co_await runtime::timeout(20s, conn->closed());
    conn->close(0, "next");
  }
}

// Connections each stranger keeps going at once.
constexpr int kLoops = 16;

std::size_t count(const platform::shell::RecordingShell& shell, std::string_view event) {
  std::size_t n = 0;
  for (const auto& [name, payload] : shell.emitted()) n += name == event;
  return n;
}

int run(const fs::path& dir, int seconds, int strangers) {
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 4});
  auto o = start(rt, dir / "o");
  auto m = start(rt, dir / "m");
  auto n = start(rt, dir / "n");
  if (!o || !m || !n) return 1;
  o->ns.node.greeter()->serve(o->shell);
  o->ns.node.friending()->serve(o->shell);
  o->ns.node.pairing()->serve(o->shell);
  auto& os = *o->ns.state;

  // O's server, its metadata and an invite that admits at once.
  auto doc = o->ns.node.stores().first->create();
  if (!doc) return std::fprintf(stderr, "no server document\n"), 1;
  const auto ns = doc->id();
  const std::string ns_text = ns.to_string();
  schema::ServerMeta meta;
  meta.name = "home";
  meta.owner_node_id = os.device_id();
  meta.owner_account = os.account_id();
  meta.created_at = schema::now_millis();
  if (!os.remember_server(ns_text, os.device_id()) ||
      !rt.block_on(p2p::authority::write_server_meta(os, ns, meta, os.account_id())))
    return std::fprintf(stderr, "could not found the server\n"), 1;
  schema::MemberEntry own;
  own.username = "owner";
  own.joined_at = 1;
  own.device_cert = os.device_cert();
  const std::string own_key = schema::member_key(os.account_id());
  if (!doc->set_bytes(o->ns.node.identity().author().id(), as_bytes(own_key), as_bytes(formats::json::write(own))))
    return std::fprintf(stderr, "could not write the owner's member entry\n"), 1;
  schema::InviteRecord invite;
  invite.namespace_id = ns_text;
  invite.id = "member";
  invite.secret_hash = schema::invite_secret_hash(kSecret);
  invite.issued_at = schema::now_millis();
  invite.approval = schema::InviteApproval::automatic;
  if (!p2p::invite::write_invite(o->ns.node, ns, os.sign_invite(invite)))
    return std::fprintf(stderr, "could not write the invite\n"), 1;
  // M is a fellow member; O's user says yes to every friend request and
  // pairing, as soon as each is shown.
  (void)os.add_namespace_peer(ns_text, m->ns.state->device_id());
  m->ns.node.endpoint().add_node_addr(o->addr());

  const core::door::JoinRequest join_request{.namespace_id = ns_text,
                                             .invite_id = "member",
                                             .secret = core::hex_encode(kSecret),
                                             .account = n->ns.state->account_id(),
                                             .device_cert = n->ns.state->device_cert(),
                                             .username = "newcomer"};
  auto join = [&]() -> bool {
    return rt.block_on([](net::Endpoint from, net::NodeAddr to, core::door::JoinRequest request,
                          platform::docs::NamespaceId ns) -> runtime::Task<bool> {
      auto conn = co_await from.connect(to, p2p::kJoinAlpn);
      if (!conn) co_return false;
      const p2p::joining::Asked asked = co_await p2p::joining::ask(*conn, request, ns);
      conn->close(0, "done");
      co_return std::holds_alternative<p2p::joining::LetIn>(asked);
    }(n->ns.node.endpoint(), o->addr(), join_request, ns));
  };
  // M asks; once O shows the request its user says yes. M is forgotten on
  // both sides first, so every round goes through the question.
  auto befriend = [&]() -> bool {
    (void)os.forget_friend(m->ns.state->account_id());
    (void)m->ns.state->forget_friend(os.account_id());
    const std::size_t shown = count(*o->shell, "friend-requested");
    const p2p::sync::Context ctx{m->shell, m->ns.state, rt.executor(), {}};
    auto asked = rt.spawn(p2p::friending::request_friendship(ctx, os.account_id(), o->ns.node.node_id()));
    if (!o->shell->wait_emitted("friend-requested", shown + 1, 30s) || !o->ns.node.friending()->decide(true)) {
      asked.abort();
      return false;
    }
    auto got = rt.block_on(asked.join());
    return got && *got && **got == os.account_id();
  };
  auto pair = [&]() -> bool {
    const std::string secret = o->ns.node.pairing()->offer(p2p::invite::endpoint_addr(o->addr()), 30min).secret;
    const std::size_t shown = count(*o->shell, "pairing-requested");
    auto asked = rt.spawn([](net::Endpoint from, net::NodeAddr to, std::string secret) -> runtime::Task<bool> {
      auto conn = co_await from.connect(to, p2p::kPairAlpn);
      if (!conn) co_return false;
      auto streams = co_await conn->open_bi();
      if (!streams) co_return false;
      const p2p::pairing::Request request{secret, "laptop"};
      if (!co_await p2p::pairing::write_frame(streams->first, request)) co_return false;
      (void)streams->first.finish();
      auto answer = co_await p2p::pairing::read_frame<p2p::pairing::Response>(streams->second);
      conn->close(0, "done");
      co_return answer && std::holds_alternative<p2p::pairing::Approved>(*answer);
    }(n->ns.node.endpoint(), o->addr(), secret));
    if (!o->shell->wait_emitted("pairing-requested", shown + 1, 30s) || !o->ns.node.pairing()->decide(true)) {
      asked.abort();
      return false;
    }
    auto got = rt.block_on(asked.join());
    return got && *got;
  };
  const std::vector<std::function<bool()>> steps{join, befriend, pair};
  constexpr int kRounds = 5;

  const auto quiet = bench::interleaved_median_micros(kRounds, steps);

  // The strangers run in a process of their own, so that what their side of
  // each connection costs is not counted as the device's.
  const std::size_t before = testing::resident_bytes();
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  const net::NodeAddr to = o->addr();
  const std::string port = std::to_string(to.direct_addresses.front().port());
  const std::string id = net::node_id_text(to.node_id), secs = std::to_string(seconds),
                    many = std::to_string(strangers);
  const char* child_argv[] = {"stranger_flood_compare", "--strangers", id.c_str(), port.c_str(), secs.c_str(),
                              many.c_str(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(child_argv), environ) != 0)
    return std::fprintf(stderr, "could not start the strangers\n"), 1;
  // Let the flood fill whatever it can before the first timed request.
  rt.block_on(runtime::sleep(std::chrono::seconds(std::min(seconds / 4, 15))));
  std::size_t peak = testing::resident_bytes();
  std::vector<std::vector<double>> during(steps.size());
  bool failed = false;
  while (Clock::now() < until) {
    for (std::size_t s = 0; s < steps.size(); ++s) {
      const auto start = Clock::now();
      if (!steps[s]()) failed = true;
      during[s].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    peak = std::max(peak, testing::resident_bytes());
    rt.block_on(runtime::sleep(1s));
    peak = std::max(peak, testing::resident_bytes());
  }
  int status = 0;
  (void)::waitpid(child, &status, 0);
  const std::size_t after = testing::resident_bytes();
  for (Device* d : {&*o, &*m, &*n}) {
    d->ns.node.stores().first->shutdown();
    (void)rt.block_on(d->ns.node.shutdown());
  }
  rt.shutdown();

  std::printf("%d strangers, %d connections each at a time, for %d s\n", strangers, kLoops, seconds);
  std::printf("resident memory: %.1f MB before the flood, peak growth %.1f MB, at its end %.1f MB (goal <= 50)\n",
              before / 1e6, (peak - before) / 1e6, (static_cast<double>(after) - before) / 1e6);
  const char* names[] = {"join", "friend request", "pairing"};
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const double q = quiet[s] / 1e3, f = during[s].empty() ? -1 : bench::median(during[s]) / 1e3;
    std::printf("%-15s quiet %8.1f ms, during the flood %8.1f ms (%zu rounds), over quiet %+8.1f ms (goal <= 1000)\n",
                names[s], q, f, during[s].size(), f - q);
  }
  if (failed) std::printf("some requests during the flood were not served\n");
  bench::print_load_average();
  return failed || quiet[0] < 0 || quiet[1] < 0 || quiet[2] < 0 ? 1 : 0;
}

// The strangers' side: `strangers` endpoints of their own keys flooding the
// device at `id` on 127.0.0.1:`port` for `seconds`.
int flood(std::string_view id, std::string_view port, int seconds, int strangers) {
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
  auto node = net::parse_node_id(id);
  auto addr = net::parse_socket_addr("127.0.0.1:" + std::string(port));
  if (!node || !addr) return std::fprintf(stderr, "no device to flood\n"), 1;
  const net::NodeAddr to{.node_id = *node, .direct_addresses = {*addr}};
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  auto opened = std::make_shared<std::atomic<long>>(0);
  std::vector<net::Endpoint> endpoints;
  std::vector<runtime::JoinHandle<void>> flood;
  for (int i = 0; i < strangers; ++i) {
    auto bound = rt.block_on(net::Endpoint::bind(rt.executor(), {.bind_addr = "127.0.0.1:0"}));
    if (!bound) return std::fprintf(stderr, "no stranger endpoint: %s\n", bound.error().chain().c_str()), 1;
    endpoints.push_back(*bound);
    for (int j = 0; j < kLoops; ++j) flood.push_back(rt.spawn(stranger(*bound, to, until, opened)));
  }
  rt.block_on(runtime::sleep_until(until));
  for (auto& f : flood) f.abort();
  for (auto& e : endpoints) rt.block_on(e.close());
  rt.shutdown();
  std::printf("strangers opened %ld connections\n", opened->load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == "--strangers")
    return flood(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int strangers = argc > 2 ? std::atoi(argv[2]) : 16;
  return bench::in_scratch_dir("stranger-flood", [&](const fs::path& dir) { return run(dir, seconds, strangers); });
}
