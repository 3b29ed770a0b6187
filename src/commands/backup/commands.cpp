#include "src/commands/backup/commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "core/blake3.h"
#include "core/master.h"
#include "core/unicode.h"
#include "formats/json/record.h"
#include "platform/blobs/store.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"
#include "src/commands/backup/backup.h"
#include "src/commands/handlers.h"
#include "src/commands/identity/identity.h"
#include "src/events.h"
#include "src/files.h"
#include "src/logging.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/sync.h"
#include "src/p2p/invite/handover.h"
#include "src/p2p/profile.h"
#include "src/p2p/state/state.h"

namespace quor::commands::backup {
namespace {

using platform::runtime::Task;

constexpr char kBackupTarget[] = "quor::commands::backup";
constexpr std::size_t kShortestPassphrase = 8;

// Characters as the user counts them: Unicode scalar values, not bytes.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) core::next_code_point(text, i);
  return count;
}

// The account's picture when its bytes are on this device; none otherwise.
std::optional<formats::backup::Avatar> read_avatar(const p2p::state::AppState& state,
                                                   const p2p::state::Profile& profile) {
  if (!profile.avatar_hash || !profile.avatar_mime) return std::nullopt;
  const auto hash = core::blake3::Hash::parse(*profile.avatar_hash);
  if (!hash) return std::nullopt;
  auto bytes = state.node().stores().second->read(*hash);
  if (!bytes) {
    logging::warn(kBackupTarget, "the account's picture is not on this device to back up",
                  {{"hash", *profile.avatar_hash}, {"err", bytes.error().chain()}});
    return std::nullopt;
  }
  return formats::backup::Avatar{*profile.avatar_mime, core::base64_encode(*bytes)};
}

formats::replies::BackupSummary preview(const Opened& opened, const p2p::state::AppState& state) {
  return {opened.vault.account,       opened.vault.username,       opened.file.created_at,
          opened.vault.servers.size(), opened.vault.friends.size(), opened.vault.account == state.account_id()};
}

// Name and picture from the backup; a step that fails is logged and passed.
Task<void> adopt_profile(p2p::state::AppState& state, const Vault& vault) {
  if (auto named = state.set_profile_text(vault.username, vault.full_name); !named)
    logging::warn(kBackupTarget, "could not take on the account's name", {{"err", named.error().chain()}});
  if (!vault.avatar) co_return;
  auto bytes = core::base64_decode(vault.avatar->bytes);
  if (!bytes) {
    logging::warn(kBackupTarget, "the picture in that backup is damaged", {{"err", bytes.error().chain()}});
    co_return;
  }
  auto stored = co_await state.node().stores().second->async_add_bytes(*std::move(bytes));
  if (!stored) {
    logging::warn(kBackupTarget, "could not store the account's picture", {{"err", stored.error().chain()}});
    co_return;
  }
  if (auto set = state.set_avatar(stored->to_hex(), vault.avatar->mime); !set)
    logging::warn(kBackupTarget, "could not take on the account's picture", {{"err", set.error().chain()}});
}

// Records the friends this device does not know yet; answers how many.
std::size_t restore_friends(p2p::state::AppState& state, const std::vector<p2p::state::FriendRecord>& friends) {
  std::size_t recorded = 0;
  for (const auto& record : friends) {
    if (state.friend_record(record.account)) continue;
    if (auto kept = state.remember_friend(record); !kept) {
      logging::warn(kBackupTarget, "could not record a friend from the backup",
                    {{"account", record.account}, {"err", kept.error().chain()}});
      continue;
    }
    ++recorded;
  }
  return recorded;
}

using formats::replies::RestoreResult;

Task<error::AppResult<RestoreResult>> restore_account_backup(platform::shell::Shell& app, p2p::state::AppState& state,
                                                        Vault vault) {
  auto key = core::master::MasterKey::from_phrase(vault.phrase);
  wipe(vault.phrase);
  if (!key) co_return fail(std::move(key).error());
  if (key->account_id() != vault.account)
    co_return fail("that backup names an account its own words do not open \u2014 it has been tampered with");
  // Held to the end, so a pairing or another restore cannot switch the
  // account between the comparison below and the friends and servers
  // recorded for it.
  const identity::SwitchGuard held = co_await identity::hold_account_switch();
  co_await adopt_profile(state, vault);
  events::emit_identity_changed(app);
  RestoreResult out;
  out.account_id = state.account_id();
  if (key->account_id() != out.account_id) {
    auto adopted = co_await identity::adopt_master_key(app, state, *std::move(key), true, held);
    if (!adopted) co_return fail(std::move(adopted).error());
    out.account_id = *std::move(adopted);
  }
  out.friends_restored = restore_friends(state, vault.friends);
  if (out.friends_restored > 0) {
    // Their cards are followed now, not at the next start: until then they
    // would show their stored names, away, with no devices.
    co_await p2p::friends::sync_all_cards(app, state);
    co_await p2p::friends::publish_quietly(state);
  }
  out.servers_restored = co_await p2p::invite::adopt_servers(app, state, std::move(vault.servers));
  if (out.servers_restored > 0) co_await p2p::profile::propagate_profile(state);
  co_return out;
}

// Opens the call's file under its passphrase, which is wiped either way.
error::AppResult<Opened> open_call_file(Call& c) {
  auto path = QUOR_TRY(c.args.get<std::string>("filePath"));
  auto passphrase = QUOR_TRY(c.args.get<std::string>("passphrase"));
  auto opened = open_file(path, passphrase);
  wipe(passphrase);
  return opened;
}

}  // namespace

