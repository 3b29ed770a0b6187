/*
 * Turns message envelopes into the bytes a channel's documents hold and back again, finds single
 * messages and their deletions, and registers the page's message commands. Writing runs down a
 * chain of `encode` overloads, where the outer ones supply the authority reading and the channel's
 * description and the last one produces plain JSON or a sealed envelope. Reading goes through
 * `ChannelDecoder`, which remembers the channel's privacy, the server's metadata and the epoch
 * keys from one message to the next. The commands check their arguments, choose between a Standard
 * server and a peer-to-peer one, and pass the work on, answering with JSON text.
 */
#include "src/commands/message/message.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/groupkey.h"
#include "core/hex.h"
#include "core/schema_keys.h"
#include "core/schema_text.h"
#include "core/unicode.h"
#include "formats/groupkey.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "formats/schema_dto.h"
#include "src/commands/channel.h"
#include "src/commands/handlers.h"
#include "src/commands/server/server.h"
#include "src/commands/standard_road.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/delivery/delivery.h"
#include "src/p2p/delivery/host.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/context.h"
#include "src/route.h"
#include "src/standard/messages.h"

namespace quor::commands::message {

namespace docs = platform::docs;
namespace schema = core::schema;

namespace {

// This device's key of the private channel `meta` describes, at its epoch.
Task<std::optional<SealingKey>> key_of(p2p::state::AppState& state, p2p::authority::Reading& reading,
                                       std::string_view channel, const schema::ChannelMeta& meta) {
  // Two layers can be empty here: the read itself may fail, or it may succeed and find no
  // metadata. Both give no key, so `encode` reports either case as a key this device does not
  // hold.
  auto server = co_await server::read_server_meta(state, reading);
  if (!server || !*server) co_return std::nullopt;
  const auto key = co_await p2p::channelkeys::channel_key(state, reading.ns(), **server, channel, meta.epoch);
  if (!key) co_return std::nullopt;
  co_return SealingKey{.key = *key, .epoch = meta.epoch};
}

}  // namespace

Task<error::AppResult<Bytes>> encode(p2p::state::AppState& state, const NamespaceId& ns, std::string_view channel,
                                     const schema::MessageEnvelope& envelope) {
  // The reading lives in this coroutine's frame and is passed on by reference. The inner call must
  // therefore be awaited here; handing its task back unawaited would leave it with a dangling
  // reference.
  p2p::authority::Reading reading(p2p::authority::Stores::of(state.node()), ns);
  co_return co_await encode(state, reading, channel, envelope);
}

Task<error::AppResult<Bytes>> encode(p2p::state::AppState& state, p2p::authority::Reading& reading,
                                     std::string_view channel, const schema::MessageEnvelope& envelope) {
  // The description is fetched through the same reading that `key_of` later uses, so the privacy
  // flag, the epoch and the server's metadata are all looked up through one view of the server's
  // authority.
  const auto meta = co_await channel::channel_meta(state, reading, channel);
  co_return co_await encode(state, reading, channel, meta, envelope);
}

Task<error::AppResult<Bytes>> encode(p2p::state::AppState& state, p2p::authority::Reading& reading,
                                     std::string_view channel, const std::optional<schema::ChannelMeta>& meta,
                                     const schema::MessageEnvelope& envelope) {
  const std::string json = formats::json::write(envelope);
  // Without a description there is no telling whether the channel is private, so this must fail.
  // Treating it as open would write a private message as readable JSON.
  if (!meta) co_return fail(Error("that channel is not ready yet"));
  if (!meta->is_private) co_return Bytes(json.begin(), json.end());
  const auto key = co_await key_of(state, reading, channel, *meta);
  if (!key) co_return fail(error::AppError::permission_denied("you do not hold this channel's key"));
  // The epoch is sealed in along with the key. `ChannelDecoder::decode` takes it back out of the
  // envelope to choose a key, so the two must come from the same `SealingKey`; a mismatched pair
  // would make the message impossible to open.
  auto sealed = core::groupkey::seal_content(key->key, key->epoch, as_bytes(json));
  if (!sealed) co_return fail(std::move(sealed).error());
  const std::string stored = formats::json::write(*sealed);
  co_return Bytes(stored.begin(), stored.end());
}

Task<std::optional<SealingKey>> sealing_key(p2p::state::AppState& state, const NamespaceId& ns,
                                            std::string_view channel) {
  p2p::authority::Reading reading(p2p::authority::Stores::of(state.node()), ns);
  const auto meta = co_await channel::channel_meta(state, reading, channel);
  // An unknown channel and an open one both answer none, so a caller cannot take none to mean that
  // the channel is open.
  if (!meta || !meta->is_private) co_return std::nullopt;
  co_return co_await key_of(state, reading, channel, *meta);
}

Task<std::optional<schema::MessageEnvelope>> decode(p2p::state::AppState& state, const NamespaceId& ns,
                                                    std::string_view channel, ByteView content) {
  // No privacy hint is given, so a plain body costs a read of the channel's description. A sealed
  // body goes straight to its key and never asks.
  ChannelDecoder decoder(state, ns, channel);
  co_return co_await decoder.decode(content);
}

// The channel name is copied, so the caller's view may end early. `state` is kept by reference and
// must outlive the decoder and any of its tasks still running.
ChannelDecoder::ChannelDecoder(p2p::state::AppState& state, const NamespaceId& ns, std::string_view channel,
                               std::optional<bool> is_private)
    : state_(state), ns_(ns), channel_(channel), is_private_(is_private) {}

namespace {

// A seal needs a "ciphertext" key, and a key can only be spelt otherwise
// with an escape: a body with neither is plain, and is read once, not first
// tried whole as a seal.
bool may_be_sealed(ByteView content) {
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  // A yes is only a maybe. A plain message with a line break in its text is stored with `\n`, so
  // its backslash passes this test; it then fails to read as a seal and takes the plain path, at
  // the cost of one extra parse.
  return text.find("ciphertext") != std::string_view::npos || text.find('\\') != std::string_view::npos;
}

}  // namespace

Task<std::optional<schema::MessageEnvelope>> ChannelDecoder::decode(ByteView content) {
  std::optional<core::groupkey::SealedEnvelope> sealed;
  if (may_be_sealed(content)) {
    // A failed read is not an error here: `sealed` stays empty and the body is treated as plain
    // below.
    if (auto read = formats::json::read<core::groupkey::SealedEnvelope>(content)) sealed = *std::move(read);
  }
  if (!sealed) {
    // A plain body in a private channel was written past the seal: never shown.
    const bool sealed_channel = co_await is_private();
    if (sealed_channel) co_return std::nullopt;
    auto plain = formats::json::read<schema::MessageEnvelope>(content);
    if (!plain) co_return std::nullopt;
    co_return std::move(*plain);
  }
  // The key of the epoch it was sealed in, which may be older than the
  // channel's current one.
  const auto epoch_key = co_await key(sealed->epoch);
  // From here a missing key, a seal that does not open and unreadable JSON inside it all give
  // none. One bad message can then be passed over without failing the whole page.
  if (!epoch_key) co_return std::nullopt;
  auto plaintext = core::groupkey::open_content(*epoch_key, *sealed);
  if (!plaintext) co_return std::nullopt;
  auto envelope = formats::json::read<schema::MessageEnvelope>(ByteView(*plaintext));
  if (!envelope) co_return std::nullopt;
  co_return std::move(*envelope);
}

Task<bool> ChannelDecoder::is_private() {
  if (!is_private_) {
    const auto meta = co_await channel::channel_meta(state_, ns_, channel_);
    // Missing metadata gives false, and that answer is kept as well. All messages read through one
    // decoder are thus judged by the same answer, even if the description arrives midway.
    is_private_ = meta && meta->is_private;
  }
  co_return *is_private_;
}

Task<std::optional<core::groupkey::ChannelKey>> ChannelDecoder::key(std::uint32_t epoch) {
  // A remembered entry may itself be empty, meaning the key was looked for and not found. The test
  // is therefore whether the epoch is in the map, not whether it has a key.
  if (const auto known = keys_.find(epoch); known != keys_.end()) co_return known->second;
  if (!server_) {
    auto server = co_await server::read_server_meta(state_, ns_);
    // `emplace` fills the outer layer even when the inner one is empty. A failed or empty read is
    // remembered as done and is not tried again for the next message.
    server_.emplace(server ? *std::move(server) : std::nullopt);
  }
  std::optional<core::groupkey::ChannelKey> found;
  if (*server_) found = co_await p2p::channelkeys::channel_key(state_, ns_, **server_, channel_, epoch);
  // Misses are stored too. If 50 messages of a page, decoded one after another, share an epoch
  // this device has no key for, the key is looked up once instead of 50 times.
  keys_.emplace(epoch, found);
  co_return found;
}

Task<error::AppResult<Deletions>> deletions(p2p::state::AppState& state, const NamespaceId& ns,
                                            std::string_view channel) {
  auto held = p2p::content::conversation_docs(state, ns);
  if (!held) co_return fail(std::move(held).error());
  const std::string prefix = schema::redaction_prefix(channel);
  Deletions out;
  for (const docs::Doc& doc : *held) {
    auto stream = doc.query(docs::Query::key_prefix(as_bytes(prefix)));
    if (!stream) co_return fail(Error("reading deletions"));
    while (auto item = stream->next()) {
      if (!*item) co_return fail(Error("reading a deletion"));
      const docs::Entry& e = (*item)->entry;
      // An empty entry carries no deletion, and a key that does not parse names no message. Both
      // are passed over, so one odd entry does not fail the listing.
      if (e.is_empty()) continue;
      auto id = schema::parse_redaction_key(e.key);
      if (!id) continue;
      // This records who wrote the deletion without asking whether they were entitled to. The
      // result must go through `is_redacted` or an equal check before a message is treated as
      // deleted.
      out[*std::move(id)].push_back(e.author.to_string());
    }
  }
  co_return out;
}

Task<bool> is_redacted(p2p::state::AppState& state, const NamespaceId& ns, std::span<const std::string> deleters,
                       std::string_view writer) {
  // The two cheap answers come first, because the member map takes an awaited read. With no
  // deleters, or with the writer among them, that read is skipped.
  if (deleters.empty()) co_return false;
  if (std::find(deleters.begin(), deleters.end(), writer) != deleters.end()) co_return true;
  const core::authority::MemberMap members = co_await p2p::authority::members(state, ns);
  const std::map<std::string, std::string, std::less<>> devices(members.begin(), members.end());
  // One valid deletion is enough. If device d1 wrote the message and the deleters are d2 and d3,
  // the answer is true as soon as `redaction_applies` accepts either of them for d1.
  co_return std::any_of(deleters.begin(), deleters.end(), [&](const std::string& deleter) {
    return schema::redaction_applies(devices, deleter, writer);
  });
}

bool written_by_named_device(const docs::Entry& entry, std::string_view key_device) {
  // Compared without writing the author's text: walks ask this of every entry.
  return core::hex_equals(entry.author.bytes(), key_device);
}

error::AppResult<std::optional<FoundMessage>> find_message(std::span<const docs::Doc> held, std::string_view channel,
                                                           std::uint64_t time, std::string_view id) {
  // The time in the key makes both prefixes one millisecond of the channel.
  const std::string tail = fmt::format("{:020}/", time);
  for (const docs::Doc& doc : held) {
    // The time is padded to 20 digits, the width of the largest 64-bit value, so 1700 becomes
    // `00000000000000001700/`. The closing slash ends the segment, and without the padding the
    // prefix would match no key written in that form.
    for (const std::string& prefix : {schema::message_prefix(channel), schema::legacy_message_prefix(channel)}) {
      auto stream = doc.query(docs::Query::key_prefix(as_bytes(prefix + tail)));
      if (!stream) return fail(Error("looking for the message"));
      while (auto item = stream->next()) {
        if (!*item) return fail(Error("reading a message entry"));
        const docs::Entry& e = (*item)->entry;
        if (e.is_empty()) continue;
        const auto key = schema::parse_message_key(e.key);
        // A mismatch moves on to the next entry instead of ending the search. Another device's
        // entry may carry the same id and time and come first, and it must not hide the genuine
        // one.
        if (!key || key->message_id != id || !written_by_named_device(e, key->device)) continue;
        return FoundMessage{.author = e.author.to_string(), .key = e.key};
      }
    }
  }
  // Not found is a success that holds none, which callers must keep apart from the read failures
  // above.
  return std::optional<FoundMessage>();
}

Task<std::vector<p2p::delivery::DeliveryStatus>> message_deliveries(const p2p::sync::Context& ctx,
                                                                    const NamespaceId& ns) {
  const std::string id = ns.to_string();
  // The serving host is settled before the ledger is read, because the statuses are worked out
  // against it.
  const auto host = co_await p2p::delivery::serving_host(ctx, id);
  co_return ctx.state->ledger().deliveries(id, host);
}

error::AppResult<void> check_message_id(std::string_view id) {
  // A slash inside the id would add a segment to the message key, and an empty id would leave a
  // segment blank. Either way the key would no longer name one message.
  if (id.empty() || id.find('/') != std::string_view::npos) return fail(Error("invalid message id"));
  return {};
}

namespace {

// A message the page addresses: its id and the time its key carries.
struct Address {
  std::string id;
  std::uint64_t time = 0;
};
error::AppResult<Address> address(const Call& call) {
  // The id is read before the time, so when both are bad the error names `messageId`.
  auto id = call.args.get<std::string>("messageId");
  if (!id) return fail(std::move(id).error());
  auto time = call.args.get<std::uint64_t>("timestampMs");
  if (!time) return fail(std::move(time).error());
  return Address{.id = *std::move(id), .time = *time};
}

std::optional<std::vector<schema::Mention>> stored_mentions(std::optional<std::vector<schema::dto::Mention>> page) {
  // No list and an empty list stay distinct: none goes through as none, while an empty list
  // becomes a stored list with no members.
  if (!page) return std::nullopt;
  std::vector<schema::Mention> out;
  out.reserve(page->size());
  for (auto& m : *page) out.push_back(schema::Mention{std::move(m.account_id), std::move(m.name)});
  return out;
}

}  // namespace

void register_commands(Handlers& h) {
  h.add("send_message", [](Call& c) -> CommandTask {
    auto text = QUOR_CO_TRY(c.args.get<std::string>("text"));
    auto reply = QUOR_CO_TRY(c.args.optional<schema::dto::ReplyRef>("replyTo"));
    auto client_id = QUOR_CO_TRY(c.args.optional<std::string>("clientId"));
    auto mentions = QUOR_CO_TRY(c.args.optional<std::vector<schema::dto::Mention>>("mentions"));
    std::optional<schema::ReplyRef> reply_to;
    if (reply)
      reply_to = schema::ReplyRef{std::move(reply->message_id), reply->timestamp_ms, std::move(reply->author_node_id)};
    // The text, reply, proposed id and mentions are read before this, so a bad one among them is
    // refused before the road is chosen.
    ChannelRoad road = QUOR_CO_TRY(channel_road(c));
    if (auto* standard_on = std::get_if<StandardRoad>(&road)) {
      auto channel = QUOR_CO_TRY(c.args.get<std::string>("channelId"));
      auto sent = co_await standard::messages::send_text(*standard_on->state, standard_on->record, std::move(channel),
                                                         std::move(text), std::move(reply_to), std::move(client_id),
                                                         stored_mentions(std::move(mentions)));
      if (!sent) co_return fail(std::move(sent).error());
      co_return std::string("null");
    }
    // `std::get` relies on the road holding just these two kinds; a third would throw here. `t`
    // refers into `road`, which must stay alive until the send has finished.
    const channel::ChannelCall& t = std::get<channel::ChannelCall>(road);
    Outgoing out{.text = std::move(text), .reply_to = std::move(reply_to), .client_id = std::move(client_id),
                 .mentions = stored_mentions(std::move(mentions))};
    auto sent = co_await send_message(*t.state, t.ns, t.channel, std::move(out));
    if (!sent) co_return fail(std::move(sent).error());
    co_return std::string("null");
  });
  h.add("list_messages", [](Call& c) -> CommandTask {
    // Read in the page's order, so the first bad argument is the one named.
    (void)QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    (void)QUOR_CO_TRY(c.args.get<std::string>("channelId"));
    const auto before = QUOR_CO_TRY(c.args.optional<schema::Before>("before"));
    const auto limit = QUOR_CO_TRY(c.args.get<std::uint32_t>("limit"));
    if (auto road = QUOR_CO_TRY(standard_road(c))) {
      // The early reads above only checked the arguments and dropped their values. The road does
      // not supply the channel, so its id is read again here.
      auto channel = QUOR_CO_TRY(c.args.get<std::string>("channelId"));
      auto listed = co_await standard::messages::list(*road->state, road->record, std::move(channel), before, limit);
      if (!listed) co_return fail(std::move(listed).error());
      co_return formats::json::write(*listed);
    }
    const channel::ChannelCall t = QUOR_CO_TRY(channel::channel_call(c));
    auto listed = co_await list_messages(*t.state, t.ns, t.channel, before, limit);
    if (!listed) co_return fail(std::move(listed).error());
    co_return formats::json::write(*listed);
  });
  h.add("edit_message", [](Call& c) -> CommandTask {
    const Address a = QUOR_CO_TRY(address(c));
    const auto text = QUOR_CO_TRY(c.args.get<std::string>("text"));
    // Refused before the server is looked at, whichever road it takes.
    const std::string trimmed(core::trim_white_space(text));
    if (trimmed.empty()) co_return fail(Error("an edited message can't be empty — delete it instead"));
    if (auto road = QUOR_CO_TRY(standard_road(c))) {
      auto edited = co_await standard::messages::edit(*road->state, road->record, a.id, trimmed);
      if (!edited) co_return fail(std::move(edited).error());
      co_return std::string("null");
    }
    const channel::ChannelCall t = QUOR_CO_TRY(channel::channel_call(c));
    QUOR_CO_TRY(check_message_id(a.id));
    // The text goes on as typed because `edit_message` trims it itself, whereas the Standard road
    // above is handed the trimmed copy.
    auto edited = co_await edit_message(*t.state, t.ns, t.channel, a.id, a.time, text);
    if (!edited) co_return fail(std::move(edited).error());
    co_return std::string("null");
  });
  h.add("delete_message", [](Call& c) -> CommandTask {
    const Address a = QUOR_CO_TRY(address(c));
    {
      auto state = QUOR_CO_TRY(app_state(c));
      const auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
      auto routed = QUOR_CO_TRY(route::server(*state, id));
      // `on` points into `routed`, so `routed` has to live through the awaited removal. A server
      // of another kind falls out of this block and takes the channel road below.
      if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
        // The instance names its message by id alone, sent as one escaped segment.
        auto deleted = co_await standard::messages::remove(*state, on->record, a.id);
        if (!deleted) co_return fail(std::move(deleted).error());
        co_return std::string("null");
      }
    }
    const channel::ChannelCall t = QUOR_CO_TRY(channel::channel_call(c));
    // The id is checked on this road because it is matched against a segment of a document key
    // here.
    QUOR_CO_TRY(check_message_id(a.id));
    auto deleted = co_await delete_message(*t.state, t.ns, t.channel, a.id, a.time);
    if (!deleted) co_return fail(std::move(deleted).error());
    co_return std::string("null");
  });
  h.add("message_deliveries", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    const route::Server server = QUOR_CO_TRY(route::server(*state, id));
    // A Standard server keeps no ledger here: nothing to say about it.
    const auto* p2p_server = std::get_if<route::Server::Private>(&server.value());
    if (!p2p_server) co_return std::string("[]");
    const auto executor = co_await platform::runtime::current_executor();
    const auto ctx = p2p::sync::Context::of(c.shell, executor);
    // Without a sync context there is nothing to judge the ledger against, so the page gets an
    // empty list and not an error.
    if (!ctx) co_return std::string("[]");
    auto statuses = co_await message_deliveries(*ctx, p2p_server->namespace_id);
    co_return formats::json::write(statuses);
  });
}

}  // namespace quor::commands::message
