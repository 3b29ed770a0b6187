/*
 * Window and tray setters change plain fields and add a line to the shell's log, while the shell
 * keeps its registries, listeners, work queue, timers and sent events behind one mutex. That mutex
 * is not recursive, so code holding it appends to log_ directly instead of calling record, and
 * callbacks are taken out under the lock and run after it is released. Posted work stays queued
 * until drain or advance runs it on the calling thread. The builder makes the shell, and its run
 * then goes through setup, the ready event, the queued work and the exit requests, in that order.
 */
#include "platform/shell/recording.h"

#include <algorithm>

#include <fmt/format.h>

namespace quor::platform::shell {

RecordingWindow::RecordingWindow(RecordingShell* shell, WindowOptions options)
    : shell_(shell), options_(std::move(options)) {
  // Read from options_, since the parameter has been moved from. A window built hidden starts
  // without focus even when its options ask for it.
  visible = options_.visible;
  focused = options_.visible && options_.focus;
}

// The gate in front of the window's changing calls: once forget has dropped the label they fail,
// with no log line and no field changed. The lookup and the record each take the shell's mutex, so
// a caller must not hold it.
Status RecordingWindow::touch(const std::string& what) {
  if (!shell_->window(options_.label)) return fail("the window is closed");
  shell_->record(what + " " + options_.label);
  return ok();
}

Status RecordingWindow::show() {
  QUOR_TRY(touch("show"));
  visible = true;
  return ok();
}
// Hiding also takes the focus away, and a later show does not give it back; set_focus has to be
// called again.
Status RecordingWindow::hide() {
  QUOR_TRY(touch("hide"));
  visible = false;
  focused = false;
  return ok();
}
Status RecordingWindow::unminimize() {
  QUOR_TRY(touch("unminimize"));
  minimized = false;
  return ok();
}
Status RecordingWindow::minimize() {
  QUOR_TRY(touch("minimize"));
  minimized = true;
  return ok();
}
Status RecordingWindow::set_focus() {
  QUOR_TRY(touch("focus"));
  focused = true;
  return ok();
}
Status RecordingWindow::toggle_maximize() {
  QUOR_TRY(touch("toggle_maximize"));
  maximized = !maximized;
  return ok();
}
Status RecordingWindow::close() {
  QUOR_TRY(touch("close"));
  std::string label = options_.label;
  RecordingShell* shell = shell_;
  // The window stays registered until the queue is drained. The closure owns its copy of the label
  // and holds the shell's pointer, so it does not need this window object to be alive by then.
  shell->run_on_main([shell, label] { shell->user_closes(label); });
  return ok();
}
// Goes at once and without asking: the close listeners are dropped unheard, and only the closed
// listeners run.
Status RecordingWindow::destroy() {
  QUOR_TRY(touch("destroy"));
  // Forgetting may release the last reference to this window, so the label is passed as a copy and
  // no member is touched afterwards.
  shell_->forget(std::string(options_.label));
  return ok();
}
Status RecordingWindow::set_title(const std::string& title) {
  QUOR_TRY(touch("set_title"));
  options_.title = title;
  return ok();
}
Status RecordingWindow::set_ignore_cursor_events(bool ignore) {
  QUOR_TRY(touch(ignore ? "ignore_cursor" : "take_cursor"));
  ignores_cursor = ignore;
  return ok();
}
Status RecordingWindow::set_outer_position(PhysicalPosition p) {
  // The target is part of the log line, so a move to 10, 20 of a window labelled "main" reads
  // "move(10,20) main".
  QUOR_TRY(touch(fmt::format("move({},{})", p.x, p.y)));
  position = p;
  return ok();
}
Status RecordingWindow::set_inner_size(LogicalSize size) {
  QUOR_TRY(touch("resize"));
  options_.inner_size = size;
  return ok();
}
Result<bool> RecordingWindow::is_visible() { return visible; }
Result<bool> RecordingWindow::is_focused() { return focused; }
Result<bool> RecordingWindow::is_maximized() { return maximized; }
Result<PhysicalPosition> RecordingWindow::outer_position() { return position.value_or(PhysicalPosition{}); }
Result<PhysicalSize> RecordingWindow::outer_size() {
  double s = monitor ? monitor->scale_factor : 1.0;
  // The logical inner size times the monitor's scale, with nothing added for a frame and the
  // fraction cut off: a width of 801 at scale 1.25 gives 1001.25, answered as 1001. Without a
  // monitor the scale is 1.
  return PhysicalSize{static_cast<int>(options_.inner_size.width * s),
                      static_cast<int>(options_.inner_size.height * s)};
}
Result<double> RecordingWindow::scale_factor() { return monitor ? monitor->scale_factor : 1.0; }
Result<std::optional<Monitor>> RecordingWindow::current_monitor() { return monitor; }

RecordingTray::RecordingTray(RecordingShell* shell, TrayIconOptions options)
    : shell_(shell), options_(std::move(options)) {}
// Unlike a window, a tray does not check that it is still registered: a holder can go on changing
// and logging it after remove_tray.
Status RecordingTray::set_menu(Menu menu) {
  shell_->record("tray set_menu " + options_.id);
  options_.menu = std::move(menu);
  return ok();
}
Status RecordingTray::set_tooltip(const std::string& tooltip) {
  shell_->record("tray set_tooltip " + options_.id);
  options_.tooltip = tooltip;
  return ok();
}
Status RecordingTray::set_icon(RgbaImage icon) {
  shell_->record("tray set_icon " + options_.id);
  options_.icon = std::move(icon);
  return ok();
}

RecordingShell::RecordingShell(Context context, std::vector<std::string> args)
    : context_(std::move(context)), args_(std::move(args)) {}

void RecordingShell::record(std::string line) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(line));
}

