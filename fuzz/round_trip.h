// What the record fuzz targets check of any record type: text that reads
// writes back to text that reads the same.
#pragma once

#include <cstdlib>
#include <string_view>

#include "formats/json/record.h"

namespace quor::fuzz {

template <class T>
void round_trip(std::string_view text, bool pretty = false) {
  auto read = formats::json::read<T>(text);
  if (!read) return;
  auto again = formats::json::read<T>(pretty ? formats::json::write_pretty(*read) : formats::json::write(*read));
  if (!again || !(*again == *read)) std::abort();
}

}  // namespace quor::fuzz
