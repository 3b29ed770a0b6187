// JSON of the server-document records of membership, authority and invites,
// and of the role, status and approval enumerations they share. Admissions,
// invites and host grants nest in one another, so they are declared together.
#pragma once

#include "core/device_cert.h"
#include "core/host.h"
#include "core/member_status.h"
#include "core/schema.h"
#include "formats/box.h"
#include "formats/host.h"
#include "formats/json/record.h"

namespace quor::formats::json {

// Every unknown role reads as member, so records from newer versions still read.
template <>
struct Enum<core::schema::MemberRole> {
  // Order matters as well as spelling: an index picks its name by position, so inserting a role
  // before the last one would change what stored indexes mean.
  static constexpr auto names = json::names("owner", "admin", "member");
  // A role named "moderator", say, lands on the last of the three, so an unknown word can never
  // read as owner or admin.
  static constexpr core::schema::MemberRole fallback = core::schema::MemberRole::member;
  static constexpr bool accepts_index = true;  // a buffered index names the variant too
};

template <>
struct Enum<core::schema::MemberStatus> {
  // There is no fallback here, unlike the role: a status word outside these three has no value to
  // stand in for it. The default in MemberEntry is for a missing status.
  static constexpr auto names = json::names("online", "away", "busy");
  static constexpr bool accepts_index = true;  // a buffered index names the variant too
};

template <>
struct Enum<core::schema::InviteApproval> {
  static constexpr auto names = json::names("automatic", "ask");
  // An approval mode this build does not know must not let people in unasked, so it reads as ask
  // and not as automatic.
  static constexpr core::schema::InviteApproval fallback = core::schema::InviteApproval::ask;
};

// In these records a value that is optional may also be left off the end of
// the array form; `when_not_default` on an optional gives exactly that.

template <>
struct Record<core::schema::DeviceCert> {
  using T = core::schema::DeviceCert;
  static constexpr std::string_view name = "DeviceCert";
  // The registry header writes the same certificate with deviceName and issuedAt through its own
  // code, so a key renamed here does not change there, and the other way round.
  static constexpr auto fields = std::tuple{
      required("account", &T::account),   required("device", &T::device),
      required("device_name", &T::device_name), required("issued_at", &T::issued_at),
      required("signature", &T::signature),
  };
};

template <>
struct Record<core::schema::ServerMeta> {
  using T = core::schema::ServerMeta;
  static constexpr std::string_view name = "ServerMeta";
  // In the array form a value is known by its place. Only the two icon values can be left off the
  // end; owner_account and gated stand before the required created_at, so their places must be
  // kept.
  static constexpr auto fields = std::tuple{
      required("name", &T::name),
      required("owner_node_id", &T::owner_node_id),
      when_not_default("owner_account", &T::owner_account),
      when_not_default("gated", &T::gated),
      required("created_at", &T::created_at),
      when_not_default("icon_hash", &T::icon_hash),
      when_not_default("icon_mime", &T::icon_mime),
  };
};

template <>
struct Record<core::schema::MemberEntry> {
  using T = core::schema::MemberEntry;
  static constexpr std::string_view name = "MemberEntry";
  // An entry without a status reads as online. The optional voice_channel and device_cert come
  // last, so an array that stops after status still reads.
  static constexpr auto fields = std::tuple{
      required("username", &T::username),
      when_not_default("full_name", &T::full_name),
      when_not_default("avatar_hash", &T::avatar_hash),
      when_not_default("avatar_mime", &T::avatar_mime),
      required("role", &T::role),
      required("joined_at", &T::joined_at),
      defaulted("status", &T::status, core::schema::MemberStatus::kOnline),
      when_not_default("voice_channel", &T::voice_channel),
      when_not_default("device_cert", &T::device_cert),
  };
};

template <>
struct Record<core::schema::Admission> {
  using T = core::schema::Admission;
  static constexpr std::string_view name = "Admission";
  // The key `namespace` is a reserved word in C++, hence the member namespace_id. An array of the
  // first five values is a full record; a new optional value belongs after hosted_by, since
  // putting it earlier would shift the places of those behind it.
  static constexpr auto fields = std::tuple{
      required("namespace", &T::namespace_id),
      required("account", &T::account),
      required("role", &T::role),
      required("issued_at", &T::issued_at),
      required("signature", &T::signature),
      when_not_default("delegated_by", &T::delegated_by),
      when_not_default("hosted_by", &T::hosted_by),
  };
};

template <>
struct Record<core::schema::Handover> {
  using T = core::schema::Handover;
  static constexpr std::string_view name = "Handover";
  // These keys are camelCase while the neighbouring records use snake_case. Changing them to match
  // would make handovers already written unreadable, as all five are required.
  static constexpr auto fields = std::tuple{
      required("namespace", &T::namespace_id), required("fromAccount", &T::from_account),
      required("toAccount", &T::to_account),   required("issuedAt", &T::issued_at),
      required("signature", &T::signature),
  };
};

template <>
struct Record<core::schema::RemovedMember> {
  using T = core::schema::RemovedMember;
  static constexpr std::string_view name = "RemovedMember";
  static constexpr auto fields = std::tuple{
      required("removed_at", &T::removed_at),
      required("removed_by", &T::removed_by),
  };
};

template <>
struct Record<core::schema::InviteRecord> {
  using T = core::schema::InviteRecord;
  static constexpr std::string_view name = "InviteRecord";
  // Expiry and use limit are `optional`, not `when_not_default`, because values follow them. An
  // array for an invite with neither holds null in places seven and eight, so revoked stays ninth
  // and signature tenth. With named keys the two may simply be missing.
  static constexpr auto fields = std::tuple{
      required("namespace", &T::namespace_id),
      required("id", &T::id),
      required("secret_hash", &T::secret_hash),
      required("role", &T::role),
      required("approval", &T::approval),
      required("issued_at", &T::issued_at),
      optional("expires_at", &T::expires_at),
      optional("max_uses", &T::max_uses),
      when_not_default("revoked", &T::revoked),
      required("signature", &T::signature),
      when_not_default("delegated_by", &T::delegated_by),
  };
};

template <>
struct Record<core::schema::InviteUse> {
  using T = core::schema::InviteUse;
  static constexpr std::string_view name = "InviteUse";
  static constexpr auto fields = std::tuple{
      required("at", &T::at),
      required("device", &T::device),
  };
};

template <>
struct Record<core::host::HostGrant> {
  using T = core::host::HostGrant;
  static constexpr std::string_view name = "HostGrant";
  // Neither half may be missing: a grant without its binding or without the invite nested in it
  // does not read.
  static constexpr auto fields = std::tuple{
      required("binding", &T::binding),
      required("invite", &T::invite),
  };
};

}  // namespace quor::formats::json
