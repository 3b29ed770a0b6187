/*
 * Pins how settings behave at three borders: text to relay address, number to allowed range, and
 * record to file and back. The parsing and clamping tests call pure functions and compare results
 * row by row. The file tests run save and load in a temporary directory of their own, so none
 * depends on what another left behind. One literal of the complete default file fixes both its
 * bytes and the order of the fields, and the load table relies on that order for its array row. A
 * file that load refuses must yield plain defaults and still be found under another name.
 */
#include "src/settings.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "tests/support/state/temp_dir.h"

namespace quor::settings {
namespace {

// Compared whole with the error's message, so a change of wording in the parser has to be made
// here too. The escape is a dash, encoded as several bytes in the string.
constexpr char kNotAUrl[] = "that is not a URL \u2014 try https://relay.example.com";
constexpr char kScheme[] = "a relay URL has to start with https:// or http://";

TEST(RelayUrlTest, Table) {
  struct Case {
    std::string_view input;
    std::string_view href;   // empty: no address
    std::string_view error;  // empty: success
  } cases[] = {
      {"", "", ""},
      {"   \n\t", "", ""},
      {"  https://relay.example.com  ", "https://relay.example.com/", ""},
      {"HTTPS://Relay.Example.COM:443/path", "https://relay.example.com/path", ""},
      {"http://relay.example.com:8080", "http://relay.example.com:8080/", ""},
      {"http://127.0.0.1:3340", "http://127.0.0.1:3340/", ""},
      {"https://[::1]:4443/", "https://[::1]:4443/", ""},
      {"https://0x7f.1:99", "https://127.0.0.1:99/", ""},
      {"https://relay.example.com/a/../b?x=1#f", "https://relay.example.com/b?x=1#f", ""},
      {"relay.example.com", "", kNotAUrl},
      // A name that starts with a letter reads as a scheme...
      {"relay.example.com:3340", "", kScheme},
      // ...while a number cannot start one.
      {"127.0.0.1:3340", "", kNotAUrl},
      {"ftp://relay.example.com", "", kScheme},
      {"file:///etc/passwd", "", kScheme},
      {"https://", "", kNotAUrl},
      {"https://exa mple.com", "", kNotAUrl},
      {"https://relay.example.com:70000", "", kNotAUrl},
      {"https://256.1.1.1", "", kNotAUrl},
      {"https://[::g]", "", kNotAUrl},
  };
  for (const auto& c : cases) {
    auto r = parse_relay_url(c.input);
    // The error column has to be looked at first: href is empty both in failing rows and in blank
    // ones, so it alone cannot tell them apart.
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().message(), c.error) << c.input;
      // A failed result holds no value, so the checks below must not be reached with it.
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(r) << c.input << ": " << r.error().message();
    if (c.href.empty()) {
      // Blank input succeeds with an empty optional inside the result: "no relay" is a valid
      // setting, not a mistake.
      EXPECT_FALSE(r->has_value()) << c.input;
    } else {
      ASSERT_TRUE(r->has_value()) << c.input;
      EXPECT_EQ((*r)->href, c.href);
    }
  }
}

TEST(RelayUrlTest, Parts) {
  auto r = parse_relay_url("https://user:pw@relay.example.com:8443/x");
  // Two layers are checked, the result and the optional in it; the lines below dereference both.
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->scheme, "https");
  // The user name and password stay in href but must not leak into host.
  EXPECT_EQ((*r)->host, "relay.example.com");
  EXPECT_EQ((*r)->port, 8443);
  EXPECT_EQ((*r)->href, "https://user:pw@relay.example.com:8443/x");
}

