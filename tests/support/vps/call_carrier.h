// The carrier side of the VPS host double: rooms of devices that joined on
// "quor/room-forward/0" (or "quor/standard-media/0"), call frames between
// them, their keys passed on, and their media relayed behind the sender's
// node id. Accounts come from the server documents the host holds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/net/router.h"

namespace quor::platform::blobs {
class Store;
}
namespace quor::platform::docs {
class Docs;
}

namespace quor::testing {

enum class CarrierFault {
  kNone,
  kLateRoom,       // answers a join after 10.5 s
  kFramesFirst,    // a participant and a key frame before the room
  kRefuse,         // refuses every join with `refusal`
  kOversizeFrame,  // after the room, announces a frame of 65,537 bytes
  kSilent,         // reads the join and never answers
  kClose,          // reads the join and closes the connection
  kWrongAccount,   // reports every device under an account of nobody's
};

class CallCarrier final : public platform::net::ProtocolHandler {
 public:
  CallCarrier(std::shared_ptr<platform::docs::Docs> docs, std::shared_ptr<platform::blobs::Store> blobs);
  ~CallCarrier() override;

  platform::runtime::Task<Status> accept(platform::net::Connection connection) override;

  void set_fault(CarrierFault fault);
  void set_refusal(std::string refusal);
  // Every call frame received, as it travelled (length and body).
  std::vector<Bytes> frames_received() const;
  // How each carried connection ended, as the close reason's text.
  std::vector<std::string> closes() const;
  // Closes every carried connection: the host went away.
  void drop_all();

  struct Rooms;

 private:
  std::shared_ptr<Rooms> rooms_;
};

}  // namespace quor::testing