Task<error::AppResult<formats::replies::BackupWritten>> write_account_backup(p2p::state::AppState& state,
                                                                             const std::string& path,
                                                                             std::string_view passphrase) {
  if (scalar_count(passphrase) < kShortestPassphrase)
    co_return fail(
        "that passphrase is too short \u2014 8 characters at the very least, and this file is worth more than that");
  // The derivation is nearly all of the time a write takes; it starts on the
  // blocking pool at once and runs while the account is gathered.
  Kdf kdf = fresh_kdf();
  auto derive = [secret = std::string(passphrase), kdf]() mutable {
    auto key = derive_key(secret, kdf);
    wipe(secret);
    return key;
  };
  platform::runtime::JoinHandle<error::AppResult<core::crypto::AeadKey>> derivation =
      platform::runtime::start_blocking(std::move(derive));

  const p2p::state::Profile profile = state.profile();
  Vault vault;
  vault.servers = p2p::invite::servers_for_handover(state);
  vault.friends = state.friends().value_or(std::vector<p2p::state::FriendRecord>{});
  vault.phrase = state.master_phrase();
  // The account the phrase itself opens: read apart, the two could come
  // from either side of an account switch, and the file would not restore.
  auto account = core::master::MasterKey::from_phrase(vault.phrase);
  if (!account) {
    wipe(vault.phrase);
    co_return fail(std::move(account).error().context("packing the account"));
  }
  vault.account = account->account_id();
  vault.username = profile.username;
  vault.full_name = profile.full_name;
  vault.avatar = read_avatar(state, profile);
  std::string plaintext = formats::json::write(vault);
  wipe(vault.phrase);

  auto joined = co_await derivation.join();
  if (!joined || !*joined) {
    wipe(plaintext);
    if (!joined) co_return fail(error::AppError(std::move(joined).error()));
    co_return fail(std::move(*joined).error());
  }
  core::crypto::AeadKey key = **joined;
  core::crypto::wipe(**joined);
  const BackupFile sealed = seal_with_key(as_bytes(plaintext), key, std::move(kdf));
  core::crypto::wipe(key);
  wipe(plaintext);
  // Through a partial file and a rename: writing in place would destroy the
  // last good backup if the machine stopped half way.
  if (auto written = files::write_atomically(path, formats::json::write_pretty(sealed), files::kPrivateFile); !written)
    co_return fail(std::move(written).error().context("writing the backup file"));
  co_return formats::replies::BackupWritten{path, vault.servers.size(), vault.friends.size()};
}

void register_commands(Handlers& h) {
  h.add("write_account_backup", [](Call& c) -> CommandTask {
    auto path = QUOR_CO_TRY(c.args.get<std::string>("filePath"));
    auto passphrase = QUOR_CO_TRY(c.args.get<std::string>("passphrase"));
    auto state = app_state(c);
    if (!state) {
      wipe(passphrase);
      co_return fail(std::move(state).error());
    }
    auto written = co_await write_account_backup(**state, path, passphrase);
    wipe(passphrase);
    if (!written) co_return fail(std::move(written).error());
    co_return formats::json::write(*written);
  });
  h.add("read_account_backup", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto opened = QUOR_CO_TRY(open_call_file(c));
    wipe(opened.vault.phrase);
    co_return formats::json::write(preview(opened, *state));
  });
  h.add("restore_account_backup", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto opened = QUOR_CO_TRY(open_call_file(c));
    auto restored = co_await restore_account_backup(c.shell, *state, std::move(opened.vault));
    if (!restored) co_return fail(std::move(restored).error());
    co_return formats::json::write(*restored);
  });
}

}  // namespace quor::commands::backup
