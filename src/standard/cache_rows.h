// The JSON form of the rows the Standard cache stores, read back as the
// records they were written from. A row that does not read is left out of
// an answer, never fatal.
#pragma once

#include <tuple>

#include "formats/json/record.h"
#include "formats/standard_records.h"
#include "src/standard/cache.h"

namespace quor::formats::json {

template <>
struct Record<::quor::standard::cache::KnownFile> {
  using T = ::quor::standard::cache::KnownFile;
  static constexpr std::string_view name = "KnownFile";
  static constexpr auto fields = std::tuple{required("channelId", &T::channel_id),
                                            required("attachment", &T::attachment)};
};

}  // namespace quor::formats::json
