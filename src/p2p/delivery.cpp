#include "src/p2p/delivery.h"

namespace quor::p2p::delivery {

std::unique_ptr<Ledger> Ledger::load(const std::filesystem::path&) {
  // deliveries.json is read here once delivery tracking exists.
  return std::make_unique<Ledger>();
}

}  // namespace quor::p2p::delivery
