/*
 * Reads one presence claim from its JSON message, checking the size before any parsing.
 */
#include "formats/claim.h"

namespace quor::formats {

Result<core::claim::Claim> read_claim_message(ByteView message) {
  if (message.size() > kMaxClaimMessage) return fail("presence claim larger than 4096 bytes");
  return json::read<core::claim::Claim>(message);
}

}  // namespace quor::formats
