/*
 * Builds the shared application state from the data directory and serves its profile, account key,
 * device certificate, status, call label, channel keys and pairing progress. create() loads what
 * must exist before the object does and hands it to the private constructor, which loads the rest.
 * From then on readers take the shared side of a group's lock and return copies, and writers take
 * the exclusive side. Profile changes are copied and numbered under the profile lock, then written
 * under a separate file lock that drops outdated copies. Status, call label, channel keys and
 * pairing progress stay in memory.
 */
#include "src/p2p/state/state.h"

#include <mutex>

#include "core/public_key.h"
#include "core/schema.h"
#include "src/commands/search/cache.h"
#include "src/commands/search/index.h"
#include "src/files.h"
#include "src/p2p/identity.h"
#include "src/p2p/state/files.h"
#include "src/p2p/sync/context.h"
#include "src/p2p/voice/voice.h"
#include "src/standard/standard.h"

namespace quor::p2p::state {
namespace fs = std::filesystem;

namespace {

// Until a username is chosen, the first 8 characters of the device id text stand in for it.
constexpr std::size_t kDefaultUsernameLen = 8;

// profile.json: none when there is no usable file; an error only when the
// file is there and cannot be read.
Result<std::optional<ProfileFile>> read_profile_file(const fs::path& path) {
  auto present = files::path_exists(path);
  // A failed existence check counts as no file, the same as a missing one.
  if (!present || !*present) return std::optional<ProfileFile>();
  auto bytes = files::read_file(path);
  // An unreadable file is an error, not an empty profile: create() passes it on and builds no
  // state, so the defaults never take the place of a profile that is still there.
  if (!bytes) return fail(std::move(bytes).error().context("reading profile.json"));
  auto parsed = decode_profile(*bytes);
  if (!parsed) {
    // Content that does not decode is handed to set_aside with the reason, and startup goes on as
    // if there were no profile.
    set_aside(path, parsed.error().context("reading profile.json"));
    return std::optional<ProfileFile>();
  }
  return std::optional<ProfileFile>(*std::move(parsed));
}

}  // namespace

// The order of the candidates matters. With candidates "a" and "b", host "b" gives "b", while host
// "c" gives "a". The answer is a copy and does not depend on the span afterwards.
std::optional<std::string> stand_in_host(std::string_view host, std::span<const std::string> candidates) {
  if (candidates.empty()) return std::nullopt;
  for (const auto& c : candidates)
    if (c == host) return std::string(host);
  return candidates.front();
}

// Members are initialised in the order the header declares them, and this list relies on it.
// ledger_ comes before data_dir_, so it reads the parameter before that is moved from; standard_
// comes after and reads the member. voice_ needs node_, and search_indexes_ refers to the texts in
// search_cache_, so those must stay declared first.
AppState::AppState(P2pNode node, fs::path data_dir, settings::Settings settings,
                   core::master::MasterKey master, core::schema::DeviceCert cert, Profile profile,
                   bool username_chosen, formats::last_seen::LastSeen last_seen)
    : node_(std::move(node)),
      ledger_(delivery::Ledger::load(data_dir)),
      data_dir_(std::move(data_dir)),
      standard_(standard::Standard::load(data_dir_)),
      registry_(registry::Registry::from_environment()),
      // A node without network has no voice service of its own.
      voice_(node_.voice() ? node_.voice() : voice::Voice::create(std::nullopt, {}, node_.node_id())),
      search_cache_(std::make_unique<commands::search::FoldedTexts>()),
      search_indexes_(std::make_unique<commands::search::ChannelIndexes>(*search_cache_,
                                                                         commands::search::FoldedTexts::kDefaultBudget)),
      sending_standings_(sync::fresh_standings()),
      profile_(std::move(profile)),
      master_(std::move(master)),
      device_cert_(std::move(cert)),
      username_chosen_(username_chosen),
      last_seen_(std::move(last_seen)),
      settings_(std::move(settings)) {}

// Defined here because the header only forward-declares the types behind several unique_ptr
// members, and destroying them needs the full definitions included above.
AppState::~AppState() = default;

Result<std::shared_ptr<AppState>> AppState::create(P2pNode node, fs::path data_dir,
                                                   settings::Settings settings) {
  auto master = QUOR_TRY(core::master::MasterKey::load_or_create(data_dir / "master.key"));
  std::string device = core::public_key_text(node.node_id());
  // The certificate is made anew at each start, from the loaded account key, the device id, the
  // current device name and the time.
  core::schema::DeviceCert cert = master.certify(device, identity::device_name(), core::schema::now_millis());
  auto file = QUOR_TRY(read_profile_file(data_dir / "profile.json"));
  auto last_seen = formats::last_seen::LastSeen::load(formats::last_seen::LastSeen::path(data_dir));

  Profile profile;
  // A profile file without a username still supplies the full name and avatar below, but the name
  // then comes from the device id and does not count as chosen.
  bool chosen = file && file->username.has_value();
  profile.username = chosen ? *file->username : device.substr(0, kDefaultUsernameLen);
  if (file) {
    profile.full_name = std::move(file->full_name);
    profile.avatar_hash = std::move(file->avatar_hash);
    profile.avatar_mime = std::move(file->avatar_mime);
  }
  // Uses new because the constructor is private and std::make_shared could not call it.
  return std::shared_ptr<AppState>(new AppState(std::move(node), std::move(data_dir), std::move(settings),
                                                std::move(master), std::move(cert), std::move(profile),
                                                chosen, std::move(last_seen)));
}

// Needs no lock, as node_ is const for the life of the object.
std::string AppState::device_id() const { return core::public_key_text(node_.node_id()); }

Profile AppState::profile() const {
  std::shared_lock lock(profile_mutex_);
  return profile_;
}

bool AppState::username_chosen() const {
  std::shared_lock lock(username_chosen_mutex_);
  return username_chosen_;
}

// Replaces both names; an empty `full_name` clears the stored one, and the avatar is untouched. If
// the save fails, the new names and the chosen flag remain in memory.
Status AppState::set_profile_text(std::string username, std::optional<std::string> full_name) {
  {
    std::unique_lock lock(username_chosen_mutex_);
    username_chosen_ = true;
  }
  Profile copy;
  std::uint64_t version;
  {
    std::unique_lock lock(profile_mutex_);
    profile_.username = std::move(username);
    profile_.full_name = std::move(full_name);
    copy = profile_;
    // Numbered under the same lock as the copy, so save_profile can tell which of two copies is
    // newer.
    version = ++profile_version_;
  }
  return save_profile(copy, version);
}

Status AppState::set_avatar(std::string hash, std::string mime) {
  Profile copy;
  std::uint64_t version;
  {
    std::unique_lock lock(profile_mutex_);
    profile_.avatar_hash = std::move(hash);
    profile_.avatar_mime = std::move(mime);
    copy = profile_;
    version = ++profile_version_;
  }
  return save_profile(copy, version);
}

Status AppState::save_profile(const Profile& copy, std::uint64_t version) {
  std::lock_guard file_lock(profile_file_mutex_);
  // A later change already reached the file: writing this older copy would
  // leave the file behind memory.
  if (version <= profile_saved_version_) return ok();
  QUOR_TRY(write_profile_locked(copy));
  // Advanced only after a successful write, so a failed version never causes another copy to be
  // skipped.
  profile_saved_version_ = version;
  return ok();
}

// Writes the given profile as it is, without the version check of save_profile and without
// changing the profile in memory.
Status AppState::write_profile(const Profile& profile) const {
  std::lock_guard file_lock(profile_file_mutex_);
  return write_profile_locked(profile);
}

// The caller must hold profile_file_mutex_. It is split off because that mutex is not recursive:
// save_profile could not call write_profile while holding it.
Status AppState::write_profile_locked(const Profile& profile) const {
  if (auto st = files::create_dirs(data_dir_); !st) return fail(std::move(st).error().context("creating app data dir"));
  if (auto st = files::write_atomically(data_dir_ / "profile.json", encode_profile(profile)); !st)
    return fail(std::move(st).error().context("writing profile.json"));
  return ok();
}

std::string AppState::account_id() const {
  std::shared_lock lock(master_mutex_);
  return master_.account_id();
}

// Each account-key method locks for its own call only. replace_master may run between two calls,
// so an id read first and a signature made next can belong to different accounts.
std::string AppState::master_phrase() const {
  std::shared_lock lock(master_mutex_);
  return master_.phrase();
}

core::schema::InviteRecord AppState::sign_invite(core::schema::InviteRecord invite) const {
  std::shared_lock lock(master_mutex_);
  return master_.sign_invite(std::move(invite));
}

core::schema::Handover AppState::sign_handover(std::string namespace_id, std::string to_account) const {
  // The clock is read before waiting for the lock, so the time is that of the request.
  std::uint64_t now = core::schema::now_millis();
  std::shared_lock lock(master_mutex_);
  return master_.hand_over(std::move(namespace_id), std::move(to_account), now);
}

core::schema::Admission AppState::sign_admission(std::string namespace_id, std::string account,
                                                 core::schema::MemberRole role) const {
  std::uint64_t now = core::schema::now_millis();
  std::shared_lock lock(master_mutex_);
  return master_.admit(std::move(namespace_id), std::move(account), role, now);
}

core::host::HostBinding AppState::sign_host_binding(core::host::HostBinding binding) const {
  std::shared_lock lock(master_mutex_);
  return master_.sign_host_binding(std::move(binding));
}

std::optional<core::master::Key32> AppState::conversation_key(const core::crypto::PublicKey& other) const {
  std::shared_lock lock(master_mutex_);
  return master_.conversation_key(other);
}

Result<ChannelKey> AppState::open_channel_key(const core::groupkey::SealedKey& sealed) const {
  std::shared_lock lock(master_mutex_);
  return master_.open_channel_key(sealed);
}

Result<core::groupkey::SealedKey> AppState::seal_channel_key(const core::crypto::PublicKey& recipient,
                                                             const ChannelKey& key) const {
  std::shared_lock lock(master_mutex_);
  return master_.seal_channel_key(recipient, key);
}

Result<std::vector<core::groupkey::SealedKey>> AppState::seal_channel_keys(const core::crypto::PublicKey& recipient,
                                                                           std::span<const ChannelKey> keys) const {
  std::shared_lock lock(master_mutex_);
  return master_.seal_channel_keys(recipient, keys);
}

core::master::Key32 AppState::master_dm_doc_seed(std::string_view friend_account) const {
  std::shared_lock lock(master_mutex_);
  return master_.dm_doc_seed(friend_account);
}

core::master::Key32 AppState::master_identity_doc_seed() const {
  std::shared_lock lock(master_mutex_);
  return master_.identity_doc_seed();
}

core::schema::DeviceCert AppState::device_cert() const {
  std::shared_lock lock(device_cert_mutex_);
  return device_cert_;
}

// The new key is saved first: if that fails, the error is returned and the key and certificate in
// memory stay as they were. The certificate is also made before locking, which keeps the locked
// part short.
Result<std::string> AppState::replace_master(core::master::MasterKey key) {
  QUOR_TRY(key.save(data_dir_ / "master.key"));
  core::schema::DeviceCert cert = key.certify(device_id(), identity::device_name(), core::schema::now_millis());
  std::unique_lock master_lock(master_mutex_);
  std::string previous = master_.account_id();
  master_ = std::move(key);
  {
    // Taken while master_mutex_ is still held, so whoever reads the new account id also finds the
    // new certificate. Code that needs both locks must take them in this order to avoid a
    // deadlock.
    std::unique_lock cert_lock(device_cert_mutex_);
    device_cert_ = std::move(cert);
  }
  return previous;
}

// The caller must hold status_mutex_, since two fields are read together.
MemberStatus AppState::effective_status_locked() const {
  // Idleness turns online into away; busy stays busy.
  if (idle_ && (chosen_status_ == MemberStatus::kOnline || chosen_status_ == MemberStatus::kAway))
    return MemberStatus::kAway;
  return chosen_status_;
}

MemberStatus AppState::status() const {
  std::shared_lock lock(status_mutex_);
  return effective_status_locked();
}

MemberStatus AppState::set_chosen_status(MemberStatus status) {
  std::unique_lock lock(status_mutex_);
  chosen_status_ = status;
  // Choosing a status ends idleness. Otherwise choosing kOnline while idle would still read back
  // as kAway, and the value returned here would differ from status().
  idle_ = false;
  return status;
}

// The chosen status is kept: with kOnline chosen, true answers kAway and a later false answers
// kOnline again.
MemberStatus AppState::set_idle(bool idle) {
  std::unique_lock lock(status_mutex_);
  idle_ = idle;
  return effective_status_locked();
}

std::optional<std::pair<std::string, std::string>> AppState::voice_label() const {
  std::shared_lock lock(voice_label_mutex_);
  return voice_label_;
}

void AppState::set_voice_label(std::optional<std::pair<std::string, std::string>> label) {
  std::unique_lock lock(voice_label_mutex_);
  voice_label_ = std::move(label);
}

void AppState::cache_channel_key(std::string_view server, std::string_view channel, std::uint32_t epoch,
                                 const ChannelKey& key) {
  std::unique_lock lock(channel_keys_mutex_);
  // The epoch is part of the map key, so a key for a new epoch is added beside the older ones;
  // only the same server, channel and epoch is overwritten.
  channel_keys_.insert_or_assign({std::string(server), std::string(channel), epoch}, key);
}

std::optional<ChannelKey> AppState::cached_channel_key(std::string_view server, std::string_view channel,
                                                       std::uint32_t epoch) const {
  std::shared_lock lock(channel_keys_mutex_);
  auto it = channel_keys_.find({std::string(server), std::string(channel), epoch});
  if (it == channel_keys_.end()) return std::nullopt;
  return it->second;
}

std::optional<Progress> AppState::pairing_progress() const {
  std::shared_lock lock(pairing_progress_mutex_);
  return pairing_progress_;
}

void AppState::set_pairing_progress(Progress progress) {
  std::unique_lock lock(pairing_progress_mutex_);
  pairing_progress_ = std::move(progress);
}

}  // namespace quor::p2p::state
