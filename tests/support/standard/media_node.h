// The media node of a Standard instance for tests: a node of our transport on
// loopback that carries calls on "quor/standard-media/0" with the VPS
// double's carrier, so rooms, frames and faults are the same in both.
#pragma once

#include <memory>

#include "core/result.h"
#include "core/standard_room.h"
#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/task.h"
#include "tests/support/vps/call_carrier.h"

namespace quor::testing::standard {

class MediaNode {
 public:
  static platform::runtime::Task<Result<std::unique_ptr<MediaNode>>> start(platform::runtime::Executor executor);
  ~MediaNode();

  // What the instance describes it as: its key and its 127.0.0.1 address.
  core::standard::Media media() const;
  // Where another device of the test dials it.
  platform::net::NodeAddr addr() const;
  CallCarrier& carrier() const { return *carrier_; }
  platform::runtime::Task<void> stop();

 private:
  MediaNode() = default;
  platform::net::Endpoint endpoint_;
  platform::net::Router router_;
  std::shared_ptr<CallCarrier> carrier_;
  bool stopped_ = false;
};

}  // namespace quor::testing::standard
