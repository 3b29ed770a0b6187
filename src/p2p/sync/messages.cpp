/*
 * Judges channel messages and deletions and tells the page the outcome. For messages, the
 * channel's deletions, standing and decoder are read first into one ChannelReading, and each
 * message is then passed through the same checks against it, whether it came alone or in a run. A
 * deletion takes another path: the documents are searched for whoever wrote the message, and the
 * deleter is compared with those writers.
 */
#include "src/p2p/sync/messages.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "core/schema_dto.h"
#include "core/schema_text.h"
#include "src/commands/message/message.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/standing.h"

namespace quor::p2p::sync {

namespace schema = core::schema;

namespace {

// What a channel's messages are judged by, read once for as many of them
// as are handled together.
struct ChannelReading {
  // Shared ownership keeps references into these valid while show_message is suspended.
  std::shared_ptr<const Standings::Deletions> deletions;
  std::shared_ptr<const ChannelStanding> standing;
  commands::message::ChannelDecoder decoder;
};

Task<ChannelReading> read_channel(const Context& ctx, const NamespaceId& ns, std::string_view channel) {
  auto deletions = co_await ctx.standings->deletions(*ctx.state, ns, channel);
  auto standing = co_await ctx.standings->of(*ctx.state, ns, channel);
  // Taken before the return below, whose braces are evaluated left to right: by the time the
  // decoder is built, `standing` has been moved from and is null.
  const bool is_private = standing->is_private();
  co_return ChannelReading{std::move(deletions), std::move(standing),
                           commands::message::ChannelDecoder(*ctx.state, ns, channel, is_private)};
}

// A message that is not empty and names its writer's device, judged by
// `reading`, and shown when it may be.
Task<bool> show_message(const Context& ctx, const NamespaceId& ns, ChannelReading& reading, const Entry& entry,
                        const schema::MessageKey& key, bool backfill, const Bytes* body) {
  const std::string writer = entry.author.to_string();
  // Deletions that cannot be read count as none.
  static const std::vector<std::string> kNone;
  const auto named = reading.deletions->find(key.message_id);
  // Refers either into the deletions that `reading` holds or to the static empty list, so it
  // outlives the wait that follows.
  const std::vector<std::string>& deleters = named == reading.deletions->end() ? kNone : named->second;
  const bool redacted = co_await commands::message::is_redacted(*ctx.state, ns, deleters, writer);
  if (redacted) co_return true;
  const ChannelStanding& standing = *reading.standing;
  // In a server gated under an owning account, only the admitted may write.
  if (standing.writers && !standing.writers->contains(writer)) co_return true;
  // What a removed member dated before the removal stays.
  if (!standing.removals) {
    logging::warn(kTarget, "could not read removals while handling message", {{"err", standing.removals_error}});
  } else if (const auto removal = standing.removals->find(writer);
             removal != standing.removals->end() && key.time >= removal->second) {
    co_return true;
  }
  Result<Bytes> bytes = Bytes();
  if (body)
    bytes = *body;
  else
    bytes = co_await entry_content(ctx, entry);
  // Missing content is the only outcome here that answers false; a message that is refused, or
  // that the decoder gives no envelope for, counts as done and is not offered again.
  if (!bytes) {
    logging::warn(kTarget, "message content not available yet, will retry", {{"err", bytes.error().chain()}});
    co_return false;
  }
  auto envelope = co_await reading.decoder.decode(ByteView(*bytes));
  if (!envelope) co_return true;
  const auto view = schema::dto::MessageView::from(key.message_id, key.channel, writer, key.time, *std::move(envelope));
  events::emit_message_received(*ctx.app, ns.to_string(), key.channel, view, backfill);
  co_return true;
}

}  // namespace

Task<bool> handle_message(const Context& ctx, const NamespaceId& ns, const Entry& entry,
                          const schema::MessageKey& key, bool backfill, const Bytes* body) {
  // Tested before the writer check and the channel reading, since an emptied entry has no content
  // to judge or decode.
  if (entry.is_empty()) {
    // Emptied by the device that wrote it: the message was taken back.
    if (entry.author.to_string() == key.device)
      events::emit_message_deleted(*ctx.app, ns.to_string(), key.channel, key.message_id);
    co_return true;
  }
  // Under another device's name: it would stand in for that device's message.
  if (!commands::message::written_by_named_device(entry, key.device)) co_return true;
  ChannelReading reading = co_await read_channel(ctx, ns, key.channel);
  co_return co_await show_message(ctx, ns, reading, entry, key, backfill, body);
}

Task<void> handle_messages(const Context& ctx, const NamespaceId& ns, std::span<const ArrivedMessage> run) {
  if (run.empty()) co_return;
  // The first message's channel stands for the whole run, so a message of another channel would be
  // judged by the wrong standing, deletions and keys. Emptied entries must be kept out as well:
  // unlike handle_message, the loop does not turn them into deletions.
  ChannelReading reading = co_await read_channel(ctx, ns, run.front().key.channel);
  for (const ArrivedMessage& message : run) {
    if (!commands::message::written_by_named_device(*message.entry, message.key.device)) continue;
    (void)co_await show_message(ctx, ns, reading, *message.entry, message.key, message.backfill, message.body);
  }
}

Task<bool> handle_redaction(const Context& ctx, const NamespaceId& ns, const Entry& entry,
                            const std::string& message_id) {
  if (entry.is_empty()) co_return true;  // only a deletion's presence counts
  constexpr std::string_view kPrefix = "del/";
  // The channel is the part between the prefix and the next slash: "del/c1/m1" leaves "c1/m1",
  // which gives "c1". The key must be at least as long as the prefix, or substr throws;
  // handle_entry_as gets here only once parse_redaction_key has accepted the key. The view points
  // into entry.key, so the entry has to live until the wait below is over.
  const std::string_view rest = as_chars(entry.key).substr(kPrefix.size());
  const std::string_view channel = rest.substr(0, rest.find('/'));
  co_await apply_redaction(ctx, ns, channel, message_id, entry.author.to_string());
  co_return true;
}

// Finds the writers by scanning the channel's messages in each of the server's conversation
// documents, because a deletion names the message but not who wrote it. Nothing is written or
// removed here; the one effect is the event to the page.
Task<void> apply_redaction(const Context& ctx, const NamespaceId& ns, std::string_view channel,
                           std::string_view message_id, std::string_view deleter) {
  const std::string ns_text = ns.to_string();
  auto docs = p2p::content::conversation_docs(*ctx.state, ns);
  std::vector<std::string> writers;
  if (docs) {
    for (const platform::docs::Doc& doc : *docs) {
      // A message may be stored under either key layout, so both prefixes are searched.
      for (const std::string& prefix : {schema::message_prefix(channel), schema::legacy_message_prefix(channel)}) {
        // A message taken back still names its writer, so it is listed too.
        auto stream = doc.query(platform::docs::Query::key_prefix(as_bytes(prefix)).with_empty());
        if (!stream) continue;
        while (auto item = stream->next()) {
          // A failed read ends this scan only; writers already found are kept and the other
          // prefixes and documents are still searched.
          if (!*item) break;
          const platform::docs::Entry& e = (*item)->entry;
          const auto key = schema::parse_message_key(e.key);
          // The same writer may be listed twice, which does no harm as the list is only searched.
          if (key && key->message_id == message_id) writers.push_back(e.author.to_string());
        }
      }
    }
  }
  // With no writer found there is nobody to check the deleter against, so the deletion is
  // announced. The deleter being a writer also settles it, and the member map is read only when
  // neither holds.
  bool announce = writers.empty() || std::find(writers.begin(), writers.end(), deleter) != writers.end();
  if (!announce) {
    const core::authority::MemberMap members = co_await authority::members(*ctx.state, ns);
    // Copied into a map with a transparent comparison, which can be searched by string_view
    // without building a string.
    const std::map<std::string, std::string, std::less<>> devices(members.begin(), members.end());
    announce = std::any_of(writers.begin(), writers.end(), [&](const std::string& writer) {
      return schema::redaction_applies(devices, deleter, writer);
    });
  }
  if (announce) events::emit_message_deleted(*ctx.app, ns_text, channel, message_id);
}

}  // namespace quor::p2p::sync
