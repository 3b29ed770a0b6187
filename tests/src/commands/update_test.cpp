#include "src/commands/update.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "src/settings.h"
#include "src/updates.h"
#include "tests/src/commands/call.h"
#include "tests/support/state/app_state.h"
#include "tests/support/updates/minisign_tool.h"

namespace quor::commands::update {
namespace {

class UpdateCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    platform::shell::Context context;
    context.package.version = {0, 0, 72};
    // The configuration's form: the key file in Base64.
    context.updater_pubkey = core::base64_encode(as_bytes(publisher.public_key_file()));
    use_context(std::move(context));
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    shell->state().manage(state);
  }
  std::string prefs(const std::string& channel, bool check) {
    auto urls = updates::manifest_urls(channel == "beta" ? quor::settings::UpdateChannel::kBeta : quor::settings::UpdateChannel::kStable);
    return R"({"channel":")" + channel + R"(","checkForUpdates":)" + (check ? "true" : "false") +
           R"(,"currentVersion":"0.0.72","manifestUrls":[")" + urls[0] + R"(",")" + urls[1] +
           R"("],"platform":")" + std::string(updates::kPlatformKey) + R"("})";
  }
  std::string evaluate(const std::string& manifest, const std::optional<std::string>& signature = std::nullopt) {
    std::string args = R"({"manifest":)" + formats::json::write(manifest);
    if (signature) args += R"(,"signature":)" + formats::json::write(*signature);
    return call("evaluate_update", args + "}");
  }

  quor::testing::MinisignTool publisher;
  std::shared_ptr<p2p::state::AppState> state;
};

TEST_F(UpdateCommands, PrefsNameTheChannelsAddressesAndAreStored) {
  EXPECT_EQ(call("get_update_prefs"), prefs("stable", true));
  EXPECT_EQ(call("set_update_prefs", R"({"channel":"beta","checkForUpdates":false})"), prefs("beta", false));
  auto saved = quor::settings::Settings::load(dir.path());
  EXPECT_EQ(saved.update_channel, quor::settings::UpdateChannel::kBeta);
  EXPECT_FALSE(saved.check_for_updates);
  EXPECT_EQ(call("get_update_prefs"), prefs("beta", false));

  for (const char* bad : {R"({"channel":"Beta","checkForUpdates":true})", R"({"channel":"beta"})",
                          R"({"channel":"nightly","checkForUpdates":true})"}) {
    std::string reply = call("set_update_prefs", bad);
    EXPECT_TRUE(reply.starts_with("rejected: ") && reply.find("set_update_prefs") != std::string::npos) << reply;
  }
  EXPECT_EQ(call("get_update_prefs"), prefs("beta", false));
}

TEST_F(UpdateCommands, EvaluationAnswersTheCheckOrTheReadersFault) {
  EXPECT_EQ(evaluate(R"({"version":"v0.9.0"})"),
            R"({"currentVersion":"0.0.72","latestVersion":"v0.9.0","updateAvailable":true,"notes":"",)"
            R"("pubDate":null,"downloadUrl":null,"installMethod":"manual"})");
  EXPECT_NE(evaluate(R"({"version":"0.0.71","pub_date":"2026-12-01"})").find(R"("updateAvailable":false,"notes":"","pubDate":"2026-12-01")"),
            std::string::npos);
  std::string missing = evaluate("{}");
  EXPECT_TRUE(missing.starts_with("rejected: could not read the release manifest: ")) << missing;
  EXPECT_NE(missing.find("version"), std::string::npos);
  EXPECT_TRUE(evaluate("not json").starts_with("rejected: could not read the release manifest: "));
}

// What the page sends, the manifest alone, offers this platform's package;
// a signature sent beside it must verify.
TEST_F(UpdateCommands, TheManifestAloneOffersItsPackageAndABadSignatureIsRefused) {
  std::string manifest = R"({"version":"1.0.0","platforms":{")" + std::string(updates::kPlatformKey) +
                         R"(":{"url":"https://d/q.deb","signature":"carried, not checked"}}})";
  const std::string offered = R"("updateAvailable":true,"notes":"","pubDate":null,"downloadUrl":"https://d/q.deb")";
  EXPECT_NE(evaluate(manifest).find(offered), std::string::npos) << evaluate(manifest);
  std::string signature = publisher.sign("stable.json", manifest);
  EXPECT_NE(evaluate(manifest, signature).find(offered), std::string::npos);

  std::string tampered = manifest;
  tampered.replace(tampered.find("https://d/"), 10, "https://e/");
  EXPECT_EQ(evaluate(tampered, signature),
            "rejected: could not verify the release manifest: the signature does not match the file");
  EXPECT_TRUE(evaluate(manifest, "garbage").starts_with("rejected: could not verify the release manifest: "));
}

TEST_F(UpdateCommands, WithoutAnUpdateKeyOnlyASignatureIsRefused) {
  platform::shell::Context context;
  context.updater_pubkey = "  ";
  use_context(std::move(context));
  shell->state().manage(state);
  std::string manifest = R"({"version":"9.0.0","platforms":{")" + std::string(updates::kPlatformKey) +
                         R"(":{"url":"https://d/q.deb"}}})";
  EXPECT_NE(evaluate(manifest).find(R"("downloadUrl":"https://d/q.deb")"), std::string::npos);
  EXPECT_EQ(evaluate(manifest, publisher.sign("m.json", manifest)),
            "rejected: could not verify the release manifest: this build has no update key to check a signature with");
}

TEST_F(UpdateCommands, InstallingIsLeftToTheUser) {
  EXPECT_EQ(call("install_update", R"({"url":"https://d/q.deb","version":"1.0.0"})"),
            "rejected: this platform installs updates itself — open the download instead");
  EXPECT_TRUE(call("install_update", "{}").starts_with("rejected: install_update needs the argument url"));
}

}  // namespace
}  // namespace quor::commands::update
