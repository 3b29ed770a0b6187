// Message content sealed under a channel key, as a peer sends it: opens to
// the content that was sealed, or is refused.
#include <cstdlib>

#include "core/groupkey.h"
#include "fuzz/core/overlay.h"

namespace groupkey = quor::core::groupkey;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const groupkey::ChannelKey key{9};
  static const quor::Bytes content{'h', 'e', 'l', 'l', 'o'};
  static const groupkey::SealedEnvelope sealed = *groupkey::seal_content(key, 3, content);
  auto fields = quor::fuzz::overlay_fields({sealed.nonce, sealed.ciphertext}, quor::ByteView(data, size));
  groupkey::SealedEnvelope candidate{sealed.epoch, fields[0], fields[1]};
  auto opened = groupkey::open_content(key, candidate);
  if (opened && *opened != content) std::abort();
  return 0;
}
