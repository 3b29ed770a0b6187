/*
 * Checks how an update is judged, from the manifest's JSON to the answer the page gets.
 * read_manifest turns the text into an UpdateManifest, evaluate compares its version with the
 * running one and looks up this platform's entry, and check_signature tells whether the manifest's
 * bytes were signed with the build's key. Most tests are tables run in a loop, with the row
 * streamed into each expectation so a failure names its case. The last one uses a fixture that
 * signs real text with MinisignTool.
 */
#include "src/updates.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "platform/shell/context.h"
#include "tests/support/updates/minisign_tool.h"

namespace quor::updates {
namespace {

// Sets the version and leaves the other fields at their defaults, so a comparison through evaluate
// depends on nothing else.
UpdateManifest manifest_of(std::string version) {
  UpdateManifest m;
  m.version = std::move(version);
  return m;
}

TEST(Updates, VersionsCompareByPrecedence) {
  struct Case {
    const char* latest;
    const char* current;
    bool available;
  };
  // A pre-release ranks below its release, so 1.3.0-beta.2 is no update for 1.3.0 while the
  // reverse is one. Semantic versioning ignores build metadata in precedence; here build.2 still
  // counts as newer than build.1. Text that is no version, on either side, gives a plain false,
  // not an error.
  for (const Case& c : {
           Case{"v1.3.0", "1.2.9", true},
           Case{"vv1.2.0", "1.1.0", true},  // every leading v goes
           Case{"1.3.0-beta.2", "1.3.0", false},
           Case{"1.3.0", "1.3.0-beta.2", true},
           Case{"1.3.0", "1.3.0", false},
           Case{"1.3.0+build.2", "1.3.0+build.1", true},  // metadata breaks the tie
           Case{"1.3", "1.2.0", false},  // not a version: never newer
           Case{"2.0.0", "1.2", false},
           Case{"0.9.0", "1.0.0", false},
           Case{"V1.4.0", "1.0.0", false},  // only a small v is dropped
       }) {
    auto check = evaluate(manifest_of(c.latest), c.current, false);
    EXPECT_EQ(check.update_available, c.available) << c.latest << " vs " << c.current;
    // The v is dropped for the comparison alone; the answer keeps the manifest's text.
    EXPECT_EQ(check.latest_version, c.latest);  // as written, with its v
    EXPECT_EQ(check.current_version, c.current);
    EXPECT_EQ(check.install_method, InstallMethod::kManual);
  }
}

TEST(Updates, ManifestsReadWithTheirDefaultsAndRefuseWhatIsMissing) {
  auto only_version = read_manifest(R"({"version":"1.2.0"})");
  ASSERT_TRUE(only_version);
  auto check = evaluate(*only_version, "1.0.0", true);
  // Comparing the whole text pins the order and spelling of the keys as well as the defaults:
  // missing notes become an empty string, while a missing date, download or signature is written
  // as null and not left out.
  EXPECT_EQ(formats::json::write(check),
            R"({"currentVersion":"1.0.0","latestVersion":"1.2.0","updateAvailable":true,"notes":"",)"
            R"("pubDate":null,"downloadUrl":null,"installMethod":"manual","downloadSignature":null})");
  // Unknown keys are skipped at the top and inside a platform entry, nested values included. The
  // version "1" is accepted too, so reading does not judge its form.
  auto extra = read_manifest(R"({"version":"1","x":[1,{"y":2}],"platforms":{"linux-x86_64":{"url":"u","z":3}}})");
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_EQ(extra->platforms.at("linux-x86_64").url, "u");
  EXPECT_EQ(extra->platforms.at("linux-x86_64").signature, std::nullopt);
  // In order: no version, a platform entry without its url, a repeated key, a version of the wrong
  // type, and text after the closing brace.
  for (std::string_view bad : {R"({})", R"({"version":"1","platforms":{"linux-x86_64":{}}})",
                               R"({"version":"1","version":"2"})", R"({"version":1})", R"({"version":"1"} x)"})
    EXPECT_FALSE(read_manifest(bad)) << bad;
}

TEST(Updates, ManifestAddressesFollowTheChannel) {
  auto stable = manifest_urls(settings::UpdateChannel::kStable);
  auto beta = manifest_urls(settings::UpdateChannel::kBeta);
  ASSERT_EQ(stable.size(), 2u);
  ASSERT_EQ(beta.size(), 2u);
  EXPECT_TRUE(stable[0].starts_with("https://download.quor.chat/") && stable[0].ends_with("/stable.json"));
  EXPECT_TRUE(beta[0].starts_with("https://download.quor.chat/") && beta[0].ends_with("/beta.json"));
  EXPECT_TRUE(stable[1].ends_with("stable.json") && beta[1].ends_with("beta.json"));
  // The second address is a fallback only if it differs from the first.
  EXPECT_NE(stable[0], stable[1]);
}

TEST(Updates, TheUpdateKeyComesFromTheCompiledConfiguration) {
  platform::shell::Context context;
  // A key of nothing but whitespace counts as no key. Both functions have to agree on that, or a
  // build could call itself signed with no key to check against.
  for (const char* blank : {"", "   ", "\n\t"}) {
    context.updater_pubkey = blank;
    EXPECT_FALSE(installer_is_signed(context));
    EXPECT_EQ(update_key_text(context), std::nullopt);
  }
  context.updater_pubkey = "RWSU9QuAWCWEg0HYMUVg6jCyO95spRRcFVeiLPpXMlXUa+8lPoj8i80L";
  EXPECT_TRUE(installer_is_signed(context));
  EXPECT_EQ(update_key_text(context), context.updater_pubkey);
}

// The platform entry alone decides the download, signed build or not.
TEST(Updates, TheDownloadIsThisPlatformsEntry) {
  // Spliced into the rows below, so the same table holds on whichever platform the test is built
  // for; "other-os" is the entry that must not be picked.
  const std::string here(kPlatformKey);
  struct Case {
    std::string manifest;
    std::optional<std::string> download;
    std::optional<std::string> signature = std::nullopt;  // the package's, passed on
  };
  for (const Case& c : {
           Case{R"({"version":"2.0.0","platforms":{")" + here + R"(":{"url":"https://d/q.deb"}}})", "https://d/q.deb"},
           Case{R"({"version":"2.0.0","platforms":{")" + here +
                    R"(":{"url":"https://d/q.deb","signature":"anything"},"other-os":{"url":"https://d/o"}}})",
                "https://d/q.deb", "anything"},
           Case{R"({"version":"2.0.0","platforms":{"other-os":{"url":"https://d/o","signature":"x"}}})", std::nullopt},
           Case{R"({"version":"0.1.0","platforms":{")" + here + R"(":{"url":"https://d/old.deb"}}})",
                "https://d/old.deb"},  // offered even when not newer, as the page decides
       }) {
    auto manifest = read_manifest(c.manifest);
    ASSERT_TRUE(manifest) << c.manifest;
    for (bool signed_installer : {false, true}) {
      auto check = evaluate(*manifest, "1.0.0", signed_installer);
      EXPECT_EQ(check.download_url, c.download) << c.manifest;
      // "anything" is no real signature, which shows that evaluate hands it on without checking
      // it.
      EXPECT_EQ(check.download_signature, c.signature) << c.manifest;
      EXPECT_EQ(check.install_method, InstallMethod::kManual);
    }
  }
}

