// The server records of the application state: servers.json, read by every
// operation (from the records last parsed while it is that file) and changed
// under the file's lock.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "src/p2p/state/state.h"
#include "src/files.h"
#include "src/p2p/state/files.h"
#include "src/text.h"

namespace quor::p2p::state {

namespace {

ServerRecord* find(std::vector<ServerRecord>& servers, std::string_view ns) {
  auto it = std::find_if(servers.begin(), servers.end(), [&](const ServerRecord& r) { return r.namespace_id == ns; });
  return it == servers.end() ? nullptr : &*it;
}

ServerRecord new_record(std::string_view ns) {
  ServerRecord r;
  r.namespace_id = std::string(ns);
  return r;
}

}  // namespace

// Which file is at `path` now; none when that cannot be told (no file, a
// folder, an error), and then the file is read the long way.
std::optional<AppState::FileStamp> AppState::stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

Result<std::vector<ServerRecord>> AppState::parse_servers_file() const {
  auto path = data_dir_ / "servers.json";
  auto present = files::path_exists(path);
  if (!present) return fail(std::move(present).error().context("reading servers.json"));
  if (!*present) return std::vector<ServerRecord>();
  auto bytes = files::read_file(path);
  if (!bytes) return fail(std::move(bytes).error().context("reading servers.json"));
  auto registry = decode_servers(*bytes);
  if (!registry) {
    set_aside(path, registry.error().context("reading servers.json"));
    return std::vector<ServerRecord>();
  }
  std::vector<ServerRecord> servers = std::move(registry->servers);
  // Ids of the older form of the file become records of their own.
  for (const auto& id : registry->namespace_ids) {
    if (!find(servers, id)) servers.push_back(new_record(id));
  }
  return servers;
}

// Every message received asks for the server's pins, and reading and parsing
// the file costs more than the rest of that check: the records are kept with
// the identity of the file they came from and served while it is still that
// file. Anything that rewrites or replaces it (another process, the user, a
// restore) changes its inode, size or times, and it is parsed again. File
// times come from a coarse clock, so a file changed within the last moments
// could be followed by another of the same inode, size and times: such a
// file is parsed again until it has settled.
Result<const std::vector<ServerRecord>*> AppState::read_servers_locked() const {
  const auto path = data_dir_ / "servers.json";
  const auto read_at = std::chrono::system_clock::now().time_since_epoch();
  // Taken before the read: a file replaced in between is parsed again next time.
  const std::optional<FileStamp> now = stamp_of(path);
  if (now && servers_seen_.stamp == now) return &servers_seen_.servers;
  servers_seen_.stamp.reset();
  servers_seen_.servers = QUOR_TRY(parse_servers_file());
  constexpr std::chrono::milliseconds kSettled{50};
  if (now && std::chrono::nanoseconds(now->changed_ns) + kSettled < read_at) servers_seen_.stamp = now;
  return &servers_seen_.servers;
}

Status AppState::write_servers_locked(const std::vector<ServerRecord>& servers) const {
  // What is written is read back once it has settled.
  servers_seen_.stamp.reset();
  if (auto st = files::create_dirs(data_dir_); !st) return fail(std::move(st).error().context("creating app data dir"));
  if (auto st = files::write_atomically(data_dir_ / "servers.json", encode_servers(servers)); !st)
    return fail(std::move(st).error().context("writing servers.json"));
  return ok();
}

template <class Change>
Status AppState::update_servers(Change&& change) {
  std::lock_guard lock(servers_file_mutex_);
  std::vector<ServerRecord> servers = *QUOR_TRY(read_servers_locked());
  bool write = QUOR_TRY(change(servers));
  if (!write) return ok();
  return write_servers_locked(servers);
}

Result<std::vector<ServerRecord>> AppState::server_records() const {
  std::lock_guard lock(servers_file_mutex_);
  return *QUOR_TRY(read_servers_locked());
}

std::optional<ServerRecord> AppState::server_record(std::string_view ns) const {
  std::lock_guard lock(servers_file_mutex_);
  auto servers = read_servers_locked();
  if (!servers) return std::nullopt;
  for (const auto& r : **servers)
    if (r.namespace_id == ns) return r;
  return std::nullopt;
}

Status AppState::write_servers(std::vector<ServerRecord> servers) {
  std::lock_guard lock(servers_file_mutex_);
  return write_servers_locked(servers);
}

Result<std::vector<std::string>> AppState::known_servers() const {
  auto servers = QUOR_TRY(server_records());
  std::vector<std::string> out;
  out.reserve(servers.size());
  for (auto& r : servers) out.push_back(std::move(r.namespace_id));
  return out;
}

std::optional<std::string> AppState::server_name(std::string_view ns) const {
  auto r = server_record(ns);
  return r ? std::move(r->name) : std::nullopt;
}

std::optional<core::host::HostBinding> AppState::server_host(std::string_view ns) const {
  auto r = server_record(ns);
  return r ? std::move(r->host) : std::nullopt;
}

std::optional<std::string> AppState::pinned_owner(std::string_view ns) const {
  auto r = server_record(ns);
  return r ? std::move(r->owner_node_id) : std::nullopt;
}

std::optional<std::string> AppState::pinned_owner_account(std::string_view ns) const {
  auto r = server_record(ns);
  return r ? std::move(r->owner_account) : std::nullopt;
}

bool AppState::server_is_shared(std::string_view ns) const {
  auto r = server_record(ns);
  return r && r->shared_with_friends;
}

Status AppState::remember_server(std::string_view ns, std::optional<std::string> owner) {
  return update_servers([&](std::vector<ServerRecord>& servers) -> Result<bool> {
    if (ServerRecord* r = find(servers, ns)) {
      // An owner pinned once is never replaced.
      if (!r->owner_node_id) r->owner_node_id = std::move(owner);
    } else {
      ServerRecord fresh = new_record(ns);
      fresh.owner_node_id = std::move(owner);
      servers.push_back(std::move(fresh));
    }
    return true;
  });
}

Status AppState::remember_server_name(std::string_view ns, std::string_view name) {
  if (text::is_blank(name)) return ok();
  return update_servers([&](std::vector<ServerRecord>& servers) -> Result<bool> {
    ServerRecord* r = find(servers, ns);
    if (!r || r->name == name) return false;
    r->name = std::string(name);
    return true;
  });
}

std::optional<std::string> AppState::server_relay(std::string_view ns) const {
  auto r = server_record(ns);
  return r ? std::move(r->relay) : std::nullopt;
}

Status AppState::remember_server_relay(std::string_view ns, std::string relay) {
  return update_servers([&](std::vector<ServerRecord>& servers) -> Result<bool> {
    ServerRecord* r = find(servers, ns);
    if (!r || r->relay == relay) return false;
    r->relay = std::move(relay);
    return true;
  });
}

Result<bool> AppState::set_server_host(std::string_view ns, std::optional<core::host::HostBinding> host) {
  bool changed = false;
  QUOR_TRY(update_servers([&](std::vector<ServerRecord>& servers) -> Result<bool> {
    ServerRecord* r = find(servers, ns);
    if (!r || r->host == host) return false;
    r->host = std::move(host);
    changed = true;
    return true;
  }));
  return changed;
}

Status AppState::set_server_shared(std::string_view ns, bool shared) {
  return update_servers([&](std::vector<ServerRecord>& servers) -> Result<bool> {
    ServerRecord* r = find(servers, ns);
    if (!r) return fail("that server is not one this device is in");
    r->shared_with_friends = shared;
    return true;
  });
}

Result<std::string> AppState::pin_owner_if_unset(std::string_view ns, std::string owner) {
  std::string in_force = owner;
  QUOR_TRY(update_servers([&](std::vector<ServerRecord>& servers) -> Result<bool> {
    ServerRecord* r = find(servers, ns);
    if (!r) return false;
    if (r->owner_node_id) {
      in_force = *r->owner_node_id;
      return false;
    }
    r->owner_node_id = std::move(owner);
    return true;
  }));
  return in_force;
}

Status AppState::set_pinned_owner_account(std::string_view ns, std::string account) {
  return update_servers([&](std::vector<ServerRecord>& servers) -> Result<bool> {
    ServerRecord* r = find(servers, ns);
    // Every reading of the metadata confirms the pin; only a change is written.
    if (!r || r->owner_account == account) return false;
    r->owner_account = std::move(account);
    return true;
  });
}

Status AppState::remember_invited_server(std::string_view ns, std::string owner_account) {
  return update_servers([&](std::vector<ServerRecord>& servers) -> Result<bool> {
    ServerRecord* r = find(servers, ns);
    if (!r) r = &servers.emplace_back(new_record(ns));
    r->owner_account = std::move(owner_account);
    return true;
  });
}

Status AppState::forget_server(std::string_view ns) {
  return update_servers([&](std::vector<ServerRecord>& servers) -> Result<bool> {
    const auto gone = std::erase_if(servers, [&](const ServerRecord& r) { return r.namespace_id == ns; });
    return gone > 0;
  });
}

std::optional<platform::docs::NamespaceId> AppState::content_namespace(std::string_view server) {
  {
    std::shared_lock lock(content_namespaces_mutex_);
    auto it = content_namespaces_.find(server);
    if (it != content_namespaces_.end()) return it->second;
  }
  auto record = server_record(server);
  if (!record || !record->content_namespace) return std::nullopt;
  auto id = platform::docs::NamespaceId::parse(*record->content_namespace);
  if (!id) return std::nullopt;
  std::unique_lock lock(content_namespaces_mutex_);
  content_namespaces_.insert_or_assign(std::string(server), *id);
  return *id;
}

Status AppState::set_content_namespace(std::string_view server, const platform::docs::NamespaceId& id) {
  {
    std::unique_lock lock(content_namespaces_mutex_);
    content_namespaces_.insert_or_assign(std::string(server), id);
  }
  std::string text = id.to_string();
  return update_servers([&](std::vector<ServerRecord>& servers) -> Result<bool> {
    ServerRecord* r = find(servers, server);
    if (!r || r->content_namespace == text) return false;
    r->content_namespace = std::move(text);
    return true;
  });
}

}  // namespace quor::p2p::state
