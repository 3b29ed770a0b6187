/*
 * Carries calls between devices: accept() runs once per connection, reads a join, settles the
 * device's account, enters it in a room, then acts on its frames until it leaves or a read fails.
 * What a device is told goes into its own queue, which one write_frames task empties, while two
 * more tasks pass its datagrams and streams to the rest of the room. They share one Rooms, whose
 * mutex is released before anything is sent or awaited.
 */
#include "tests/support/vps/call_carrier.h"

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "core/crypto.h"
#include "core/door.h"
#include "core/public_key.h"
#include "core/standard.h"
#include "formats/json/record.h"
#include "formats/standard_room.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/door.h"

namespace quor::testing {

namespace net = platform::net;
namespace runtime = platform::runtime;
namespace up = core::standard::up;
namespace down = core::standard::down;
using core::standard::MediaDown;
using core::standard::MediaUp;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kCarrierFrameLimit = 65'536;
// A sealed chunk from a device: the relayed stream adds the sender's 32 bytes.
constexpr std::size_t kUploadedVideoLimit = 2'097'216;

// Copies are taken out of the room under the mutex and used after it is released, so `participant`
// in a copy is a snapshot, while `frames` still feeds the same queue.
struct Member {
  net::Connection connection;
  runtime::Sender<MediaDown> frames;
  core::standard::Participant participant;
};

struct Room {
  std::string name;
  std::string host;
  std::map<std::string, Member> members;  // by device id text
};

}  // namespace

// The mutex guards everything here but `docs` and `blobs`, which are set in the constructor and
// read without it. others(), member() and state_of() take no lock themselves: the caller must hold
// it.
struct CallCarrier::Rooms {
  mutable std::mutex mutex;
  std::shared_ptr<platform::docs::Docs> docs;
  std::shared_ptr<platform::blobs::Store> blobs;
  CarrierFault fault = CarrierFault::kNone;
  std::string refusal = "this VPS does not carry calls for that server";
  std::vector<Bytes> received;
  std::vector<std::string> closes;
  std::map<std::pair<std::string, std::string>, Room> rooms;  // by (server, room id)
  // Filled once a first frame has been read, before it is checked, and emptied by drop_all()
  // alone, so connections that have ended stay listed until then.
  std::vector<net::Connection> open;

  // Who else is in the room with `device`, for one send each.
  std::vector<Member> others(const std::pair<std::string, std::string>& at, const std::string& device) const {
    std::vector<Member> out;
    auto room = rooms.find(at);
    if (room == rooms.end()) return out;
    for (const auto& [id, member] : room->second.members)
      if (id != device) out.push_back(member);
    return out;
  }
  std::optional<Member> member(const std::pair<std::string, std::string>& at, const std::string& device) const {
    auto room = rooms.find(at);
    if (room == rooms.end()) return std::nullopt;
    auto it = room->second.members.find(device);
    if (it == room->second.members.end()) return std::nullopt;
    return it->second;
  }
  core::standard::Room state_of(const std::pair<std::string, std::string>& at) const {
    // Throws std::out_of_range when the room is missing, so call it under the same lock that put
    // the device in. The list includes the joining device itself, ordered by device id text.
    const Room& room = rooms.at(at);
    core::standard::Room out{at.second, room.name, room.host, {}};
    for (const auto& [id, member] : room.members) out.participants.push_back(member.participant);
    return out;
  }
};

