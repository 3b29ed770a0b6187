// Joining a server across two NATs, against the same two copies on one
// network, in one run. A sets a relay; B has none and joins by A's invite.
// Across the NATs each copy is in a home network of its own behind a
// masquerading NAT, the relay in a third namespace standing for the
// internet; on one network both copies share the relay's namespace. For
// each: the time from B's join_server to A's first message listed on B, for
// the first join (which starts on the relay) and for later joins once the
// direct path is up (the median of N, default 3); and the share of B's bytes
// to and from A that took the direct path in the 10 s from the first join,
// counted by iptables in the relay's namespace. A third pair across the NATs
// has the direct path blocked, so its joins go through the relay alone.
// Needs root, ip netns, iptables and an X server.
// Usage: nat_join_compare [joins after the direct path is up, default 3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare.h"
#include "formats/json/value.h"
#include "tests/support/shell/answers.h"
#include "tests/support/shell/first_steps.h"
#include "tests/support/shell/nat_homes.h"

using namespace quor;
using namespace quor::testing::shell;
namespace json = quor::formats::json;
using Clock = std::chrono::steady_clock;

namespace {

// Where a pair's copies run, and which counted bytes are B's to A.
struct Network {
  const char* title;
  const char* a_lan;
  const char* b_lan;
  const char* folder;  // prefix of the copies' folders
  // The wan drops the NATs' packets to each other: all goes by the relay.
  bool relay_only = false;
};

struct Figures {
  double first_join_ms = -1;
  double direct_join_ms = -1;  // median
  double direct_share = -1;    // of B's bytes with A, 10 s after the first join
};

// Counting rules in the wan, each tagged with its comment: across the NATs
// B's NAT is 10.99.2.2 and A's 10.99.1.2; on one network both copies and the
// relay speak over the wan's loopback, where each relayed byte crosses it
// twice (to the relay and from it) and a direct one once.
const char* const kRules[] = {
    "INPUT ! -i lo -s 10.99.2.2 -p tcp --dport 3340 -m comment --comment qnatrelay",
    "OUTPUT ! -o lo -d 10.99.2.2 -p tcp --sport 3340 -m comment --comment qnatrelay",
    "FORWARD -s 10.99.2.2 -d 10.99.1.2 -m comment --comment qnatdirect",
    "FORWARD -s 10.99.1.2 -d 10.99.2.2 -m comment --comment qnatdirect",
    "OUTPUT -o lo -p tcp -m multiport --ports 3340 -m comment --comment qonerelay",
    "OUTPUT -o lo -p udp ! -d 224.0.0.0/4 -m multiport ! --ports 3340 -m comment --comment qonedirect",
};

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The bytes the rules tagged `tag` counted since the last reset.
double counted(const std::string& wan, const std::string& tag) {
  double total = 0;
  for (const char* chain : {"INPUT", "OUTPUT", "FORWARD"}) {
    const std::string listing = run_output("ip netns exec " + wan + " iptables -L " + chain + " -v -x -n");
    for (std::size_t at = 0; (at = listing.find("/* " + tag + " */", at)) != std::string::npos; ++at) {
      const std::size_t line = listing.rfind('\n', at) + 1;
      double packets = 0, bytes = 0;
      if (std::sscanf(listing.c_str() + line, "%lf %lf", &packets, &bytes) == 2) total += bytes;
    }
  }
  return total;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Joins by `ticket` on B and waits until the message `id` is listed in the
// server's channel; answers the milliseconds from the call.
Result<double> join_until_listed(RunningApp& b, const std::string& ticket, const std::string& id) {
  const auto start = Clock::now();
  auto joined = QUOR_TRY(b.invoke("join_server", json::Value::Object{{"ticket", ticket}}));
  const std::string ns = field(joined, "namespaceId");
  for (;;) {
    if (ms_since(start) > 120'000) return fail("A's first message never showed on B");
    auto channels = b.invoke("list_channels", json::Value::Object{{"namespaceId", ns}});
    const json::Value* channel = channels ? entry_with(*channels, "name", "general") : nullptr;
    if (!channel) continue;
    auto listed = b.invoke("list_messages", json::Value::Object{{"namespaceId", ns},
                                                                 {"channelId", field(*channel, "id")},
                                                                 {"before", nullptr},
                                                                 {"limit", 50}});
    if (listed && entry_with(*listed, "id", id)) return ms_since(start);
  }
}

// On A, a server with a private channel, the message `name` + "-first" in
// it and an invite; answers the invite.
Result<std::string> server_with_message(RunningApp& a, const std::string& name) {
  auto server = QUOR_TRY(a.invoke("create_server", json::Value::Object{{"name", name}}));
  const std::string ns = field(server, "namespaceId");
  auto channel = QUOR_TRY(a.invoke("create_channel", json::Value::Object{{"namespaceId", ns},
                                                                          {"name", "general"},
                                                                          {"kind", "text"},
                                                                          {"private", true},
                                                                          {"shareHistory", true}}));
  QUOR_TRY(a.invoke("send_message", json::Value::Object{{"namespaceId", ns},
                                                        {"channelId", field(channel, "id")},
                                                        {"text", "first from A in " + name},
                                                        {"clientId", name + "-first"}}));
  auto invite = QUOR_TRY(a.invoke("create_invite", json::Value::Object{{"namespaceId", ns},
                                                                        {"role", "member"},
                                                                        {"askFirst", false},
                                                                        {"expiresInMinutes", 1440},
                                                                        {"maxUses", 1}}));
  return field(invite, "ticket");
}

// Whether B's connection to A runs on a direct path now.
bool direct_to(RunningApp& b, const std::string& a_node) {
  auto graph = b.invoke("connection_graph", json::Value::Object{});
  const json::Value* peers = graph ? graph->find("peers") : nullptr;
  const json::Value* peer = peers ? entry_with(*peers, "nodeId", a_node) : nullptr;
  return peer && (field(*peer, "kind") == "direct" || field(*peer, "kind") == "mixed");
}

Result<Figures> measure(NatHomes& homes, const Network& where, const char* tag_relay, const char* tag_direct,
                        int joins) {
  const std::string wan = homes.net().name("wan");
  const std::string prefix = where.folder;
  auto a = QUOR_TRY(homes.start_copy("A", prefix + "-a", where.a_lan, kWanRelayUrl));
  auto b = QUOR_TRY(homes.start_copy("B", prefix + "-b", where.b_lan, ""));
  for (auto [app, name] : {std::pair{a.get(), "alice"}, std::pair{b.get(), "bob"}}) QUOR_TRY(create_account(*app, name));
  auto identity = QUOR_TRY(a->invoke("get_identity", json::Value::Object{}));
  const std::string a_node = field(identity, "nodeId");

  Figures out;
  const std::string ticket = QUOR_TRY(server_with_message(*a, "first"));
  run_output("ip netns exec " + wan + " iptables -Z");
  const auto joined_at = Clock::now();
  out.first_join_ms = QUOR_TRY(join_until_listed(*b, ticket, "first-first"));
  std::this_thread::sleep_until(joined_at + std::chrono::seconds(10));
  const double relayed = counted(wan, tag_relay) / (std::string(tag_relay) == "qonerelay" ? 2 : 1);
  const double direct = counted(wan, tag_direct);
  out.direct_share = relayed + direct > 0 ? direct / (relayed + direct) : -1;

  for (int i = 0; i < 600 && !where.relay_only && !direct_to(*b, a_node); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (where.relay_only == direct_to(*b, a_node))
    return fail(std::string(where.title) + (where.relay_only ? ": a direct path through the block" : ": no direct path"));
  std::vector<double> times;
  for (int i = 0; i < joins; ++i) {
    const std::string name = "again" + std::to_string(i);
    const std::string again = QUOR_TRY(server_with_message(*a, name));
    times.push_back(QUOR_TRY(join_until_listed(*b, again, name + "-first")));
  }
  out.direct_join_ms = bench::median(std::move(times));
  return out;
}

int run(int joins) {
  bool skip = false;
  auto homes = NatHomes::start(&skip);
  if (!homes) return std::fprintf(stderr, "%s\n", homes.error().message().c_str()), 1;
  const std::string wan = (*homes)->net().name("wan");
  for (const char* rule : kRules) run_output("ip netns exec " + wan + " iptables -A " + rule);

  const Network across{"across two NATs", "lan1", "lan2", "nat"};
  const Network relayed{"across two NATs, relay only", "lan1", "lan2", "relayed", true};
  const Network one{"on one network", "wan", "wan", "one"};
  auto far = measure(**homes, across, "qnatrelay", "qnatdirect", joins);
  if (!far) return std::fprintf(stderr, "%s\n", far.error().message().c_str()), 1;
  const std::string block = "ip netns exec " + wan + " iptables -I FORWARD -p udp -m comment --comment qblock ";
  run_output(block + "-s 10.99.1.2 -d 10.99.2.2 -j DROP");
  run_output(block + "-s 10.99.2.2 -d 10.99.1.2 -j DROP");
  auto relay = measure(**homes, relayed, "qnatrelay", "qnatdirect", joins);
  if (!relay) return std::fprintf(stderr, "%s\n", relay.error().message().c_str()), 1;
  auto near = measure(**homes, one, "qonerelay", "qonedirect", joins);
  if (!near) return std::fprintf(stderr, "%s\n", near.error().message().c_str()), 1;

  std::printf("B joins A's server by invite; A set a relay, B none\n");
  std::printf("%-52s %14s %14s %14s\n", "", "across NATs", "relay only", "one network");
  std::printf("%-52s %14.0f %14.0f %14.0f\n", "join_server to A's first message on B, first (ms)", far->first_join_ms,
              relay->first_join_ms, near->first_join_ms);
  std::printf("%-52s %14.0f %14.0f %14.0f\n", "the same on later joins, median (ms)", far->direct_join_ms,
              relay->direct_join_ms, near->direct_join_ms);
  std::printf("%-52s %13.1f%% %13.1f%% %13.1f%%\n", "B's bytes with A on the direct path, 10 s from join",
              100 * far->direct_share, 100 * relay->direct_share, 100 * near->direct_share);
  std::printf("(across NATs, later joins run once the direct path is up; relay only: the wan drops the\n"
              " NATs' packets to each other)\n");
  bench::print_load_average();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int joins = argc > 1 ? std::atoi(argv[1]) : 3;
  if (joins <= 0) return std::fprintf(stderr, "usage: nat_join_compare [joins after the direct path is up]\n"), 2;
  return run(joins);
}
