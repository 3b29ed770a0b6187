// Searching a peer-to-peer server's channels, or the direct conversations,
// for messages that hold every word typed, in their text or their files'
// names, among the content already on this device.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema_dto.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::commands {
class Handlers;
}

namespace quor::commands::search {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// At most this many hits, counted over all channels.
inline constexpr std::size_t kMaxHits = 100;

// Full Unicode lower case (the root locale's, so "İ" becomes "i̇" and a
// final sigma "ς").
std::string lower(std::string_view text);

// The query's words: split at Unicode White_Space, lower-cased.
std::vector<std::string> terms_of(std::string_view query);

// Whether every term occurs in the lower-cased text followed by " " and the
// lower-cased name of each attachment. True for no terms.
bool matches(const core::schema::dto::MessageView& message, std::span<const std::string> terms);

struct ChannelHit {
  std::string channel_id;
  core::schema::dto::MessageView message;
  friend bool operator==(const ChannelHit&, const ChannelHit&) = default;
};

// The hits of the server's text channels (or the one given), newest first,
// read by the listing's rules from content already here.
Task<error::AppResult<std::vector<ChannelHit>>> search_messages(p2p::state::AppState& state, const NamespaceId& ns,
                                                                std::optional<std::string> channel,
                                                                std::vector<std::string> terms);

// Builds the search indexes of this device's servers' text channels ahead
// of any search, each channel's bodies opened and their texts folded, for as
// many channels as the indexes' budget holds. For the background after
// start-up: a channel at a time, and a search of a channel being warmed
// waits for it instead of building its own. Ends early once
// ChannelIndexes::stop_warming is called.
Task<void> warm_indexes(std::shared_ptr<p2p::state::AppState> state);

struct DirectHit {
  std::string account_id;  // the conversation's partner, whoever wrote it
  core::schema::dto::MessageView message;
  friend bool operator==(const DirectHit&, const DirectHit&) = default;
};

// The hits of the conversation with `account`, or with every peer-to-peer
// friend in list order, newest first. Each conversation is given only the
// hits still free, and none is read once kMaxHits are held. Never fails: an
// unreadable friend list searches nobody.
Task<std::vector<DirectHit>> search_direct_messages(p2p::state::AppState& state, std::optional<std::string> account,
                                                    std::vector<std::string> terms);

// search_messages, search_direct_messages.
void register_commands(Handlers& handlers);

}  // namespace quor::commands::search

namespace quor::formats::json {

template <>
struct Record<commands::search::ChannelHit> {
  using T = commands::search::ChannelHit;
  static constexpr std::string_view name = "ChannelHit";
  static constexpr auto fields = std::tuple{
      required("channelId", &T::channel_id),
      required("message", &T::message),
  };
};

template <>
struct Record<commands::search::DirectHit> {
  using T = commands::search::DirectHit;
  static constexpr std::string_view name = "DirectHit";
  static constexpr auto fields = std::tuple{
      required("accountId", &T::account_id),
      required("message", &T::message),
  };
};

}  // namespace quor::formats::json
