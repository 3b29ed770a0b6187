// The small records that interface commands answer with and that no other
// module holds: backups, logging, the machine, health and host status. Every
// key is always written, in declaration order; none is ever read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "formats/json/record.h"

namespace quor::logging {

// null in place of the record while logging is not running.
struct LogStatus {
  bool detailed = false;
  std::string path;
  std::string directory;
  std::uint64_t size_bytes = 0;  // 0 when the size cannot be read

  friend bool operator==(const LogStatus&, const LogStatus&) = default;
};

}  // namespace quor::logging

namespace quor::machine {

struct MachineInfo {
  std::string cpu;  // empty when unknown
  std::uint64_t threads = 1;

  friend bool operator==(const MachineInfo&, const MachineInfo&) = default;
};

}  // namespace quor::machine

namespace quor::commands::server {

// What the server's VPS host says of it; null when there is no host.
struct HostStatus {
  bool reachable = false;
  bool held = false;
  std::uint32_t peers = 0;
  std::optional<std::string> refused;

  friend bool operator==(const HostStatus&, const HostStatus&) = default;
};

}  // namespace quor::commands::server

namespace quor::formats::replies {

struct BackupWritten {
  std::string path;
  std::uint64_t servers = 0;
  std::uint64_t friends = 0;
};

struct BackupSummary {
  std::string account_id;
  std::string username;
  std::uint64_t created_at = 0;
  std::uint64_t servers = 0;
  std::uint64_t friends = 0;
  bool is_current_account = false;
};

struct RestoreResult {
  std::string account_id;
  std::uint64_t servers_restored = 0;  // failed restores are not counted
  std::uint64_t friends_restored = 0;
};

// The transport's path to a peer, as the connection graph shows it.
enum class ConnectionKind : std::uint8_t { kDirect, kRelay, kMixed, kIdle };

// The sync host's part of the health check.
struct SyncHostHealth {
  bool enabled = false;
  std::uint16_t port = 0;
  bool port_bound = false;
  bool autostart_enabled = false;
};

// One known server in the health check.
struct ServerHealth {
  std::string namespace_id;
  std::optional<std::string> name;  // null when none is on record
  std::uint32_t connected_peers = 0;
};

// current_voice_channel: [namespace id, channel id, muted], or null.
using CurrentVoice = std::optional<std::tuple<std::string, std::string, bool>>;

}  // namespace quor::formats::replies

namespace quor::formats::json {

template <>
struct Record<logging::LogStatus> {
  using T = logging::LogStatus;
  static constexpr std::string_view name = "LogStatus";
  static constexpr auto fields = std::tuple{
      required("detailed", &T::detailed),
      required("path", &T::path),
      required("directory", &T::directory),
      required("sizeBytes", &T::size_bytes),
  };
};

template <>
struct Record<machine::MachineInfo> {
  using T = machine::MachineInfo;
  static constexpr std::string_view name = "MachineInfo";
  static constexpr auto fields = std::tuple{required("cpu", &T::cpu), required("threads", &T::threads)};
};

template <>
struct Record<commands::server::HostStatus> {
  using T = commands::server::HostStatus;
  static constexpr std::string_view name = "HostStatus";
  static constexpr auto fields = std::tuple{
      required("reachable", &T::reachable),
      required("held", &T::held),
      required("peers", &T::peers),
      nullable("refused", &T::refused),
  };
};

template <>
struct Record<replies::BackupWritten> {
  using T = replies::BackupWritten;
  static constexpr std::string_view name = "BackupWritten";
  static constexpr auto fields = std::tuple{
      required("path", &T::path),
      required("servers", &T::servers),
      required("friends", &T::friends),
  };
};

template <>
struct Record<replies::BackupSummary> {
  using T = replies::BackupSummary;
  static constexpr std::string_view name = "BackupSummary";
  static constexpr auto fields = std::tuple{
      required("accountId", &T::account_id),
      required("username", &T::username),
      required("createdAt", &T::created_at),
      required("servers", &T::servers),
      required("friends", &T::friends),
      required("isCurrentAccount", &T::is_current_account),
  };
};

template <>
struct Record<replies::RestoreResult> {
  using T = replies::RestoreResult;
  static constexpr std::string_view name = "RestoreResult";
  static constexpr auto fields = std::tuple{
      required("accountId", &T::account_id),
      required("serversRestored", &T::servers_restored),
      required("friendsRestored", &T::friends_restored),
  };
};

template <>
struct Enum<replies::ConnectionKind> {
  static constexpr auto names = json::names("direct", "relay", "mixed", "idle");
};

template <>
struct Record<replies::SyncHostHealth> {
  using T = replies::SyncHostHealth;
  static constexpr std::string_view name = "SyncHostHealth";
  static constexpr auto fields = std::tuple{
      required("enabled", &T::enabled),
      required("port", &T::port),
      required("portBound", &T::port_bound),
      required("autostartEnabled", &T::autostart_enabled),
  };
};

template <>
struct Record<replies::ServerHealth> {
  using T = replies::ServerHealth;
  static constexpr std::string_view name = "ServerHealth";
  static constexpr auto fields = std::tuple{
      required("namespaceId", &T::namespace_id),
      nullable("name", &T::name),
      required("connectedPeers", &T::connected_peers),
  };
};

}  // namespace quor::formats::json

namespace quor::formats {

// The answer of server_host_status: the host's status, or null when the
// server has none to report.
inline std::string encode_host_status(const std::optional<commands::server::HostStatus>& status) {
  return status ? json::write(*status) : std::string("null");
}

}  // namespace quor::formats
