// deliveries.json: per sent message, its blobs and which peers have taken a
// copy of each. One compact array, oldest record first.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/json/record.h"

namespace quor::p2p::delivery {

struct Sent {
  std::string namespace_id;
  std::string message_id;
  std::uint64_t sent_ms = 0;
  std::string body;                // blob of the message itself
  std::vector<std::string> files;  // attachment blobs, in attachment order
  // Blob hash to the node ids that took it; both written in byte order.
  std::map<std::string, std::set<std::string>> holders;

  friend bool operator==(const Sent&, const Sent&) = default;
};

}  // namespace quor::p2p::delivery

namespace quor::formats::json {

template <>
struct Record<p2p::delivery::Sent> {
  using T = p2p::delivery::Sent;
  static constexpr std::string_view name = "Sent";
  static constexpr auto fields = std::tuple{
      required("namespaceId", &T::namespace_id),
      required("messageId", &T::message_id),
      required("sentMs", &T::sent_ms),
      required("body", &T::body),
      defaulted("files", &T::files),
      defaulted("holders", &T::holders),
  };
};

}  // namespace quor::formats::json
