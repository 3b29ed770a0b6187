// The application state: the one shared object of the running application,
// reached by every command and background task. Each group of fields has its
// own lock; operations take one at a time and hand out copies.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/device_cert.h"
#include "core/groupkey.h"
#include "core/host.h"
#include "core/schema.h"
#include "core/master.h"
#include "core/member_status.h"
#include "core/result.h"
#include "formats/last_seen.h"
#include "platform/docs/keys.h"
#include "platform/gossip/gossip.h"
#include "platform/runtime/condition.h"
#include "platform/runtime/spawn.h"
#include "src/p2p/delivery/delivery.h"
#include "src/p2p/node.h"
#include "src/p2p/state/presence.h"
#include "src/p2p/state/records.h"
#include "src/registry.h"
#include "src/settings.h"

namespace quor::standard {
class Standard;
}  // namespace quor::standard

namespace quor::p2p::voice {
class Voice;
}  // namespace quor::p2p::voice

namespace quor::p2p::sync {
class Standings;
}  // namespace quor::p2p::sync

namespace quor::commands::search {
class ChannelIndexes;
class FoldedTexts;
}  // namespace quor::commands::search

namespace quor::p2p::state {

using core::schema::MemberStatus;

using core::groupkey::ChannelKey;

// A file the interface sends in chunks, staged under "uploads".
struct Upload {
  std::filesystem::path path;
  std::string filename;
  std::string mime;
  std::uint64_t received = 0;
  friend bool operator==(const Upload&, const Upload&) = default;
};

// The latest progress report of a device pairing.
struct Progress {
  std::string phase;
  std::string detail;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};

// The saved settings and, for set_relay_url, the address it replaced.
struct RelayChange {
  settings::Settings settings;
  std::string previous;
};

// The live channel's host when it is among the candidates, else the first
// candidate; none without candidates.
std::optional<std::string> stand_in_host(std::string_view host,
                                         std::span<const std::string> candidates);

class AppState;

// Held by a background task for its whole life: when the task ends, fails or
// is aborted, the guard frees the task's key so it can be claimed again. It
// frees only the claim it was made for, so a task stopped and started anew
// is not released by the old one's late end.
class SyncTaskGuard {
 public:
  SyncTaskGuard(std::weak_ptr<AppState> state, std::string key, std::uint64_t claim);
  SyncTaskGuard(SyncTaskGuard&& other) noexcept;
  SyncTaskGuard& operator=(SyncTaskGuard&&) = delete;
  ~SyncTaskGuard();
  const std::string& key() const { return key_; }

