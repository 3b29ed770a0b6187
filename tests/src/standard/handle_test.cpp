// What each kind of stream frame tells the windows, through the real stream
// of the fake instance into a real application state: for servers this
// account knows, does not know, was removed from or was just let into, and
// for frames that name no server.
#include "src/standard/handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/groupkey.h"
#include "core/public_key.h"
#include "core/standard_event.h"
#include "formats/standard.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/recording.h"
#include "src/p2p/state/state.h"
#include "src/standard/live.h"
#include "src/standard/seal.h"
#include "src/standard/standard.h"
#include "src/standard/stream.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::stream {
namespace {

namespace cs = core::standard;
namespace ev = cs::event;
using namespace std::chrono_literals;
using quor::testing::standard::FakeInstance;

// An event the windows should hear, and a piece of its payload.
struct Heard {
  std::string event;
  std::string fragment;
};

// One step of a test: the frame to publish and the events it should cause, in order. An empty
// `want` means the windows must hear nothing at all, not merely that nothing is checked.
struct FrameRow {
  std::string what;
  cs::Frame frame;
  std::vector<Heard> want;
};

// Frames go in at the fake instance, travel through the real stream into the state, and come out
// as events in a recording shell. Each test is mostly a table of rows for check(), which runs them
// one after another on the same state, so a row may depend on what earlier ones left behind.
class StandardHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    me = state->account_id();
    // The shell is attached before any stream is started, so that no event can pass unrecorded.
    state->standard().serve(shell);
    fake = FakeInstance::start(runtime.executor());
    home = fake->add_server(me, "Home");
    // Puts the server among those this account knows. Without the record its frames would be
    // treated like those of a stranger's server.
    state->standard().registry().add_server(home.id, fake->url());
    // Keeps the stream wanted whatever the rows do to the servers.
    state->standard().registry().add_friend("friend-account", fake->url());
  }
  // The stream stops only when no server or friend needs its instance, so all the records go
  // first. This happens while the runtime, the state and the fake instance still exist, as the
  // members are destroyed only after TearDown.
  void TearDown() override {
    for (const auto& server : state->standard().registry().servers())
      state->standard().registry().forget_server(server.id);
    state->standard().registry().forget_friend("friend-account");
    stop_if_idle(state->standard(), fake->url());
  }

  // Publishes the frame and a marker after it, and answers what the windows
  // heard in between: the stream handles frames in order.
  std::vector<std::pair<std::string, std::string>> heard_for(const cs::Frame& frame) {
    // Taken before publishing, since a running stream may deliver the frame's events at once and
    // they would then be counted as old.
    const auto before = shell->emitted().size();
    fake->publish(me, frame);
    ++markers;
    // The marker makes silence testable: once its event is heard, the frame before it has been
    // handled, so whatever it did not cause by then it did not cause in time for its turn. It
    // names no server, so rows that remove servers cannot silence it.
    fake->publish(me, {.event = ev::DirectMessageDeleted{"marker", std::to_string(markers)}});
    // The first call of a test starts the stream. It is repeated for each frame because a row may
    // have changed what is wanted.
    ensure(runtime.executor(), state, fake->url());
    // The shell keeps the events of earlier rows, so the wait is for the total number of markers
    // so far, not for one.
    EXPECT_TRUE(shell->wait_emitted("dm-message-deleted", markers, 10s));
    auto all = shell->emitted();
    // With 3 events before and 2 caused by the frame, the shell holds 6 and this takes those at 3
    // and 4. The last one, the marker, is left out.
    std::vector<std::pair<std::string, std::string>> between(all.begin() + before, all.end() - 1);
    return between;
  }
  void check(const std::vector<FrameRow>& rows) {
    for (const auto& row : rows) {
      const auto got = heard_for(row.frame);
      // A fatal check, because the loop below indexes both lists by the same number. It also ends
      // the table, as later rows may build on this one.
      ASSERT_EQ(got.size(), row.want.size()) << row.what << ": " << describe(got);
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, row.want[i].event) << row.what;
        // Only a piece of the payload is compared. An empty piece is found in any payload, so such
        // a row checks the event's name alone.
        EXPECT_NE(got[i].second.find(row.want[i].fragment), std::string::npos)
            << row.what << ": " << got[i].second << " lacks " << row.want[i].fragment;
      }
    }
  }
  static std::string describe(const std::vector<std::pair<std::string, std::string>>& events) {
    std::string out;
    for (const auto& [name, payload] : events) out += name + " " + payload + "; ";
    return out;
  }
  // For frames that belong to a server. Those that name none are written out as {.event = ...} in
  // the rows.
  cs::Frame on(const cs::ServerId& server, cs::Event event) const { return {.server = server, .event = std::move(event)}; }
  // Without a text the message stands for a sealed one, whose content the test fills in
  // separately.
  static cs::Message message(std::string id, std::string channel, std::optional<std::string> text) {
    return {.id = std::move(id), .channel_id = std::move(channel), .author_account = "acc-b",
            .author_device = "dev-b", .timestamp_ms = 1'700'000'000'000, .text = std::move(text)};
  }
  // Gives the account one device, named "dev-" and the account. The test of online members relies
  // on that name.
  static cs::Member member(std::string account) {
    return {.account = account, .username = account, .devices = {"dev-" + account}};
  }
  // Well formed but never created on the fake instance, so reading such a server fails. The result
  // is dereferenced unchecked: `fill` has to be a character that from_str accepts.
  static cs::ServerId unknown_id(char fill) { return *cs::ServerId::from_str("std-" + std::string(32, fill)); }

  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
  std::string me;
  cs::Server home;
  // Counts over the whole test, which gives each marker its own id and tells heard_for() how many
  // to wait for.
  std::size_t markers = 0;
};

