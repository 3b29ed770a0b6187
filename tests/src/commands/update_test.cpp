/*
 * Drives the update commands through the dispatcher: reading and storing the preferences, judging
 * a release manifest, and refusing to install. A test key pair stands for the publisher; its
 * public half goes into the shell's context and its secret half signs the manifests. A manifest is
 * first checked against its signature and only then read, so tests of the reader's faults must
 * sign even broken text. One test also fetches the manifest and its signature over HTTP from a
 * local host before handing both to the command.
 */
#include "src/commands/update.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "platform/http/client.h"
#include "platform/runtime/runtime.h"
#include "src/settings.h"
#include "src/updates.h"
#include "tests/src/commands/call.h"
#include "tests/support/state/app_state.h"
#include "tests/support/updates/minisign_tool.h"
#include "tests/support/updates/update_host.h"

namespace quor::commands::update {
namespace {

class UpdateCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    platform::shell::Context context;
    // The running version, which the replies show as "0.0.72" and against which the manifests'
    // versions are compared.
    context.package.version = {0, 0, 72};
    // The configuration's form: the key file in Base64.
    context.updater_pubkey = core::base64_encode(as_bytes(publisher.public_key_file()));
    // The context is set before the state is handed to the shell. The test that sets a second
    // context hands the state over again afterwards, and a new test that does so should keep that
    // order.
    use_context(std::move(context));
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    shell->state().manage(state);
  }
  // Builds the whole expected reply, with two manifest addresses taken from the same function the
  // program uses. Any channel text other than "beta" is treated as stable here.
  std::string prefs(const std::string& channel, bool check) {
    auto urls = updates::manifest_urls(channel == "beta" ? quor::settings::UpdateChannel::kBeta : quor::settings::UpdateChannel::kStable);
    return R"({"channel":")" + channel + R"(","checkForUpdates":)" + (check ? "true" : "false") +
           R"(,"currentVersion":"0.0.72","manifestUrls":[")" + urls[0] + R"(",")" + urls[1] +
           R"("],"platform":")" + std::string(updates::kPlatformKey) + R"("})";
  }
  // Without a signature the argument is left out altogether, not sent as null or as empty text.
  // Both values are written as JSON strings, so quotes inside the manifest are escaped.
  std::string evaluate(const std::string& manifest, const std::optional<std::string>& signature = std::nullopt) {
    std::string args = R"({"manifest":)" + formats::json::write(manifest);
    if (signature) args += R"(,"signature":)" + formats::json::write(*signature);
    return call("evaluate_update", args + "}");
  }
  // As the publisher would: signed with the key this build holds.
  std::string evaluate_signed(const std::string& manifest) { return evaluate(manifest, publisher.sign("m.json", manifest)); }

  quor::testing::MinisignTool publisher;
  std::shared_ptr<p2p::state::AppState> state;
};

TEST_F(UpdateCommands, PrefsNameTheChannelsAddressesAndAreStored) {
  EXPECT_EQ(call("get_update_prefs"), prefs("stable", true));
  EXPECT_EQ(call("set_update_prefs", R"({"channel":"beta","checkForUpdates":false})"), prefs("beta", false));
  // Loads the settings afresh from the folder, so this checks what was written to disk and not
  // what the running state remembers.
  auto saved = quor::settings::Settings::load(dir.path());
  EXPECT_EQ(saved.update_channel, quor::settings::UpdateChannel::kBeta);
  EXPECT_FALSE(saved.check_for_updates);
  EXPECT_EQ(call("get_update_prefs"), prefs("beta", false));

  // A channel in the wrong case, a missing field and an unknown channel. Each is refused as a
  // whole, and the stored choice stays as it was.
  for (const char* bad : {R"({"channel":"Beta","checkForUpdates":true})", R"({"channel":"beta"})",
                          R"({"channel":"nightly","checkForUpdates":true})"}) {
    std::string reply = call("set_update_prefs", bad);
    EXPECT_TRUE(reply.starts_with("rejected: ") && reply.find("set_update_prefs") != std::string::npos) << reply;
  }
  EXPECT_EQ(call("get_update_prefs"), prefs("beta", false));
}

