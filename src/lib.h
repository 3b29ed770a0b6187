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

#include "core/result.h"
#include "platform/shell/shell.h"
#include "src/app.h"
#include "src/context.h"

namespace quor::run {

using platform::shell::Shell;

struct StartParams {
  std::filesystem::path data_dir;
  std::optional<std::string> relay;  // relay override
  bool sync_host = false;
  std::uint16_t sync_host_port = 0;
  ShellSettings settings;
};

// The steps of start-up that reach other subsystems. standalone_services()
// fills each with what runs today; a subsystem replaces its entry when it
// lands.
struct Services {
  std::function<ShellSettings(const std::filesystem::path& data_dir)> load_settings;
  std::function<Status(Shell&, const std::filesystem::path& data_dir, bool detailed)> start_logging;
  std::function<Result<std::optional<std::string>>(std::string_view text)> parse_relay_url;
  // The start-up block: starts the node and builds the application state.
  std::function<Result<std::shared_ptr<Application>>(Shell&, StartParams)> start_up;
  std::function<bool(std::string_view text)> is_namespace_id;
  std::function<void(Shell&, std::string namespace_id)> spawn_message_sync_task;
  std::function<void(Shell&)> ensure_streams;
  std::function<void(Shell&)> spawn_couriers;
  std::function<void(Shell&)> sync_all_cards;
  std::function<void(Shell&)> publish_quietly;
  // None when every shortcut registered, else the text naming what failed.
  std::function<std::optional<std::string>(Shell&)> apply_hotkeys;
  std::function<void(std::string_view target, std::string message)> warn;
};

Services standalone_services();

// The data directory: the shell's application-data directory, or its
// subdirectory named by QUOR_DEV_PROFILE when that is set and not empty.
Result<std::filesystem::path> app_data_dir(Shell& shell);

// Bounds of the audio parameters handed to the voice engine.
CaptureParams bounded_capture(const ShellSettings& settings);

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
void clear_app_handle_for_testing();

// The application's whole life: registers the plug-ins, builds the compiled
// configuration on a thread with an 8 MiB stack, builds the shell and runs
// its loop. Answers the process exit code.
int run(platform::shell::Builder& builder, platform::shell::Assets page, Icons icons, Services services);

}  // namespace quor::run
