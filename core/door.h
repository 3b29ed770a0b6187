// The join door: the request a joining device sends to a greeter and the
// answers, the length-prefixed frames that carry them (the host protocol uses
// the same frames), and the checks the greeter makes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.h"
#include "core/crypto.h"
#include "core/result.h"
#include "core/schema.h"

namespace quor::core::door {

// Limits the reading side passes for each exchange.
inline constexpr std::uint32_t kJoinFrameLimit = 65536;
inline constexpr std::uint32_t kHostFrameLimit = 1048576;
inline constexpr std::size_t kFrameHeaderLen = 4;

struct JoinRequest {
  std::string namespace_id;
  std::string invite_id;
  std::string secret;  // hex, as the ticket carries it
  std::string account;
  schema::DeviceCert device_cert;
  std::string username;

  // The connecting device is the certified one, certified by the account the
  // request names.
  bool is_honest(const crypto::PublicKey& sender) const;

  friend bool operator==(const JoinRequest&, const JoinRequest&) = default;
};

// The greeter's answers, told apart by "t" on the wire.
struct Admitted {
  std::string ticket;  // opens the server's document
  friend bool operator==(const Admitted&, const Admitted&) = default;
};
struct Refused {
  friend bool operator==(const Refused&, const Refused&) = default;
};
struct Closed {
  std::string reason;
  friend bool operator==(const Closed&, const Closed&) = default;
};
struct Declined {
  friend bool operator==(const Declined&, const Declined&) = default;
};
struct Elsewhere {
  std::string reason;
  friend bool operator==(const Elsewhere&, const Elsewhere&) = default;
};
using JoinResponse = std::variant<Admitted, Refused, Closed, Declined, Elsewhere>;

// A frame: the payload length as 4 bytes little-endian, then the payload.
Result<Bytes> write_frame(std::string_view payload);

// The payload length a frame header announces; "frame too large" above the
// limit (a length equal to the limit is fine), before any payload is read.
Result<std::uint32_t> read_frame_length(std::span<const std::uint8_t, kFrameHeaderLen> header,
                                        std::uint32_t limit);

// One frame from the front of a buffer that holds all of it: its payload and
// the bytes after it.
struct SplitFrame {
  ByteView payload;
  ByteView rest;
};
Result<SplitFrame> read_frame(ByteView buffer, std::uint32_t limit);

// Equal lengths are compared without an early exit; lengths are not hidden.
bool constant_time_eq(ByteView a, ByteView b);

// Whether the secret a joiner sent (hex, either case) hashes to the invite's
// stored secret hash. A secret that does not decode counts as empty.
bool secret_matches(std::string_view secret_hex, std::string_view secret_hash);

}  // namespace quor::core::door
