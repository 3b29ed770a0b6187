// The readers of records from peers, documents and Standard instances take
// any bytes; a record that reads writes back to text that reads the same.
#include <cstdlib>

#include "formats/claim.h"
#include "formats/schema.h"
#include "formats/schema_channel.h"
#include "formats/standard_event.h"
#include "formats/standard_records.h"
#include "formats/standard_room.h"
#include "fuzz/round_trip.h"

namespace json = quor::formats::json;

using quor::fuzz::round_trip;

template <class T>
void read_only(std::string_view text) {
  (void)json::read<T>(text);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the record, so one corpus covers them all.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace quor::core;
  switch (data[0] % 10) {
    case 0: round_trip<claim::Claim>(text); break;
    case 1: round_trip<schema::Admission>(text); break;
    case 2: round_trip<schema::MemberEntry>(text); break;
    case 3: round_trip<schema::InviteRecord>(text); break;
    case 4: round_trip<schema::MessageEnvelope>(text); break;
    case 5: round_trip<schema::ChannelMeta>(text); break;
    case 6: round_trip<standard::Message>(text); break;
    case 7: read_only<standard::Frame>(text); break;
    case 8: read_only<standard::MediaDown>(text); break;
    default: read_only<standard::Instance>(text); break;
  }
  return 0;
}
