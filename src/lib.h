// The application's start-up, its setup step, the run events that keep it
// alive in the tray, and the primary window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "platform/shell/shell.h"
#include "src/context.h"
#include "src/settings.h"

namespace quor::platform::runtime {
class Runtime;
}
namespace quor::p2p::state {
class AppState;
}
namespace quor::p2p::voice {
struct CaptureParams;
}
namespace quor::platform::audio {
class Host;
}

namespace quor::run {

using platform::shell::Shell;
using p2p::state::AppState;

// The shared run time of the node, commands and background tasks: started on
// first use, it lives until the process ends.
platform::runtime::Runtime& runtime();

struct StartParams {
  std::filesystem::path data_dir;
  std::optional<std::string> relay;  // relay override
  bool sync_host = false;
  std::uint16_t sync_host_port = 0;
  settings::Settings settings;
};

// The steps of start-up that reach other subsystems. standalone_services()
// fills each with what runs today; a subsystem replaces its entry when it
// lands.
struct Services {
  std::function<settings::Settings(const std::filesystem::path& data_dir)> load_settings;
  std::function<Status(Shell&, const std::filesystem::path& data_dir, bool detailed)> start_logging;
  // The start-up block: starts the peer node and builds the application
  // state on it.
  std::function<Result<std::shared_ptr<AppState>>(Shell&, StartParams)> start_up;
  std::function<void(Shell&, platform::docs::NamespaceId)> spawn_message_sync_task;
  std::function<void(Shell&)> ensure_streams;
  std::function<void(Shell&)> spawn_couriers;
  // The friend-card task's two steps: the card sync, then the publish, in
  // that order, in one task.
  std::function<platform::runtime::Task<void>(Shell&)> sync_all_cards;
  std::function<platform::runtime::Task<void>(Shell&)> publish_quietly;
  // Builds message search's indexes in the background, once start-up has
  // settled.
  std::function<void(Shell&)> warm_search;
  // None when every shortcut registered, else the text naming what failed.
  std::function<std::optional<std::string>(Shell&)> apply_hotkeys;
  std::function<void(std::string_view target, std::string message)> warn;
  // The device layer calls, the test tone and the microphone test open on.
  std::shared_ptr<platform::audio::Host> audio_host;
};

Services standalone_services();

// The data directory: the shell's application-data directory, or its
// subdirectory named by QUOR_DEV_PROFILE when that is set and not empty.
Result<std::filesystem::path> app_data_dir(Shell& shell);

// The audio parameters handed to the voice engine, bounded.
p2p::voice::CaptureParams bounded_capture(const settings::Settings& settings);

// True when the application state is there and its layout is friends-first.
bool friends_first(Shell& shell);

// True when an argument is exactly "--minimized".
bool minimized_flag(const std::vector<std::string>& args);

// The setup step: run once on the main thread when the loop becomes ready.
Status setup(Shell& shell, const Services& services);

// Handles one run event of the loop.
void on_run_event(Shell& shell, platform::shell::RunEvent& event);

// Shows the friends window in the friends-first layout, else "main".
void show_primary_window(Shell& shell);

void on_second_instance(Shell& shell, std::vector<std::string> args, std::string cwd);

// Set once by setup before it reads the command line.
bool startup_flag(Shell& shell);

// The application handle cell: filled once by setup, read by code that has
// no handle of its own.
std::shared_ptr<Shell> app_handle();
bool fill_app_handle(std::shared_ptr<Shell> shell);
// Empties the cell: when the run ends, and between tests.
void clear_app_handle();

// The application's whole life: registers the plug-ins, builds the compiled
// configuration on a thread with an 8 MiB stack, builds the shell and runs
// its loop. Answers the process exit code.
int run(platform::shell::Builder& builder, platform::shell::Assets page, Icons icons, Services services);

// After run: ends the run time's tasks while the state they use is alive,
// then lets the state and its sockets go while the run time's services still
// exist. Left to static destruction, the run time would go first and the
// sockets would be closed on freed memory.
void finish();

}  // namespace quor::run