class ManifestSignatures : public ::testing::Test {
 protected:
  // The key goes to check_signature in this base64 form, made from all of what public_key_file()
  // returns.
  std::string wrap(const std::string& s) { return core::base64_encode(as_bytes(s)); }

  // Must stay declared before key: members are initialized in order, and key is made from it.
  testing::MinisignTool publisher;
  std::string key = wrap(publisher.public_key_file());
  std::string text = R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://d/q.deb"}}})";
};

// Only the exact bytes the build's key signed pass; a manifest without a
// signature is refused like a forged one.
TEST_F(ManifestSignatures, OnlyAManifestSignedWithTheBuildsKeyPasses) {
  const std::string signature = publisher.sign("stable.json", text);
  std::string tampered = text;
  // Both addresses are 15 characters long and differ in one letter, so the altered manifest has
  // the same length and still parses; only the signature can give it away.
  tampered.replace(tampered.find("https://d/q.deb"), 15, "https://e/q.deb");
  // Signs the same text correctly with a key of its own, so that row can fail over the key alone.
  testing::MinisignTool stranger("stranger");
  // The last row fixes which complaint wins: with both the key and the signature absent, the
  // missing signature is the one reported.
  const struct {
    const char* what;
    std::optional<std::string> key;
    std::string manifest;
    std::optional<std::string> signature;
    // Searched for within the message, so a short entry such as "key" leaves the rest of the
    // wording free.
    std::string error;  // empty: it passes
  } rows[] = {
      {"signed", key, text, signature, ""},
      {"unsigned", key, text, std::nullopt, "it has no signature"},
      {"altered", key, tampered, signature, "the signature does not match the file"},
      {"signed by another key", key, text, stranger.sign("stable.json", text), "key"},
      {"a signature that is none", key, text, std::string("garbage"), "signature"},
      {"a build key that is none", std::string("not a key"), text, signature, "key"},
      {"a build without a key", std::nullopt, text, signature, "this build has no update key to check a signature with"},
      {"neither key nor signature", std::nullopt, text, std::nullopt, "it has no signature"},
  };
  for (const auto& row : rows) {
    auto checked = check_signature(row.key, row.manifest, row.signature);
    if (row.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not asked of
      // a result that passed.
      EXPECT_TRUE(checked) << row.what << ": " << checked.error().message();
      continue;
    }
    // An assertion that ends the test, because the next line reads an error that a passing result
    // does not have.
    ASSERT_FALSE(checked) << row.what;
    EXPECT_NE(checked.error().message().find(row.error), std::string::npos) << row.what << ": " << checked.error().message();
  }
}

}  // namespace
}  // namespace quor::updates
