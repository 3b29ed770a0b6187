/*
 * Gives the members of a server's private channels the keys they need, each key sealed to one
 * account. `repair` fills gaps with keys this device already has, while `rotate` makes a new key
 * for each channel's next epoch. Both wait for the same lock, check afterwards that this account
 * still runs the server, and then go channel by channel, where a failed post does not stop the
 * rest. `keys_in_background` starts either of them without making its caller wait.
 */
#include "src/standard/keys.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/groupkey.h"
#include "core/public_key.h"
#include "core/standard_records.h"
#include "formats/json/record.h"
#include "formats/standard.h"
#include "formats/standard_records.h"
#include "platform/runtime/async_lock.h"
#include "platform/runtime/spawn.h"
#include "src/error.h"
#include "src/logging.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/seal.h"
#include "src/standard/signed_in.h"
#include "src/standard/standard.h"

namespace quor::standard::seal {

// What a device that runs the server posts to a channel's keys.
struct KeysBody {
  // Each entry is for one account and one epoch, so a single post can cover several of both.
  std::vector<core::standard::ChannelKey> keys;
  // False adds holders to epochs that exist; true offers keys for the epoch after the channel's
  // current one.
  bool rotate = false;
};

}  // namespace quor::standard::seal

namespace quor::formats::json {

// Has to be declared before `post_keys` writes a `KeysBody`, which is why the namespace is closed
// and opened again around it.
template <>
struct Record<::quor::standard::seal::KeysBody> {
  using T = ::quor::standard::seal::KeysBody;
  static constexpr std::string_view name = "KeysBody";
  static constexpr auto fields = std::tuple{required("keys", &T::keys), required("rotate", &T::rotate)};
};

}  // namespace quor::formats::json

