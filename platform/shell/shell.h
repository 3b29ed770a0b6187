// The desktop shell: windows by label, the tray, events to every page, the
// main thread, managed state and the plug-ins. Two implementations: the GTK
// one (gtk_shell.h) and a recording one for tests without a display.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/shell/bridge.h"
#include "platform/shell/context.h"
#include "platform/shell/state.h"
#include "platform/shell/tray.h"
#include "platform/shell/window.h"

namespace quor::platform::shell {

struct RunEvent {
  enum class Kind {
    kReady,          // the loop is running (setup has already run)
    kExitRequested,  // no code: the last window closed; a code: exit() was asked
    kExit,           // the loop is ending; the process stops after the handler
    kReopen,         // the application was launched or activated again
  };
  Kind kind = Kind::kReady;
  std::optional<int> exit_code;
  bool has_visible_windows = false;
  bool prevent_exit = false;  // set by the handler of kExitRequested
};

enum class Plugin {
  kSingleInstance,
  kAutostart,
  kUpdater,
  kGlobalShortcuts,
  kDialogs,
  kNotifications,
  kOpener,
};

struct PluginOptions {
  Plugin kind;
  // kAutostart: the arguments the login session starts the application with.
  std::vector<std::string> args;
  // kSingleInstance: told of a second launch (its arguments and directory).
  std::function<void(class Shell&, std::vector<std::string> args, std::string cwd)> on_second_instance;
};

struct FileDialogOptions {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name -> extensions
};

class Shell : public std::enable_shared_from_this<Shell> {
 public:
  virtual ~Shell() = default;

  ManagedState& state() { return state_; }

  // --- windows
  virtual WindowPtr window(std::string_view label) = 0;
  virtual std::vector<WindowPtr> windows() = 0;
  // Fails when the label is taken or the shell cannot build the window.
  virtual Result<WindowPtr> create_window(const WindowOptions& options) = 0;
  // Called on the main thread each time the user (or Window::close) asks a
  // window to close; the close goes ahead either way (a window built with
  // hide_on_close is hidden instead). Listeners go with their window.
  virtual void on_close_requested(std::string label, std::function<void()> listener) = 0;
  // Called on the main thread with the label of every window that has gone
  // (closed, destroyed, or closed without its page when the page did not
  // answer): what only that window's page did, such as sending video, ends.
  virtual void on_window_closed(std::function<void(const std::string& label)> listener) = 0;

  // --- tray
  virtual Result<std::shared_ptr<Tray>> create_tray(TrayIconOptions options) = 0;
  virtual std::shared_ptr<Tray> tray(std::string_view id) = 0;
  virtual bool remove_tray(std::string_view id) = 0;

  // --- events and threads
  // Delivers a named event with a JSON payload to every open page; failures
  // are dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // The same for one window only.
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;
  // The same for an event that tells how something stands now, `state`
  // naming the something (a server's id): a page is not sent again the
  // payload it was last sent for it.
  virtual void emit_current(std::string_view event, std::string_view state, std::string payload_json) = 0;
  virtual void run_on_main(std::function<void()> work) = 0;
  virtual void run_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Runs work on a background worker.
  virtual void spawn(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;
  // Asks the loop to end with a code; the run-event handler sees the request.
  virtual void exit(int code) = 0;

  // --- paths and process
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual Result<std::filesystem::path> app_config_dir() = 0;
  virtual std::vector<std::string> args() const = 0;
  virtual const Context& context() const = 0;

  // --- plug-ins; each fails with "the X plug-in is not registered" when absent
  virtual Status set_autostart(bool enabled) = 0;
  virtual Result<bool> autostart_enabled() = 0;
  virtual Status notify(const std::string& title, const std::string& body) = 0;
  virtual Status open_url(const std::string& url) = 0;
  virtual Status open_path(const std::filesystem::path& path) = 0;
  // Calls back with pressed = true and false; fails when the combination is
  // unknown or taken by another program.
  virtual Status register_shortcut(const std::string& accelerator,
                                   std::function<void(bool pressed)> handler) = 0;
  virtual void unregister_shortcuts() = 0;
  // The chosen paths, empty when the user cancelled.
  virtual void pick_files(FileDialogOptions options,
                          std::function<void(std::vector<std::filesystem::path>)> done) = 0;

 private:
  ManagedState state_;
};

using SetupFn = std::function<Status(Shell&)>;
using RunEventFn = std::function<void(Shell&, RunEvent&)>;

// Collects plug-ins, the setup step and the command handler, then builds the
// shell from the compiled context.
class Builder {
 public:
  virtual ~Builder() = default;
  virtual void plugin(PluginOptions options) = 0;
  virtual void setup(SetupFn setup) = 0;
  virtual void invoke_handler(InvokeHandler handler) = 0;
  virtual Result<std::shared_ptr<Shell>> build(Context context) = 0;
  // Runs the event loop on the calling thread (setup first) and answers the
  // process exit code.
  virtual int run(std::shared_ptr<Shell> shell, RunEventFn on_event) = 0;
};

}  // namespace quor::platform::shell
