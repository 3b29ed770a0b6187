// A recording shell with the application's real context (icons from the
// source tree), standalone services whose calls are written to the shell's
// log, the real node and application state, and a temporary data folder.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/recording.h"
#include "src/context.h"
#include "src/lib.h"
#include "src/p2p/state/state.h"

namespace quor::run::testing {

inline std::vector<std::uint8_t> read_source_file(const std::string& relative) {
  const char* root = std::getenv("QUOR_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(root ? root : ".") / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A step that is written to the log as it starts and as it ends, a moment
// later: a step that must wait for it shows whether it did.
inline platform::runtime::Task<void> lasting_step(platform::shell::RecordingShell* s, std::string name) {
  s->record(name);
  co_await platform::runtime::sleep(std::chrono::milliseconds(20));
  s->record(name + " done");
}

struct Harness {
  explicit Harness(settings::Settings settings = {}, std::vector<std::string> args = {}) : settings(std::move(settings)) {
    static int counter = 0;
    dir = std::filesystem::temp_directory_path() /
          ("quor-run-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    tray_png = read_source_file("app/icons/tray.png");
    window_png = read_source_file("app/icons/32x32.png");
    auto context = make_context({}, Icons{tray_png, window_png});
    shell = std::make_shared<platform::shell::RecordingShell>(std::move(*context), std::move(args));
    shell->data_root = dir;
    clear_app_handle();
    services = standalone_services();
    auto* s = shell.get();
    services.load_settings = [this, s](const std::filesystem::path&) {
      s->record("load_settings");
      return this->settings;
    };
    services.start_logging = [s](platform::shell::Shell&, const std::filesystem::path&, bool detailed) {
      s->record(detailed ? "start_logging detailed" : "start_logging");
      return ok();
    };
    auto plain_start = services.start_up;
    services.start_up = [this, s, plain_start](platform::shell::Shell& sh, StartParams p) {
      s->record("start_up relay=" + p.relay.value_or("none"));
      params = p;
      auto r = plain_start(sh, std::move(p));
      if (r) state = *r;
      s->record("start_up done");
      return r;
    };
    services.spawn_message_sync_task = [s](platform::shell::Shell&, platform::docs::NamespaceId ns) {
      s->record("sync " + ns.to_string());
    };
    services.ensure_streams = [s](platform::shell::Shell&) { s->record("ensure_streams"); };
    services.spawn_couriers = [s](platform::shell::Shell&) { s->record("spawn_couriers"); };
    services.sync_all_cards = [s](platform::shell::Shell&) { return lasting_step(s, "sync_all_cards"); };
    services.publish_quietly = [s](platform::shell::Shell&) { return lasting_step(s, "publish_quietly"); };
    services.warm_search = [s](platform::shell::Shell&) { s->record("warm_search"); };
    services.apply_hotkeys = [this, s](platform::shell::Shell&) {
      s->record("apply_hotkeys");
      return hotkey_failure;
    };
    services.warn = [this](std::string_view target, std::string message) {
      warnings.push_back(std::string(target) + ": " + message);
    };
  }
  ~Harness() {
    // The node's sockets close before the folder goes.
    if (state) (void)runtime().block_on(state->node().shutdown());
    clear_app_handle();
    std::filesystem::remove_all(dir);
  }

  // The application state over a node without network, registered as setup
  // registers it: for what reads the state without the rest of setup.
  std::shared_ptr<AppState> register_state() {
    std::filesystem::create_directories(dir);
    auto identity = p2p::identity::Identity::load_or_create(dir / "identity.key");
    auto made = AppState::create(p2p::P2pNode(std::move(*identity)), dir, settings);
    state = *made;
    shell->state().manage(state);
    return state;
  }

  // Index of the first log line equal to `line`, or -1.
  long position(const std::string& line) const {
    auto log = shell->log();
    auto it = std::find(log.begin(), log.end(), line);
    return it == log.end() ? -1 : it - log.begin();
  }

  settings::Settings settings;
  std::filesystem::path dir;
  std::vector<std::uint8_t> tray_png, window_png;
  std::shared_ptr<platform::shell::RecordingShell> shell;
  Services services;
  std::shared_ptr<AppState> state;
  std::optional<StartParams> params;
  std::optional<std::string> hotkey_failure;
  std::vector<std::string> warnings;
};

}  // namespace quor::run::testing
