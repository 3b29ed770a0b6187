// The JSON of the control frames two devices exchange in a call: the exact
// bytes each kind is written as, and what a reader fills in or refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/json/record.h"
#include "formats/voice.h"

namespace quor::p2p::voice {
namespace {

namespace json = formats::json;

// Comparing whole strings pins the key order, the spacing and how empty values look. An empty
// channel_id is still written, as null, while the Hello row's empty sending leaves no key at all.
TEST(VoiceControlJson, EachKindIsWrittenInItsOwnOrder) {
  struct Row {
    Control frame;
    std::string text;
  };
  const std::vector<Row> rows = {
      // 53 and 105 bytes: the length prefixes 35 00 00 00 and 69 00 00 00.
      {Removed{"n1", "c1"}, R"({"t":"removed","namespace_id":"n1","channel_id":"c1"})"},
      {State{"", std::nullopt, false, Sending{}},
       R"({"t":"state","namespace_id":"","channel_id":null,"muted":false,"sending":{"camera":false,"screen":false}})"},
      {Hello{"n", "c", true, DeviceTag{false, "desk"}, std::nullopt},
       R"({"t":"hello","namespace_id":"n","channel_id":"c","muted":true,"device":{"mobile":false,"name":"desk"}})"},
      {Moved{"n", "c"}, R"({"t":"moved","namespace_id":"n","channel_id":"c"})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::write(row.frame), row.text);
    EXPECT_EQ(json::read<Control>(row.text), row.frame) << row.text;
  }
  // These sizes are tied to the first two rows by index, so a new row has to go after them.
  EXPECT_EQ(json::write(rows[0].frame).size(), 0x35u);
  EXPECT_EQ(json::write(rows[1].frame).size(), 0x69u);
}

// A missing channel_id reads the same as a null one, keys may come in any order, and unknown keys
// are skipped both at the top and inside sending.
TEST(VoiceControlJson, ReadingFillsWhatIsMissingAndRefusesWhatIsWrong) {
  struct Good {
    std::string text;
    Control frame;
  };
  // An object that is present but empty differs from a missing one: "device":{} gives a default
  // DeviceTag, no device gives nullopt. Inside sending, a flag that is left out reads as false.
  const std::vector<Good> good = {
      {R"({"t":"state","namespace_id":"n","muted":false})", State{"n", std::nullopt, false, std::nullopt}},
      {R"({"t":"hello","namespace_id":"n","channel_id":null,"muted":true})",
       Hello{"n", std::nullopt, true, std::nullopt, std::nullopt}},
      {R"({"t":"hello","namespace_id":"n","muted":false,"device":{},"sending":{"screen":true}})",
       Hello{"n", std::nullopt, false, DeviceTag{}, Sending{false, true}}},
      {R"({"t":"state","namespace_id":"n","channel_id":"c","muted":false,"x":1,"sending":{"camera":true,"y":2}})",
       State{"n", "c", false, Sending{true, false}}},
      {R"( {"namespace_id":"n1","channel_id":"c1","t":"moved"} )", Moved{"n1", "c1"}},
  };
  for (const auto& row : good) {
    auto frame = json::read<Control>(row.text);
    ASSERT_TRUE(frame) << row.text << ": " << frame.error().message();
    EXPECT_EQ(*frame, row.frame) << row.text;
  }
  // Each text breaks one rule: no input, unknown or missing kind, missing required key, repeated
  // key, wrong value type at either depth, or text after the object. channel_id is optional in
  // state but required in removed.
  const std::vector<std::string> bad = {
      "",
      R"({"t":"ping","namespace_id":"n"})",
      R"({"namespace_id":"n","muted":false})",
      R"({"t":"removed","namespace_id":"n"})",
      R"({"t":"state","namespace_id":"n","channel_id":"c"})",
      R"({"t":"state","namespace_id":"n","muted":false,"muted":true})",
      R"({"t":"state","t":"state","namespace_id":"n","muted":false})",
      R"({"t":"state","namespace_id":"n","muted":"no"})",
      R"({"t":"hello","namespace_id":"n","muted":false,"device":{"name":1}})",
      R"({"t":"moved","namespace_id":"n","channel_id":"c"} x)",
  };
  for (const auto& text : bad) EXPECT_FALSE(json::read<Control>(text)) << text;
}

}  // namespace
}  // namespace quor::p2p::voice
