// JSON of presence claims (keys camelCase; the certificate keeps its own).
#pragma once

#include <cstddef>

#include "core/bytes.h"
#include "core/claim.h"
#include "core/result.h"
#include "formats/json/record.h"
#include "formats/schema.h"

namespace quor::formats::json {

template <>
struct Record<core::claim::LiveChannel> {
  using T = core::claim::LiveChannel;
  static constexpr std::string_view name = "LiveChannel";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      required("host", &T::host),
  };
};

template <>
struct Record<core::claim::Claim> {
  using T = core::claim::Claim;
  static constexpr std::string_view name = "Claim";
  static constexpr auto fields = std::tuple{
      required("namespace", &T::namespace_id),
      required("account", &T::account),
      required("status", &T::status),
      when_not_default("voiceChannel", &T::voice_channel),
      when_not_default("liveChannel", &T::live_channel),
      when_not_default("mobile", &T::mobile),
      when_not_default("carriedBy", &T::carried_by),
      required("issuedAt", &T::issued_at),
      required("deviceCert", &T::device_cert),
      required("signature", &T::signature),
  };
};

}  // namespace quor::formats::json

namespace quor::formats {

// A presence broadcast carries one claim of at most this many bytes.
inline constexpr std::size_t kMaxClaimMessage = 4096;

// Reads the claim of one broadcast message; a longer message is refused
// unread, so a peer cannot make every receiver parse a large text.
Result<core::claim::Claim> read_claim_message(ByteView message);

}  // namespace quor::formats