WindowPtr RecordingShell::window(std::string_view label) { return recording_window(label); }

std::shared_ptr<RecordingWindow> RecordingShell::recording_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// Answers in order of creation, which the map, sorted by label, cannot give. Each label in
// window_order_ must have its entry in windows_, or at() throws; create_window and forget change
// the two together.
std::vector<WindowPtr> RecordingShell::windows() {
  std::lock_guard lock(mutex_);
  std::vector<WindowPtr> out;
  for (const auto& label : window_order_) out.push_back(windows_.at(label));
  return out;
}

// One lock covers the checks and the insertion, so two threads cannot both take the same label. A
// refused label or a duplicate leaves no window and no log line.
Result<WindowPtr> RecordingShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  if (refuse_window_builds.contains(options.label)) return fail("the window system refused the window");
  if (windows_.contains(options.label))
    return fail("a window labelled \"" + options.label + "\" already exists");
  auto w = std::make_shared<RecordingWindow>(this, options);
  w->monitor = default_monitor;
  windows_.emplace(options.label, w);
  window_order_.push_back(options.label);
  log_.push_back(fmt::format("window {} visible={}", options.label, options.visible ? 1 : 0));
  return WindowPtr(w);
}

void RecordingShell::on_close_requested(std::string label, std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  // The label need not belong to a window yet; the listeners wait under it until forget drops
  // them.
  close_listeners_[label].push_back(std::move(listener));
}

void RecordingShell::on_window_closed(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(mutex_);
  closed_listeners_.push_back(std::move(listener));
}

void RecordingShell::forget(std::string label) {
  std::vector<std::function<void(const std::string&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    // Dropped with the window, so a later window with the same label does not inherit these
    // listeners.
    close_listeners_.erase(label);
    windows_.erase(label);
    std::erase(window_order_, label);
    listeners = closed_listeners_;
  }
  // Run on a copy and without the lock, so a listener may call back into the shell or add another
  // listener, which is first told of the next window to go.
  for (auto& l : listeners) l(label);
}

void RecordingShell::user_closes(std::string_view label) {
  std::vector<std::function<void()>> listeners;
  std::shared_ptr<RecordingWindow> window;
  {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    // Keeps the window object alive while the listeners run, even if one of them destroys it; its
    // options are still read afterwards.
    window = found->second;
    auto it = close_listeners_.find(label);
    if (it != close_listeners_.end()) listeners = it->second;
  }
  for (auto& l : listeners) l();
  {
    std::lock_guard lock(mutex_);
    // A hidden window stays registered with its close listeners, so the next close runs them
    // again, and no closed listener hears of this one.
    if (window->options().hide_on_close) {
      window->visible = false;
      window->focused = false;
      log_.push_back("hid " + std::string(label) + " on close");
      return;
    }
    log_.push_back("closed " + std::string(label));
  }
  forget(std::string(label));
}

Result<std::shared_ptr<Tray>> RecordingShell::create_tray(TrayIconOptions options) {
  std::lock_guard lock(mutex_);
  if (refuse_tray) return fail("no tray host is running");
  if (trays_.contains(options.id)) return fail("a tray icon \"" + options.id + "\" already exists");
  auto t = std::make_shared<RecordingTray>(this, std::move(options));
  // The options were moved into the tray, so the id is taken from there.
  trays_.emplace(t->id(), t);
  log_.push_back("tray " + t->id());
  return std::shared_ptr<Tray>(t);
}

