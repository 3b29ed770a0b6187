// A channel key another account sealed for this one, as a peer hands it
// over: opens to the key that was sealed, or is refused.
#include <cstdlib>

#include "core/groupkey.h"
#include "core/master.h"
#include "fuzz/core/overlay.h"

namespace groupkey = quor::core::groupkey;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto sender = quor::core::master::MasterKey::from_bytes(quor::core::crypto::Seed{1});
  static const auto receiver = quor::core::master::MasterKey::from_bytes(quor::core::crypto::Seed{2});
  static const groupkey::ChannelKey key{7};
  static const groupkey::SealedKey sealed = *groupkey::seal_key(sender, receiver.public_key(), key);
  auto fields = quor::fuzz::overlay_fields({sealed.from_account, sealed.nonce, sealed.ciphertext},
                                           quor::ByteView(data, size));
  groupkey::SealedKey candidate{fields[0], fields[1], fields[2], std::nullopt, std::nullopt};
  auto opened = groupkey::open_key(candidate, receiver);
  if (opened && *opened != key) std::abort();
  return 0;
}
