// Messages from peers, VPS hosts and the registry take any bytes; one that
// reads writes back to text that reads the same.
#include <cstdlib>

#include "formats/claim.h"
#include "formats/door.h"
#include "formats/friending.h"
#include "formats/host_protocol.h"
#include "formats/pairing.h"
#include "formats/registry_service.h"
#include "fuzz/round_trip.h"

namespace json = quor::formats::json;

using quor::fuzz::round_trip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the message, so one corpus covers them all.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace quor;
  switch (data[0] % 11) {
    case 0: round_trip<core::host::HostResponse>(text); break;
    case 1: round_trip<core::door::JoinResponse>(text); break;
    case 2: round_trip<core::door::JoinRequest>(text); break;
    case 3: round_trip<p2p::pairing::Response>(text); break;
    case 4: round_trip<p2p::pairing::Request>(text); break;
    case 5: round_trip<p2p::pairing::PairingTicket>(text); break;
    case 6: round_trip<p2p::friending::Response>(text); break;
    case 7: round_trip<p2p::friending::Hello>(text); break;
    case 8: round_trip<registry::NameRecord>(text); break;
    case 9: round_trip<registry::Sealed>(text); break;
    default: {
      // The object form written back may outgrow a short array form, so the
      // written claim is read without the size limit.
      auto claim = formats::read_claim_message(as_bytes(text));
      if (!claim) break;
      auto again = json::read<core::claim::Claim>(json::write(*claim));
      if (!again || !(*again == *claim)) std::abort();
      break;
    }
  }
  return 0;
}
