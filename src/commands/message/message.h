// A channel's messages on a peer-to-peer server: how a message is stored
// (sealed in private channels), how one message and its deletions are found,
// and the page's commands that send, list, edit and delete them. Each device
// writes only under its own document author; who may see what is decided on
// reading, by the server's authority.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/authority.h"
#include "core/bytes.h"
#include "core/groupkey.h"
#include "core/schema_channel.h"
#include "core/schema_dto.h"
#include "core/schema_keys.h"
#include "platform/docs/docs.h"
#include "platform/runtime/task.h"
#include "src/error.h"
#include "src/p2p/delivery/status.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::p2p::sync {
struct Context;
}
namespace quor::p2p::authority {
class Reading;
}

namespace quor::commands {
class Handlers;
}

namespace quor::commands::message {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// ---- Stored content --------------------------------------------------------

// The bytes a message entry holds: the envelope's JSON in an open channel, the
// JSON of its seal under the channel's current key in a private one. Fails
// with "that channel is not ready yet" before the channel's description is
// here and with "permission denied: you do not hold this channel's key".
Task<error::AppResult<Bytes>> encode(p2p::state::AppState& state, const NamespaceId& ns, std::string_view channel,
                                     const core::schema::MessageEnvelope& envelope);
// The same within a call that reads the server's authority for other checks too.
Task<error::AppResult<Bytes>> encode(p2p::state::AppState& state, p2p::authority::Reading& reading,
                                     std::string_view channel, const core::schema::MessageEnvelope& envelope);
// The same for a channel whose metadata was read already (none: not here).
Task<error::AppResult<Bytes>> encode(p2p::state::AppState& state, p2p::authority::Reading& reading,
                                     std::string_view channel, const std::optional<core::schema::ChannelMeta>& meta,
                                     const core::schema::MessageEnvelope& envelope);

struct SealingKey {
  core::groupkey::ChannelKey key{};
  std::uint32_t epoch = 0;
};
// This device's key of a private channel's current epoch; none otherwise.
Task<std::optional<SealingKey>> sealing_key(p2p::state::AppState& state, const NamespaceId& ns,
                                            std::string_view channel);

// The envelope of a message's content: opened with the key of its epoch when
// sealed, read as it is otherwise, though never in a private channel. None
// when it cannot be opened or read.
Task<std::optional<core::schema::MessageEnvelope>> decode(p2p::state::AppState& state, const NamespaceId& ns,
                                                          std::string_view channel, ByteView content);

// `decode` for many messages of one channel read together (a page, a
// search): the channel's description, the server's metadata and each
// epoch's key are read once, when a message first needs them, not once a
// message. Lives no longer than the reading that made it.
class ChannelDecoder {
 public:
  // `is_private` when the caller knows already whether the channel is private.
  ChannelDecoder(p2p::state::AppState& state, const NamespaceId& ns, std::string_view channel,
                 std::optional<bool> is_private = std::nullopt);

  Task<std::optional<core::schema::MessageEnvelope>> decode(ByteView content);

 private:
  Task<bool> is_private();
  Task<std::optional<core::groupkey::ChannelKey>> key(std::uint32_t epoch);

