/*
 * Collects matches from both halves through one callback, then sorts them together and cuts the
 * result to the limit.
 */
#include "src/p2p/dm/search.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "src/p2p/dm/halves.h"

namespace quor::p2p::dm {

using core::schema::dto::MessageView;

Task<std::vector<MessageView>> search_conversation(const state::AppState& state, std::string_view account,
                                                   const MessageMatch& wanted, std::size_t free) {
  std::vector<MessageView> found;
  if (free == 0) co_return found;
  std::size_t in_half = 0;
  // Each half stops at `free` of its own: the newest of both are among them.
  const std::function<bool(MessageView)> take = [&](MessageView view) {
    if (wanted(view)) {
      found.push_back(std::move(view));
      ++in_half;
    }
    return in_half < free;
  };
  const std::vector<NamespaceId> halves = both_halves(state, account);
  for (const NamespaceId& half : halves) {
    // The count starts over, or matches in the first half would use up the second's share.
    in_half = 0;
    // No entry limit is passed, because it would count messages read, not messages matched.
    co_await read_half(state, half, std::nullopt, take);
  }
  std::stable_sort(found.begin(), found.end(), [](const MessageView& a, const MessageView& b) {
    return std::tie(a.timestamp_ms, a.id) > std::tie(b.timestamp_ms, b.id);
  });
  // With `free` 20, halves giving 20 and 5 matches leave 25 here, and the oldest 5 go.
  if (found.size() > free) found.resize(free);
  co_return found;
}

}  // namespace quor::p2p::dm