namespace {

using Rooms = CallCarrier::Rooms;
using RoomKey = std::pair<std::string, std::string>;

Bytes framed(std::string_view body) {
  // A body that write_frame turns down is kept as an empty entry, so the count in
  // frames_received() still matches the frames read.
  auto frame = core::door::write_frame(body);
  return frame ? *std::move(frame) : Bytes();
}

// The sole writer of a connection's send stream, so frames leave in the order they were queued. It
// ends when the queue yields nothing more or a write fails.
runtime::Task<void> write_frames(net::SendStream send, runtime::Receiver<MediaDown> frames, bool oversize) {
  for (;;) {
    auto frame = co_await frames.recv();
    if (!frame) co_return;
    const std::string body = formats::json::write(*frame);
    if (!(co_await p2p::door::write_payload(send, body))) co_return;
    if (oversize && std::holds_alternative<down::RoomState>(*frame)) {
      // Low byte first: 1 + 1 * 65,536 = 65,537, one above kCarrierFrameLimit. No body follows and
      // the writer stops, so later frames for this device are not written.
      const std::array<std::uint8_t, 4> too_long{0x01, 0x00, 0x01, 0x00};  // 65,537
      (void)co_await send.write_all(too_long);
      co_return;
    }
  }
}

runtime::Task<void> relay_datagrams(std::shared_ptr<Rooms> rooms, net::Connection from, RoomKey at,
                                    std::string device, net::NodeId sender) {
  for (;;) {
    auto datagram = co_await from.read_datagram();
    if (!datagram) co_return;
    // The sender's node id, taken from the connection and not from the datagram, goes in front:
    // 100 bytes in become 132 out.
    Bytes relayed(sender.begin(), sender.end());
    relayed.insert(relayed.end(), datagram->begin(), datagram->end());
    std::vector<Member> to;
    {
      std::lock_guard lock(rooms->mutex);
      to = rooms->others(at, device);
    }
    for (auto& member : to) (void)member.connection.send_datagram(relayed);
  }
}

// Takes its arguments by value, because the spawned task outlives the loop pass that started it;
// the receivers share one buffer.
runtime::Task<void> write_stream(net::Connection to, std::shared_ptr<const Bytes> relayed) {
  auto stream = co_await to.open_uni();
  if (!stream) co_return;
  if (co_await stream->write_all(*relayed)) (void)stream->finish();
}

runtime::Task<void> relay_streams(std::shared_ptr<Rooms> rooms, runtime::Executor executor, net::Connection from,
                                  RoomKey at, std::string device, net::NodeId sender) {
  for (;;) {
    auto stream = co_await from.accept_uni();
    if (!stream) co_return;
    auto chunk = co_await stream->read_to_end(kUploadedVideoLimit);
    // A stream that broke off or ran past the limit is skipped; the next one is still accepted.
    if (!chunk) continue;
    auto relayed = std::make_shared<Bytes>(sender.begin(), sender.end());
    relayed->insert(relayed->end(), chunk->begin(), chunk->end());
    std::vector<Member> to;
    {
      std::lock_guard lock(rooms->mutex);
      to = rooms->others(at, device);
    }
    // One task per receiver, so a slow one holds up neither the others nor the next chunk.
    for (auto& member : to) runtime::spawn(executor, write_stream(member.connection, relayed));
  }
}

// The account the server document ties the device to; none when it ties
// it to none, or the server is not held here. A Standard server's accounts
// are its instance's: the double stands each device in for its account.
runtime::Task<std::optional<std::string>> account_of(std::shared_ptr<Rooms> rooms, std::string server,
                                                     std::string device) {
  if (core::standard::ServerId::is_standard(server)) co_return device;
  auto ns = platform::docs::NamespaceId::parse(server);
  if (!ns) co_return std::nullopt;
  const p2p::authority::Stores stores{rooms->docs, rooms->blobs};
  const auto devices = co_await p2p::authority::member_devices(stores, *ns);
  auto it = devices.find(device);
  if (it == devices.end()) co_return std::nullopt;
  co_return it->second;
}

// Does not wait: a frame that a member's queue cannot take is dropped for that member, so one
// stalled device does not block the rest.
void tell(std::vector<Member> to, const MediaDown& frame) {
  for (auto& member : to) (void)member.frames.try_send(frame);
}

// Takes `device` out of its room; the others hear it left.
void leave(Rooms& rooms, const RoomKey& at, const std::string& device) {
  std::vector<Member> others;
  {
    std::lock_guard lock(rooms.mutex);
    auto room = rooms.rooms.find(at);
    // Nothing to erase means the device is already out, and the others are not told twice. That
    // happens after a Remove: the remover's task takes the device out, and the device's own
    // accept() calls leave() again when its loop ends.
    if (room == rooms.rooms.end() || !room->second.members.erase(device)) return;
    others = rooms.others(at, device);
    if (room->second.members.empty()) rooms.rooms.erase(room);
  }
  tell(others, down::Left{device});
}

}  // namespace

