/*
 * Lists, creates and removes the channels of a Standard server through signed-in requests to its
 * instance. Listing and creating also write what the instance answered to the cache, and listing
 * falls back on that cache when the instance gives no usable answer. Channels pass through
 * `seal::check_channel` before they are returned as views. For a private channel, the first key is
 * made on this device and sent sealed to the members along with the request.
 */
#include "src/standard/channels.h"

#include <algorithm>
#include <tuple>

#include "core/public_key.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "formats/standard.h"
#include "formats/standard_records.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/seal.h"
#include "src/standard/signed_in.h"
#include "src/standard/standard.h"

namespace quor::standard::channels {

// What `create` posts. `keys` stays empty unless the channel is private.
struct ChannelBody {
  std::string name;
  core::schema::ChannelKind kind = core::schema::ChannelKind::text;
  bool is_private = false;
  bool share_history = true;
  std::vector<core::standard::ChannelKey> keys;
};

}  // namespace quor::standard::channels

namespace quor::formats::json {

template <>
struct Record<::quor::standard::channels::ChannelBody> {
  using T = ::quor::standard::channels::ChannelBody;
  static constexpr std::string_view name = "ChannelBody";
  // The JSON names are what the instance reads, so renaming a C++ field must leave them alone.
  // `private` is a C++ keyword, hence the differing field name.
  static constexpr auto fields =
      std::tuple{required("name", &T::name), required("kind", &T::kind), required("private", &T::is_private),
                 required("shareHistory", &T::share_history), required("keys", &T::keys)};
};

}  // namespace quor::formats::json

namespace quor::standard::channels {

namespace cs = core::standard;
using core::schema::dto::ChannelView;
using platform::runtime::Task;

namespace {

std::string channels_path(const ServerRecord& record) { return client::server_path(record.id) + "/channels"; }

// The first key of a new private channel, sealed to each account that is a
// key (others are left out) and to this one, which must be able to read it.
std::vector<cs::ChannelKey> sealed_to(const p2p::state::AppState& state, const std::vector<cs::Member>& members,
                                      const core::groupkey::ChannelKey& key) {
  std::vector<cs::ChannelKey> keys;
  const std::string mine = state.account_id();
  auto add = [&](const std::string& account) {
    const auto recipient = core::parse_public_key(account);
    if (!recipient) return;
    auto sealed = state.seal_channel_key(*recipient, key);
    if (!sealed) return;
    keys.push_back(formats::standard::new_channel_key("", account, 0, *sealed));
  };
  for (const auto& member : members) add(member.account);
  // Checked against the keys made, not the member list, so this account is added if it was missing
  // there and is not listed twice. Members A and B with this account C give keys for A, B and C.
  if (std::ranges::none_of(keys, [&](const cs::ChannelKey& k) { return k.account == mine; })) add(mine);
  return keys;
}

}  // namespace

Task<error::AppResult<std::vector<ChannelView>>> list(p2p::state::AppState& state, ServerRecord record) {
  const auto& cache = state.standard().cache();
  client::Call call{.method = "GET", .instance = record.instance, .path = channels_path(record)};
  auto fetched = co_await client::send_signed_in<std::vector<cs::Channel>>(state, std::move(call));
  std::vector<cs::Channel> channels;
  if (fetched) {
    // The cache is written before the move in the next statement empties the fetched list.
    cache.put_channels(record.id, *fetched);
    channels = std::move(*fetched);
  } else if (fetched.error().refused() && !record.removed) {
    co_return fail(error::AppError::from(std::move(fetched).error()));
  } else {
    // Reached when the failure was not a refusal, or when the server is marked removed: its cached
    // channels can then still be listed even though the instance refuses.
    channels = cache.channels(record.id);
  }
  // By position, then by creation time: (1, 50), (0, 90), (1, 20) becomes (0, 90), (1, 20), (1,
  // 50). Channels equal in both keep the order they came in.
  std::ranges::stable_sort(channels, [](const cs::Channel& a, const cs::Channel& b) {
    return std::tie(a.position, a.created_at) < std::tie(b.position, b.created_at);
  });
  std::vector<ChannelView> views;
  views.reserve(channels.size());
  for (auto& channel : channels) {
    ServerRecord each = record;
    auto view = co_await seal::check_channel(state, std::move(each), std::move(channel));
    views.push_back(std::move(view));
  }
  co_return views;
}

Task<error::AppResult<ChannelView>> create(p2p::state::AppState& state, ServerRecord record, NewChannel channel) {
  ChannelBody body{.name = std::move(channel.name),
                   .kind = channel.kind,
                   .is_private = channel.is_private,
                   .share_history = channel.share_history};
  std::optional<core::groupkey::ChannelKey> key;
  // If the members cannot be loaded, nothing has been posted yet and no channel comes into being.
  if (channel.is_private) {
    ServerRecord for_members = record;
    auto members = co_await seal::load_members(state, std::move(for_members));
    if (!members) co_return fail(error::AppError::from(std::move(members).error()));
    key = core::groupkey::new_key();
    body.keys = sealed_to(state, *members, *key);
  }
  client::Call call{
      .method = "POST", .instance = record.instance, .path = channels_path(record), .body = formats::json::write(body)};
  auto created = co_await client::send_signed_in<cs::Channel>(state, std::move(call));
  if (!created) co_return fail(error::AppError::from(std::move(created).error()));
  // The key can be filed only now, because the channel's id comes with the instance's answer. The
  // 0 is the same number `sealed_to` puts into the sealed keys, and the two must agree.
  if (key) state.cache_channel_key(record.id.as_str(), created->id, 0, *key);
  state.standard().cache().put_channel(record.id, *created);
  co_return co_await seal::check_channel(state, std::move(record), *std::move(created));
}

// The id is encoded as one path segment, so a "/" in it cannot lead to another path. The cache is
// not touched here; the next successful `list` replaces its channels.
Task<error::AppResult<void>> remove(p2p::state::AppState& state, ServerRecord record, std::string channel) {
  client::Call call{
      .method = "DELETE", .instance = record.instance, .path = channels_path(record) + "/" + client::segment(channel)};
  co_return co_await client::send_signed_in_for_command(state, std::move(call));
}

}  // namespace quor::standard::channels
