// Unit enumerations, internally tagged choices, adjacently tagged frames in
// either order, and a record that holds its other keys for a flattened member.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "formats/json/record.h"
#include "tests/formats/friend_record.h"
#include "tests/formats/read_cases.h"

namespace quor::formats::json {
namespace {

using testing::error_of;
using testing::Friend;
using testing::FriendState;

// Has no fallback, so an unlisted name is an error; MessageKind below turns one into unknown.
enum class Kind3 { text, voice };
enum class MessageKind { text, file, invite, unknown };

struct Hello {
  std::string channel_id;
  bool muted = false;
};
struct Removed {
  std::string channel_id;
};
// An empty alternative: when written, the tag is the whole content of its object.
struct Ping {};
using Control = std::variant<Hello, Removed, Ping>;

struct Server {
  std::string id;
  std::string name;
};
struct ChannelDeleted {
  std::string channel_id;
};
struct Reset {};
using Event = std::variant<Server, ChannelDeleted, Reset>;

// server is a key of the frame itself. It is unrelated to the "server" kind of event, and both can
// occur in one frame.
struct Frame {
  std::uint64_t seq = 0;
  std::optional<std::string> server;
  Event event;
};

// Leads to Friend through a list, so the rules for buffered records are reached from ordinary
// text.
struct Holder {
  std::vector<Control> controls;
  std::vector<Friend> friends;
};

}  // namespace

template <>
struct Enum<Kind3> {
  static constexpr auto names = json::names("text", "voice");
};
template <>
struct Enum<MessageKind> {
  // The fallback is also a listed name, so the word "unknown" itself is a valid input.
  static constexpr auto names = json::names("text", "file", "invite", "unknown");
  static constexpr MessageKind fallback = MessageKind::unknown;
};

template <>
struct Record<Hello> {
  static constexpr std::string_view name = "Hello";
  static constexpr auto fields = std::tuple{required("channel_id", &Hello::channel_id),
                                            when_not_default("muted", &Hello::muted)};
};
template <>
struct Record<Removed> {
  static constexpr std::string_view name = "Removed";
  static constexpr auto fields = std::tuple{required("channel_id", &Removed::channel_id)};
};
template <>
struct Record<Ping> {
  static constexpr std::string_view name = "Ping";
  // With no fields there is nothing to require, but the array form then allows no element after
  // the tag.
  static constexpr std::tuple<> fields{};
};
template <>
struct Tagged<Control> {
  static constexpr std::string_view name = "Control", tag = "t";
  // Names pair with the alternatives of Control by position: "hello" is Hello, "removed" is
  // Removed, "ping" is Ping. Reordering the variant without this list would read one message as
  // another.
  static constexpr auto variants = json::names("hello", "removed", "ping");
};

template <>
struct Record<Server> {
  static constexpr std::string_view name = "Server";
  static constexpr auto fields = std::tuple{required("id", &Server::id), required("name", &Server::name)};
};
template <>
struct Record<ChannelDeleted> {
  // Used in error texts, as in "expected struct variant Event::ChannelDeleted"; the name that
  // appears in the JSON is "channelDeleted" from the variants of Event.
  static constexpr std::string_view name = "Event::ChannelDeleted";
  static constexpr auto fields = std::tuple{required("channelId", &ChannelDeleted::channel_id)};
};
template <>
struct Record<Reset> {
  static constexpr std::string_view name = "Event::Reset";
  static constexpr std::tuple<> fields{};
};
template <>
struct Adjacent<Event> {
  // The tag and the content are separate keys, so a reader may meet the payload before it knows
  // which type the payload has.
  static constexpr std::string_view name = "Event", tag = "kind", content = "payload";
  // Entries follow the order of the alternatives in Event. The form decides what a payload may be:
  // record takes an object or an array, fields takes an object and refuses an array, and unit
  // takes null or no payload at all.
  static constexpr std::array<AdjacentVariant, 3> variants{{
      {"server", VariantForm::record},
      {"channelDeleted", VariantForm::fields},
      {"reset", VariantForm::unit},
  }};
};
template <>
struct Record<Frame> {
  static constexpr std::string_view name = "Frame";
  // flatten puts kind and payload among the keys of the frame instead of under a key of their own.
  // As the last entry, they are written after seq and server. A record with a flattened member has
  // no array form: [1] is refused as a sequence.
  static constexpr auto fields = std::tuple{required("seq", &Frame::seq), optional("server", &Frame::server),
                                            flatten(&Frame::event)};
};

template <>
struct Record<Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields =
      std::tuple{defaulted("controls", &Holder::controls), defaulted("friends", &Holder::friends)};
};

