/*
 * Reads a channel's deletions and opens message content, writing nothing to the store. The
 * deletion check builds the channel's full map of deletions on each call, then looks up one
 * message in it and turns to the member list only if the writer did not delete it. Opening content
 * tries the sealed form first and falls back to plain JSON. Both paths end in the same envelope
 * type, so callers need not know which form was stored.
 */
#include "src/commands/message.h"

#include <algorithm>
#include <utility>

#include "core/groupkey.h"
#include "core/schema_keys.h"
#include "core/schema_text.h"
#include "formats/groupkey.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "src/commands/channel.h"
#include "src/commands/server.h"
#include "src/p2p/authority.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/state.h"

namespace quor::commands::message {

namespace schema = core::schema;

Task<error::AppResult<Redactions>> redactions(p2p::state::AppState& state, const NamespaceId& ns,
                                              std::string_view channel) {
  auto docs = p2p::content::conversation_docs(state, ns);
  if (!docs) co_return fail(std::move(docs).error());
  const std::string prefix = schema::redaction_prefix(channel);
  Redactions out;
  for (const platform::docs::Doc& doc : *docs) {
    auto stream = doc.query(platform::docs::Query::key_prefix(as_bytes(prefix)));
    if (!stream) co_return fail(Error("reading deletions"));
    while (auto item = stream->next()) {
      if (!*item) co_return fail(Error("reading a deletion"));
      const platform::docs::Entry& e = (*item)->entry;
      // A recorded deletion carries a one-byte marker, so an entry without content counts as none.
      if (e.is_empty()) continue;
      auto id = schema::parse_redaction_key(e.key);
      // A key under the prefix that does not parse is passed over, so one odd entry does not fail
      // the whole reading.
      if (!id) continue;
      // If device A's deletion of m1 is held in two documents, m1 maps to [A, A]; is_redacted only
      // asks whether one of them qualifies.
      out[*std::move(id)].push_back(e.author.to_string());
    }
  }
  co_return out;
}

Task<bool> is_redacted(p2p::state::AppState& state, const NamespaceId& ns, std::string_view channel,
                       std::string_view message_id, std::string_view writer) {
  auto deletions = co_await redactions(state, ns, channel);
  if (!deletions) co_return false;
  const auto deleters = deletions->find(message_id);
  if (deleters == deletions->end()) co_return false;
  // The writer's own deletion settles it without reading the member list.
  if (std::find(deleters->second.begin(), deleters->second.end(), writer) != deleters->second.end()) co_return true;
  const core::authority::MemberMap members = co_await p2p::authority::members(state, ns);
  const std::map<std::string, std::string, std::less<>> devices(members.begin(), members.end());
  // With d1 and d2 on one account and d3 on another, d2's deletion hides d1's message, but d3's
  // alone leaves it shown.
  co_return std::any_of(deleters->second.begin(), deleters->second.end(), [&](const std::string& deleter) {
    return schema::redaction_applies(devices, deleter, writer);
  });
}

Task<std::optional<schema::MessageEnvelope>> open_message(p2p::state::AppState& state, const NamespaceId& ns,
                                                          std::string_view channel, ByteView content) {
  auto sealed = formats::json::read<core::groupkey::SealedEnvelope>(content);
  if (!sealed) {
    // A plain body in a private channel was written past the seal: never shown.
    const auto meta = co_await channel::channel_meta(state, ns, channel);
    if (meta && meta->is_private) co_return std::nullopt;
    auto plain = formats::json::read<schema::MessageEnvelope>(content);
    if (!plain) co_return std::nullopt;
    co_return std::move(*plain);
  }
  auto server = co_await server::read_server_meta(state, ns);
  if (!server || !*server) co_return std::nullopt;
  // The envelope names the epoch of its key: content sealed under epoch 3 asks for key 3, even
  // once the channel uses 4.
  const auto key = co_await p2p::channelkeys::channel_key(state, ns, **server, channel, sealed->epoch);
  if (!key) co_return std::nullopt;
  auto plaintext = core::groupkey::open_content(*key, *sealed);
  if (!plaintext) co_return std::nullopt;
  // Opening the seal yields only bytes, which must still parse as an envelope.
  auto envelope = formats::json::read<schema::MessageEnvelope>(ByteView(*plaintext));
  if (!envelope) co_return std::nullopt;
  co_return std::move(*envelope);
}

}  // namespace quor::commands::message
