// The server-document records and what every record shares: the wall clock
// in milliseconds, fresh random ids, the id a new message takes, and the
// signed records with their signing bytes and checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/box.h"
#include "core/bytes.h"
#include "core/device_cert.h"
#include "core/member_status.h"

namespace quor::core::host {
struct HostGrant;
}

namespace quor::core::schema {

// Milliseconds since the Unix epoch of a wall-clock instant, truncated; 0 for
// instants before the epoch.
std::uint64_t millis_at(std::chrono::system_clock::time_point instant);

// The current wall-clock time in milliseconds. Not monotonic: it follows the
// system clock, steps included.
std::uint64_t now_millis();

// 16 random bytes as 32 lower-case hex digits.
std::string random_id();

// The proposal when it is 1 to 64 ASCII letters, digits, "_" or "-";
// otherwise a fresh random id.
std::string message_id_from(std::optional<std::string_view> proposed);

// Roles and approvals are signed as one byte each: their index here.
enum class MemberRole : std::uint8_t { owner = 0, admin = 1, member = 2 };
enum class InviteApproval : std::uint8_t { automatic = 0, ask = 1 };

// The server's name, founding device and owning account; the server
// document's "server/meta" entry.
struct ServerMeta {
  std::string name;
  std::string owner_node_id;
  std::optional<std::string> owner_account;
  bool gated = false;
  std::uint64_t created_at = 0;
  std::optional<std::string> icon_hash;
  std::optional<std::string> icon_mime;

  friend bool operator==(const ServerMeta&, const ServerMeta&) = default;
};

// One member's profile and state as one of its devices wrote it.
struct MemberEntry {
  std::string username;
  std::optional<std::string> full_name;
  std::optional<std::string> avatar_hash;
  std::optional<std::string> avatar_mime;
  MemberRole role = MemberRole::member;
  std::uint64_t joined_at = 0;
  MemberStatus status = MemberStatus::kOnline;
  std::optional<std::string> voice_channel;
  std::optional<DeviceCert> device_cert;

  friend bool operator==(const MemberEntry&, const MemberEntry&) = default;
};

// Whether a member entry under the member key of `account`, written by the
// key `author`, speaks for that account: the account's own key, or a device
// the account certified.
bool member_claim_is_valid(std::string_view account, std::string_view author, const MemberEntry& entry);

// The note that an account was removed from the server.
struct RemovedMember {
  std::uint64_t removed_at = 0;
  std::string removed_by;

  friend bool operator==(const RemovedMember&, const RemovedMember&) = default;
};

// A signed grant of a role in a server to an account. Signed by the owner, by
// an admin (who attaches their own admission) or by the server's VPS host
// (which attaches its grant).
struct Admission {
  std::string namespace_id;
  std::string account;
  MemberRole role = MemberRole::member;
  std::uint64_t issued_at = 0;
  std::string signature;
  std::optional<Box<Admission>> delegated_by;
  std::optional<Box<host::HostGrant>> hosted_by;

  // Out of line: HostGrant is complete only in the implementation.
  Admission();
  Admission(const Admission&);
  Admission(Admission&&) noexcept;
  Admission& operator=(const Admission&);
  Admission& operator=(Admission&&) noexcept;
  ~Admission();
  friend bool operator==(const Admission&, const Admission&);

  static Bytes signing_bytes(std::string_view namespace_id, std::string_view account, MemberRole role,
                             std::uint64_t issued_at);
  // Whether the admission is about this server and signer's signature covers
  // it; signer is an account id, or the device id of a VPS host.
  bool signed_by(std::string_view namespace_id, std::string_view signer) const;
  bool verify(std::string_view namespace_id, std::string_view signer) const {
    return signed_by(namespace_id, signer);
  }
};

// A signed transfer of a server's ownership.
struct Handover {
  std::string namespace_id;
  std::string from_account;
  std::string to_account;
  std::uint64_t issued_at = 0;
  std::string signature;

  static Bytes signing_bytes(std::string_view namespace_id, std::string_view from_account,
                             std::string_view to_account, std::uint64_t issued_at);
  // Signed by from_account, which differs from to_account; both are keys.
  bool verify(std::string_view namespace_id) const;

  friend bool operator==(const Handover&, const Handover&) = default;
};

// An invite into a server; the secret itself travels only in the ticket.
struct InviteRecord {
  std::string namespace_id;
  std::string id;
  std::string secret_hash;
  MemberRole role = MemberRole::member;
  InviteApproval approval = InviteApproval::ask;
  std::uint64_t issued_at = 0;
  std::optional<std::uint64_t> expires_at;
  std::optional<std::uint32_t> max_uses;
  bool revoked = false;
  std::string signature;
  std::optional<Box<Admission>> delegated_by;

  static Bytes signing_bytes(const InviteRecord& invite);
  bool signed_by(std::string_view namespace_id, std::string_view signer) const;

  friend bool operator==(const InviteRecord&, const InviteRecord&) = default;
};

// One device's use of an invite.
struct InviteUse {
  std::uint64_t at = 0;
  std::string device;

  friend bool operator==(const InviteUse&, const InviteUse&) = default;
};

// 64 lower-case hex digits of SHA-256 over a tag and the secret's bytes.
std::string invite_secret_hash(ByteView secret);

}  // namespace quor::core::schema
