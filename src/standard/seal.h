// Private channels of Standard servers: the instance keeps their content and
// every member's copy of each channel key sealed, so this device fetches its
// own copies, opens them into the application's channel-key cache, and seals
// and opens message content itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/groupkey.h"
#include "core/schema_channel.h"
#include "core/schema_dto.h"
#include "core/standard_records.h"
#include "formats/standard_file.h"
#include "platform/runtime/task.h"
#include "src/error.h"
#include "src/standard/failure.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::seal {

// A miss for a key this device lacks fetches the server's keys again only
// when the last fetch began at least this long ago.
inline constexpr std::chrono::seconds kRefetchAfter{20};

// Fetches the keys the instance holds for this account and opens into the
// cache those not there yet. Counts the keys now held; records that are not
// sealed keys, or do not open for this account, are skipped uncounted.
platform::runtime::Task<client::Outcome<std::size_t>> refresh(p2p::state::AppState& state, ServerRecord server);

// The key of one epoch of a channel: from the cache, else after a fetch of
// the server's keys (at most one per server in kRefetchAfter).
platform::runtime::Task<std::optional<core::groupkey::ChannelKey>> key(p2p::state::AppState& state,
                                                                       ServerRecord server,
                                                                       std::string channel, std::uint32_t epoch);

// The key new content of `channel` is sealed under: that of the epoch the
// channel names. Without it, an error the user reads.
platform::runtime::Task<error::AppResult<std::pair<std::uint32_t, core::groupkey::ChannelKey>>> required_key(
    p2p::state::AppState& state, ServerRecord server, core::standard::Channel channel);

// The channel as the page shows it, readable when public or when this
// device holds the key of its current epoch.
platform::runtime::Task<core::schema::dto::ChannelView> check_channel(p2p::state::AppState& state,
                                                                      ServerRecord server,
                                                                      core::standard::Channel channel);

// The content of a sealed message; none when it does not open into exactly
// one message envelope. Never logged: the caller decides how to show it.
platform::runtime::Task<std::optional<core::schema::MessageEnvelope>> open(p2p::state::AppState& state,
                                                                          ServerRecord server,
                                                                          std::string channel,
                                                                          core::groupkey::SealedEnvelope sealed);

// The message with its sealed content in place of what it carries in the
// clear (text, files, mentions, reply); none when that content does not open.
// A message that is not sealed comes back as it is.
platform::runtime::Task<std::optional<core::standard::Message>> open_message(p2p::state::AppState& state,
                                                                           ServerRecord server,
                                                                           core::standard::Message message);

Result<core::groupkey::SealedEnvelope> seal(const core::groupkey::ChannelKey& key, std::uint32_t epoch,
                                            const core::schema::MessageEnvelope& envelope);

// Whether this account owns or administers the server, by the cache alone:
// its cached member entry decides, else whether the cached server names it
// owner; nothing cached is false.
bool runs(const p2p::state::AppState& state, const ServerRecord& server);

// Records where each attachment came from, so a download finds its channel
// and seal by the blob hash.
void remember_files(const p2p::state::AppState& state, const core::standard::ServerId& server,
                    std::string_view channel, const std::optional<std::vector<core::schema::Attachment>>& files);

// The server's members or channels from the instance, written into the
// cache in place of what it held (and who of the members is online into the
// live-room state); a failure leaves both as they were.
platform::runtime::Task<client::Outcome<std::vector<core::standard::Member>>> load_members(
    p2p::state::AppState& state, ServerRecord server);
platform::runtime::Task<client::Outcome<std::vector<core::standard::Channel>>> load_channels(
    p2p::state::AppState& state, ServerRecord server);

}  // namespace quor::standard::seal
