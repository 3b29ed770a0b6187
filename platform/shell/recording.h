// A shell without a display: windows, tray and events are kept in memory and
// every call is written to a log, so start-up order and window rules can be
// checked. Work for the main thread, timers and background tasks wait in
// queues until the test runs them.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/shell/shell.h"

namespace quor::platform::shell {

class RecordingShell;

class RecordingWindow final : public Window {
 public:
  RecordingWindow(RecordingShell* shell, WindowOptions options);

  const std::string& label() const override { return options_.label; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status minimize() override;
  Status set_focus() override;
  Status toggle_maximize() override;
  Status close() override;
  Status destroy() override;
  Status set_title(const std::string& title) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status set_outer_position(PhysicalPosition position) override;
  Status set_inner_size(LogicalSize size) override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  Result<bool> is_maximized() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<double> scale_factor() override;
  Result<std::optional<Monitor>> current_monitor() override;

  // What the window holds now.
  const WindowOptions& options() const { return options_; }
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool ignores_cursor = false;
  std::optional<PhysicalPosition> position;
  std::optional<Monitor> monitor;

 private:
  Status touch(const std::string& what);
  RecordingShell* shell_;
  WindowOptions options_;
};

class RecordingTray final : public Tray {
 public:
  RecordingTray(RecordingShell* shell, TrayIconOptions options);
  const std::string& id() const override { return options_.id; }
  Status set_menu(Menu menu) override;
  Status set_tooltip(const std::string& tooltip) override;
  Status set_icon(RgbaImage icon) override;
  const TrayIconOptions& options() const { return options_; }

 private:
  RecordingShell* shell_;
  TrayIconOptions options_;
};

// Open to tests that note more of what is sent (the thread it came from).
class RecordingShell : public Shell {
 public:
  explicit RecordingShell(Context context = {}, std::vector<std::string> args = {});

  WindowPtr window(std::string_view label) override;
  std::vector<WindowPtr> windows() override;
  Result<WindowPtr> create_window(const WindowOptions& options) override;
  void on_close_requested(std::string label, std::function<void()> listener) override;
  void on_window_closed(std::function<void(const std::string&)> listener) override;
  Result<std::shared_ptr<Tray>> create_tray(TrayIconOptions options) override;
  std::shared_ptr<Tray> tray(std::string_view id) override;
  bool remove_tray(std::string_view id) override;
  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  // Kept as an event to all, each time.
  void emit_current(std::string_view event, std::string_view state, std::string payload_json) override;
  void run_on_main(std::function<void()> work) override;
  void run_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  void spawn(std::function<void()> work) override;
  bool on_main_thread() const override { return true; }
  void exit(int code) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> app_config_dir() override;
  std::vector<std::string> args() const override { return args_; }
  const Context& context() const override { return context_; }
  Status set_autostart(bool enabled) override;
  Result<bool> autostart_enabled() override;
  Status notify(const std::string& title, const std::string& body) override;
  Status open_url(const std::string& url) override;
  Status open_path(const std::filesystem::path& path) override;
  Status register_shortcut(const std::string& accelerator,
                           std::function<void(bool pressed)> handler) override;
  void unregister_shortcuts() override;
  void pick_files(FileDialogOptions options,
                  std::function<void(std::vector<std::filesystem::path>)> done) override;

  // --- test controls
  // Runs queued main-thread work and background tasks until none is left.
  void drain();
  // Moves the clock on, firing due timers (and draining after each).
  void advance(std::chrono::milliseconds by);
  // The user closes a window: close listeners run, then the window goes (or
  // is hidden, when built with hide_on_close).
  void user_closes(std::string_view label);
  // The shortcuts registered now, and a press or release of one (false
  // when it is not registered).
  std::vector<std::string> shortcuts() const;
  bool press_shortcut(const std::string& accelerator, bool pressed);
  std::shared_ptr<RecordingWindow> recording_window(std::string_view label);
  std::shared_ptr<RecordingTray> recording_tray(std::string_view id);

  std::vector<std::string> log() const;
  std::vector<std::pair<std::string, std::string>> emitted() const;
  // Waits until `count` events named `event` have been sent in all, or until
  // `limit` has passed; answers whether they have.
  bool wait_emitted(std::string_view event, std::size_t count, std::chrono::milliseconds limit) const;
  std::vector<int> exit_requests() const;
  void record(std::string line);

  std::filesystem::path data_root;                  // app_data_dir(); empty: refused
  std::set<std::string> refuse_window_builds;       // labels whose build fails
  std::map<std::string, std::string> refuse_shortcuts;  // accelerator -> error text
  bool refuse_tray = false;
  std::optional<Monitor> default_monitor;           // given to every new window

 private:
  // Keeps an event (to all, or "label:event" to one window); true when it
  // reaches the count a wait_emitted waits for.
  bool record_emitted(std::string name, std::string payload_json);

  mutable std::mutex mutex_;
  mutable std::condition_variable emitted_cv_;
  Context context_;
  std::vector<std::string> args_;
  std::vector<std::string> log_;
  std::vector<std::pair<std::string, std::string>> emitted_;
  // Of emitted_, by name: a wait is woken by every event, and counting them
  // all afresh each time made a run of a thousand events cost its waiter,
  // and the emitters it held up, a pass over all of them each.
  std::map<std::string, std::size_t, std::less<>> emitted_counts_;
  // The count of an event each wait_emitted waits for: only the event that
  // reaches one wakes them, so a run of a thousand events does not wake its
  // waiter, and hold up the emitting thread, a thousand times.
  mutable std::multimap<std::string, std::size_t, std::less<>> awaited_;
  std::vector<int> exit_requests_;
  std::map<std::string, std::shared_ptr<RecordingWindow>, std::less<>> windows_;
  std::vector<std::string> window_order_;
  std::map<std::string, std::vector<std::function<void()>>, std::less<>> close_listeners_;
  std::vector<std::function<void(const std::string&)>> closed_listeners_;
  std::map<std::string, std::shared_ptr<RecordingTray>, std::less<>> trays_;
  std::deque<std::function<void()>> queue_;
  std::multimap<std::chrono::milliseconds, std::function<void()>> timers_;
  std::chrono::milliseconds now_{0};
  std::map<std::string, std::function<void(bool)>> shortcuts_;
  bool autostart_ = false;
  friend class RecordingWindow;
  // The window has gone: its listeners go, and the closed listeners run.
  void forget(std::string label);
};

// Builds RecordingShells and writes the builder calls to its own log.
class RecordingBuilder final : public Builder {
 public:
  explicit RecordingBuilder(std::vector<std::string> args = {}) : args_(std::move(args)) {}
  void plugin(PluginOptions options) override;
  void setup(SetupFn setup) override;
  void invoke_handler(InvokeHandler handler) override;
  Result<std::shared_ptr<Shell>> build(Context context) override;
  // Runs setup, then the queued work, then answers the first exit code that
  // the run-event handler let through; -1 when the application kept running.
  int run(std::shared_ptr<Shell> shell, RunEventFn on_event) override;

  std::filesystem::path data_root;  // given to the shells it builds
  std::vector<std::string> log;
  std::vector<PluginOptions> plugins;
  SetupFn setup_fn;
  InvokeHandler handler;
  std::shared_ptr<RecordingShell> shell;
  std::optional<Error> setup_error;

 private:
  std::vector<std::string> args_;
};

}  // namespace quor::platform::shell
