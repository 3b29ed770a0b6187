// Direct-message conversations: two documents per pair of accounts, called
// halves; each account writes only its own and both read both. A half holds
// unsealed message envelopes, reactions and deletions under the channel "dm".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/schema_dto.h"
#include "core/schema_keys.h"
#include "platform/docs/docs.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/task.h"

namespace quor::platform::blobs {
class Store;
}
namespace quor::p2p::state {
class AppState;
struct FriendRecord;
}

namespace quor::p2p::dm {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// The channel id of every key of a half.
inline constexpr std::string_view kChannel = "dm";

// Our half's id with `account`: every device holding the master key derives
// the same one, and nothing is kept of its secret.
NamespaceId our_half(const state::AppState& state, std::string_view account);

// Our half's id, then the friend's half when their record names one that
// reads as a namespace id. Never empty.
std::vector<NamespaceId> both_halves(const state::AppState& state, std::string_view account);
// The same from the friend's record at hand: looking it up again copies the
// whole friend list, once a friend when every friend is listed.
std::vector<NamespaceId> both_halves(const state::AppState& state, const state::FriendRecord& record);

// Our half, held for writing (taken up on first use).
Result<platform::docs::Doc> own_half(const state::AppState& state, std::string_view account);

// The devices a conversation with `account` syncs with: our other devices,
// the writers of the friend's card, then the peers connected on our half, the
// friend's card and their half; each once, never this device.
std::vector<platform::net::NodeAddr> conversation_peers(state::AppState& state, std::string_view account);

// Writes the envelope into our half as this device's message, keyed by now
// and the id `client_id` gives, and answers the record the page shows for it
// (mentions dropped, as the listing drops them). Fails with "opening your
// half of the conversation" or "writing message".
Result<core::schema::dto::MessageView> write_envelope(const state::AppState& state, std::string_view account,
                                                      core::schema::MessageEnvelope envelope,
                                                      std::optional<std::string> client_id);

// Writes a file message (one attachment, text only when it is not blank)
// into our half and gives the record the page shows for it.
Result<core::schema::dto::MessageView> write_message(const state::AppState& state, std::string_view account,
                                                     core::schema::Attachment attachment,
                                                     std::optional<std::string> text,
                                                     std::optional<std::string> client_id);

// The record of one message entry; none for another key, content not here
// (yet) or content that is no envelope. Deletions are not looked at.
Task<std::optional<core::schema::dto::MessageView>> read_message(const platform::blobs::Store& blobs,
                                                                  const platform::docs::Entry& entry);

// Reads one half's messages newest first, from at most `limit` of its
// message entries (all without): each whose content is here, that reads as
// a message and that the half has not deleted goes to `take`, which answers
// whether to read on. A half not held here, or a listing that breaks off,
// ends the reading quietly with what was given.
Task<void> read_half(const state::AppState& state, const NamespaceId& half, std::optional<std::uint64_t> limit,
                     const std::function<bool(core::schema::dto::MessageView)>& take);

// The message ids the half has deleted; empty when it is not held here.
std::set<std::string> redacted_ids(platform::docs::Docs& docs, const NamespaceId& half);
// The same of a half at hand.
std::set<std::string> redacted_ids(const platform::docs::Doc& half);

// The page's record of a message: the author is the entry's writer, whatever
// the key says, and mentions are not shown in conversations.
core::schema::dto::MessageView message_of(const core::schema::MessageKey& key, const platform::docs::Entry& entry,
                                          core::schema::MessageEnvelope envelope);

}  // namespace quor::p2p::dm
