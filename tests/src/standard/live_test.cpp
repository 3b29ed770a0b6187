// Live rooms and online members of Standard servers: the in-memory state's
// rules, names for new rooms, the devices shown as connected, and the rooms
// read from the fake instance or, failing that, as last known.
#include "src/standard/live.h"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/standard/call.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::call {
namespace {

namespace cs = core::standard;
using quor::testing::standard::FakeInstance;

// Every account listed becomes one participant on a device named after it, so {"ann"} gives ann on
// dev-ann. An empty list gives a room with nobody in it, the case that separates put_room from
// put_rooms below.
cs::Room room_with(std::string id, std::string name, std::vector<std::string> accounts) {
  cs::Room room{.id = std::move(id), .name = std::move(name), .host = "host"};
  for (auto& account : accounts) room.participants.push_back({.account = account, .device = "dev-" + account});
  return room;
}

// Keeps the order it is given, so comparing its result checks the order of the rooms and not just
// which ones are there.
std::vector<std::string> ids_of(const std::vector<cs::Room>& rooms) {
  std::vector<std::string> ids;
  for (const auto& room : rooms) ids.push_back(room.id);
  return ids;
}

TEST(StandardLive, RoomsAreKeptWhileAnybodyIsInThemSortedByNameThenId) {
  Live live;
  live.put_room("s", room_with("b", "Live channel 1", {"ann"}));
  live.put_room("s", room_with("a", "Live channel 1", {"bob"}));
  live.put_room("s", room_with("c", "Alpha", {"cy"}));
  // Alpha comes first by name although it was stored last. The other two share a name, so the id
  // decides and a precedes b, again against the order of storing.
  EXPECT_EQ(ids_of(live.rooms("s")), (std::vector<std::string>{"c", "a", "b"}));
  // The same id replaces; a renamed room moves.
  live.put_room("s", room_with("c", "Zed", {"cy", "ann"}));
  // Still three rooms, with c gone from the front to the back because Zed sorts after Live channel
  // 1.
  EXPECT_EQ(ids_of(live.rooms("s")), (std::vector<std::string>{"a", "b", "c"}));
  // ann is now in both b and c, since joining a second room does not take her out of the first.
  // Room a holds only bob, so the walk through a, b, c stops at b.
  EXPECT_EQ(live.room_of("s", "ann"), "b");  // the first in stored order
  // Storing a room without participants removes it, and the next lookup of ann falls through to c.
  live.put_room("s", room_with("b", "Live channel 1", {}));
  EXPECT_EQ(ids_of(live.rooms("s")), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(live.room_of("s", "ann"), "c");
  EXPECT_EQ(live.room_of("s", "nobody"), std::nullopt);
  // Rooms are held per server, and a server nothing was stored for gives an empty list.
  EXPECT_TRUE(live.rooms("other").empty());
  // The instance's own list stands as it came: its order, empty rooms too.
  live.put_rooms("s", {room_with("z", "Z", {}), room_with("y", "A", {"ann"})});
  // Sorting would put y (named A) first and the rule for empty rooms would drop z; neither happens
  // here. Rooms a and c are gone because the list replaces what was held.
  EXPECT_EQ(ids_of(live.rooms("s")), (std::vector<std::string>{"z", "y"}));
}

TEST(StandardLive, OnlineSetsChangeOnlyWhenTheyMove) {
  Live live;
  struct Row {
    std::string account;
    bool online;
    bool changed;
  };
  // The rows run in order against one Live, so their order matters. Marking the unknown ann
  // offline changes nothing, her first online does, repeating it does not, and bob's arrival
  // leaves her state alone.
  for (const Row& row : std::vector<Row>{{"ann", false, false}, {"ann", true, true}, {"ann", true, false},
                                         {"bob", true, true}, {"ann", false, true}, {"ann", false, false}}) {
    EXPECT_EQ(live.set_online("s", row.account, row.online), row.changed) << row.account << " " << row.online;
    EXPECT_EQ(live.is_online("s", row.account), row.online) << row.account;
  }
  // The rows left bob online, so his entry here has to switch him off, while cy is switched on
  // without any earlier set_online.
  live.put_members("s", {{.account = "bob", .online = false}, {.account = "cy", .online = true}});
  EXPECT_FALSE(live.is_online("s", "bob"));
  EXPECT_TRUE(live.is_online("s", "cy"));
  live.put_members("s", {{.account = "cy", .online = false}});
  EXPECT_FALSE(live.is_online("s", "cy"));
  EXPECT_FALSE(live.is_online("elsewhere", "cy"));
}

TEST(StandardLive, NewRoomsTakeTheLowestFreeDefaultName) {
  struct Row {
    std::vector<std::string> names;
    std::string next;
  };
  // The names 1 and 3 leave 2 free. "+1" is counted as 1, so together with 2 the next is 3. A
  // number in words or a leading space does not match the pattern, so 1 stays free in the last
  // row.
  for (const Row& row : std::vector<Row>{{{}, "Live channel 1"},
                                         {{"Live channel 1", "Live channel 3"}, "Live channel 2"},
                                         {{"Live channel 2", "Live channel +1"}, "Live channel 3"},
                                         {{"Chat", "Live channel one", " Live channel 1"}, "Live channel 1"}}) {
    std::vector<cs::Room> rooms;
    for (const auto& name : row.names) rooms.push_back(room_with(name, name, {"x"}));
    EXPECT_EQ(next_room_name(rooms), row.next);
  }
}

// Members are destroyed in reverse order: the instance goes before the runtime whose executor it
// was started on, and the state before the directory it was made in. Keep the declarations in this
// order.
class StandardCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    fake = FakeInstance::start(runtime.executor());
    // The instance chooses the server's id, so it has to add the server before the registry can be
    // told of it.
    server = fake->add_server(state->account_id(), "Home").id;
    state->standard().registry().add_server(server, fake->url());
  }
  ServerRecord record(bool removed = false) const { return {server, fake->url(), removed}; }

  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
  cs::ServerId server;
};