 private:
  std::weak_ptr<AppState> state_;
  std::string key_;
  std::uint64_t claim_ = 0;
};

// Task keys of a server's tasks besides its message synchronisation, whose
// key is the bare namespace id (as are direct-message and card tasks).
std::string content_task_key(std::string_view ns);
std::string presence_task_key(std::string_view ns);

class AppState : public std::enable_shared_from_this<AppState> {
 public:
  // Loads or creates the account key, certifies this device, reads the
  // profile and the other records of `data_dir`.
  static Result<std::shared_ptr<AppState>> create(P2pNode node, std::filesystem::path data_dir,
                                                  settings::Settings settings);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  // Unlocked members, reached directly.
  const P2pNode& node() const { return node_; }
  delivery::Ledger& ledger() { return *ledger_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  standard::Standard& standard() { return *standard_; }
  const standard::Standard& standard() const { return *standard_; }
  const registry::Registry& registry() const { return registry_; }
  voice::Voice& voice() const { return *voice_; }
  // What message search opened already; in memory only.
  commands::search::FoldedTexts& search_cache() const { return *search_cache_; }
  // The channels' search indexes, within one budget with the texts above.
  commands::search::ChannelIndexes& search_indexes() const { return *search_indexes_; }
  // What this device's own channel messages are judged by before they are
  // written, kept per channel as received ones are.
  sync::Standings& sending_standings() const { return *sending_standings_; }

  // This device's id: the node's public key as text.
  std::string device_id() const;

  // Profile.
  Profile profile() const;
  bool username_chosen() const;
  Status set_profile_text(std::string username, std::optional<std::string> full_name);
  Status set_avatar(std::string hash, std::string mime);
  Status write_profile(const Profile& profile) const;

  // Account key and device certificate.
  std::string account_id() const;
  core::schema::DeviceCert device_cert() const;
  // Account-key operations, each under the shared side of the key's lock.
  std::string master_phrase() const;
  core::schema::InviteRecord sign_invite(core::schema::InviteRecord invite) const;
  core::schema::Handover sign_handover(std::string namespace_id, std::string to_account) const;
  core::schema::Admission sign_admission(std::string namespace_id, std::string account,
                                         core::schema::MemberRole role) const;
  core::host::HostBinding sign_host_binding(core::host::HostBinding binding) const;
  std::optional<core::master::Key32> conversation_key(const core::crypto::PublicKey& other) const;
  Result<ChannelKey> open_channel_key(const core::groupkey::SealedKey& sealed) const;
  Result<core::groupkey::SealedKey> seal_channel_key(const core::crypto::PublicKey& recipient,
                                                     const ChannelKey& key) const;
  Result<std::vector<core::groupkey::SealedKey>> seal_channel_keys(const core::crypto::PublicKey& recipient,
                                                                   std::span<const ChannelKey> keys) const;
  core::master::Key32 master_dm_doc_seed(std::string_view friend_account) const;
  core::master::Key32 master_identity_doc_seed() const;

  // Installs another account key; answers the previous account id.
  Result<std::string> replace_master(core::master::MasterKey key);

  // When accounts were last seen; the file is written at most once a minute.
  void note_last_seen(std::string_view account, std::uint64_t at);
  void save_last_seen_if_due();
  // The same at a given time; answers whether it wrote.
  Result<bool> save_last_seen_if_due_at(std::uint64_t now);
  formats::last_seen::LastSeen::Map last_seen() const;

  // Settings readers.
  settings::Settings settings() const;
  std::map<std::string, float> peer_volumes() const;
  float peer_volume(std::string_view account) const;
  std::pair<settings::UpdateChannel, bool> update_prefs() const;

  // Settings setters: change the live record, save a copy, answer the copy.
  // A failed save keeps the change in memory.
  Result<settings::Settings> set_sync_host(bool enabled, std::uint16_t port);
  Result<RelayChange> set_relay_url(std::string url);
  Result<settings::Settings> set_audio_devices(std::optional<std::string> input,
                                               std::optional<std::string> output);
  Result<settings::Settings> set_camera(std::optional<std::string> device, bool on_join, bool mirror);
  Result<settings::Settings> set_audio_processing(bool echo_cancellation, bool noise_suppression);
  Result<settings::Settings> set_mic_gain(float gain);
  Result<settings::Settings> set_voice_activation(bool automatic, float sensitivity, float threshold);
  Result<settings::Settings> set_klipy_api_key(std::string_view key);
  Result<settings::Settings> set_peer_volume(std::string_view account, float volume);
  Result<settings::Settings> set_update_prefs(settings::UpdateChannel channel, bool check);
  Result<settings::Settings> set_system_notifications(bool enabled);
  Result<settings::Settings> set_trace_logging(bool enabled);
  Result<settings::Settings> set_layout(settings::Layout layout);
  Result<settings::Settings> set_friends_of_friends(bool allowed);
  Result<settings::Settings> set_overlay(bool enabled, settings::OverlayMode mode,
                                         settings::OverlayCorner corner, std::string hotkey);
  Result<settings::Settings> set_overlay_enabled(bool enabled);
  Result<settings::Settings> set_push_to_talk(bool enabled, std::string hotkey);
  Result<settings::Settings> set_video_quality(settings::VideoQuality camera,
                                               settings::VideoQuality screen,
                                               std::optional<float> upload_mbps,
                                               std::optional<settings::ScreenFps> screen_fps);
  Result<settings::Settings> set_video_check(std::optional<settings::VideoCheck> check);

  // Status: the chosen one and the idle flag, in memory only.
  MemberStatus status() const;
  MemberStatus set_chosen_status(MemberStatus status);
  MemberStatus set_idle(bool idle);

  // The place of the current call and its channel or room name, set by the
  // voice commands; none outside a call.
  std::optional<std::pair<std::string, std::string>> voice_label() const;
  void set_voice_label(std::optional<std::pair<std::string, std::string>> label);

  // Channel keys opened once, by (server, channel, epoch).
  void cache_channel_key(std::string_view server, std::string_view channel, std::uint32_t epoch,
                         const ChannelKey& key);
  std::optional<ChannelKey> cached_channel_key(std::string_view server, std::string_view channel,
                                               std::uint32_t epoch) const;

  // The conversation document of each server, cached before servers.json.
  std::optional<platform::docs::NamespaceId> content_namespace(std::string_view server);
  Status set_content_namespace(std::string_view server, const platform::docs::NamespaceId& id);

  // Uploads in progress.
  Result<std::string> begin_upload(std::string filename, std::string mime);
  // Appends a chunk at `offset`, which must be the bytes received so far.
  Result<Upload> append_upload(std::string_view id, std::uint64_t offset, ByteView chunk);
  Result<Upload> advance_upload(std::string_view id, std::uint64_t n);
  std::optional<Upload> upload(std::string_view id) const;
  std::optional<Upload> end_upload(std::string_view id);
  void clear_uploads();

  // Pairing progress.
  std::optional<Progress> pairing_progress() const;
  void set_pairing_progress(Progress progress);

  // Presence: the latest fresh claim of each device in each server.
  // Answers (changed, new device).
  std::pair<bool, bool> remember_presence(std::string_view ns, core::claim::Claim claim);
  // The same with the receipt time and freshness window given: the presence
  // task keeps its own clock and window.
  std::pair<bool, bool> remember_presence(std::string_view ns, core::claim::Claim claim, std::uint64_t now,
                                          std::chrono::milliseconds window = kPresenceFresh);
  std::optional<DevicePresence> presence_of(std::string_view ns, std::string_view account) const;
  std::optional<DevicePresence> device_presence(std::string_view ns, std::string_view device) const;
  std::optional<std::string> claimed_account(std::string_view ns, std::string_view device) const;
  std::vector<LiveChannelGroup> live_channels(std::string_view ns) const;
  std::vector<DevicePresence> live_channel_occupants(std::string_view ns, std::string_view channel) const;
  std::vector<std::string> live_channel_devices(std::string_view ns, std::string_view channel) const;
  bool expire_presence(std::string_view ns);
  bool expire_presence(std::string_view ns, std::uint64_t now, std::chrono::milliseconds window = kPresenceFresh);
  void forget_presence(std::string_view ns);
  bool forget_presence_of(std::string_view ns, std::string_view id);
  // Whether the namespace's presence check has work: entries to age out,
  // or last-seen times not yet written down.
  bool presence_check_due(std::string_view ns) const;
  // Wakes at the next claim stored or account noted as seen; a check with
  // no work waits on it instead of ticking.
  platform::runtime::Condition::Waiter watch_presence_check();
  // Senders on the servers' presence topics, while their tasks are joined.
  std::optional<platform::gossip::TopicSender> presence_sender(std::string_view ns) const;
  void set_presence_sender(std::string_view ns, platform::gossip::TopicSender sender);
  void clear_presence_sender(std::string_view ns);

  // Background tasks that run at most once per key. A spawner claims the
  // key, builds the guard, spawns and registers the task's abort handle.
  bool claim_sync_task(std::string_view key);
  // The guard for the current claim of `key` (one that releases nothing
  // when the key is not claimed).
  SyncTaskGuard sync_task_guard(std::string key);
  // Aborts the task at once when its key is no longer claimed.
  void register_sync_task(std::string_view key, platform::runtime::AbortHandle task);
  void release_sync_task(std::string_view key);
  // Stops the server's message, presence and content tasks, then forgets
  // its peers, its presence sender and its presence.
  void stop_sync_task(std::string_view ns);
  bool sync_task_claimed(std::string_view key) const;

  // Peers connected for each document, and peers a server's host reports.
  bool add_namespace_peer(std::string_view ns, std::string peer);
  bool remove_namespace_peer(std::string_view ns, std::string_view peer);
  void reset_namespace_peers(std::string_view ns);
  std::vector<std::string> namespace_peer_ids(std::string_view ns) const;
  std::uint32_t namespace_peer_count(std::string_view ns) const;
  // Answers whether the stored list changed; kept sorted, without repeats.
  bool set_host_peers(std::string_view ns, std::vector<std::string> peers);
  std::vector<std::string> host_peer_ids(std::string_view ns) const;

  // Server records (servers.json). Each read sees the file's current
  // contents: it is parsed again unless it is the very file last read here
  // and had settled by then.
  Result<std::vector<ServerRecord>> server_records() const;
  // A copy of the first record of `ns`; none when there is none or the file
  // cannot be read.
  std::optional<ServerRecord> server_record(std::string_view ns) const;
  Status write_servers(std::vector<ServerRecord> servers);
  Result<std::vector<std::string>> known_servers() const;
  std::optional<std::string> server_name(std::string_view ns) const;
  std::optional<core::host::HostBinding> server_host(std::string_view ns) const;
  std::optional<std::string> pinned_owner(std::string_view ns) const;
  std::optional<std::string> pinned_owner_account(std::string_view ns) const;
  bool server_is_shared(std::string_view ns) const;
  Status remember_server(std::string_view ns, std::optional<std::string> owner);
  Status remember_server_name(std::string_view ns, std::string_view name);
  // The relay the server was joined through; none when it was reached
  // without one.
  std::optional<std::string> server_relay(std::string_view ns) const;
  Status remember_server_relay(std::string_view ns, std::string relay);
  Result<bool> set_server_host(std::string_view ns, std::optional<core::host::HostBinding> host);
  Status set_server_shared(std::string_view ns, bool shared);
  Result<std::string> pin_owner_if_unset(std::string_view ns, std::string owner);
  // Changes a held server's owning account. A server not in the records is
  // left alone: a sync task still winding down after a leave must not put
  // the server back.
  Status set_pinned_owner_account(std::string_view ns, std::string account);
  // Records a server being joined, pinned to the owning account its invite
  // names, before anything of it has been read.
  Status remember_invited_server(std::string_view ns, std::string owner_account);
  // Drops the server's record, read and written under the file's lock so a
  // record another task adds meanwhile stays.
  Status forget_server(std::string_view ns);

  // Friend records (friends.json, cached after the first read).
  Result<std::vector<FriendRecord>> friends() const;
  std::optional<FriendRecord> friend_record(std::string_view account) const;
  Status remember_friend(FriendRecord record);
  Result<bool> rename_friend(std::string_view account, std::string username);
  Result<std::optional<FriendRecord>> forget_friend(std::string_view account);
  Status write_friends(std::vector<FriendRecord> friends);

  // The other devices of this account (devices.json, never cached).
  std::vector<std::string> account_devices() const;
  Status add_account_devices(std::span<const std::string> ids);
  Status add_account_device_keys(std::span<const core::crypto::PublicKey> keys);
  Result<bool> forget_account_devices(std::span<const std::string> ids);

 private:
  AppState(P2pNode node, std::filesystem::path data_dir, settings::Settings settings,
           core::master::MasterKey master, core::schema::DeviceCert cert, Profile profile,
           bool username_chosen, formats::last_seen::LastSeen last_seen);

  Status save_profile(const Profile& copy, std::uint64_t version);
  Status write_profile_locked(const Profile& profile) const;
  MemberStatus effective_status_locked() const;

  // Runs `change` on the live settings under the write lock, then saves the
  // copy; saves are ordered so the file never goes back to an older record.
  template <class Change>
  Result<settings::Settings> change_settings(Change&& change);
  Status save_settings(const settings::Settings& copy, std::uint64_t version);

  // Unlocked readers and writers of the record files; callers hold the
  // file's mutex from read to write. The servers are answered from
  // `servers_seen_` while the file is the one they came from.
  Result<const std::vector<ServerRecord>*> read_servers_locked() const;
  Result<std::vector<ServerRecord>> parse_servers_file() const;
  Status write_servers_locked(const std::vector<ServerRecord>& servers) const;
  // Reads the servers, lets `change` edit them and writes them back when it
  // answers true.
  template <class Change>
  Status update_servers(Change&& change);
  Result<std::vector<FriendRecord>> load_friends_locked() const;
  Status write_friends_locked(std::vector<FriendRecord> friends);
  std::vector<std::string> account_devices_locked() const;
  Status write_devices_locked(std::vector<std::string> devices) const;
  Status add_device_ids(std::vector<std::string> ids);
  friend class SyncTaskGuard;
  void release_sync_claim(std::string_view key, std::uint64_t claim);

  const P2pNode node_;
  std::unique_ptr<delivery::Ledger> ledger_;
  const std::filesystem::path data_dir_;
  std::unique_ptr<standard::Standard> standard_;
  const registry::Registry registry_;
  const std::shared_ptr<voice::Voice> voice_;
  const std::unique_ptr<commands::search::FoldedTexts> search_cache_;
  const std::unique_ptr<commands::search::ChannelIndexes> search_indexes_;  // after the texts it bounds
  const std::shared_ptr<sync::Standings> sending_standings_;

  mutable std::shared_mutex profile_mutex_;
  Profile profile_;
  std::uint64_t profile_version_ = 0;
  mutable std::shared_mutex master_mutex_;
  core::master::MasterKey master_;
  mutable std::shared_mutex device_cert_mutex_;
  core::schema::DeviceCert device_cert_;
  mutable std::shared_mutex username_chosen_mutex_;
  bool username_chosen_;
  mutable std::shared_mutex status_mutex_;
  MemberStatus chosen_status_ = MemberStatus::kOnline;
  bool idle_ = false;
  mutable std::shared_mutex voice_label_mutex_;
  std::optional<std::pair<std::string, std::string>> voice_label_;

  mutable std::mutex last_seen_mutex_;
  formats::last_seen::LastSeen last_seen_;

  mutable std::shared_mutex settings_mutex_;
  settings::Settings settings_;
  std::uint64_t settings_version_ = 0;
  // One save at a time; a save older than the one on disk is skipped.
  std::mutex settings_save_mutex_;
  std::uint64_t settings_saved_version_ = 0;

  struct UploadEntry {
    Upload upload;
    // Held while a chunk is appended, so chunks land in order.
    std::shared_ptr<std::mutex> write;
  };
  mutable std::mutex uploads_mutex_;
  std::map<std::string, UploadEntry, std::less<>> uploads_;

  mutable std::shared_mutex channel_keys_mutex_;
  std::map<std::tuple<std::string, std::string, std::uint32_t>, ChannelKey> channel_keys_;
  mutable std::shared_mutex content_namespaces_mutex_;
  std::map<std::string, platform::docs::NamespaceId, std::less<>> content_namespaces_;
  mutable std::shared_mutex friends_mutex_;
  mutable std::optional<std::vector<FriendRecord>> friends_;  // filled by the first read
  mutable std::shared_mutex pairing_progress_mutex_;
  std::optional<Progress> pairing_progress_;

  mutable std::shared_mutex presence_mutex_;
  PresenceTable presence_;
  platform::runtime::Condition presence_noted_;
  mutable std::shared_mutex presence_senders_mutex_;
  std::map<std::string, platform::gossip::TopicSender, std::less<>> presence_senders_;

  struct SyncSlot {
    std::uint64_t claim = 0;  // tells claims of one key apart
    std::optional<platform::runtime::AbortHandle> task;
  };
  mutable std::shared_mutex sync_tasks_mutex_;
  std::map<std::string, SyncSlot, std::less<>> sync_tasks_;
  std::uint64_t next_claim_ = 1;
  mutable std::shared_mutex namespace_peers_mutex_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> namespace_peers_;
  mutable std::shared_mutex host_peers_mutex_;
  std::map<std::string, std::vector<std::string>, std::less<>> host_peers_;

  // Held from read to write of each record file, so concurrent changes are
  // never lost and a bad file is set aside only once.
  mutable std::mutex servers_file_mutex_;
  // Which file servers.json was: device, inode, size and both times (ns).
  struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct ServersSeen {
    std::optional<FileStamp> stamp;  // none: read again next time
    std::vector<ServerRecord> servers;
  };
  mutable ServersSeen servers_seen_;  // under servers_file_mutex_
  static std::optional<FileStamp> stamp_of(const std::filesystem::path& path);
  mutable std::mutex friends_file_mutex_;
  mutable std::mutex devices_file_mutex_;
  mutable std::mutex profile_file_mutex_;
  std::uint64_t profile_saved_version_ = 0;
};

}  // namespace quor::p2p::state
