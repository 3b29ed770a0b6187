// Reconciliation messages from a peer: decoding never crashes, re-encoding
// what decoded gives a message that decodes to the same thing, and a replica
// answering it fails cleanly or answers.
#include <cstdlib>

#include "platform/docs/reconcile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quor::platform::docs;
  static const NamespaceId ns(quor::core::crypto::SigningKey::from_seed({7}).public_key());
  auto message = reconcile::decode(quor::ByteView(data, size), ns);
  if (!message) return 0;
  auto again = reconcile::decode(reconcile::encode(*message), ns);
  if (!again || !(*again == *message)) std::abort();
  static const reconcile::ItemIndex empty;
  reconcile::Reconciler replica(ns, empty, [](const RecordId&) -> quor::Result<SignedEntry> {
    return quor::fail("no entries here");
  });
  auto step = replica.process(*message);
  if (step) {
    for (const auto& reply : step->replies) (void)replica.fill(reply);
  }
  return 0;
}