TEST(SettingsClampTest, Rules) {
  // NaN compares false with every number, so a plain minimum and maximum would not settle it. The
  // clamps are expected to answer with the field's default instead: 1.0, 0.5 and 0.02, the same
  // numbers as in kDefaultFile.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(clamp_mic_gain(nan), 1.0f);
  EXPECT_EQ(clamp_mic_gain(5), 3.2f);
  EXPECT_EQ(clamp_mic_gain(-1), 0.0f);
  // For the gain infinity is just a very large number and stops at the upper bound, unlike the
  // upload limit below, where it means no limit is set.
  EXPECT_EQ(clamp_mic_gain(inf), 3.2f);
  EXPECT_EQ(clamp_vad_sensitivity(nan), 0.5f);
  EXPECT_EQ(clamp_vad_sensitivity(2), 1.0f);
  EXPECT_EQ(clamp_vad_threshold(nan), 0.02f);
  EXPECT_EQ(clamp_vad_threshold(-1), 0.0f);
  EXPECT_EQ(clamp_peer_volume(3), 2.0f);
  EXPECT_EQ(clamp_peer_volume(-0.5f), 0.0f);
  // Zero, negative, infinite, NaN and absent inputs all give an empty optional. A positive finite
  // number is held between 0.1 and 10000, so even 1e-30 becomes 0.1 and does not vanish.
  struct UploadCase {
    std::optional<float> in, out;
  } uploads[] = {{0.0f, {}}, {-0.0f, {}}, {-3.0f, {}}, {inf, {}}, {nan, {}}, {{}, {}},
                 {0.05f, 0.1f}, {1e-30f, 0.1f}, {20000.0f, 10000.0f}, {25.0f, 25.0f}};
  for (const auto& c : uploads) EXPECT_EQ(clamp_upload_mbps(c.in), c.out);
}

}  // namespace
}  // namespace quor::settings

