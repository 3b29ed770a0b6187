// Sending, editing and deleting a channel message on a peer-to-peer server.
#include <map>
#include <utility>

#include "core/schema_keys.h"
#include "core/schema_text.h"
#include "core/unicode.h"
#include "src/commands/channel.h"
#include "src/commands/message/message.h"
#include "src/commands/server/server.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/delivery/delivery.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/standing.h"

namespace quor::commands::message {

namespace docs = platform::docs;
namespace schema = core::schema;

namespace {

docs::AuthorId our_author(const p2p::state::AppState& state) { return state.node().identity().author().id(); }

// The envelope this device wrote under `key`, read from the first document
// that holds it. None when it cannot be read or opened here.
Task<std::optional<schema::MessageEnvelope>> own_envelope(p2p::state::AppState& state, const NamespaceId& ns,
                                                          std::string_view channel, std::span<const docs::Doc> held,
                                                          const Bytes& key) {
  const p2p::authority::Stores stores = p2p::authority::Stores::of(state.node());
  for (const docs::Doc& doc : held) {
    auto entry = doc.get_exact(our_author(state), key, false);
    if (!entry || !*entry) continue;
    const std::optional<Bytes> bytes = co_await p2p::authority::read::content(stores, (*entry)->entry.content_hash);
    if (!bytes) co_return std::nullopt;
    co_return co_await decode(state, ns, channel, ByteView(*bytes));
  }
  co_return std::nullopt;
}

// A message a member changes: where the server's conversation is read from
// and the message's entry, if it is there. A removed member changes nothing.
struct Located {
  std::vector<docs::Doc> held;
  std::optional<FoundMessage> found;
};
Task<error::AppResult<Located>> locate(p2p::state::AppState& state, const NamespaceId& ns, std::string_view channel,
                                       std::string_view id, std::uint64_t time) {
  auto refused = co_await server::refuse_if_removed(state, ns);
  if (!refused) co_return fail(std::move(refused).error());
  auto held = p2p::content::conversation_docs(state, ns);
  if (!held) co_return fail(std::move(held).error());
  auto found = find_message(*held, channel, time, id);
  if (!found) co_return fail(std::move(found).error());
  co_return Located{.held = *std::move(held), .found = *std::move(found)};
}

// The old envelope with the new text: what else it carried stays, and of its
// mentions those still written in the new text.
schema::MessageEnvelope edited(schema::MessageEnvelope old, std::string_view text) {
  old.text = std::string(text);
  old.edited_at = schema::now_millis();
  if (old.mentions) old.mentions = schema::mentions_in(text, *old.mentions);
  return old;
}

}  // namespace

namespace {

// The removal check and the message's encoding share one reading of the
// server's authority: each would read its metadata and owners again.
Task<error::AppResult<docs::Doc>> member_writing_doc(p2p::state::AppState& state, p2p::authority::Reading& reading) {
  auto refused = co_await server::refuse_if_removed(state, reading);
  if (!refused) co_return fail(std::move(refused).error());
  co_return p2p::content::writing_doc(state, reading.ns());
}

Task<error::AppResult<void>> write_new_message(p2p::state::AppState& state, p2p::authority::Reading& reading,
                                              const docs::Doc& doc, std::string_view channel,
                                              const std::optional<schema::ChannelMeta>& meta,
                                              const schema::MessageEnvelope& envelope,
                                              const std::optional<std::string>& client_id,
                                              std::vector<std::string> files, std::string_view writing) {
  const std::string id = schema::message_id_from(client_id);
  const std::string key = schema::message_key(channel, schema::now_millis(), state.device_id(), id);
  auto bytes = co_await encode(state, reading, channel, meta, envelope);
  
  if (!bytes) co_return fail(std::move(bytes).error());
  auto written = doc.set_bytes(our_author(state), as_bytes(key), ByteView(*bytes));
  if (!written) co_return fail(std::move(written).error().context(std::string(writing)));
  state.ledger().track(reading.ns_text(), id, written->entry.content_hash.to_hex(), files);
  co_return error::AppResult<void>();
}

}  // namespace

Task<error::AppResult<docs::Doc>> member_writing_doc(p2p::state::AppState& state, const NamespaceId& ns) {
  p2p::authority::Reading reading(p2p::authority::Stores::of(state.node()), ns);
  co_return co_await member_writing_doc(state, reading);
}

Task<error::AppResult<void>> send_message(p2p::state::AppState& state, const NamespaceId& ns,
                                          std::string_view channel, Outgoing message) {
  // Judged by the standing this device keeps of the channel: the removal
  // check and the channel's metadata are read again only once the server's
  // own records changed, not for every message of a chat.
  const std::shared_ptr<const p2p::sync::ChannelStanding> standing =
      co_await state.sending_standings().of(state, ns, channel);
  if (auto refused = server::refuse_if(standing->self_removed); !refused) co_return fail(std::move(refused).error());
  auto doc = p2p::content::writing_doc(state, ns);
  if (!doc) co_return fail(std::move(doc).error());

  schema::MessageEnvelope envelope;
  
  envelope.kind = schema::MessageKind::text;
  if (message.mentions) envelope.mentions = schema::mentions_in(message.text, *message.mentions);
  envelope.text = std::move(message.text);
  envelope.reply_to = std::move(message.reply_to);
  // A private channel's key is read here; its records spoil the standing
  // too, but the key is not kept with it.
  p2p::authority::Reading reading(p2p::authority::Stores::of(state.node()), ns);
  // A text message carries no files, so the delivery worker finds it on its
  // next pass rather than being woken.
  auto sent = co_await write_new_message(state, reading, *doc, channel, standing->channel, envelope, message.client_id,
                                         {}, "sending message");
  co_return sent;
}

Task<error::AppResult<void>> write_new_message(p2p::state::AppState& state, const NamespaceId& ns,
                                              const docs::Doc& doc, std::string_view channel,
                                              const schema::MessageEnvelope& envelope,
                                              const std::optional<std::string>& client_id,
                                              std::vector<std::string> files, std::string_view writing) {
  p2p::authority::Reading reading(p2p::authority::Stores::of(state.node()), ns);
  const auto meta = co_await channel::channel_meta(state, reading, channel);
  co_return co_await write_new_message(state, reading, doc, channel, meta, envelope, client_id, std::move(files),
                                       writing);
}

Task<error::AppResult<void>> edit_message(p2p::state::AppState& state, const NamespaceId& ns,
                                          std::string_view channel, std::string_view id, std::uint64_t time,
                                          std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  auto at = co_await locate(state, ns, channel, id, time);
  if (!at) co_return fail(std::move(at).error());
  const std::optional<FoundMessage>& found = at->found;
  if (!found) co_return fail(Error("that message is not here to edit"));
  if (found->author != state.device_id())
    co_return fail(Error("that message was sent from another device — edit it there, or delete it"));

  // Rewriting a message this device cannot read would lose what it carried.
  auto old = co_await own_envelope(state, ns, channel, at->held, found->key);
  if (!old) co_return fail(Error("this device cannot open that message to change it"));
  auto bytes = co_await encode(state, ns, channel, edited(*std::move(old), trimmed));
  if (!bytes) co_return fail(std::move(bytes).error());
  auto doc = p2p::content::writing_doc(state, ns);
  if (!doc) co_return fail(std::move(doc).error());
  // Same key: the store keeps the later of one author's two entries.
  auto written = doc->set_bytes(our_author(state), found->key, ByteView(*bytes));
  if (!written) co_return fail(std::move(written).error().context("editing message"));
  co_return error::AppResult<void>();
}

Task<error::AppResult<void>> delete_message(p2p::state::AppState& state, const NamespaceId& ns,
                                            std::string_view channel, std::string_view id, std::uint64_t time) {
  auto at = co_await locate(state, ns, channel, id, time);
  if (!at) co_return fail(std::move(at).error());
  const std::optional<FoundMessage>& found = at->found;
  const std::string me = state.device_id();
  if (found) {
    const core::authority::MemberMap members = co_await p2p::authority::members(state, ns);
    const std::map<std::string, std::string, std::less<>> devices(members.begin(), members.end());
    if (!schema::redaction_applies(devices, me, found->author))
      co_return fail(Error("that message is not yours to delete"));
  }
  auto doc = p2p::content::writing_doc(state, ns);
  if (!doc) co_return fail(std::move(doc).error());
  // The deletion first: whatever fails after it, readers hide the message.
  const std::uint8_t marker[] = {1};
  auto recorded = doc->set_bytes(our_author(state), as_bytes(schema::redaction_key(channel, id)), ByteView(marker));
  if (!recorded) co_return fail(std::move(recorded).error().context("recording the deletion"));
  if (!found || found->author != me) co_return error::AppResult<void>();
  for (const docs::Doc& d : at->held) {
    auto entry = d.get_exact(our_author(state), found->key, false);
    if (!entry || !*entry) continue;
    // Exactly this key: as a prefix it would also take a message of the same
    // millisecond whose id begins with this one.
    auto removed = d.delete_key(our_author(state), found->key);
    if (!removed) co_return fail(std::move(removed).error().context("deleting message"));
  }
  co_return error::AppResult<void>();
}

}  // namespace quor::commands::message
