/*
 * Pins the JSON forms of the update manifest, which is read, and of the check result and
 * preferences, which are written. Manifest cases compare whole values or whole error messages,
 * including line and column, so a change in where the reader stops also fails. The written forms
 * are compared as exact text, which fixes key order and shows unset values as null.
 */
#include "formats/update.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/formats/read_cases.h"

namespace quor::updates {
namespace {

namespace json = formats::json;
using json::testing::error_of;

TEST(UpdateManifestJson, ReadsEveryForm) {
  // Only the version is required: absent notes read as an empty string, an absent date as unset
  // and absent platforms as an empty map.
  const UpdateManifest only_version{"1.2.0", "", std::nullopt, {}};
  const UpdateManifest full{"v1.3.0", "fixes", "2026-01-02", {{"linux-x86_64", {"https://x/q.deb", "sig"}}}};
  struct Case {
    std::string_view text;
    UpdateManifest want;
  } cases[] = {
      {R"({"version":"1.2.0"})", only_version},
      {R"(["1.2.0"])", only_version},
      {R"( {"version":"1.2.0","pub_date":null} )", only_version},
      {R"({"platforms":{"linux-x86_64":{"url":"https://x/q.deb","signature":"sig","size":5}},"extra":[{"a":[1]}],)"
       R"("pub_date":"2026-01-02","notes":"fixes","version":"v1.3.0"})",
       full},
      {R"(["v1.3.0","fixes","2026-01-02",{"linux-x86_64":["https://x/q.deb","sig"]}])", full},
      // The later of two entries under one platform key holds.
      {R"({"version":"v1.3.0","notes":"fixes","pub_date":"2026-01-02","platforms":{)"
       R"("linux-x86_64":{"url":"old"},"linux-x86_64":{"url":"https://x/q.deb","signature":"sig"}}})",
       full},
  };
  for (const auto& c : cases) {
    auto got = json::read<UpdateManifest>(c.text);
    // ASSERT leaves the test at the first failed read, so the dereference below never touches an
    // error result.
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(UpdateManifestJson, PlatformEntryWithoutSignature) {
  // A missing signature, a null one and an array that ends early all read as unset. The url has no
  // such leeway and is refused when absent or null.
  for (std::string_view text : {R"({"url":"u"})", R"({"url":"u","signature":null})", R"(["u"])"}) {
    EXPECT_EQ(json::read<ManifestPlatform>(text), (ManifestPlatform{"u", std::nullopt})) << text;
  }
  EXPECT_EQ(json::read<ManifestPlatform>(R"(["u","s"])"), (ManifestPlatform{"u", "s"}));
}

// Columns count from 1 and point at the last character the reader had taken. In the repeated
// version case the second key's closing quote is character 24, so the refusal comes before its
// value is read. A repeated field is refused, unlike a repeated platform key, where the later
// entry holds. Null is refused for notes though pub_date accepts it.
TEST(UpdateManifestJson, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct UpdateManifest with 4 elements at line 1 column 2"},
      {R"({"version":"1","notes":null})", "invalid type: null, expected a string at line 1 column 27"},
      {R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 24"},
      {R"({"version":"1","platforms":{"p":{"signature":"s"}}})", "missing field `url` at line 1 column 49"},
      {R"({"version":"1","platforms":{"p":{"url":null}}})", "invalid type: null, expected a string at line 1 column 43"},
      {R"({"version":"1","platforms":{"p":{"url":"a","url":"b"}}})", "duplicate field `url` at line 1 column 48"},
      {R"({"version":"1","platforms":{"p":[]}})", "invalid length 0, expected struct ManifestPlatform with 2 elements at line 1 column 34"},
      {R"({"version":"1"} x)", "trailing characters at line 1 column 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<UpdateManifest>(c.text), c.error) << c.text;
}

TEST(UpdateCheckJson, WritesEveryKeyInOrder) {
  // The signature is not given here, so it stays unset and must still appear as null. Keys follow
  // a fixed order rather than a sorted one: notes comes before pubDate, and pubDate before
  // downloadUrl.
  UpdateCheck check{"0.0.72", "1.2.0", false, "", std::nullopt, std::nullopt, InstallMethod::kManual};
  EXPECT_EQ(json::write(check),
            R"({"currentVersion":"0.0.72","latestVersion":"1.2.0","updateAvailable":false,"notes":"",)"
            R"("pubDate":null,"downloadUrl":null,"installMethod":"manual","downloadSignature":null})");
  check = {"0.0.72", "v1.3.0", true, "n", "2026-01-02", "https://x/q.deb", InstallMethod::kFlatpakCommand, "sig"};
  EXPECT_EQ(json::write(check),
            R"({"currentVersion":"0.0.72","latestVersion":"v1.3.0","updateAvailable":true,"notes":"n",)"
            R"("pubDate":"2026-01-02","downloadUrl":"https://x/q.deb","installMethod":"flatpak-command",)"
            R"("downloadSignature":"sig"})");
}

TEST(UpdateCheckJson, InstallMethodNames) {
  // These spellings are the written form of each method. A newly added method is not checked until
  // it gets a row here.
  const std::pair<InstallMethod, std::string_view> names[] = {
      {InstallMethod::kPackageInstaller, R"("package-installer")"},
      {InstallMethod::kInstaller, R"("installer")"},
      {InstallMethod::kFlatpakCommand, R"("flatpak-command")"},
      {InstallMethod::kManual, R"("manual")"},
  };
  for (const auto& [method, text] : names) EXPECT_EQ(json::write(method), text);
}

TEST(UpdatePrefsJson, WritesEveryKeyInOrder) {
  // The platform comes from the build's own constant, here and in the expected text, so the test
  // holds on either architecture.
  UpdatePrefs prefs{settings::UpdateChannel::kBeta, false, "0.0.72",
                    {"https://dl.example/beta.json", "https://code.example/beta.json"}, std::string(kPlatformKey)};
  EXPECT_EQ(json::write(prefs), R"({"channel":"beta","checkForUpdates":false,"currentVersion":"0.0.72",)"
                                R"("manifestUrls":["https://dl.example/beta.json","https://code.example/beta.json"],)"
                                R"("platform":")" + std::string(kPlatformKey) + R"("})");
}

TEST(UpdatePrefsJson, PlatformKeyNamesThisLinuxBuild) {
  // Manifest platforms are keyed in this same form, as with linux-x86_64 in the manifest cases
  // above. A build for any other target fails here.
  EXPECT_TRUE(kPlatformKey == "linux-x86_64" || kPlatformKey == "linux-aarch64") << kPlatformKey;
}

TEST(UpdateChannelJson, ReadsExactNamesOnly) {
  EXPECT_EQ(json::read<settings::UpdateChannel>(R"("beta")"), settings::UpdateChannel::kBeta);
  // A variant may also come as an object with the name as its single key and null as the value.
  EXPECT_EQ(json::read<settings::UpdateChannel>(R"({"stable":null})"), settings::UpdateChannel::kStable);
  // Reading from an already parsed value must accept the same name as reading from text.
  EXPECT_EQ(json::from_value<settings::UpdateChannel>(json::Value(std::string("beta"))), settings::UpdateChannel::kBeta);
  auto bad = json::read<settings::UpdateChannel>(R"("Beta")");
  ASSERT_FALSE(bad);
  // Matching is case sensitive, and column 6 is the closing quote of the six-character text, so
  // the whole name is read before it is refused.
  EXPECT_EQ(bad.error().message(), "unknown variant `Beta`, expected `stable` or `beta` at line 1 column 6");
  EXPECT_EQ(json::write(settings::UpdateChannel::kStable), R"("stable")");
}

}  // namespace
}  // namespace quor::updates
