// A file sent with send_file on node A until B has exported it into its
// downloads folder (B sees the message, download_blob, "blob-download-
// complete"), next to the floor of the same bytes: the blob store's add_path,
// the verified transfer on loopback and the export, without the application
// around them. In one run, in turns, the fastest round of each counting; a
// public channel against the goal, a private one (sealed on A, opened on B)
// for the record. Each round sends a new file, so nothing is found already
// held; the files live in the folder given (the build folder: /tmp may be
// small).
// Usage: send_file_compare <folder> [MiB, default 1024] [rounds, default 2]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench/blobs/transfer.h"
#include "bench/compare.h"
#include "bench/node_state.h"
#include "bench/one_channel_server.h"
#include "core/schema.h"
#include "core/schema_channel.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/schema_channel.h"
#include "formats/schema_dto.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/recording.h"
#include "src/commands/blob/blob.h"
#include "src/commands/blob/download.h"
#include "src/commands/blob/send.h"
#include "src/commands/message/message.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/task.h"
#include "tests/support/net/loopback_addr.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace std::chrono_literals;
namespace docs = quor::platform::docs;
namespace schema = quor::core::schema;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kOpen[] = "c";     // the public channel the shared start makes
constexpr char kSealed[] = "v";  // a private channel both accounts hold the key of

using bench::seconds_since;

struct Side {
  p2p::P2pNode node;
  std::shared_ptr<p2p::state::AppState> state;
  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();

  void take_shell(const fs::path& dir) {
    shell->data_root = dir / "app";
    shell->state().manage(state);
  }
  p2p::sync::Context context(platform::runtime::Runtime& rt) const { return {shell, state, rt.executor(), {}}; }
};

schema::MemberEntry member_entry(const p2p::state::AppState& state) {
  schema::MemberEntry e;
  e.username = "member";
  e.joined_at = 1;
  e.device_cert = state.device_cert();
  return e;
}

// A founds a server with an open and a private channel; B takes it up by
// ticket; both run its sync, and both hold the private channel's key.
struct Pair {
  Side a, b;
  docs::NamespaceId ns;
};

std::optional<Pair> start_pair(platform::runtime::Runtime& rt, const fs::path& root) {
  auto founded = bench::found_one_channel_server(rt, root / "a");
  if (!founded) return std::nullopt;
  auto started = bench::start_node_and_state(rt, root / "b");
  if (!started) return std::nullopt;
  Pair p{.a = {founded->node, founded->state}, .b = {started->node, started->state}, .ns = founded->server.id()};
  p.a.take_shell(root / "a");
  p.b.take_shell(root / "b");
  const std::string ns_text = p.ns.to_string();
  const auto a_author = p.a.node.identity().author().id();
  schema::ChannelMeta sealed;
  sealed.name = "sealed";
  sealed.created_by = p.a.state->device_id();
  sealed.is_private = true;
  bool written = founded->server
                     .set_bytes(a_author, as_bytes(schema::channel_meta_key(kSealed)), as_bytes(formats::json::write(sealed)))
                     .has_value();
  written = written && founded->server
                           .set_bytes(a_author, as_bytes(schema::member_key(p.a.state->account_id())),
                                      as_bytes(formats::json::write(member_entry(*p.a.state))))
                           .has_value();
  auto ticket = founded->server.share(docs::CapabilityKind::kWrite, docs::AddrInfoOptions::kId);
  if (!written || !ticket) return std::fprintf(stderr, "the server could not be shared\n"), std::nullopt;
  auto taken = p.b.node.stores().first->import_capability(ticket->capability);
  if (!taken || !p.b.state->remember_server(ns_text, p.a.state->device_id()))
    return std::fprintf(stderr, "B could not take the server up\n"), std::nullopt;
  if (!taken->set_bytes(p.b.node.identity().author().id(), as_bytes(schema::member_key(p.b.state->account_id())),
                        as_bytes(formats::json::write(member_entry(*p.b.state)))))
    return std::fprintf(stderr, "B could not join\n"), std::nullopt;
  p2p::sync::spawn_message_sync_task(p.a.context(rt), p.ns, {});
  p2p::sync::spawn_message_sync_task(p.b.context(rt), p.ns, {quor::testing::loopback_addr(p.a.node.endpoint())});
  const std::vector<std::string> accounts{p.a.state->account_id(), p.b.state->account_id()};
  if (!rt.block_on(p2p::channelkeys::issue(*p.a.state, p.ns, kSealed, 0, accounts)))
    return std::fprintf(stderr, "no key for the private channel\n"), std::nullopt;
  for (int i = 0; i < 3000; ++i) {
    if (rt.block_on(commands::message::sealing_key(*p.b.state, p.ns, kSealed))) return p;
    rt.block_on(platform::runtime::sleep(20ms));
  }
  std::fprintf(stderr, "B never held the private channel's key\n");
  return std::nullopt;
}

