// JSON of the Standard sign-in records, server ids and sealed channel keys.
// Sign-in requests are built as in-memory values, so their keys come out in
// ascending byte order.
#pragma once

#include <optional>

#include "core/groupkey.h"
#include "core/standard.h"
#include "formats/groupkey.h"
#include "formats/json/record.h"
#include "formats/schema.h"

namespace quor::formats::json {

template <>
struct Codec<core::standard::ServerId>
    : TextCodec<core::standard::ServerId, &core::standard::ServerId::as_str, &core::standard::ServerId::from_str> {};

// Any JSON value, kept as its compact text (object keys in byte order).
template <>
struct Codec<core::standard::RawJson> {
  static Status read(Reader& r, core::standard::RawJson& out);
  static void write(Writer& w, const core::standard::RawJson& v) { w.raw(v.text); }
};

template <>
struct Record<core::standard::ChannelKey> {
  using T = core::standard::ChannelKey;
  static constexpr std::string_view name = "ChannelKey";
  static constexpr auto fields = std::tuple{
      defaulted("channelId", &T::channel_id),
      required("account", &T::account),
      required("epoch", &T::epoch),
      required("sealed", &T::sealed),
  };
};

template <>
struct Record<core::standard::Challenge> {
  using T = core::standard::Challenge;
  static constexpr std::string_view name = "Challenge";
  static constexpr auto fields = std::tuple{required("nonce", &T::nonce)};
};

template <>
struct Record<core::standard::Profile> {
  using T = core::standard::Profile;
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields = std::tuple{
      required("username", &T::username),
      nullable("fullName", &T::full_name),
  };
};

template <>
struct Record<core::standard::SignIn> {
  using T = core::standard::SignIn;
  static constexpr std::string_view name = "SignIn";
  static constexpr auto fields = std::tuple{
      required("nonce", &T::nonce),
      required("cert", &T::cert),
      required("signature", &T::signature),
      optional("signupCode", &T::signup_code),
      optional("profile", &T::profile),
  };
};

template <>
struct Record<core::standard::Session> {
  using T = core::standard::Session;
  static constexpr std::string_view name = "Session";
  static constexpr auto fields = std::tuple{
      required("token", &T::token),
      required("account", &T::account),
      required("device", &T::device),
  };
};

}  // namespace quor::formats::json

namespace quor::formats::standard {

// A channel key record holding `key` in its JSON form.
core::standard::ChannelKey new_channel_key(std::string channel_id, std::string account, std::uint32_t epoch,
                                           const core::groupkey::SealedKey& key);

// The sealed key a channel key record holds; none when it does not read as one.
std::optional<core::groupkey::SealedKey> sealed_key(const core::standard::ChannelKey& key);

}  // namespace quor::formats::standard
