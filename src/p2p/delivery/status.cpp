/*
 * Splits the recorded holders of a message's body and of each file into the server's host and
 * everyone else, working from one ledger record and no shared state.
 */
#include "src/p2p/delivery/status.h"

namespace quor::p2p::delivery {

namespace {

// Whether the host holds `blob`, and who else does, ascending (the set is).
std::pair<bool, std::vector<std::string>> held(const Sent& record, const std::string& blob,
                                              const std::optional<std::string>& host) {
  std::pair<bool, std::vector<std::string>> out{false, {}};
  auto it = record.holders.find(blob);
  if (it == record.holders.end()) return out;
  for (const std::string& holder : it->second) {
    // With holders a, h, z and host h this answers true and [a, z]; without a host all three are
    // listed as devices, and so is a former host once another is bound.
    if (host && holder == *host) {
      out.first = true;
    } else {
      out.second.push_back(holder);
    }
  }
  return out;
}

}  // namespace

DeliveryStatus DeliveryStatus::of(const Sent& record, const std::optional<std::string>& host) {
  DeliveryStatus status{record.namespace_id, record.message_id, host.has_value(), false, {}, {}};
  std::tie(status.on_host, status.devices) = held(record, record.body, host);
  for (const std::string& file : record.files) {
    auto [on_host, devices] = held(record, file, host);
    status.files.push_back(FileDelivery{file, on_host, std::move(devices)});
  }
  return status;
}

}  // namespace quor::p2p::delivery
