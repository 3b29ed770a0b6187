// The delivery ledger: which sent messages and files have reached which
// devices and the server's host, kept in deliveries.json, and the signal that
// wakes the courier when a message with files is sent. The file is written
// behind the changes, so sending a message never waits for the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/delivery.h"
#include "src/p2p/delivery/status.h"

namespace quor::platform::runtime {
class Notify;
}
namespace quor::files {
class WriteBehind;
}

namespace quor::p2p::delivery {

// The ledger keeps the newest records only.
inline constexpr std::size_t kMaxRecords = 1000;
// Records this young are taken to the host; older ones are only reported.
inline constexpr std::uint64_t kDeliveryWindowMs = 604'800'000;  // 7 days

// A blob of a record that the host does not hold yet.
struct Waiting {
  std::string hash;
  bool is_file = false;  // else the message's own stored content
  friend bool operator==(const Waiting&, const Waiting&) = default;
};

class Ledger {
 public:
  // Never fails: a missing ledger starts empty, and one that cannot be read
  // is moved aside (so the next write does not destroy it) and starts empty.
  static std::unique_ptr<Ledger> load(const std::filesystem::path& data_dir);
  // Writes what is still pending.
  ~Ledger();

  // Enters a sent message with its blobs (replacing an earlier entry of the
  // same message); the file follows. A message with files wakes the
  // courier; one without waits for its next pass.
  void track(std::string_view namespace_id, std::string_view message_id, std::string_view body,
             std::span<const std::string> files);
  // Notes that `holder` took a copy of `blob`; answers the messages whose
  // records changed (namespace id, message id); the file follows if any did.
  std::vector<std::pair<std::string, std::string>> record(std::string_view blob, std::string_view holder);

  std::vector<Sent> records() const;

  // The state of one message, or of every message sent into a server (in
  // ledger order, whatever their age), with `host` as the server's host.
  std::optional<DeliveryStatus> delivery(std::string_view namespace_id, std::string_view message_id,
                                         const std::optional<std::string>& host) const;
  std::vector<DeliveryStatus> deliveries(std::string_view namespace_id, const std::optional<std::string>& host) const;

  // Servers with records young enough to work on at `now`, ascending.
  std::set<std::string> servers_waiting(std::uint64_t now) const;
  // The blobs of the server's young records that `host` lacks, in ledger
  // order, each record's body before its files. A sending time in the future
  // counts as now.
  std::vector<Waiting> waiting_on(std::string_view namespace_id, std::string_view host, std::uint64_t now) const;

  // Notified once per message with files; a signal with nobody waiting is
  // kept for the next wait.
  platform::runtime::Notify& wake() const { return *wake_; }

  // Returns once every change made so far is in the file, or its write
  // failed (logged: "could not write the delivery ledger"; the records in
  // memory stay and the next change writes again).
  void flush();

 private:
  explicit Ledger(std::filesystem::path path);

  std::filesystem::path path_;
  const std::unique_ptr<platform::runtime::Notify> wake_;
  mutable std::mutex mutex_;
  std::vector<Sent> records_;
  // Last: it stops, writing what is pending, before the records go.
  std::unique_ptr<files::WriteBehind> file_;
};

}  // namespace quor::p2p::delivery
