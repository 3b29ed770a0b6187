// The delivery ledger: which sent messages and files have reached which
// devices, kept in deliveries.json.
#pragma once

#include <filesystem>
#include <memory>

namespace quor::p2p::delivery {

class Ledger {
 public:
  // Never fails: a missing or unreadable ledger starts empty.
  static std::unique_ptr<Ledger> load(const std::filesystem::path& data_dir);
};

}  // namespace quor::p2p::delivery