namespace quor::standard::seal {

namespace cs = core::standard;
using core::groupkey::ChannelKey;
using platform::runtime::Task;

namespace {

constexpr std::string_view kKeysLog = "quor::standard::keys";

std::string keys_path(const ServerRecord& server, const std::string& channel) {
  return client::server_path(server.id) + "/channels/" + client::segment(channel) + "/keys";
}

// Whether the work may still go on: the account is in the server and runs it.
bool still_runs(const p2p::state::AppState& state, const ServerRecord& server) {
  // Asks the registry anew, because `server` is a copy that may have aged while the caller waited
  // for the lock.
  const auto now = state.standard().registry().server(server.id);
  return now && !now->removed && runs(state, server);
}

// The key sealed to each account that is a key; others get nothing.
std::vector<cs::ChannelKey> grants(const p2p::state::AppState& state, const std::string& channel,
                                   std::uint32_t epoch, const ChannelKey& key,
                                   const std::vector<std::string>& accounts) {
  std::vector<cs::ChannelKey> out;
  for (const auto& account : accounts) {
    // An account that is no key, or that the key cannot be sealed to, is passed over without an
    // error. The result can be shorter than `accounts`, or empty.
    const auto recipient = core::parse_public_key(account);
    if (!recipient) continue;
    auto sealed = state.seal_channel_key(*recipient, key);
    if (!sealed) continue;
    out.push_back(formats::standard::new_channel_key(channel, account, epoch, *sealed));
  }
  return out;
}

Task<client::Outcome<cs::Channel>> post_keys(p2p::state::AppState& state, const ServerRecord& server,
                                            const std::string& channel, KeysBody body) {
  client::Call call{.method = "POST",
                    .instance = server.instance,
                    .path = keys_path(server, channel),
                    .body = formats::json::write(body)};
  // The answer is the channel as the instance now has it; `rotate` puts it in the cache.
  co_return co_await client::send_signed_in<cs::Channel>(state, std::move(call));
}

// The private channels and the member accounts, or why not; none at all when
// the server has no private channel.
struct Sealed {
  std::vector<cs::Channel> channels;
  // One list for all the channels: each private channel's keys are granted to the whole
  // membership.
  std::vector<std::string> accounts;
};
// Has three results: a failure, nothing when no channel is private, or the channels with the
// accounts. Members are loaded only once a private channel is found, which saves a request
// otherwise.
Task<client::Outcome<std::optional<Sealed>>> sealed_channels(p2p::state::AppState& state, ServerRecord server) {
  ServerRecord for_channels = server;
  auto channels = co_await load_channels(state, std::move(for_channels));
  if (!channels) co_return std::unexpected(std::move(channels).error());
  std::erase_if(*channels, [](const cs::Channel& c) { return !c.is_private; });
  if (channels->empty()) co_return std::nullopt;
  auto members = co_await load_members(state, std::move(server));
  if (!members) co_return std::unexpected(std::move(members).error());
  Sealed found{.channels = std::move(*channels)};
  for (const auto& member : *members) found.accounts.push_back(member.account);
  co_return std::move(found);
}

}  // namespace

Task<client::Outcome<void>> repair(p2p::state::AppState& state, ServerRecord server) {
  // Held until the coroutine ends, across all its requests, so a repair and a rotation never work
  // on the keys at the same time.
  auto held = co_await state.standard().keys_lock().lock();
  // Checked after the wait, since the account may have lost the server in the meantime. That is no
  // failure, just nothing to do.
  if (!still_runs(state, server)) co_return client::Outcome<void>();
  auto found = co_await sealed_channels(state, server);
  if (!found) co_return std::unexpected(std::move(found).error());
  if (!*found) co_return client::Outcome<void>();
  ServerRecord for_refresh = server;
  // Comes before the loop, which can only pass on keys found in this device's cache.
  auto refreshed = co_await refresh(state, std::move(for_refresh));
  if (!refreshed) co_return std::unexpected(std::move(refreshed).error());
  const std::string& id = server.id.as_str();
  for (const auto& channel : (*found)->channels) {
    client::Call call{.method = "GET", .instance = server.instance, .path = keys_path(server, channel.id)};
    auto holders = co_await client::send_signed_in<std::vector<cs::KeyHolder>>(state, std::move(call));
    if (!holders) co_return std::unexpected(std::move(holders).error());
    KeysBody body;
    // With shared history, members get the key of every epoch; without it, only the current one.
    // At epoch 3 that is 0, 1, 2 and 3 against 3 alone.
    const std::uint32_t first = channel.share_history ? 0 : channel.epoch;
    for (std::uint32_t epoch = first; epoch <= channel.epoch; ++epoch) {
      const auto key = state.cached_channel_key(id, channel.id, epoch);
      // A key this device does not hold cannot be passed on, so that epoch is left out while the
      // others still go.
      if (!key) continue;
      std::vector<std::string> lacking;
      for (const auto& account : (*found)->accounts) {
        // Account and epoch must both match: holding the key of epoch 2 does not count for epoch
        // 3.
        const bool holds = std::ranges::any_of(
            *holders, [&](const cs::KeyHolder& h) { return h.account == account && h.epoch == epoch; });
        if (!holds) lacking.push_back(account);
      }
      auto more = grants(state, channel.id, epoch, *key, lacking);
      body.keys.insert(body.keys.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      if (epoch == UINT32_MAX) break;
    }
    // Nobody lacks a key that could be given, so no request is made.
    if (body.keys.empty()) continue;
    auto posted = co_await post_keys(state, server, channel.id, std::move(body));
    if (!posted) {
      logging::debug(kKeysLog, "keys could not be handed out",
                     {{"server", id}, {"channel", channel.id}, {"failure", error::AppError::from(posted.error()).display()}});
    }
  }
  co_return client::Outcome<void>();
}

Task<client::Outcome<void>> rotate(p2p::state::AppState& state, ServerRecord server) {
  auto held = co_await state.standard().keys_lock().lock();
  if (!still_runs(state, server)) co_return client::Outcome<void>();
  auto found = co_await sealed_channels(state, server);
  if (!found) co_return std::unexpected(std::move(found).error());
  if (!*found) co_return client::Outcome<void>();
  const std::string& id = server.id.as_str();
  for (const auto& channel : (*found)->channels) {
    if (channel.epoch == UINT32_MAX) continue;  // no next epoch to take
    const std::uint32_t epoch = channel.epoch + 1;
    const ChannelKey key = core::groupkey::new_key();
    // Sealed to the members as just loaded. An account that has left is not among them and gets no
    // key for the new epoch.
    KeysBody body{.keys = grants(state, channel.id, epoch, key, (*found)->accounts), .rotate = true};
    auto posted = co_await post_keys(state, server, channel.id, std::move(body));
    if (posted) {
      // Cached only once the instance has taken it, so this device does not keep a key for an
      // epoch that never came about. The channel in the answer replaces the cached one.
      state.cache_channel_key(id, channel.id, epoch, key);
      state.standard().cache().put_channel(server.id, *posted);
    } else if (!posted.error().refused_with(409)) {
      // A refusal with 409, HTTP's status for a conflict, is passed over without a log line. In
      // either case the caches stay as they were and the next channel follows.
      logging::debug(kKeysLog, "a new key was not taken",
                     {{"server", id}, {"channel", channel.id}, {"failure", error::AppError::from(posted.error()).display()}});
    }
  }
  co_return client::Outcome<void>();
}

}  // namespace quor::standard::seal

namespace quor::standard::stream {

namespace {

// Takes the shared pointer and the record by value: they live in the coroutine's frame, so the
// state lasts until the work is done, even if the caller is long gone.
platform::runtime::Task<void> run_key_work(std::shared_ptr<p2p::state::AppState> state, ServerRecord server,
                                           KeyWork work) {
  // Not a conditional expression: g++ 12 frees what is awaited inside one twice.
  client::Outcome<void> done;
  // The copy is moved into the call, while `server` stays whole for the log line below.
  ServerRecord each = server;
  if (work == KeyWork::kRotate) {
    done = co_await seal::rotate(*state, std::move(each));
  } else {
    done = co_await seal::repair(*state, std::move(each));
  }
  // Nobody waits for this task, so the log is the only place a failure shows.
  if (!done) {
    logging::debug("quor::standard::keys", "keys to sealed channels were not handed out",
                   {{"server", server.id.as_str()}, {"failure", error::AppError::from(done.error()).display()}});
  }
}

}  // namespace

void keys_in_background(const platform::runtime::Executor& executor, const std::shared_ptr<p2p::state::AppState>& state,
                        ServerRecord server, KeyWork work) {
  // Spares a task when this account does not run the server. The work checks again under the lock,
  // as this answer may be out of date by then.
  if (!seal::runs(*state, server)) return;
  platform::runtime::spawn(executor, run_key_work(state, std::move(server), work));
}

}  // namespace quor::standard::stream