std::shared_ptr<Tray> RecordingShell::tray(std::string_view id) { return recording_tray(id); }

std::shared_ptr<RecordingTray> RecordingShell::recording_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

bool RecordingShell::remove_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return false;
  trays_.erase(it);
  log_.push_back("remove_tray " + std::string(id));
  return true;
}

void RecordingShell::emit(std::string_view event, std::string payload_json) {
  // Waiters are woken after record_emitted has released the mutex, so they do not wake just to
  // block on it. Most events reach no awaited count and wake nobody.
  if (record_emitted(std::string(event), std::move(payload_json))) emitted_cv_.notify_all();
}

void RecordingShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  // Kept as "label:event", which is also the name wait_emitted must be given for it; it does not
  // count towards the plain event.
  if (record_emitted(std::string(label) + ":" + std::string(event), std::move(payload_json))) emitted_cv_.notify_all();
}

void RecordingShell::emit_current(std::string_view event, std::string_view, std::string payload_json) {
  emit(event, std::move(payload_json));
}

bool RecordingShell::record_emitted(std::string name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // The count, the awaited entries and the list change under one lock. With waits for 3 and 5 of a
  // name, the first two events answer false and the third answers true, since 3 <= 3; the waiter
  // for 5 then wakes too, finds its count short and sleeps again.
  const std::size_t sent = ++emitted_counts_[name];
  auto [from, to] = awaited_.equal_range(name);
  const bool reached = std::any_of(from, to, [&](const auto& awaited) { return awaited.second <= sent; });
  // The name is moved last, after the count and the lookup have used it.
  emitted_.emplace_back(std::move(name), std::move(payload_json));
  return reached;
}

void RecordingShell::run_on_main(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
}

void RecordingShell::run_after(std::chrono::milliseconds delay, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Due times are on the shell's own clock, not real time. Timers due at the same moment fire in
  // the order they were added, as a multimap keeps equal keys in insertion order.
  timers_.emplace(now_ + delay, std::move(work));
}

// Background work shares the main queue, so it runs in the order posted, on the thread that
// drains, and never in parallel with main-thread work.
void RecordingShell::spawn(std::function<void()> work) { run_on_main(std::move(work)); }

// Only notes the request; RecordingBuilder::run reads the list and puts each code to the run-event
// handler.
void RecordingShell::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_requests_.push_back(code);
  log_.push_back(fmt::format("exit {}", code));
}

void RecordingShell::drain() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      // Taken out before it runs, so work may post more work without deadlock; what it posts goes
      // to the back and is run by this same drain.
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void RecordingShell::advance(std::chrono::milliseconds by) {
  // Work already queued runs before the clock moves, so timers it sets count from the old time.
  drain();
  std::chrono::milliseconds until;
  {
    std::lock_guard lock(mutex_);
    until = now_ + by;
  }
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.begin();
      if (it == timers_.end() || it->first > until) {
        now_ = until;
        return;
      }
      // The clock steps to each due time rather than straight to the end, so a timer set by a
      // callback counts from the moment that callback was due. From 0, advance by 300 with a timer
      // at 100 that sets itself again for 100 more fires at 100, 200 and 300, as a timer due
      // exactly at the end still counts.
      now_ = it->first;
      work = std::move(it->second);
      timers_.erase(it);
    }
    work();
    drain();
  }
}

Result<std::filesystem::path> RecordingShell::app_data_dir() {
  if (data_root.empty()) return fail("the application-data directory is unknown");
  return data_root;
}
Result<std::filesystem::path> RecordingShell::app_config_dir() {
  if (data_root.empty()) return fail("the configuration directory is unknown");
  return data_root / "config";
}