  p2p::state::AppState& state_;
  NamespaceId ns_;
  std::string channel_;
  std::optional<bool> is_private_;
  // Outer: read yet; inner: a server metadata that counts.
  std::optional<std::optional<core::schema::ServerMeta>> server_;
  std::map<std::uint32_t, std::optional<core::groupkey::ChannelKey>> keys_;
};

// ---- Lookup ----------------------------------------------------------------

// Message id to the writers of the deletions that name it, across the
// server's conversation documents in their order, repeats kept.
using Deletions = std::map<std::string, std::vector<std::string>, std::less<>>;

// Fails with "reading deletions" when a document cannot be queried and
// "reading a deletion" when one of its entries cannot be read.
Task<error::AppResult<Deletions>> deletions(p2p::state::AppState& state, const NamespaceId& ns,
                                            std::string_view channel);

// Whether the message `writer` wrote is deleted by one of `deleters`, the
// writers of the deletions that name it: by the writer, or by another device
// of the same account.
Task<bool> is_redacted(p2p::state::AppState& state, const NamespaceId& ns, std::span<const std::string> deleters,
                       std::string_view writer);

// Whether an entry's key names the device that signed it. Any member can
// write any key, so an entry under another device's name is a forgery.
bool written_by_named_device(const platform::docs::Entry& entry, std::string_view key_device);

struct FoundMessage {
  std::string author;  // the device that wrote it
  Bytes key;
};
// The entry of the message sent at exactly `time` with this id, in the
// documents' order, the current layout before the older one. Fails with
// "looking for the message" or "reading a message entry".
error::AppResult<std::optional<FoundMessage>> find_message(std::span<const platform::docs::Doc> docs,
                                                           std::string_view channel, std::uint64_t time,
                                                           std::string_view id);

// What a reading of a channel leaves out by the server's rules: entries of
// removed devices from their removal on, deleted messages, and authors a
// gated server does not admit.
struct ReadRules {
  core::authority::RemovalMap removals;
  Deletions deletions;
  std::map<std::string, std::string, std::less<>> members;  // read only when something was deleted
  std::optional<core::authority::DeviceSet> staff;          // a gated server's admitted devices
};
Task<error::AppResult<ReadRules>> read_rules(p2p::state::AppState& state, const NamespaceId& ns,
                                             std::string_view channel);
// Whether the message `author` wrote under `key` is left out.
bool is_hidden(const ReadRules& rules, const core::schema::MessageKey& key, const std::string& author);

// ---- Commands --------------------------------------------------------------

// The document a member writes the server's conversation entries into
// (the conversation, made here when it is not yet); a removed member is
// refused before anything is opened.
Task<error::AppResult<platform::docs::Doc>> member_writing_doc(p2p::state::AppState& state, const NamespaceId& ns);

// Writes a new message of this device into the server's conversation `doc`:
// encoded for the channel, keyed by now and the id `client_id` gives, and
// entered in the delivery ledger with its files (which wakes the courier). A
// failed write carries `writing` as its context.
Task<error::AppResult<void>> write_new_message(p2p::state::AppState& state, const NamespaceId& ns,
                                              const platform::docs::Doc& doc, std::string_view channel,
                                              const core::schema::MessageEnvelope& envelope,
                                              const std::optional<std::string>& client_id,
                                              std::vector<std::string> files, std::string_view writing);

// What the page sends: the text as typed, what it answers, the id it
// proposes and the members the text may name.
struct Outgoing {
  std::string text;
  std::optional<core::schema::ReplyRef> reply_to;
  std::optional<std::string> client_id;
  std::optional<std::vector<core::schema::Mention>> mentions;
};
// Writes the message into the server's conversation and enters it in the
// delivery ledger.
Task<error::AppResult<void>> send_message(p2p::state::AppState& state, const NamespaceId& ns,
                                          std::string_view channel, Outgoing message);

// How long a listing waits for message content that is not here yet: no
// download starts once `fetch_until` has passed since the listing began, and
// none is waited for beyond `wait`.
struct ContentBudget {
  std::chrono::steady_clock::duration wait = std::chrono::seconds(6);
  std::chrono::steady_clock::duration fetch_until = std::chrono::seconds(5);
};

// The newest `limit` messages of a channel, or those below the cursor, oldest
// first.
Task<error::AppResult<std::vector<core::schema::dto::MessageView>>> list_messages(
    p2p::state::AppState& state, const NamespaceId& ns, std::string_view channel,
    const std::optional<core::schema::Before>& before, std::uint32_t limit, ContentBudget budget = {});

// Rewrites this device's message under its unchanged key with the new text,
// trimmed; the command refuses a blank text before it routes the server.
Task<error::AppResult<void>> edit_message(p2p::state::AppState& state, const NamespaceId& ns,
                                          std::string_view channel, std::string_view id, std::uint64_t time,
                                          std::string_view text);

// Records the deletion, then takes this device's own message entry back.
Task<error::AppResult<void>> delete_message(p2p::state::AppState& state, const NamespaceId& ns,
                                            std::string_view channel, std::string_view id, std::uint64_t time);

// How far this device's sent messages of the server have travelled: one
// status per ledger record, in ledger order, judged against the server's
// current host.
Task<std::vector<p2p::delivery::DeliveryStatus>> message_deliveries(const p2p::sync::Context& ctx,
                                                                    const NamespaceId& ns);

// A message id from the page names one key segment: non-empty, no "/".
error::AppResult<void> check_message_id(std::string_view id);

// send_message, list_messages, edit_message, delete_message,
// message_deliveries.
void register_commands(Handlers& handlers);

}  // namespace quor::commands::message