namespace {

TEST(JsonEnum, ReadsNamesAndSingleKeyObjects) {
  EXPECT_EQ(read<Kind3>(R"("voice")").value(), Kind3::voice);
  // A unit name may also be the single key of an object whose value is null.
  EXPECT_EQ(read<Kind3>(R"({"voice":null})").value(), Kind3::voice);
  EXPECT_EQ(write(Kind3::voice), R"("voice")");
  EXPECT_EQ(read<MessageKind>(R"("sticker")").value(), MessageKind::unknown);
  // The fallback applies to the object form as well as to the plain string.
  EXPECT_EQ(read<MessageKind>(R"({"sticker":null})").value(), MessageKind::unknown);
}

// Names are case sensitive, so "Voice" fails. With two keys the error stands at the second colon,
// column 21, not at the end of the object at column 26.
TEST(JsonEnum, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"("Voice")", "unknown variant `Voice`, expected `text` or `voice` at line 1 column 7"},
      {"5", "invalid type: integer `5`, expected variant identifier at line 1 column 1"},
      {R"({"voice":1})", "invalid type: integer `1`, expected unit at line 1 column 11"},
      {"{}", "invalid value: map, expected map with a single key at line 1 column 2"},
      {R"({"text":null,"voice":null})", "invalid value: map, expected map with a single key at line 1 column 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read<Kind3>(c.text)), c.error) << c.text;
  // Three names give the wording "expected one of"; the two names of Kind3 are joined with "or".
  EXPECT_EQ(error_of(read<FriendState>(R"("x")")),
            "unknown variant `x`, expected one of `friends`, `asked`, `asking` at line 1 column 3");
}

TEST(JsonEnum, BufferedContentAcceptsAnIndexWhereDeclared) {
  // Inside an internally tagged record everything is read from buffered content.
  auto ok = from_content<FriendState>(Content{Number::of(std::uint64_t{1})});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, FriendState::asked);
  EXPECT_EQ(error_of(from_content<FriendState>(Content{Number::of(std::uint64_t{3})})),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(error_of(read<FriendState>("1")), "invalid type: integer `1`, expected variant identifier at line 1 column 1");
  EXPECT_EQ(error_of(from_content<Kind3>(Content{Number::of(std::uint64_t{1})})),
            "invalid type: integer `1`, expected string or map");
}

TEST(JsonTagged, WritesTagFirstAndReadsItAnywhere) {
  Control c = Hello{"c1", true};
  EXPECT_EQ(write(c), R"({"t":"hello","channel_id":"c1","muted":true})");
  EXPECT_EQ(write(Control{Ping{}}), R"({"t":"ping"})");
  // The tag comes last here, so channel_id and the unknown x must be kept until the type is known.
  auto r = read<Control>(R"({"channel_id":"c2","x":[1],"t":"removed"})");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(std::holds_alternative<Removed>(*r));
  EXPECT_EQ(std::get<Removed>(*r).channel_id, "c2");
}

// Errors found after buffering carry the position of the end of the value: the repeated tag in the
// second case ends at column 15, but the error says 23, the closing brace. Buffered null is called
// "unit value", where direct reading says "null". In array form the first element is the tag and
// is not counted, so ["hello"] has length 0.
TEST(JsonTagged, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"channel_id":"c"})", "missing field `t` at line 1 column 18"},
      {R"({"t":"ping","t":"ping"})", "duplicate field `t` at line 1 column 23"},
      {R"({"t":"bye"})", "unknown variant `bye`, expected one of `hello`, `removed`, `ping` at line 1 column 11"},
      {R"({"t":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 7"},
      {R"({"t":"hello"})", "missing field `channel_id` at line 1 column 13"},
      {R"({"t":"hello","channel_id":"a","channel_id":"b"})", "duplicate field `channel_id` at line 1 column 47"},
      {R"({"t":"hello","channel_id":null})", "invalid type: unit value, expected a string at line 1 column 31"},
      {"[]", "missing field `t` at line 1 column 2"},
      {"3", "invalid type: integer `3`, expected internally tagged enum Control at line 1 column 1"},
      {R"(["hello"])", "invalid length 0, expected struct variant Hello with 2 elements at line 1 column 9"},
      {R"(["ping",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 10"},
      {R"(["bye"])", "unknown variant `bye`, expected one of `hello`, `removed`, `ping` at line 1 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read<Control>(c.text)), c.error) << c.text;
}

