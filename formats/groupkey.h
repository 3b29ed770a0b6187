// JSON of what opens a sealed file besides the channel key.
#pragma once

#include "core/groupkey.h"
#include "formats/json/record.h"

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

}  // namespace quor::formats::json
