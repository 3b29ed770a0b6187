/*
 * Fetches this account's sealed channel keys, opens them into the application's key cache, and
 * uses them to seal and open message content. Opening a message goes from open_message through
 * open to key, which looks in the cache and calls refresh only on a miss that is not too soon
 * after the last fetch. Sending starts at required_key, whose epoch and key are then passed to
 * seal. The loaders at the end replace cached members and channels, and runs answers from that
 * cache without a request.
 */
#include "src/standard/seal.h"

#include <string>

#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "formats/standard.h"
#include "src/logging.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/signed_in.h"
#include "src/standard/live.h"
#include "src/standard/standard.h"

namespace quor::standard::seal {

namespace cs = core::standard;
using core::groupkey::ChannelKey;
using platform::runtime::Task;

Task<client::Outcome<std::size_t>> refresh(p2p::state::AppState& state, ServerRecord server) {
  const std::string& id = server.id.as_str();
  // The start is noted before the request, so a fetch that fails or is still running also holds
  // back further ones from key.
  state.standard().key_refreshes().begin(id);
  client::Call call{.method = "GET", .instance = server.instance, .path = client::server_path(server.id) + "/keys"};
  auto keys = co_await client::send_signed_in<std::vector<cs::ChannelKey>>(state, std::move(call));
  if (!keys) co_return std::unexpected(std::move(keys).error());
  std::size_t held = 0;
  for (const auto& record : *keys) {
    // A key already in the cache is counted without being opened again.
    if (state.cached_channel_key(id, record.channel_id, record.epoch)) {
      ++held;
      continue;
    }
    const auto sealed = formats::standard::sealed_key(record);
    // One unusable record is skipped so that the remaining keys can still be opened.
    if (!sealed) continue;
    auto opened = state.open_channel_key(*sealed);
    if (!opened) {
      logging::debug("quor::standard::seal", "a key that does not open for us",
                     {{"server", id}, {"channel", record.channel_id}, {"err", opened.error().message()}});
      continue;
    }
    state.cache_channel_key(id, record.channel_id, record.epoch, *opened);
    ++held;
  }
  co_return held;
}

Task<std::optional<ChannelKey>> key(p2p::state::AppState& state, ServerRecord server, std::string channel,
                                    std::uint32_t epoch) {
  // A copy, because server is moved into refresh below while the id is needed again for the log
  // and the last lookup.
  const std::string id = server.id.as_str();
  if (auto hit = state.cached_channel_key(id, channel, epoch)) co_return hit;
  const auto since = state.standard().key_refreshes().since(id);
  // With a limit of 20 seconds, a miss 12 seconds after the last fetch began goes straight to the
  // cache lookup below, and one at 20 seconds fetches again. A server with no fetch on record is
  // fetched at once.
  if (!since || *since >= kRefetchAfter) {
    auto fetched = co_await refresh(state, std::move(server));
    if (!fetched) {
      logging::debug("quor::standard::seal", "could not fetch this account's keys",
                     {{"server", id}, {"failure", error::AppError::from(fetched.error()).display()}});
    }
  }
  // The cache is asked again whatever refresh returned: its count covers the whole server and does
  // not tell whether this channel and epoch were among the keys.
  co_return state.cached_channel_key(id, channel, epoch);
}

// The epoch is returned beside its key so that the caller seals under the pair that belongs
// together.
Task<error::AppResult<std::pair<std::uint32_t, ChannelKey>>> required_key(p2p::state::AppState& state,
                                                                          ServerRecord server, cs::Channel channel) {
  const std::uint32_t epoch = channel.epoch;
  std::string id = channel.id;
  auto found = co_await key(state, std::move(server), std::move(id), epoch);
  if (!found) {
    co_return fail(Error("this device has not been given the key to #" + channel.name +
                         " yet; it arrives once somebody who runs the server is online"));
  }
  co_return std::pair{epoch, *found};
}

Task<core::schema::dto::ChannelView> check_channel(p2p::state::AppState& state, ServerRecord server,
                                                   cs::Channel channel) {
  bool readable = true;
  // Public channels skip the lookup and so cause no request; a private one may wait for a key
  // fetch before its view is ready.
  if (channel.is_private) {
    const std::uint32_t epoch = channel.epoch;
    // The id is copied, not moved out of the channel, because the view still takes it below.
    std::string id = channel.id;
    auto found = co_await key(state, std::move(server), std::move(id), epoch);
    readable = found.has_value();
  }
  core::schema::dto::ChannelView view;
  view.id = std::move(channel.id);
  view.name = std::move(channel.name);
  view.topic = std::move(channel.topic);
  view.created_at = channel.created_at;
  view.created_by = std::move(channel.created_by);
  view.position = channel.position;
  view.kind = channel.kind;
  view.is_private = channel.is_private;
  view.readable = readable;
  view.share_history = channel.share_history;
  co_return view;
}

// A missing key, content that does not open under it, and plaintext that is not a message envelope
// all give the same empty result, so the caller cannot tell them apart.
Task<std::optional<core::schema::MessageEnvelope>> open(p2p::state::AppState& state, ServerRecord server,
                                                       std::string channel, core::groupkey::SealedEnvelope sealed) {
  const std::uint32_t epoch = sealed.epoch;
  auto found = co_await key(state, std::move(server), std::move(channel), epoch);
  if (!found) co_return std::nullopt;
  auto plaintext = core::groupkey::open_content(*found, sealed);
  if (!plaintext) co_return std::nullopt;
  auto envelope = formats::json::read<core::schema::MessageEnvelope>(ByteView(*plaintext));
  if (!envelope) co_return std::nullopt;
  co_return std::move(*envelope);
}

Task<std::optional<cs::Message>> open_message(p2p::state::AppState& state, ServerRecord server,
                                              cs::Message message) {
  if (!message.sealed) co_return std::move(message);
  std::string channel = message.channel_id;
  // A copy, so the returned message still carries its sealed form next to the opened content.
  auto sealed = *message.sealed;
  auto body = co_await open(state, std::move(server), std::move(channel), std::move(sealed));
  if (!body) co_return std::nullopt;
  message.text = std::move(body->text);
  message.attachments = std::move(body->attachments);
  // Whatever the message listed in the clear is dropped first, so only mentions from the sealed
  // content remain. A sealed list that is present but empty stays an empty list, distinct from
  // none.
  message.mentions.reset();
  if (body->mentions) {
    message.mentions.emplace();
    for (auto& m : *body->mentions) message.mentions->push_back({std::move(m.account_id), std::move(m.name)});
  }
  // A reply named only in the clear is likewise removed, not kept as a fallback.
  message.reply_to.reset();
  if (body->reply_to) {
    message.reply_to = cs::ReplyRef{.message_id = std::move(body->reply_to->message_id),
                                    .author_device = std::move(body->reply_to->author_node_id),
                                    .timestamp_ms = body->reply_to->timestamp_ms};
  }
  co_return std::move(message);
}

// Writes the JSON that open reads back. Since open picks its key by the envelope's epoch, the
// epoch given here must be the one the key belongs to.
Result<core::groupkey::SealedEnvelope> seal(const ChannelKey& key, std::uint32_t epoch,
                                            const core::schema::MessageEnvelope& envelope) {
  const std::string json = formats::json::write(envelope);
  return core::groupkey::seal_content(key, epoch, as_bytes(json));
}

bool runs(const p2p::state::AppState& state, const ServerRecord& server) {
  const std::string account = state.account_id();
  const auto& cache = state.standard().cache();
  for (const auto& member : cache.members(server.id)) {
    if (member.account != account) continue;
    // The first entry for this account settles the answer: a plain member role gives false even if
    // the cached server names the account as owner.
    return member.role == core::schema::MemberRole::owner || member.role == core::schema::MemberRole::admin;
  }
  const auto cached = cache.server(server.id);
  return cached && cached->owner == account;
}

void remember_files(const p2p::state::AppState& state, const cs::ServerId& server, std::string_view channel,
                    const std::optional<std::vector<core::schema::Attachment>>& files) {
  std::vector<cache::KnownFile> known;
  if (files) {
    known.reserve(files->size());
    for (const auto& file : *files) known.push_back({.channel_id = std::string(channel), .attachment = file});
  }
  // Without attachments this still calls put_files, with an empty list.
  state.standard().cache().put_files(server, known);
}

Task<client::Outcome<std::vector<cs::Member>>> load_members(p2p::state::AppState& state, ServerRecord server) {
  client::Call call{.method = "GET", .instance = server.instance, .path = client::server_path(server.id) + "/members"};
  auto members = co_await client::send_signed_in<std::vector<cs::Member>>(state, std::move(call));
  if (members) {
    state.standard().cache().put_members(server.id, *members);
    // The live state is updated from the same answer as the cache, so both start from one member
    // list.
    state.standard().live().put_members(server.id.as_str(), *members);
  }
  co_return members;
}

Task<client::Outcome<std::vector<cs::Channel>>> load_channels(p2p::state::AppState& state, ServerRecord server) {
  client::Call call{.method = "GET", .instance = server.instance, .path = client::server_path(server.id) + "/channels"};
  auto channels = co_await client::send_signed_in<std::vector<cs::Channel>>(state, std::move(call));
  if (channels) state.standard().cache().put_channels(server.id, *channels);
  co_return channels;
}

}  // namespace quor::standard::seal
