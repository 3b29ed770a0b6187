#include "src/commands/table.h"

#include <algorithm>

namespace quor::commands {
namespace {

// The table's indices ordered by (length, bytes), so one binary search
// compares the length first and then the bytes of names of that length.
constexpr bool name_before(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

constexpr std::array<std::size_t, kCommandCount> sorted_indices() {
  std::array<std::size_t, kCommandCount> order{};
  for (std::size_t i = 0; i < kCommandCount; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [](std::size_t a, std::size_t b) { return name_before(kCommandNames[a], kCommandNames[b]); });
  return order;
}

constexpr auto kSorted = sorted_indices();

constexpr bool names_well_formed() {
  for (std::size_t k = 0; k < kCommandCount; ++k) {
    std::string_view n = kCommandNames[kSorted[k]];
    if (n.size() < kShortestName || n.size() > kLongestName) return false;
    for (char c : n)
      if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    if (k > 0 && !name_before(kCommandNames[kSorted[k - 1]], n)) return false;  // unique
  }
  return true;
}
static_assert(names_well_formed(), "command names are unique lower-case words of 8 to 25 bytes");

}  // namespace

std::optional<std::size_t> find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
  auto it = std::lower_bound(kSorted.begin(), kSorted.end(), name,
                             [](std::size_t i, std::string_view n) { return name_before(kCommandNames[i], n); });
  if (it == kSorted.end() || kCommandNames[*it] != name) return std::nullopt;
  return *it;
}

}  // namespace quor::commands