CallCarrier::CallCarrier(std::shared_ptr<platform::docs::Docs> docs, std::shared_ptr<platform::blobs::Store> blobs)
    : rooms_(std::make_shared<Rooms>()) {
  rooms_->docs = std::move(docs);
  rooms_->blobs = std::move(blobs);
}

CallCarrier::~CallCarrier() = default;

runtime::Task<Status> CallCarrier::accept(net::Connection connection) {
  const auto executor = co_await runtime::current_executor();
  auto streams = co_await connection.accept_bi();
  if (!streams) co_return fail(std::move(streams).error());
  auto [send, recv] = *std::move(streams);
  auto first = co_await p2p::door::read_payload(recv, kCarrierFrameLimit);
  if (!first) co_return fail(std::move(first).error());
  auto join = formats::json::read<MediaUp>(std::string_view(*first));
  CarrierFault fault;
  {
    std::lock_guard lock(rooms_->mutex);
    rooms_->received.push_back(framed(*first));
    rooms_->open.push_back(connection);
    // Read once and kept for the whole connection: a later set_fault() applies to connections
    // whose first frame is recorded after it.
    fault = rooms_->fault;
  }
  if (!join || !std::holds_alternative<up::Join>(*join)) co_return fail("the first call frame was no join");
  const up::Join asked = std::get<up::Join>(*join);
  const net::NodeId sender = connection.remote_node_id();
  const std::string device = net::node_id_text(sender);
  const RoomKey at{asked.server, asked.room};

  auto [frames, outgoing] = runtime::channel<MediaDown>(64);
  if (fault == CarrierFault::kClose) {
    connection.close(1, "not now");
    co_return ok();
  }
  if (fault == CarrierFault::kSilent) {
    (void)co_await runtime::timeout(30s, connection.closed());
    co_return ok();
  }
  // The writer starts before the account is known, because a refusal travels through the same
  // queue.
  runtime::spawn(executor, write_frames(std::move(send), std::move(outgoing), fault == CarrierFault::kOversizeFrame));
  std::optional<std::string> account;
  // A key generated on the spot, so the account is nobody's; the lookup is skipped, and even a
  // device that is no member gets in.
  if (fault == CarrierFault::kWrongAccount) account = core::public_key_text(core::crypto::SigningKey::generate().public_key());
  else account = co_await account_of(rooms_, asked.server, device);
  // Both refusals leave through the queue, and the connection is held until it closes or 30 s
  // pass, which gives the writer time to send the frame.
  if (fault == CarrierFault::kRefuse || !account) {
    std::string refusal;
    {
      std::lock_guard lock(rooms_->mutex);
      refusal = fault == CarrierFault::kRefuse ? rooms_->refusal : "that device is not a member of that server";
    }
    (void)frames.try_send(down::Refused{std::move(refusal)});
    (void)co_await runtime::timeout(30s, connection.closed());
    co_return ok();
  }
  if (fault == CarrierFault::kLateRoom) co_await runtime::sleep(10500ms);
  if (fault == CarrierFault::kFramesFirst) {
    // This device exists in these two frames alone: it is not put in the room, so the RoomState
    // that follows does not list it.
    const std::string stranger = core::public_key_text(core::crypto::SigningKey::generate().public_key());
    (void)frames.try_send(down::Joined{{.account = *account, .device = stranger, .muted = true}});
    (void)frames.try_send(down::Key{stranger, std::string(122, 'a')});
  }

  Member self{connection, frames,
              {.account = *account, .device = device, .muted = asked.muted, .mobile = asked.mobile,
               .device_name = asked.device_name, .camera = asked.camera, .screen = asked.screen}};
  std::vector<Member> others;
  core::standard::Room state;
  {
    std::lock_guard lock(rooms_->mutex);
    // try_emplace leaves an existing room as it is: if A makes it as "one" and B then joins asking
    // for "two", the name stays "one" and the host stays A's account. Entering the device, listing
    // the others and taking the state under one lock keeps the three in agreement.
    auto [room, made] = rooms_->rooms.try_emplace(at, Room{asked.name, *account, {}});
    room->second.members[device] = self;
    others = rooms_->others(at, device);
    state = rooms_->state_of(at);
  }
  (void)frames.try_send(down::RoomState{std::move(state)});
  tell(others, down::Joined{self.participant});
  runtime::spawn(executor, relay_datagrams(rooms_, connection, at, device, sender));
  runtime::spawn(executor, relay_streams(rooms_, executor, connection, at, device, sender));

  for (;;) {
    auto body = co_await p2p::door::read_payload(recv, kCarrierFrameLimit);
    if (!body) break;
    {
      std::lock_guard lock(rooms_->mutex);
      rooms_->received.push_back(framed(*body));
    }
    auto frame = formats::json::read<MediaUp>(std::string_view(*body));
    if (!frame) continue;
    if (std::holds_alternative<up::Leave>(*frame)) break;
    if (auto* changed = std::get_if<up::State>(&*frame)) {
      core::standard::Participant now;
      {
        std::lock_guard lock(rooms_->mutex);
        // A state that comes after the room was dropped or the device put
        // out finds nobody: making a member for it here would leave one
        // with no frame queue for the others to be told through.
        auto room = rooms_->rooms.find(at);
        if (room == rooms_->rooms.end()) continue;
        auto member = room->second.members.find(device);
        if (member == room->second.members.end()) continue;
        member->second.participant.muted = changed->muted;
        member->second.participant.camera = changed->camera;
        member->second.participant.screen = changed->screen;
        // Copied under the lock, then sent to the others as a Joined with the whole participant;
        // the device that changed gets no echo.
        now = member->second.participant;
        others = rooms_->others(at, device);
      }
      tell(others, down::Joined{now});
    } else if (auto* renamed = std::get_if<up::Rename>(&*frame)) {
      std::lock_guard lock(rooms_->mutex);
      rooms_->rooms[at].name = renamed->name;
    } else if (auto* removal = std::get_if<up::Remove>(&*frame)) {
      std::optional<Member> removed;
      {
        std::lock_guard lock(rooms_->mutex);
        // Copied out first, because leave() erases the entry through which this queue is found.
        // The device hears Removed, the others hear Left, and the connection is not closed here.
        removed = rooms_->member(at, removal->device);
      }
      if (!removed) continue;
      (void)removed->frames.try_send(down::Removed{});
      leave(*rooms_, at, removal->device);
    } else if (auto* key = std::get_if<up::Key>(&*frame)) {
      std::optional<Member> to;
      {
        std::lock_guard lock(rooms_->mutex);
        to = rooms_->member(at, key->to);
      }
      // The sealed text is passed on as it came, with the sender's id in place of the receiver's.
      // If the receiver is not in the room, the key is dropped and the sender is not told.
      if (to) (void)to->frames.try_send(down::Key{device, key->sealed});
    }
  }
  leave(*rooms_, at, device);
  const auto closed = co_await runtime::timeout(30s, connection.closed());
  // Connections that were refused, kept silent or closed at the join do not get this far, so they
  // are missing from closes(), as is one still open after 30 s.
  if (closed) {
    std::lock_guard lock(rooms_->mutex);
    rooms_->closes.push_back(closed->reason);
  }
  co_return ok();
}

void CallCarrier::set_fault(CarrierFault fault) {
  std::lock_guard lock(rooms_->mutex);
  rooms_->fault = fault;
}

void CallCarrier::set_refusal(std::string refusal) {
  std::lock_guard lock(rooms_->mutex);
  rooms_->refusal = std::move(refusal);
}

std::vector<Bytes> CallCarrier::frames_received() const {
  std::lock_guard lock(rooms_->mutex);
  return rooms_->received;
}

std::vector<std::string> CallCarrier::closes() const {
  std::lock_guard lock(rooms_->mutex);
  return rooms_->closes;
}

void CallCarrier::drop_all() {
  std::vector<net::Connection> open;
  {
    std::lock_guard lock(rooms_->mutex);
    open = std::move(rooms_->open);
    // Emptied before the connections close, so the leave() calls that the closing sets off find no
    // room and send no Left.
    rooms_->rooms.clear();
  }
  for (const auto& connection : open) connection.close(1, "shutting down");
}

}  // namespace quor::testing