// send_file on A, then download_blob on B as soon as B has the message,
// until B's page hears the file is complete; the seconds, or -1.
double send_and_fetch(platform::runtime::Runtime& rt, Pair& p, const char* channel, const fs::path& file) {
  const auto start = Clock::now();
  auto sent = rt.block_on(commands::blob::send_file(*p.a.shell, *p.a.state, p.ns, channel, file, std::nullopt));
  if (!sent) return std::fprintf(stderr, "send_file: %s\n", sent.error().display().c_str()), -1;
  std::size_t complete = 0;
  for (const auto& [event, payload] : p.b.shell->emitted()) complete += event == "blob-download-complete";
  for (bool started = false; !started;) {
    auto asked = rt.block_on(commands::blob::download_blob(*p.b.shell, *p.b.state, p.ns, channel, sent->blob_hash));
    started = asked.has_value();
    if (!started && asked.error().display() != "could not find who is sharing this file")
      return std::fprintf(stderr, "download_blob: %s\n", asked.error().display().c_str()), -1;
    if (!started) rt.block_on(platform::runtime::sleep(1ms));
    if (!started && seconds_since(start) > 600) return std::fprintf(stderr, "B never saw the message\n"), -1;
  }
  if (!p.b.shell->wait_emitted("blob-download-complete", complete + 1, 600s))
    return std::fprintf(stderr, "the download did not complete\n"), -1;
  const double took = seconds_since(start);
  const fs::path target = commands::blob::download_target(*p.b.shell, sent->blob_hash, sent->filename);
  const std::string same = "cmp -s '" + file.string() + "' '" + target.string() + "'";
  if (std::system(same.c_str()) != 0) return std::fprintf(stderr, "B's file differs from A's\n"), -1;
  // Neither side keeps the round's bytes: the next round finds nothing held.
  for (Side* s : {&p.a, &p.b})
    (void)s->node.stores().second->remove(*platform::blobs::Hash::parse(sent->blob_hash));
  fs::remove(target);
  return took;
}

// The floor: add_path into one store, the verified transfer on loopback into
// another, the export; the seconds, or -1.
double floor_copy(platform::runtime::Runtime& rt, platform::runtime::Runtime& serving_rt, const fs::path& dir,
                  const fs::path& file) {
  fs::remove_all(dir);
  auto from = platform::blobs::Store::open(dir / "from");
  auto to = platform::blobs::Store::open(dir / "to");
  if (!from || !to) return std::fprintf(stderr, "no stores for the floor\n"), -1;
  const auto start = Clock::now();
  auto hash = (*from)->add_path(file);
  if (!hash) return std::fprintf(stderr, "add_path: %s\n", hash.error().message().c_str()), -1;
  auto fetched = rt.block_on(bench::blob_copy(*from, *to, *hash, serving_rt.executor()));
  if (!fetched || !fetched->complete) return std::fprintf(stderr, "the floor's transfer failed\n"), -1;
  if (!(*to)->export_to(*hash, dir / "exported")) return std::fprintf(stderr, "the floor's export failed\n"), -1;
  const double took = seconds_since(start);
  fs::remove_all(dir);
  return took;
}

int run(const fs::path& root, std::uint64_t mib, int rounds) {
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 4});
  platform::runtime::Runtime serving_rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  auto pair = start_pair(rt, root);
  if (!pair) return 1;
  double open_s = 1e9, sealed_s = 1e9, floor_s = 1e9;
  const fs::path file = root / "outbox" / "file.bin";
  fs::create_directories(file.parent_path());
  for (int round = 0; round < rounds; ++round) {
    // A new file of its own for each step of each round.
    auto fresh = [&, seed = 0]() mutable {
      bench::make_random_file(file, mib << 20, static_cast<std::uint64_t>(round * 3 + ++seed));
      (void)std::system(("sync '" + file.string() + "'").c_str());
    };
    fresh();
    const double floor = floor_copy(rt, serving_rt, root / "floor", file);
    fresh();
    const double open = send_and_fetch(rt, *pair, kOpen, file);
    fresh();
    const double sealed = send_and_fetch(rt, *pair, kSealed, file);
    if (floor < 0 || open < 0 || sealed < 0) return 1;
    std::printf("round %d: floor %.2f s, public %.2f s, private %.2f s\n", round + 1, floor, open, sealed);
    floor_s = std::min(floor_s, floor);
    open_s = std::min(open_s, open);
    sealed_s = std::min(sealed_s, sealed);
  }
  bench::print_load_average();
  const double size = static_cast<double>(mib);
  std::printf("%llu MiB, fastest of %d rounds:\n", static_cast<unsigned long long>(mib), rounds);
  std::printf("  floor (add_path, transfer, export)  %7.2f s (%5.0f MiB/s)\n", floor_s, size / floor_s);
  std::printf("  send_file to B's export, public     %7.2f s (%5.0f MiB/s)  ratio %.2f (goal <= 1.5)\n", open_s,
              size / open_s, open_s / floor_s);
  std::printf("  send_file to B's export, private    %7.2f s (%5.0f MiB/s)  ratio %.2f (recorded)\n", sealed_s,
              size / sealed_s, sealed_s / floor_s);
  for (Side* s : {&pair->a, &pair->b}) (void)rt.block_on(s->node.shutdown());
  rt.shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return std::fprintf(stderr, "usage: send_file_compare <folder> [MiB] [rounds]\n"), 2;
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  const fs::path root = fs::path(argv[1]) / ("quor-send-file-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const int rc = run(root, mib, rounds);
  fs::remove_all(root);
  return rc;
}