Status RecordingShell::set_autostart(bool enabled) {
  record(enabled ? "autostart on" : "autostart off");
  autostart_ = enabled;
  return ok();
}
Result<bool> RecordingShell::autostart_enabled() { return autostart_; }
// The log line carries the title only; the body is dropped.
Status RecordingShell::notify(const std::string& title, const std::string&) {
  record("notify " + title);
  return ok();
}
Status RecordingShell::open_url(const std::string& url) {
  record("open_url " + url);
  return ok();
}
Status RecordingShell::open_path(const std::filesystem::path& path) {
  record("open_path " + path.string());
  return ok();
}
Status RecordingShell::register_shortcut(const std::string& accelerator,
                                         std::function<void(bool)> handler) {
  // A refused accelerator leaves no log line and keeps whatever handler it had. Otherwise
  // registering it again replaces the handler.
  if (auto it = refuse_shortcuts.find(accelerator); it != refuse_shortcuts.end()) return fail(it->second);
  // Must come before the lock below, because record takes the same mutex.
  record("shortcut " + accelerator);
  std::lock_guard lock(mutex_);
  shortcuts_[accelerator] = std::move(handler);
  return ok();
}
void RecordingShell::unregister_shortcuts() {
  std::lock_guard lock(mutex_);
  shortcuts_.clear();
}
std::vector<std::string> RecordingShell::shortcuts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [accelerator, handler] : shortcuts_) out.push_back(accelerator);
  return out;
}
bool RecordingShell::press_shortcut(const std::string& accelerator, bool pressed) {
  std::function<void(bool)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = shortcuts_.find(accelerator);
    if (it == shortcuts_.end()) return false;
    // A copy, called after the lock is released, so the handler may unregister the shortcuts,
    // itself included, while it runs.
    handler = it->second;
  }
  handler(pressed);
  return true;
}
// Answers as if the user had cancelled, with no paths, and only when the queue is drained, not
// within the call.
void RecordingShell::pick_files(FileDialogOptions, std::function<void(std::vector<std::filesystem::path>)> done) {
  record("pick_files");
  run_on_main([done] { done({}); });
}

std::vector<std::string> RecordingShell::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}
std::vector<std::pair<std::string, std::string>> RecordingShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}
// Blocks in real time, so the events have to come from another thread or have been sent already; a
// count of 0 is met at once.
bool RecordingShell::wait_emitted(std::string_view event, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Entered under the lock before the count is first looked at: an event sent earlier is already
  // in the count, and one sent later finds this entry, so no wake-up is lost.
  const auto awaited = awaited_.emplace(std::string(event), count);
  const bool sent = emitted_cv_.wait_for(lock, limit, [&] {
    auto found = emitted_counts_.find(event);
    return (found == emitted_counts_.end() ? 0 : found->second) >= count;
  });
  // Erased by iterator, so another wait for the same event and count keeps its own entry.
  awaited_.erase(awaited);
  return sent;
}

std::vector<int> RecordingShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

namespace {
const char* plugin_name(Plugin p) {
  switch (p) {
    case Plugin::kSingleInstance: return "single-instance";
    case Plugin::kAutostart: return "autostart";
    case Plugin::kUpdater: return "updater";
    case Plugin::kGlobalShortcuts: return "global-shortcut";
    case Plugin::kDialogs: return "dialog";
    case Plugin::kNotifications: return "notification";
    case Plugin::kOpener: return "opener";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}
}  // namespace

void RecordingBuilder::plugin(PluginOptions options) {
  log.push_back(std::string("plugin ") + plugin_name(options.kind));
  plugins.push_back(std::move(options));
}
void RecordingBuilder::setup(SetupFn fn) {
  log.push_back("setup");
  setup_fn = std::move(fn);
}
void RecordingBuilder::invoke_handler(InvokeHandler h) {
  log.push_back("invoke_handler");
  handler = std::move(h);
}
Result<std::shared_ptr<Shell>> RecordingBuilder::build(Context context) {
  log.push_back("build");
  // Each build makes a new shell and replaces the one held here; the plug-ins stay with the
  // builder and are not handed to it.
  shell = std::make_shared<RecordingShell>(std::move(context), args_);
  shell->data_root = data_root;
  return std::shared_ptr<Shell>(shell);
}

// Works on the shell that build made last, not on the argument, so a successful build must come
// first.
int RecordingBuilder::run(std::shared_ptr<Shell>, RunEventFn on_event) {
  log.push_back("run");
  if (setup_fn) {
    if (auto s = setup_fn(*shell); !s) {
      // A failed setup ends the run before the ready event: the error is kept for the caller and
      // no queued work runs.
      setup_error = s.error();
      return 101;
    }
  }
  RunEvent ready{.kind = RunEvent::Kind::kReady};
  on_event(*shell, ready);
  shell->drain();
  for (std::size_t handled = 0;;) {
    // Fetched afresh on each pass, since the handler may itself have called exit. With requests 3
    // and 0, a handler that prevents the first lets the run end with 0; if every request is
    // prevented, the answer is -1.
    auto requests = shell->exit_requests();
    if (handled >= requests.size()) return -1;
    RunEvent request{.kind = RunEvent::Kind::kExitRequested, .exit_code = requests[handled++]};
    on_event(*shell, request);
    if (request.prevent_exit) continue;
    // The code is read back from the request, so the handler may put another in its place but must
    // leave one set.
    RunEvent exit{.kind = RunEvent::Kind::kExit, .exit_code = request.exit_code};
    on_event(*shell, exit);
    return *request.exit_code;
  }
}

}  // namespace quor::platform::shell