TEST_F(UpdateCommands, EvaluationAnswersTheCheckOrTheReadersFault) {
  // 0.9.0 is newer than 0.0.72 because the second number decides before the third. The leading v
  // is accepted and kept in latestVersion as written.
  EXPECT_EQ(evaluate_signed(R"({"version":"v0.9.0"})"),
            R"({"currentVersion":"0.0.72","latestVersion":"v0.9.0","updateAvailable":true,"notes":"",)"
            R"("pubDate":null,"downloadUrl":null,"installMethod":"manual","downloadSignature":null})");
  EXPECT_NE(evaluate_signed(R"({"version":"0.0.71","pub_date":"2026-12-01"})").find(R"("updateAvailable":false,"notes":"","pubDate":"2026-12-01")"),
            std::string::npos);
  // The signature on "{}" is good, so the check passes and the fault reported is the reader's,
  // naming the missing field.
  std::string missing = evaluate_signed("{}");
  EXPECT_TRUE(missing.starts_with("rejected: could not read the release manifest: ")) << missing;
  EXPECT_NE(missing.find("version"), std::string::npos);
  EXPECT_TRUE(evaluate_signed("not json").starts_with("rejected: could not read the release manifest: "));
}

// The manifest and the signature beside it, fetched from the release source
// as the page fetches them: only what the build's key signed offers a
// download, and the package's own signature goes with it.
TEST_F(UpdateCommands, OnlyAManifestSignedWithTheBuildsKeyOffersADownload) {
  const std::string manifest = R"({"version":"1.0.0","platforms":{")" + std::string(updates::kPlatformKey) +
                               R"(":{"url":"https://d/q.deb","signature":"the package's"}}})";
  // Both addresses are ten characters long, so the altered text is still a well-formed manifest
  // and only the signature can give it away.
  std::string altered = manifest;
  altered.replace(altered.find("https://d/"), 10, "https://e/");
  platform::runtime::Runtime runtime{{.worker_threads = 1}};
  quor::testing::UpdateHost host(runtime.executor(), publisher, manifest);
  const platform::http::Client client({.user_agent = "Quor/test"});
  // A failed request and an unsuccessful status both become an empty optional, so a signature that
  // cannot be fetched reaches evaluate() as no signature at all.
  auto fetch = [&](const std::string& url) -> std::optional<std::string> {
    auto got = runtime.block_on(client.send({.method = "GET", .url = url}));
    if (!got || !got->success()) return std::nullopt;
    return got->body;
  };
  using Serve = quor::testing::UpdateHost::Serve;
  const std::string refused = "rejected: could not verify the release manifest: ";
  const struct {
    const char* what;
    Serve serve;
    std::string reply;  // exactly, or how a refusal begins
  } rows[] = {
      {"signed", Serve::kSigned,
       R"({"currentVersion":"0.0.72","latestVersion":"1.0.0","updateAvailable":true,"notes":"","pubDate":null,)"
       R"("downloadUrl":"https://d/q.deb","installMethod":"manual","downloadSignature":"the package's"})"},
      {"without a signature", Serve::kUnsigned, refused + "it has no signature"},
      {"signed with another key", Serve::kWrongKey, refused},
      {"altered after signing", Serve::kAltered, refused + "the signature does not match the file"},
  };
  for (const auto& row : rows) {
    host.serve(row.serve, altered);
    const auto text = fetch(host.manifest_url());
    ASSERT_TRUE(text) << row.what;
    const std::string reply = evaluate(*text, fetch(host.manifest_url() + ".minisig"));
    if (row.serve == Serve::kSigned) {
      EXPECT_EQ(reply, row.reply) << row.what;
      continue;
    }
    EXPECT_TRUE(reply.starts_with(row.reply)) << row.what << ": " << reply;
    // A refusal must not carry the download's address in any part of the reply.
    EXPECT_EQ(reply.find("q.deb"), std::string::npos) << row.what << ": " << reply;
  }
  EXPECT_TRUE(evaluate(manifest, "garbage").starts_with(refused));
}

TEST_F(UpdateCommands, WithoutAnUpdateKeyNothingIsOffered) {
  platform::shell::Context context;
  // A key made only of spaces counts as no key.
  context.updater_pubkey = "  ";
  use_context(std::move(context));
  shell->state().manage(state);
  std::string manifest = R"({"version":"9.0.0","platforms":{")" + std::string(updates::kPlatformKey) +
                         R"(":{"url":"https://d/q.deb"}}})";
  // The missing signature is reported before the missing key; only a manifest that comes with a
  // signature gets as far as the second message.
  EXPECT_EQ(evaluate(manifest), "rejected: could not verify the release manifest: it has no signature");
  EXPECT_EQ(evaluate_signed(manifest),
            "rejected: could not verify the release manifest: this build has no update key to check a signature with");
}

TEST_F(UpdateCommands, InstallingIsLeftToTheUser) {
  EXPECT_EQ(call("install_update", R"({"url":"https://d/q.deb","version":"1.0.0"})"),
            "rejected: this platform installs updates itself — open the download instead");
  // The arguments are read before the platform's refusal is given, so a missing url is named
  // first.
  EXPECT_TRUE(call("install_update", "{}").starts_with("rejected: install_update needs the argument url"));
}

}  // namespace
}  // namespace quor::commands::update