namespace quor::settings {
namespace {

using quor::testing::read_text;
using quor::testing::TempDir;
using quor::testing::write_text;

// Compared byte for byte, so key order, the two-space indent, "1.0" with its decimal, the one-line
// empty map and the lack of a final newline all count. A new field needs its line here, at the
// same place as in the encoder.
constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"syncHostEnabled\": false,\n"
    "  \"syncHostPort\": 11204,\n"
    "  \"relayUrl\": \"\",\n"
    "  \"audioInputDevice\": null,\n"
    "  \"audioOutputDevice\": null,\n"
    "  \"cameraDevice\": null,\n"
    "  \"cameraOnJoin\": false,\n"
    "  \"mirrorSelfView\": true,\n"
    "  \"echoCancellation\": true,\n"
    "  \"noiseSuppression\": true,\n"
    "  \"micGain\": 1.0,\n"
    "  \"vadAuto\": true,\n"
    "  \"vadSensitivity\": 0.5,\n"
    "  \"vadThreshold\": 0.02,\n"
    "  \"klipyApiKey\": \"\",\n"
    "  \"peerVolumes\": {},\n"
    "  \"updateChannel\": \"stable\",\n"
    "  \"systemNotifications\": true,\n"
    "  \"checkForUpdates\": true,\n"
    "  \"traceLogging\": false,\n"
    "  \"layout\": \"corvane\",\n"
    "  \"friendsOfFriends\": true,\n"
    "  \"overlayEnabled\": false,\n"
    "  \"overlayMode\": \"speaking\",\n"
    "  \"overlayCorner\": \"topLeft\",\n"
    "  \"overlayHotkey\": \"CommandOrControl+Shift+V\",\n"
    "  \"pushToTalk\": false,\n"
    "  \"pushToTalkHotkey\": \"\",\n"
    "  \"cameraQuality\": \"auto\",\n"
    "  \"screenQuality\": \"auto\",\n"
    "  \"screenFps\": \"30\",\n"
    "  \"uploadMbps\": null,\n"
    "  \"videoCheck\": null,\n"
    "  \"standardServers\": false\n"
    "}";

TEST(SettingsFileTest, DefaultRecordBytes) {
  TempDir dir;
  ASSERT_TRUE(Settings().save(dir.path()));
  EXPECT_EQ(read_text(dir / "settings.json"), kDefaultFile);
  struct stat st;
  ASSERT_EQ(::stat((dir / "settings.json").c_str(), &st), 0);
  // The mask drops the file type bits that stat reports along with the permissions; only the owner
  // may read or write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // This is the name that SaveErrors blocks to make a save fail, so after a good save nothing may
  // remain under it.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.partial"));
}

TEST(SettingsFileTest, NestedAndCompactForms) {
  Settings s;
  // Has to come out as 0.4. Widened to double before printing, the float would show as
  // 0.4000000059604645.
  s.peer_volumes["ab"] = 0.4f;
  // Camera and screen get different qualities, and cpu and gpu different texts, so a swapped pair
  // shows up in the output.
  s.video_check = VideoCheck{VideoQuality::kHigh, VideoQuality::kLight, true, "cpu", "gpu", 1700000000000};
  s.upload_mbps = 2.5f;
  s.screen_fps = ScreenFps::k60;
  std::string file = encode_file(s);
  // The searched text includes the line breaks and the closing comma, which pins the indent of the
  // nested object and its place between other keys.
  EXPECT_NE(file.find("  \"peerVolumes\": {\n    \"ab\": 0.4\n  },\n"), std::string::npos) << file;
  EXPECT_NE(file.find("  \"videoCheck\": {\n    \"camera\": \"high\",\n    \"screen\": \"light\",\n"
                      "    \"hardwareEncoder\": true,\n    \"cpu\": \"cpu\",\n    \"gpu\": \"gpu\",\n"
                      "    \"checkedAt\": 1700000000000\n  },\n"),
            std::string::npos)
      << file;
  std::string compact = encode_compact(s);
  EXPECT_TRUE(compact.starts_with("{\"syncHostEnabled\":false,\"syncHostPort\":11204,"));
  // Works as a test for compactness only because no string value in s contains a space; keep it so
  // when changing the record.
  EXPECT_EQ(compact.find(' '), std::string::npos);
  EXPECT_NE(compact.find("\"screenFps\":\"60\",\"uploadMbps\":2.5,"), std::string::npos);
  // Both layouts must decode to an equal record. The values set above lie inside the clamped
  // ranges, so decoding does not alter them.
  EXPECT_EQ(decode(compact).value(), s);
  EXPECT_EQ(decode(file).value(), s);
}

TEST(SettingsFileTest, LoadTable) {
  Settings defaults;
  struct Case {
    std::string_view name;
    std::string_view file;
    // Left null in refused rows, where the expected record is the untouched defaults.
    std::function<void(Settings&)> expect;  // applied to the defaults
    // True when one bad value or syntax error must reject the file as a whole: a port of 70000 is
    // not clamped the way a gain of 7 is.
    bool refused = false;
  } cases[] = {
      {"only layout", R"({"layout": "lindove"})", [](Settings& s) { s.layout = Layout::kLindove; }},
      {"gain clamped high", R"({"micGain": 7})", [](Settings& s) { s.mic_gain = 3.2f; }},
      {"gain clamped low", R"({"micGain": -1})", [](Settings& s) { s.mic_gain = 0; }},
      {"upload zero", R"({"uploadMbps": 0})", [](Settings&) {}},
      {"upload small", R"({"uploadMbps": 0.01})", [](Settings& s) { s.upload_mbps = 0.1f; }},
      {"upload large", R"({"uploadMbps": 50000})", [](Settings& s) { s.upload_mbps = 10000.0f; }},
      {"fps auto", R"({"screenFps": "auto"})", [](Settings&) {}},
      {"video check null", R"({"videoCheck": null})", [](Settings&) {}},
      {"extra key", R"({"futureKey": [1, {"x": 2}], "pushToTalk": true})",
       [](Settings& s) { s.push_to_talk = true; }},
      {"volumes clamped", R"({"peerVolumes": {"a": 5, "b": -1, "c": 0.5}})",
       [](Settings& s) { s.peer_volumes = {{"a", 2.0f}, {"b", 0.0f}, {"c", 0.5f}}; }},
      {"array form", R"([true, 9000])", [](Settings& s) {
         // An array fills fields by position, in the order of kDefaultFile; the fields after its
         // end keep their defaults. One element too many is refused, as the "array too long" row
         // shows.
         s.sync_host_enabled = true;
         s.sync_host_port = 9000;
       }},
      {"standard servers", R"({"standardServers": true})", [](Settings& s) { s.standard_servers = true; }},
      {"port too large", R"({"syncHostPort": 70000})", nullptr, true},
      {"port negative", R"({"syncHostPort": -1})", nullptr, true},
      {"port fraction", R"({"syncHostPort": 1.5})", nullptr, true},
      {"number as string", R"({"micGain": "1.0"})", nullptr, true},
      {"trailing comma", R"({"layout": "lindove",})", nullptr, true},
      {"cut short", R"({"layout": "lin)", nullptr, true},
      {"duplicate key", R"({"layout": "lindove", "layout": "corvane"})", nullptr, true},
      {"enum case", R"({"layout": "Lindove"})", nullptr, true},
      {"fps as number", R"({"screenFps": 30})", nullptr, true},
      {"whole check",
       R"({"videoCheck": {"camera": "auto", "screen": "auto", "hardwareEncoder": false, "cpu": "c", "gpu": "g",
           "checkedAt": 1, "later": 0}})",
       [](Settings& s) { s.video_check = VideoCheck{VideoQuality::kAuto, VideoQuality::kAuto, false, "c", "g", 1}; }},
      {"check without gpu",
       R"({"videoCheck": {"camera": "auto", "screen": "auto", "hardwareEncoder": false, "cpu": "c", "checkedAt": 1}})",
       nullptr, true},
      {"check without hardwareEncoder", R"({"videoCheck": {"camera": "auto", "screen": "auto"}})", nullptr, true},
      {"null text", R"({"relayUrl": null})", nullptr, true},
      {"empty", "  ", nullptr, true},
      {"trailing text", R"({} x)", nullptr, true},
      {"top-level string", R"("x")", nullptr, true},
      {"array too long", "[false,1,\"\",null,null,null,false,true,true,true,1,true,0.5,0.02,\"\",{},\"stable\",true,true,false,\"corvane\",true,false,\"speaking\",\"topLeft\",\"\",false,\"\",\"auto\",\"auto\",\"30\",null,null,false,1]", nullptr, true},
  };
  for (const auto& c : cases) {
    // A fresh directory for each row, so that the count of set-aside files below sees only this
    // row's.
    TempDir dir;
    write_text(dir / "settings.json", c.file);
    Settings loaded = Settings::load(dir.path());
    Settings want = defaults;
    // Calling an empty std::function throws, hence the test.
    if (c.expect) c.expect(want);
    EXPECT_EQ(loaded, want) << c.name;
    bool kept = std::filesystem::exists(dir / "settings.json");
    EXPECT_EQ(kept, !c.refused) << c.name;
    if (c.refused) {
      // The refused file is set aside whole, never lost.
      int aside = 0;
      for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        // Only the beginning of the name is matched; what follows the hyphen is left open.
        if (e.path().filename().string().starts_with("settings.json.unreadable-")) {
          ++aside;
          EXPECT_EQ(read_text(e.path()), c.file) << c.name;
        }
      }
      EXPECT_EQ(aside, 1) << c.name;
    }
  }
}

