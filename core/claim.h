// Presence claims: one device's signed statement, for one server, of whom it
// speaks for, the status it shows and the call it is in; the server's
// presence topic; and the test every received claim must pass.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/device_cert.h"
#include "core/member_status.h"

namespace quor::core::claim {

// How far a claim may be ahead of our clock, and how old it may be.
inline constexpr std::uint64_t kMaxAheadMs = 60'000;
inline constexpr std::uint64_t kMaxAgeMs = 75'000;

struct LiveChannel {
  std::string id;
  std::string name;
  std::string host;  // the account hosting it

  friend bool operator==(const LiveChannel&, const LiveChannel&) = default;
};

struct Claim {
  std::string namespace_id;
  std::string account;
  schema::MemberStatus status = schema::MemberStatus::kOnline;
  std::optional<std::string> voice_channel;
  std::optional<LiveChannel> live_channel;
  bool mobile = false;
  std::optional<std::string> carried_by;
  std::uint64_t issued_at = 0;
  schema::DeviceCert device_cert;
  std::string signature;

  // `mobile`, `carried_by` and the certificate are not covered.
  static Bytes signing_bytes(std::string_view namespace_id, std::string_view account, schema::MemberStatus status,
                             const std::optional<std::string>& voice_channel,
                             const std::optional<LiveChannel>& live_channel, std::uint64_t issued_at);

  // None when the claim may be used for this topic at `now`; otherwise the
  // fixed text of the first check that fails.
  std::optional<std::string_view> rejection(std::string_view namespace_id, std::uint64_t now) const;

  friend bool operator==(const Claim&, const Claim&) = default;
};

// The broadcast topic on which a server's claims travel.
std::array<std::uint8_t, 32> topic_for(std::string_view namespace_id);

}  // namespace quor::core::claim
