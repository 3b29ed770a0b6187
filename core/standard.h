// What identifies a server on a Standard instance and lets a device sign in
// there: server ids, sealed channel keys as the instance stores them, the
// sign-in records and the bytes a device signs to sign in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/device_cert.h"
#include "core/result.h"

namespace quor::core::standard {

inline constexpr std::string_view kBadServerId = "not a Standard server id: expected std- and 32 lowercase hex";

// "std-" followed by 32 lower-case hexadecimal digits.
class ServerId {
 public:
  // Empty: only a place for a parsed id to be assigned to (records read into it).
  ServerId() = default;
  // Whether the text is meant as a Standard id (it begins "std-"); it may
  // still fail to parse. Peer-to-peer ids never carry the prefix.
  static bool is_standard(std::string_view text);
  static Result<ServerId> from_str(std::string_view text);

  const std::string& as_str() const { return text_; }
  friend bool operator==(const ServerId&, const ServerId&) = default;
  friend auto operator<=>(const ServerId&, const ServerId&) = default;

 private:
  explicit ServerId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A JSON value held as its compact text, for values this layer carries
// without interpreting them (core does not parse JSON).
struct RawJson {
  std::string text = "null";
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// One channel key of a sealed channel at one epoch, sealed to one account,
// exactly as the instance stored it; read as a sealed key only when used.
struct ChannelKey {
  std::string channel_id;
  std::string account;
  std::uint32_t epoch = 0;
  RawJson sealed;
  friend bool operator==(const ChannelKey&, const ChannelKey&) = default;
};

struct Challenge {
  std::string nonce;
  friend bool operator==(const Challenge&, const Challenge&) = default;
};

struct Profile {
  std::string username;
  std::optional<std::string> full_name;
  friend bool operator==(const Profile&, const Profile&) = default;
};

struct SignIn {
  std::string nonce;
  schema::DeviceCert cert;
  std::string signature;
  std::optional<std::string> signup_code;
  std::optional<Profile> profile;
  friend bool operator==(const SignIn&, const SignIn&) = default;
};

struct Session {
  std::string token;
  std::string account;
  std::string device;
  friend bool operator==(const Session&, const Session&) = default;
};

// "quor/standard-sign-in/v1", then the instance address and the challenge
// nonce, each with its 32-bit big-endian length.
Bytes sign_in_bytes(ByteView instance, ByteView nonce);

}  // namespace quor::core::standard
