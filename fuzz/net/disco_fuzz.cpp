// Address-discovery packets from anyone on the shared socket. Opening never
// fails unsafely; a message body that decodes encodes to one that decodes
// to the same message, and sealed by a peer it opens as itself.
#include <cstdlib>

#include "platform/net/disco.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace disco = quor::platform::net::disco;
  using quor::core::crypto::SigningKey;
  static const SigningKey me_key = SigningKey::from_seed(quor::core::crypto::Seed{1});
  static disco::Sealer me(me_key, quor::platform::net::Rate{1e12, 1e12});
  static disco::Sealer peer(SigningKey::from_seed(quor::core::crypto::Seed{2}));
  quor::ByteView bytes(data, size);
  auto now = disco::Sealer::Clock::now();
  (void)me.open(bytes, "fuzz", now);
  if (auto message = disco::decode(bytes)) {
    auto body = disco::encode(*message);
    auto again = disco::decode(body);
    if (!again || disco::encode(*again) != body) std::abort();
    auto opened = me.open(peer.seal(me_key.public_key(), *message), "peer", now);
    if (!opened || disco::encode(opened->message) != body) std::abort();
  }
  return 0;
}
