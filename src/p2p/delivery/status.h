// How far one sent message got, as the page sees it: whether its server has
// a host, whether the host holds the message and each file, and which other
// devices do.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats/delivery.h"
#include "formats/json/record.h"

namespace quor::p2p::delivery {

struct FileDelivery {
  std::string hash;
  bool on_host = false;
  std::vector<std::string> devices;  // holders besides the host, ascending
  friend bool operator==(const FileDelivery&, const FileDelivery&) = default;
};

struct DeliveryStatus {
  std::string namespace_id;
  std::string message_id;
  bool hosted = false;  // the server is bound to a host now
  bool on_host = false;
  std::vector<std::string> devices;
  std::vector<FileDelivery> files;  // in the record's file order

  // The record's state with `host` as the server's host (none: unhosted).
  static DeliveryStatus of(const Sent& record, const std::optional<std::string>& host);
  friend bool operator==(const DeliveryStatus&, const DeliveryStatus&) = default;
};

}  // namespace quor::p2p::delivery

namespace quor::formats::json {

template <>
struct Record<p2p::delivery::FileDelivery> {
  using T = p2p::delivery::FileDelivery;
  static constexpr std::string_view name = "FileDelivery";
  static constexpr auto fields = std::tuple{
      required("hash", &T::hash),
      required("onHost", &T::on_host),
      required("devices", &T::devices),
  };
};

template <>
struct Record<p2p::delivery::DeliveryStatus> {
  using T = p2p::delivery::DeliveryStatus;
  static constexpr std::string_view name = "DeliveryStatus";
  static constexpr auto fields = std::tuple{
      required("namespaceId", &T::namespace_id),
      required("messageId", &T::message_id),
      required("hosted", &T::hosted),
      required("onHost", &T::on_host),
      required("devices", &T::devices),
      required("files", &T::files),
  };
};

}  // namespace quor::formats::json
