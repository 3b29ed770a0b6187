// Two people's copies of the real application on one private display, each
// with its own home and session bus, meeting through a relay and a registry
// on loopback: what the end-to-end run and its benchmark start.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/runtime/runtime.h"
#include "tests/support/net/local_relay.h"
#include "tests/support/registry/local_registry.h"
#include "tests/support/shell/display.h"
#include "tests/support/shell/running_app.h"
#include "tests/support/shell/sound_card.h"

namespace quor::testing::shell {

struct AppPairOptions {
  // Each copy gets a stand-in sound card (sound_card.h) for its calls.
  bool sound_cards = false;
  // Each copy offers servers on Standard instances.
  bool standard_servers = false;
};

struct AppPair {
  // Starts the display, the services and both copies, and waits until each
  // reaches the relay. The error says why it cannot; `*skip` tells whether
  // that is the machine's lack (no X server or driver) rather than a fault.
  // With CI set in the environment a lack is a fault: it would hide the run.
  static Result<std::unique_ptr<AppPair>> start(bool* skip, AppPairOptions options = {});

  // One more copy, with a fresh home of its own (`folder` under the run's
  // home) and the same services, once it reaches the relay: a person's new
  // device. The caller ends it by dropping it.
  Result<std::unique_ptr<RunningApp>> start_another(std::string name, const std::string& folder);

  // Both applications' recent log lines, for a failure's message.
  std::string logs() const;
  // A folder of the run's own, for files a user picks.
  const std::filesystem::path& scratch() const { return session->home(); }

  // Declared first, so it goes last: the services run on it.
  platform::runtime::Runtime rt{platform::runtime::RuntimeOptions{.worker_threads = 2}};
  std::optional<DisplaySession> session;
  std::unique_ptr<LocalRelay> relay;
  std::unique_ptr<LocalRegistry> registry;
  RunningApp::Services services;
  // With the sound_cards option; they outlive the copies that use them.
  std::unique_ptr<SoundCard> a_sound;
  std::unique_ptr<SoundCard> b_sound;
  // Last, so they go first: the applications before the services they use.
  std::unique_ptr<RunningApp> a;
  std::unique_ptr<RunningApp> b;
};

}  // namespace quor::testing::shell