TEST(SettingsFileTest, MissingFileGivesDefaultsAndWritesNothing) {
  TempDir dir;
  auto sub = dir / "profile";
  // Loading from a directory that does not exist is no error, and it must not create the directory
  // either.
  EXPECT_EQ(Settings::load(sub), Settings());
  EXPECT_FALSE(std::filesystem::exists(sub));
}

TEST(SettingsFileTest, ExtraKeyDroppedAndAutoWrittenAsThirty) {
  TempDir dir;
  write_text(dir / "settings.json", R"({"oldKey": 1, "screenFps": "auto", "standardServers": true})");
  // "auto" is read as the default frame rate, so saving writes "30" in its place. The
  // standardServers value, which differs from its default, proves that the saved record came from
  // this file.
  Settings s = Settings::load(dir.path());
  ASSERT_TRUE(s.save(dir.path()));
  std::string text = read_text(dir / "settings.json");
  EXPECT_EQ(text.find("oldKey"), std::string::npos);
  EXPECT_NE(text.find("\"screenFps\": \"30\""), std::string::npos);
  EXPECT_NE(text.find("\"standardServers\": true"), std::string::npos);
}

TEST(SettingsFileTest, SaveErrors) {
  TempDir dir;
  write_text(dir / "file", "");
  // A plain file stands where a parent directory is needed, so save fails at its first step,
  // before any settings are written.
  auto st = Settings().save(dir / "file" / "sub");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "creating app data dir");

  std::filesystem::create_directory(dir / "settings.json.partial");  // blocks the write
  std::filesystem::create_directory(dir / "d");
  // Here the target directory exists, so the first step passes. A directory under the temporary
  // name cannot be opened as a file, and the write fails instead.
  std::filesystem::create_directory(dir / "d" / "settings.json.partial");
  auto blocked = Settings().save(dir / "d");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "writing settings.json");
  // The message names only the step that failed; the underlying cause has to be carried along as
  // the source.
  ASSERT_NE(blocked.error().source(), nullptr);
}

}  // namespace
}  // namespace quor::settings
