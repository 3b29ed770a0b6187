// The delivery ledger: which sent messages and files have reached which
// devices, kept in deliveries.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/delivery.h"

namespace quor::p2p::delivery {

// The ledger keeps the newest records only.
inline constexpr std::size_t kMaxRecords = 1000;

class Ledger {
 public:
  // Never fails: a missing ledger starts empty, and one that cannot be read
  // is moved aside (so the next write does not destroy it) and starts empty.
  static std::unique_ptr<Ledger> load(const std::filesystem::path& data_dir);

  // Enters a sent message with its blobs (replacing an earlier entry of the
  // same message) and writes the file.
  void track(std::string_view namespace_id, std::string_view message_id, std::string_view body,
             std::span<const std::string> files);
  // Notes that `holder` took a copy of `blob`; answers the messages whose
  // records changed (namespace id, message id) and writes the file if any did.
  std::vector<std::pair<std::string, std::string>> record(std::string_view blob, std::string_view holder);

  std::vector<Sent> records() const;

 private:
  explicit Ledger(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::vector<Sent> records_;
};

// Writes all records compactly to `path`, crash-safely; a failure is logged
// ("could not write the delivery ledger") and the records in memory stay.
void write_ledger(const std::filesystem::path& path, const std::vector<Sent>& records);

}  // namespace quor::p2p::delivery
