// JSON of sealed channel keys, sealed content and of what opens a sealed file besides the
// channel key.
#pragma once

#include "core/groupkey.h"
#include "formats/json/record.h"
#include "formats/schema.h"

namespace quor::formats::json {

template <>
struct Record<core::groupkey::FileSeal> {
  using T = core::groupkey::FileSeal;
  static constexpr std::string_view name = "FileSeal";
  static constexpr auto fields = std::tuple{
      required("epoch", &T::epoch),
      required("nonce", &T::nonce),
  };
};

template <>
struct Record<core::groupkey::SealedKey> {
  using T = core::groupkey::SealedKey;
  static constexpr std::string_view name = "SealedKey";
  static constexpr auto fields = std::tuple{
      required("from_account", &T::from_account), required("nonce", &T::nonce),
      required("ciphertext", &T::ciphertext),
      // Keys sealed before these existed end their array form early.
      when_not_default("issued_at", &T::issued_at), when_not_default("delegated_by", &T::delegated_by),
  };
};

template <>
struct Record<core::groupkey::SealedEnvelope> {
  using T = core::groupkey::SealedEnvelope;
  static constexpr std::string_view name = "SealedEnvelope";
  static constexpr auto fields = std::tuple{
      required("epoch", &T::epoch),
      required("nonce", &T::nonce),
      required("ciphertext", &T::ciphertext),
  };
};

}  // namespace quor::formats::json
