// "quor-join:" codes take any text; a code that decodes encodes to one that
// decodes the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/p2p/invite/ticket.h"

namespace invite = quor::p2p::invite;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ticket = invite::decode(text);
  if (!ticket) return 0;
  if (!invite::looks_like(text)) std::abort();
  auto again = invite::decode(invite::encode(*ticket));
  if (!again || !(*again == *ticket)) std::abort();
  (void)invite::secret_bytes(*ticket);
  for (const auto& greeter : ticket->greeters) (void)invite::node_addr(greeter);
  return 0;
}