TEST(JsonTagged, BufferedRecordsUseTheBufferedRules) {
  // controls is missing and takes its default. at(0) throws on an empty list, which fails the test
  // instead of reading past the end.
  auto r = read<Holder>(R"({"friends":[{"account":"a","state":"asking"}]})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->friends.at(0).state, FriendState::asking);
}

TEST(JsonAdjacent, KindAndPayloadInEitherOrder) {
  auto first = read<Frame>(R"({"seq":1,"kind":"channelDeleted","payload":{"channelId":"c1"}})");
  // The payload precedes its kind, so it is held until channelDeleted names the type; the key
  // extra inside it is then ignored.
  auto second = read<Frame>(R"({"seq":1,"payload":{"channelId":"c1","extra":2},"kind":"channelDeleted"})");
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(std::get<ChannelDeleted>(first->event).channel_id, "c1");
  EXPECT_EQ(std::get<ChannelDeleted>(second->event).channel_id, "c1");

  auto reset = read<Frame>(R"({"seq":7,"kind":"reset"})");
  ASSERT_TRUE(reset) << reset.error().message();
  EXPECT_TRUE(std::holds_alternative<Reset>(reset->event));
  EXPECT_FALSE(reset->server);
  // For a unit kind, a null payload means the same as a missing one.
  EXPECT_TRUE(read<Frame>(R"({"seq":7,"kind":"reset","payload":null})"));
  // Combines the less common forms: the payload first and as an array, an unknown key x, and the
  // kind as a single-key object. The outer "server":"s" must reach the frame and not be taken for
  // the kind.
  auto server = read<Frame>(R"({"server":"s","payload":["i","n"],"seq":2,"x":{},"kind":{"server":null}})");
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_EQ(std::get<Server>(server->event).name, "n");
  EXPECT_EQ(server->server, "s");
}

TEST(JsonAdjacent, WritesKindThenPayloadAmongTheFrameKeys) {
  Frame f{3, "s", Server{"i", "n"}};
  EXPECT_EQ(write(f), R"({"seq":3,"server":"s","kind":"server","payload":{"id":"i","name":"n"}})");
  // Neither the empty server nor a payload for the unit kind leaves a key behind.
  Frame r{4, std::nullopt, Reset{}};
  EXPECT_EQ(write(r), R"({"seq":4,"kind":"reset"})");
  auto back = read<Frame>(write(f));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(std::get<Server>(back->event).id, "i");
}

// The forms differ on a missing payload: server needs one, reset does not. The fields of the frame
// are checked before the flattened event, so {} reports seq and not kind. A payload array for
// server must have exactly two elements, while channelDeleted refuses an array of any length.
TEST(JsonAdjacent, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"seq":7,"kind":"reset","payload":{}})", "invalid type: map, expected unit variant Event::Reset"},
      {R"({"seq":1,"kind":"server"})", "missing field `payload`"},
      {R"({"seq":1,"payload":{}})", "missing field `kind`"},
      {R"({"kind":"reset"})", "missing field `seq`"},
      {R"({})", "missing field `seq`"},
      {R"({"seq":1,"kind":"Server"})", "unknown variant `Server`, expected one of `server`, `channelDeleted`, `reset`"},
      {R"({"seq":1,"kind":{"reset":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"seq":1,"kind":{}})", "invalid value: map, expected map with a single key"},
      {R"({"seq":1,"kind":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"seq":1,"kind":"reset","kind":"reset"})", "duplicate field `kind`"},
      {R"({"seq":1,"payload":null,"payload":null})", "duplicate field `payload`"},
      {R"({"seq":1,"kind":"reset","payload":null,"kind":"reset"})", "duplicate field `kind`"},
      {R"({"seq":1,"kind":"channelDeleted","payload":["c1"]})",
       "invalid type: sequence, expected struct variant Event::ChannelDeleted"},
      {R"({"seq":1,"kind":"server","payload":["i","n","x"]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"seq":1,"kind":"server","payload":["i"]})", "invalid length 1, expected struct Server with 2 elements"},
      {R"({"seq":1,"kind":"server","payload":{"id":null,"name":"n"}})", "invalid type: unit value, expected a string"},
      {R"({"seq":1,"seq":2})", "duplicate field `seq`"},
      {R"([1])", "invalid type: sequence, expected struct Frame"},
  };
  for (const auto& c : cases) {
    // The position is cut off and only the message compared. If there were none, find returns npos
    // and substr keeps the whole text, so the next check has to prove separately that a position
    // is present.
    std::string e = error_of(read<Frame>(c.text));
    // Errors about buffered content carry the position after the frame.
    EXPECT_EQ(e.substr(0, e.find(" at line ")), c.error) << c.text;
    EXPECT_NE(e.find(" at line 1 column "), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace quor::formats::json