TEST_F(StandardCallTest, ThisDeviceShowsAsConnectedUnlessShutOut) {
  const std::string self = state->device_id();
  auto& live = state->standard().live();
  // ann's devices are listed as d2, d1 so that the sorted result below cannot come from simply
  // copying them.
  const std::vector<cs::Member> members{{.account = "ann", .devices = {"d2", "d1"}},
                                         {.account = state->account_id(), .devices = {self}}};
  state->standard().cache().put_members(server, members);
  // Nobody is marked online yet: ann's devices stay out, while this device counts without any word
  // from the instance.
  EXPECT_EQ(connected(*state, record()), std::vector<std::string>{self});
  EXPECT_TRUE(connected(*state, record(true)).empty());
  live.set_online(server.as_str(), "ann", true);
  // This device's id differs from run to run, so its place among d1 and d2 is found by sorting.
  std::vector<std::string> want{"d1", "d2", self};
  std::ranges::sort(want);
  EXPECT_EQ(connected(*state, record()), want);
  // Shut out, this device counts only when the instance shows it online.
  live.set_online(server.as_str(), state->account_id(), true);
  EXPECT_EQ(connected(*state, record(true)), want);
}

TEST_F(StandardCallTest, RoomsComeFromTheInstanceElseAsLastKnown) {
  // Carries the same server id as record(), so both share the rooms last stored; just the address
  // differs.
  const ServerRecord unreachable{server, "http://127.0.0.1:1", false};
  // Nothing was read before, so the last known rooms are an empty list and not an error.
  EXPECT_TRUE(runtime.block_on(refresh_rooms(*state, unreachable)).empty());
  fake->set_rooms(server, {room_with("r2", "B", {}), room_with("r1", "A", {"ann"})});
  EXPECT_EQ(ids_of(runtime.block_on(refresh_rooms(*state, record()))), (std::vector<std::string>{"r2", "r1"}));
  EXPECT_EQ(ids_of(runtime.block_on(refresh_rooms(*state, unreachable))), (std::vector<std::string>{"r2", "r1"}));
  // The instance can be reached this time but refuses the session, and that too leads back to the
  // stored rooms.
  fake->refuse_sessions(-1);
  EXPECT_EQ(ids_of(runtime.block_on(refresh_rooms(*state, record()))), (std::vector<std::string>{"r2", "r1"}));
}

}  // namespace
}  // namespace quor::standard::call
