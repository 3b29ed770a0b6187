// write_account_backup and opening the file it wrote, for an account of N
// servers (default 100) and 2N friends, next to the Argon2id derivation
// alone that each of them runs once, in one run. The derivation should be
// nearly all of it: writing within 1.3 times, opening within 1.1 times. The
// load average shows how busy the machine was; the three are timed in turn
// in each round, so a change in load falls on all of them.
// Usage: backup_compare [servers, default 100]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/compare.h"
#include "bench/node_state.h"
#include "core/hex.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/commands/backup/backup.h"
#include "src/commands/backup/commands.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

constexpr int kRounds = 7;
constexpr char kPassphrase[] = "a passphrase of some length";

int run(std::size_t servers, const fs::path& dir) {
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  auto started = bench::start_node_and_state(rt, dir);
  if (!started) return 1;
  p2p::P2pNode* node = &started->node;
  p2p::state::AppState& state = *started->state;
  auto& store = *node->stores().first;
  for (std::size_t i = 0; i < servers; ++i) {
    auto doc = store.create();
    if (!doc) return std::fprintf(stderr, "no server document\n"), 1;
    const std::string ns = doc->id().to_string();
    if (!state.remember_server(ns, state.device_id()) || !state.remember_server_name(ns, fmt::format("server {}", i)))
      return std::fprintf(stderr, "servers.json not written\n"), 1;
  }
  for (std::size_t i = 0; i < 2 * servers; ++i) {
    p2p::state::FriendRecord r;
    r.account = platform::docs::NamespaceSecret::generate().id().to_string();
    r.username = fmt::format("friend {}", i);
    r.card_namespace = platform::docs::NamespaceSecret::generate().id().to_string();
    r.card_ticket = std::string(300, 't');
    r.added_at = 1;
    if (!state.remember_friend(r)) return std::fprintf(stderr, "friends.json not written\n"), 1;
  }

  const fs::path file = dir / "account.quorbak";
  const commands::backup::Kdf kdf{"argon2id", core::hex_encode(core::crypto::random_array<16>()), 19456, 3, 1};
  const std::vector<double> medians = bench::interleaved_median_micros(
      kRounds, {[&] { return commands::backup::derive_key(kPassphrase, kdf).has_value(); },
                [&] {
                  auto written = rt.block_on(commands::backup::write_account_backup(state, file.string(), kPassphrase));
                  return written && written->servers == servers && written->friends == 2 * servers;
                },
                [&] {
                  auto opened = commands::backup::open_file(file.string(), kPassphrase);
                  return opened && opened->vault.servers.size() == servers;
                }});
  const double derive = medians[0], write = medians[1], open = medians[2];
  std::printf("account of %zu servers and %zu friends, file %ju bytes\n", servers, 2 * servers,
              static_cast<std::uintmax_t>(fs::file_size(file)));
  std::printf("argon2id alone   %10.0f us\n", derive);
  std::printf("write            %10.0f us  (%.2fx)\n", write, write / derive);
  std::printf("open             %10.0f us  (%.2fx)\n", open, open / derive);
  bench::print_load_average();
  (void)rt.block_on(node->shutdown());
  return derive < 0 || write < 0 || open < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t servers = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  return bench::in_scratch_dir("quor-backup", [&](const fs::path& dir) { return run(servers, dir); });
}