TEST_F(StandardHandleTest, EventsOfAKnownServer) {
  const auto& s = home.id;
  const std::string ns = "\"namespaceId\":\"" + s.as_str() + "\"";
  auto edited = message("m2", "c1", "fixed");
  // The time of an edit is what sets this message apart from a new one: the windows get it marked
  // as backfill.
  edited.edited_at = 1'700'000'000'500;
  // Four rows expect silence. Keys that are not for this account change nothing it can read, a
  // deleted channel and a reset naming a server are not passed on as events, and a private channel
  // is announced but as not readable while its key is not held.
  const std::vector<FrameRow> rows = {
      {"renamed", on(s, cs::Server{s, "Renamed", me, 1}), {{"server-updated", "\"name\":\"Renamed\""}}},
      {"public channel", on(s, cs::Channel{.id = "c1", .name = "general"}),
       {{"channel-created", "\"readable\":true"}}},
      {"another member", on(s, member("acc-b")), {{"member-updated", "\"accountId\":\"acc-b\""}}},
      {"this account again", on(s, member(me)), {{"member-updated", ns}}},
      {"another member removed", on(s, ev::MemberRemoved{"acc-b"}), {{"member-removed", "\"memberId\":\"acc-b\""}}},
      {"new message", on(s, message("m1", "c1", "hello")), {{"message-received", "\"text\":\"hello\""}}},
      {"edited message", on(s, edited), {{"message-received", "\"backfill\":true"}}},
      {"message deleted", on(s, ev::MessageDeleted{"c1", "m1"}), {{"message-deleted", "\"messageId\":\"m1\""}}},
      {"reaction", on(s, ev::ReactionChanged{{.channel_id = "c1", .message_id = "m2", .emoji = "👍"}, true}),
       {{"reactions-changed", "\"messageId\":\"m2\""}}},
      {"keys for others", on(s, ev::ChannelKeys{"c1", 0, {"acc-b"}}), {}},
      {"channel deleted", on(s, ev::ChannelDeleted{"c1"}), {}},
      {"reset naming the server", on(s, ev::Reset{}), {}},
      {"private channel without its key", on(s, cs::Channel{.id = "p1", .name = "secret", .is_private = true}),
       {{"channel-created", "\"readable\":false"}}},
  };
  check(rows);
  // The new message comes without the backfill key at all.
  for (const auto& [name, payload] : shell->emitted()) {
    // The edited message is heard under the same event name, so the text picks out the new one.
    if (name == "message-received" && payload.find("hello") != std::string::npos) {
      EXPECT_EQ(payload.find("backfill"), std::string::npos) << payload;
    }
  }
}

