// The other devices of this account: devices.json, never cached.
#include <algorithm>
#include <mutex>

#include "core/public_key.h"
#include "src/p2p/state/state.h"
#include "src/files.h"
#include "src/p2p/state/files.h"

namespace quor::p2p::state {

// The caller must hold devices_file_mutex_; this takes no lock itself. A missing file gives an
// empty list, and so does one that cannot be read or decoded, which is first moved out of the way.
std::vector<std::string> AppState::account_devices_locked() const {
  auto path = data_dir_ / "devices.json";
  auto present = files::path_exists(path);
  if (!present || !*present) return {};
  auto bytes = files::read_file(path);
  if (!bytes) {
    set_aside(path, bytes.error().context("reading devices.json"));
    return {};
  }
  auto registry = decode_devices(*bytes);
  if (!registry) {
    set_aside(path, registry.error().context("reading devices.json"));
    return {};
  }
  // A registry written under another account counts as empty, so its devices are never taken for
  // this account's.
  if (registry->account != account_id()) return {};
  std::string own = device_id();
  std::erase(registry->devices, own);
  return std::move(registry->devices);
}

Status AppState::write_devices_locked(std::vector<std::string> devices) const {
  // The account is written beside the ids because the reader compares it with the current one.
  std::string bytes = encode_devices(DeviceRegistry{account_id(), std::move(devices)});
  if (auto st = files::create_dirs(data_dir_); !st) return fail(std::move(st).error().context("creating app data dir"));
  if (auto st = files::write_atomically(data_dir_ / "devices.json", bytes); !st)
    return fail(std::move(st).error().context("writing devices.json"));
  return ok();
}

std::vector<std::string> AppState::account_devices() const {
  std::lock_guard lock(devices_file_mutex_);
  return account_devices_locked();
}

// The lock is held from the read to the write, so two concurrent additions cannot overwrite each
// other's result.
Status AppState::add_device_ids(std::vector<std::string> ids) {
  std::lock_guard lock(devices_file_mutex_);
  std::string own = device_id();
  auto known = account_devices_locked();
  std::size_t before = known.size();
  for (auto& id : ids) {
    // The search covers ids added earlier in this loop, so repeats within the input drop out too:
    // known {A} with ids {B, B, A} ends as {A, B}.
    if (id == own || std::find(known.begin(), known.end(), id) != known.end()) continue;
    known.push_back(std::move(id));
  }
  // The list can only grow here, so an equal size means nothing was new and the file is left
  // alone.
  if (known.size() == before) return ok();
  return write_devices_locked(std::move(known));
}

Status AppState::add_account_devices(std::span<const std::string> ids) {
  return add_device_ids(std::vector<std::string>(ids.begin(), ids.end()));
}

Status AppState::add_account_device_keys(std::span<const core::crypto::PublicKey> keys) {
  std::vector<std::string> ids;
  ids.reserve(keys.size());
  for (const auto& k : keys) ids.push_back(core::public_key_text(k));
  return add_device_ids(std::move(ids));
}

Result<bool> AppState::forget_account_devices(std::span<const std::string> ids) {
  if (ids.empty()) return false;
  std::lock_guard lock(devices_file_mutex_);
  auto known = account_devices_locked();
  std::size_t before = known.size();
  std::erase_if(known, [&](const std::string& d) { return std::find(ids.begin(), ids.end(), d) != ids.end(); });
  // False means that none of the ids was known; the file is then not rewritten.
  if (known.size() == before) return false;
  QUOR_TRY(write_devices_locked(std::move(known)));
  return true;
}

}  // namespace quor::p2p::state
