#include "tests/support/shell/app_pair.h"

#include <cstdlib>

namespace quor::testing::shell {
namespace {

namespace json = formats::json;

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

// Whether the copy is connected to the run's relay, as its own health check
// says: the relay setting reached the node.
Status reaches_relay(RunningApp& app, const std::string& relay_url) {
  auto health = app.invoke_until("the relay " + relay_url, "health_check", json::Value::Object{},
                                 [&](const json::Value& h) {
                                   const json::Value* connected = h.find("relayConnected");
                                   const json::Value* url = h.find("relayUrl");
                                   return connected && *connected == json::Value(true) && url &&
                                          url->kind() == json::Kind::string &&
                                          url->as_string().starts_with(relay_url);
                                 });
  if (!health) return fail(health.error());
  return ok();
}

}  // namespace

Result<std::unique_ptr<AppPair>> AppPair::start(bool* skip, AppPairOptions options) {
  auto pair = std::make_unique<AppPair>();
  std::string why;
  pair->session = DisplaySession::start(&why);
  *skip = !in_ci();
  if (!pair->session) return fail("no X server for the end-to-end run: " + why);
  if (!Child::start({"WebKitWebDriver", "--version"}, pair->session->home() / "driver-version.log"))
    return fail("WebKitWebDriver is not installed");
  *skip = false;
  if (!std::filesystem::exists(quor_binary())) return fail(quor_binary().string() + " is not built");

  pair->relay = start_plain_relay(pair->rt.executor());
  pair->registry = LocalRegistry::start(pair->rt.executor());
  pair->services = {.relay_url = pair->relay->url,
                    .registry_url = pair->registry->url(),
                    .standard_servers = options.standard_servers};
  if (options.sound_cards) {
    pair->a_sound = QUOR_TRY(SoundCard::install(pair->session->home() / "a"));
    pair->b_sound = QUOR_TRY(SoundCard::install(pair->session->home() / "b"));
  }
  pair->a = QUOR_TRY(pair->start_another("A", "a"));
  auto b = pair->start_another("B", "b");
  if (!b) return fail(b.error().message() + "\n" + pair->a->log_tail());
  pair->b = std::move(*b);
  return pair;
}

Result<std::unique_ptr<RunningApp>> AppPair::start_another(std::string name, const std::string& folder) {
  auto app = QUOR_TRY(RunningApp::start(std::move(name), session->home() / folder, services));
  if (auto reached = reaches_relay(*app, services.relay_url); !reached)
    return fail(reached.error().message() + "\n" + app->log_tail());
  return app;
}

std::string AppPair::logs() const { return (a ? a->log_tail() : "") + (b ? b->log_tail() : ""); }

}  // namespace quor::testing::shell