TEST_F(StandardHandleTest, OnlineMembersAndRoomsOfAKnownServer) {
  const auto& s = home.id;
  const std::string ns = s.as_str();
  const std::vector<cs::Member> members{member("acc-b")};
  // A presence frame names an account, while the windows are told device ids. The cached member is
  // what leads from "acc-b" to "dev-acc-b".
  state->standard().cache().put_members(s, members);
  const cs::Room room{.id = "r1", .name = "Live channel 1", .host = "acc-b",
                      .participants = {{.account = "acc-b", .device = "dev-acc-b"}}};
  // The connected devices are listed in sorted order and include this one, so the smaller of the
  // two ids has to come first. In the last row the closing bracket is part of the piece, which
  // proves that this device is the only one left. Repeating a state already known is not told
  // again.
  const std::vector<FrameRow> rows = {
      {"a member comes online", on(s, ev::Presence{"acc-b", true}),
       {{"peer-connectivity-changed", R"("connectedPeerIds":[")" + std::min(std::string("dev-acc-b"), state->device_id())}}},
      {"online again", on(s, ev::Presence{"acc-b", true}), {}},
      {"a stranger goes offline", on(s, ev::Presence{"acc-c", false}), {}},
      {"a room opens", on(s, room), {{"presence-changed", ns}}},
      {"the member goes offline", on(s, ev::Presence{"acc-b", false}),
       {{"peer-connectivity-changed", R"("connectedPeerIds":[")" + state->device_id() + R"("])"}}},
  };
  check(rows);
  // Going offline did not take the member out of the room. Only a frame for the room itself
  // changes who is in it.
  EXPECT_EQ(state->standard().live().room_of(ns, "acc-b"), "r1");
  cs::Room emptied = room;
  // A room nobody is in is not kept as an empty one: the windows are told, and the list of rooms
  // no longer has it.
  emptied.participants.clear();
  check({{"everybody left", on(s, emptied), {{"presence-changed", ns}}}});
  EXPECT_TRUE(state->standard().live().rooms(ns).empty());
}

TEST_F(StandardHandleTest, FriendsAndDirectMessagesNamingNoServer) {
  quor::testing::TempDir other_dir;
  // A second real account is needed, because the key of a conversation comes from the keys of both
  // sides.
  const auto other = quor::testing::make_state(other_dir.path());
  ASSERT_TRUE(other);
  const std::string them = other->account_id();
  // What they sealed for the two of them opens here.
  const auto key = other->conversation_key(*core::parse_public_key(me));
  ASSERT_TRUE(key);
  const std::string body = R"({"kind":"text","text":"psst"})";
  const cs::DirectMessage sealed{.id = "d1", .author_account = them, .author_device = "their-device",
                                 .timestamp_ms = 5, .sealed = *core::groupkey::seal_content(*key, 0, as_bytes(body))};
  cs::DirectMessage garbled = sealed;
  garbled.id = "d2";
  // One flipped bit is enough for the authenticated decryption to fail. The message has its own
  // id, so it cannot be taken for a repeat of the good one.
  garbled.sealed.ciphertext.front() ^= 1;
  const cs::Friend asking{.account = them, .username = "them", .state = cs::FriendState::asking};
  cs::Friend befriended = asking;
  befriended.state = cs::FriendState::friends;
  // The order tells a story: the request, its acceptance, then presence and messages between
  // friends. A message that does not open is dropped without an event, and a friend frame that
  // names a server is ignored although its content is the same as in the second row.
  const std::vector<FrameRow> rows = {
      {"a request", {.event = asking}, {{"friend-requested", R"("username":"them")"}}},
      {"accepted", {.event = befriended}, {{"friend-updated", R"("accountId":")" + them}}},
      {"online", {.event = ev::Presence{them, true}}, {{"friend-updated", R"("online":true)"}}},
      {"a message", {.event = ev::DirectMessageChanged{them, sealed}}, {{"direct-message", R"("text":"psst")"}}},
      {"a message that does not open", {.event = ev::DirectMessageChanged{them, garbled}}, {}},
      {"a friend naming a server", on(home.id, befriended), {}},
      // The request was never answered here, so it ends too.
      {"gone", {.event = ev::FriendRemoved{them}}, {{"friend-request-finished", ""}, {"friend-removed", them}}},
  };
  check(rows);
  // The end of the friendship removes the record, unlike a lost server, whose record stays and is
  // marked.
  EXPECT_FALSE(state->standard().registry().friend_record(them));
}

TEST_F(StandardHandleTest, SealedMessagesOpenOnceTheKeyArrives) {
  const auto& s = home.id;
  const auto key = core::groupkey::new_key();
  // No plain text: the content travels only in the sealed part, filled in below under epoch 0.
  cs::Message sealed = message("m9", "p1", std::nullopt);
  core::schema::MessageEnvelope body{.text = "under seal",
                                     .mentions = std::vector<core::schema::Mention>{{me, "me"}}};
  sealed.sealed = *seal::seal(key, 0, body);
  // The channel key is itself sealed for this account's public key, the form in which another
  // device would hand it over.
  auto granted = state->seal_channel_key(*core::parse_public_key(me), key);
  ASSERT_TRUE(granted);

  // Without the key the windows learn of the channel but not of the message, which is not shown as
  // unreadable either.
  check({{"private channel", on(s, cs::Channel{.id = "p1", .name = "secret", .is_private = true}),
          {{"channel-created", "\"readable\":false"}}},
         {"sealed, no key", on(s, sealed), {}}});
  // The key has to be at the instance before the next frame is published, since that frame names
  // only the channel, the epoch and the accounts, and the key must be fetched.
  fake->add_key(s, formats::standard::new_channel_key("p1", me, 0, *granted));
  // The channel is announced a second time, now readable, and the very same message frame that was
  // silent before is heard with its text.
  check({{"keys for this account", on(s, ev::ChannelKeys{"p1", 0, {"acc-b", me}}),
          {{"channel-created", "\"readable\":true"}}},
         {"sealed, key held", on(s, sealed), {{"message-received", "\"text\":\"under seal\""}}}});
  // A channel not in the cache is not announced.
  check({{"keys for an unknown channel", on(s, ev::ChannelKeys{"nowhere", 0, {me}}), {}}});
}

TEST_F(StandardHandleTest, MembersComingAndGoingMoveTheKeys) {
  quor::testing::TempDir other_dir;
  const auto other = quor::testing::make_state(other_dir.path());
  ASSERT_TRUE(other);
  const std::string them = other->account_id();
  // The cached server names its owner, and only a device whose account runs the server hands out
  // or renews keys.
  state->standard().cache().put_server(home);  // this account owns it
  fake->add_channel(home.id, {.id = "p", .name = "p", .is_private = true});
  // This device holds epoch 0, so it has something to give when the member joins.
  state->cache_channel_key(home.id.as_str(), "p", 0, core::groupkey::new_key());
  fake->add_member(home.id, member(them));
  // The channel is not compared, because "p" is the only one on this server that has keys.
  auto holds = [&](std::uint32_t epoch) {
    for (const auto& key : fake->keys(home.id)) {
      if (key.account == them && key.epoch == epoch) return true;
    }
    return false;
  };
  // Keys move in the background, after the events were told, so the result has to be polled: at
  // most 500 waits of 20 ms, about 10 seconds, and one last look.
  auto eventually = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) runtime.block_on(platform::runtime::sleep(20ms));
    return done();
  };

  // Joining hands over the current key and starts no new epoch.
  check({{"a member joins", on(home.id, member(them)), {{"member-updated", them}}}});
  EXPECT_TRUE(eventually([&] { return holds(0); }));
  // A departure renews the key, so that whoever left cannot read what comes next. "acc-gone" was
  // never on the instance: the frame alone sets this off.
  check({{"another leaves", on(home.id, ev::MemberRemoved{"acc-gone"}), {{"member-removed", "acc-gone"}}}});
  EXPECT_TRUE(eventually([&] { return holds(1); }));
  // The device that renewed the key keeps it as well, and the instance has moved the channel to
  // the same epoch.
  EXPECT_TRUE(state->cached_channel_key(home.id.as_str(), "p", 1));
  EXPECT_EQ(fake->channels(home.id).front().epoch, 1u);
}

TEST_F(StandardHandleTest, ServersOutsideTheKnownOnesOnlyReachTheCache) {
  auto& registry = state->standard().registry();
  // Three standings are set up: "Joined" has this account as a member but is not in the registry,
  // "Gone" is there but marked removed, and "Elsewhere" is simply not known.
  const auto joined = fake->add_server("acc-owner", "Joined");
  fake->add_member(joined.id, member(me));
  const auto removed = fake->add_server(me, "Gone");
  registry.add_server(removed.id, fake->url());
  registry.mark_removed(removed.id);
  const auto stranger = fake->add_server("acc-owner", "Elsewhere");
  const std::string joined_ns = "\"namespaceId\":\"" + joined.id.as_str() + "\"";

  // A member frame for this account is the one frame that can bring in an unknown server. It is
  // read from the instance first, so "server-updated" precedes "member-updated". If that reading
  // fails, the member event is still told but no record is made. A channel without a server has
  // nowhere to go, while a direct reaction needs none.
  const std::vector<FrameRow> rows = {
      {"message of an unknown server", on(stranger.id, message("m1", "c1", "hi")), {}},
      {"message of a removed server", on(removed.id, message("m2", "c1", "hi")), {}},
      {"another member of an unknown server", on(stranger.id, member("acc-b")), {}},
      {"let into a server", on(joined.id, member(me)), {{"server-updated", "\"name\":\"Joined\""}, {"member-updated", joined_ns}}},
      {"let into a server that cannot be read", on(unknown_id('a'), member(me)), {{"member-updated", unknown_id('a').as_str()}}},
      {"channel without a server", {.event = cs::Channel{.id = "c1", .name = "general"}}, {}},
      {"direct reaction", {.event = ev::DirectReactionChanged{.with = "acc-b"}}, {{"dm-reactions-changed", "\"accountId\":\"acc-b\""}}},
  };
  check(rows);
  // Being let in left a full record: not removed, tied to the instance whose stream brought the
  // frame, and with the server in the cache.
  const auto taken = registry.server(joined.id);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->removed);
  EXPECT_EQ(taken->instance, fake->url());
  EXPECT_TRUE(state->standard().cache().server(joined.id));
  EXPECT_FALSE(registry.server(unknown_id('a')));
  EXPECT_TRUE(state->standard().cache().message(removed.id, "m2"));  // the cache still saw it
}

TEST_F(StandardHandleTest, LosingAServerIsToldOnce) {
  auto& registry = state->standard().registry();
  const auto other = fake->add_server(me, "Other");
  registry.add_server(other.id, fake->url());
  const std::string home_ns = "\"namespaceId\":\"" + home.id.as_str() + "\"";
  const std::string other_ns = "\"namespaceId\":\"" + other.id.as_str() + "\"";
  // Both ways of losing a server give the same event. The second deletion is silent because the
  // record is already marked as removed.
  const std::vector<FrameRow> rows = {
      {"this account removed", on(home.id, ev::MemberRemoved{me}),
       {{"server-access-lost", home_ns}, {"member-removed", "\"memberId\":\"" + me + "\""}}},
      {"server deleted", on(other.id, ev::ServerDeleted{}), {{"server-access-lost", other_ns}}},
      {"server deleted again", on(other.id, ev::ServerDeleted{}), {}},
  };
  check(rows);
  // The records are marked, not erased, which is how a repeated loss can be recognised.
  EXPECT_TRUE(registry.server(home.id)->removed);
  EXPECT_TRUE(registry.server(other.id)->removed);
  // The friend record still needs the instance.
  EXPECT_TRUE(state->standard().streams().running(fake->url()));
}

TEST_F(StandardHandleTest, AResetReadsTheServersAgain) {
  auto& registry = state->standard().registry();
  const auto vanished = unknown_id('b');
  // The registry and the instance now disagree both ways: this server is known only here, and
  // "New" only there.
  registry.add_server(vanished, fake->url());
  const auto added = fake->add_server(me, "New");
  // A reset naming no server makes the whole list be read again. The missing server is lost, and
  // the two updates are for "Home" and "New"; as their order is open, both rows ask only for what
  // the two have in common.
  check({{"reset", {.event = ev::Reset{}},
          {{"server-access-lost", vanished.as_str()},
           // in the instance's order, which is not ours to know
           {"server-updated", "\"removed\":false"},
           {"server-updated", "\"removed\":false"}}}});
  EXPECT_TRUE(registry.server(vanished)->removed);
  EXPECT_TRUE(registry.server(added.id));

  // An instance that cannot answer changes nothing.
  fake->fault("/v1/servers", {.status = 500, .body = "{\"error\":\"down\"}"}, -1);
  // Adding the server again clears its mark from the first reset, so a new loss could be seen.
  registry.add_server(vanished, fake->url());
  check({{"reset, instance failing", {.event = ev::Reset{}}, {}}});
  // A failed answer must not be taken for an empty list, or one outage would mark every server as
  // lost.
  EXPECT_FALSE(registry.server(vanished)->removed);
}

}  // namespace
}  // namespace quor::standard::stream
