// The server records of the application state: servers.json, read afresh by
// every operation and changed under the file's lock.
#include <algorithm>
#include <mutex>

#include "src/p2p/state.h"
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

Result<std::vector<ServerRecord>> AppState::read_servers_locked() const {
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

Status AppState::write_servers_locked(const std::vector<ServerRecord>& servers) const {
  if (auto st = files::create_dirs(data_dir_); !st) return fail(std::move(st).error().context("creating app data dir"));
  if (auto st = files::write_atomically(data_dir_ / "servers.json", encode_servers(servers)); !st)
    return fail(std::move(st).error().context("writing servers.json"));
  return ok();
}

template <class Change>
Status AppState::update_servers(Change&& change) {
  std::lock_guard lock(servers_file_mutex_);
  auto servers = QUOR_TRY(read_servers_locked());
  bool write = QUOR_TRY(change(servers));
  if (!write) return ok();
  return write_servers_locked(servers);
}

Result<std::vector<ServerRecord>> AppState::server_records() const {
  std::lock_guard lock(servers_file_mutex_);
  return read_servers_locked();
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

namespace {

// The field of the first record for `ns`, none when unknown or unreadable.
template <class Get>
auto field_of(const Result<std::vector<ServerRecord>>& servers, std::string_view ns, Get get)
    -> decltype(get(std::declval<const ServerRecord&>())) {
  if (!servers) return {};
  for (const auto& r : *servers)
    if (r.namespace_id == ns) return get(r);
  return {};
}

}  // namespace

std::optional<std::string> AppState::server_name(std::string_view ns) const {
  return field_of(server_records(), ns, [](const ServerRecord& r) { return r.name; });
}

std::optional<core::host::HostBinding> AppState::server_host(std::string_view ns) const {
  return field_of(server_records(), ns, [](const ServerRecord& r) { return r.host; });
}

std::optional<std::string> AppState::pinned_owner(std::string_view ns) const {
  return field_of(server_records(), ns, [](const ServerRecord& r) { return r.owner_node_id; });
}

std::optional<std::string> AppState::pinned_owner_account(std::string_view ns) const {
  return field_of(server_records(), ns, [](const ServerRecord& r) { return r.owner_account; });
}

bool AppState::server_is_shared(std::string_view ns) const {
  return field_of(server_records(), ns, [](const ServerRecord& r) { return r.shared_with_friends; });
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
    if (!r) return false;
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
  auto servers = server_records();
  if (!servers) return std::nullopt;
  auto text = field_of(servers, server, [](const ServerRecord& r) { return r.content_namespace; });
  if (!text) return std::nullopt;
  auto id = platform::docs::NamespaceId::parse(*text);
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
