// Presence claims from peers, remembered and read back as live channels: the
// bytes pick accounts, channel ids, names (peer text) and receipt times.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "src/p2p/state/presence.h"

using namespace quor::p2p::state;

namespace {

struct Reader {
  std::string_view rest;
  // A read past the end gives 0 instead of failing, so a claim cut short by the end of the input
  // is still completed and remembered.
  std::uint8_t byte() {
    if (rest.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    return b;
  }
  std::string text() {
    std::size_t n = std::min<std::size_t>(byte() % 24, rest.size());
    std::string out(rest.substr(0, n));
    rest.remove_prefix(n);
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{std::string_view(reinterpret_cast<const char*>(data), size)};
  PresenceTable table;
  std::uint64_t now = 1'000'000;
  // Each turn takes at least one byte, so the loop ends. With 6 accounts, 12 devices and 5 channel
  // ids, claims often meet on the same key.
  while (!in.rest.empty()) {
    DevicePresence p;
    p.account = std::string(1, static_cast<char>('a' + in.byte() % 6));
    p.device = "d" + std::to_string(in.byte() % 12);
    p.issued_at = in.byte();
    if (in.byte() % 2) {
      std::string id(1, static_cast<char>('p' + in.byte() % 5));
      std::string name = in.byte() % 2 ? "Live channel " + in.text() : in.text();
      // Hosts run from 'a' to 'g' but accounts only to 'f', so a claim can name a host that never
      // sends one itself.
      std::string host(1, static_cast<char>('a' + in.byte() % 7));
      p.live_channel = quor::core::claim::LiveChannel{id, name, host};
    }
    // Receipt time moves on by 0 to 255000 a claim and never goes back.
    now += in.byte() * 1000;
    table.remember("ns", p, now);
  }
  std::set<std::string> ids;
  std::set<std::uint32_t> numbers;
  for (const auto& g : table.live_channels("ns", now)) {
    if (!ids.insert(g.id).second) std::abort();
    if (g.accounts.empty() || !std::ranges::is_sorted(g.accounts)) std::abort();
    if (std::adjacent_find(g.accounts.begin(), g.accounts.end()) != g.accounts.end()) std::abort();
    // The binary search relies on the order checked above. The host must be listed even when only
    // others claimed the channel.
    if (!std::ranges::binary_search(g.accounts, g.host)) std::abort();
    // Default names never repeat once renumbered.
    if (auto n = default_channel_number(g.name); n && !numbers.insert(*n).second) std::abort();
  }
  return 0;
}
