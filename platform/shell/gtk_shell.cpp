/*
 * Runs the application on a GTK main loop. A builder collects plug-ins and callbacks, build()
 * moves them into one shell, and run() drives that shell through GApplication. The first command
 * line runs setup and reports ready; later ones, forwarded by GApplication, go to the
 * second-instance callback. Pages call in through invoke(), and events go back to them as scripts
 * run on the main thread. The window, tray and listener tables sit behind one mutex, and
 * request_exit() is where signals, exit() and the last closed window meet.
 */
#include "platform/shell/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/shell/allocator_rest.h"
#include "platform/shell/gc_markers.h"
#include "platform/shell/autostart.h"
#include "platform/shell/deliveries.h"
#include "platform/shell/gtk_internal.h"
#include "platform/shell/gtk_page.h"
#include "platform/shell/paths.h"
#include "platform/shell/private_storage.h"

namespace quor::platform::shell {
namespace gtk {
namespace {
std::thread::id g_main_thread;
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// GLib carries one raw pointer, so the work is boxed on the heap and the destroy callback deletes
// the box afterwards. When the caller already owns the default main context, as code called from
// the running loop does, the work runs before this returns; otherwise it is queued. Callers
// therefore must not hold a lock that the work takes.
void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace gtk

namespace {

using gtk::call_on_main;
using gtk::post_to_main;

// How often a web process measures its own memory (the engine's own is 30 s).
constexpr double kWebMemoryCheckSeconds = 300;

std::filesystem::path own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("quor") : path;
}

// A build tree keeps the web extension next to the executable.
std::filesystem::path build_tree_extensions(const std::filesystem::path& executable) {
  return executable.parent_path() / "web-extensions";
}

// The folder's presence is the whole test: /src/build/quor counts as a build-tree copy when
// /src/build/web-extensions is a directory. Through the error_code overload a missing folder gives
// false, not an exception.
bool runs_from_build_tree(const std::filesystem::path& executable) {
  std::error_code ec;
  return std::filesystem::is_directory(build_tree_extensions(executable), ec);
}

// The folder of web extensions this executable loads: the build tree's, or
// the one installed beside it under the same prefix.
std::filesystem::path web_extensions_dir() {
  auto self = own_executable();
  if (runs_from_build_tree(self)) return build_tree_extensions(self);
  return (self.parent_path() / QUOR_WEB_EXTENSIONS_FROM_BIN).lexically_normal();
}

// What a login starts: the installed executable when there is one, so that
// an entry written by a copy run from a build tree does not tie the login to
// that tree; else this one.
std::filesystem::path login_executable() {
  auto self = own_executable();
  if (!runs_from_build_tree(self)) return self;
  gchar* found = g_find_program_in_path("quor");
  if (!found) return self;
  std::filesystem::path installed(found);
  g_free(found);
  std::error_code ec;
  // Links are resolved first because one on PATH may lead into a build tree: if
  // /usr/local/bin/quor points at /src/build/quor, the web-extensions folder is found only beside
  // the target, and self is returned.
  auto resolved = std::filesystem::canonical(installed, ec);
  return ec || runs_from_build_tree(resolved) ? self : resolved;
}

class GtkShell;

class GtkBuilderImpl final : public Builder {
 public:
  // Must be constructed on the thread that will later call run(), since on_main_thread() compares
  // against the id stored here.
  GtkBuilderImpl(int argc, char** argv) : argc_(argc), argv_(argv) {
    gtk::g_main_thread = std::this_thread::get_id();
    // Before the engine starts here or in any web process.
    mark_on_one_thread();
  }
  void plugin(PluginOptions options) override { plugins_.push_back(std::move(options)); }
  void setup(SetupFn setup) override { setup_ = std::move(setup); }
  void invoke_handler(InvokeHandler handler) override { handler_ = std::move(handler); }
  Result<std::shared_ptr<Shell>> build(Context context) override;
  int run(std::shared_ptr<Shell> shell, RunEventFn on_event) override;

 private:
  int argc_;
  char** argv_;
  std::vector<PluginOptions> plugins_;
  SetupFn setup_;
  InvokeHandler handler_;
};

class GtkShell final : public Shell, public gtk::PageHost {
 public:
  GtkShell(Context context, std::vector<std::string> args, std::vector<PluginOptions> plugins, SetupFn setup,
           InvokeHandler handler)
      : context_(std::move(context)), args_(std::move(args)), plugins_(std::move(plugins)),
        setup_(std::move(setup)), handler_(std::move(handler)) {
    for (const auto& a : args_)
      if (a == "--automation") automation_ = true;
    for (const auto& p : plugins_) {
      if (p.kind == Plugin::kAutostart)
        autostart_.emplace(context_.identifier, "Quor", login_executable(), p.args);
      if (p.kind == Plugin::kSingleInstance) on_second_instance_ = p.on_second_instance;
      registered_.push_back(p.kind);
    }
  }

  // --- Shell
  WindowPtr window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<WindowPtr> windows() override {
    // The copy lets callers loop while windows_ changes: request_exit() destroys windows as it
    // walks this list, and closed() erases entries from the map.
    std::lock_guard lock(mutex_);
    std::vector<WindowPtr> out;
    for (auto& [label, w] : windows_) out.push_back(w);
    return out;
  }
  Result<WindowPtr> create_window(const WindowOptions& options) override {
    return call_on_main([&]() -> Result<WindowPtr> {
      {
        // The label is checked in a scope of its own. The mutex is not recursive, so it is
        // released before the window is built, leaving the page code free to call back into this
        // shell.
        std::lock_guard lock(mutex_);
        if (windows_.contains(options.label))
          return fail("a window labelled \"" + options.label + "\" already exists");
      }
      auto w = QUOR_TRY(gtk::make_page_window(*this, options));
      std::lock_guard lock(mutex_);
      windows_.emplace(options.label, w);
      return w;
    });
  }
  void on_close_requested(std::string label, std::function<void()> listener) override {
    std::lock_guard lock(mutex_);
    // A label without a window is accepted, so a listener can be registered before its window is
    // created. closed() drops the list again.
    close_listeners_[label].push_back(std::move(listener));
  }
  void on_window_closed(std::function<void(const std::string&)> listener) override {
    std::lock_guard lock(mutex_);
    closed_listeners_.push_back(std::move(listener));
  }
  Result<std::shared_ptr<Tray>> create_tray(TrayIconOptions options) override {
    return call_on_main([&]() -> Result<std::shared_ptr<Tray>> {
      std::lock_guard lock(mutex_);
      if (trays_.contains(options.id)) return fail("a tray icon \"" + options.id + "\" already exists");
      // Copied first, because options is moved away on the next line and the id is still needed as
      // the key.
      std::string id = options.id;
      auto tray = gtk::make_sni_tray(std::move(options), context_.identifier);
      trays_.emplace(id, tray);
      return tray;
    });
  }
  std::shared_ptr<Tray> tray(std::string_view id) override {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second;
  }
  bool remove_tray(std::string_view id) override {
    // The reference is taken out of the map under the lock but dropped after it: post_to_main may
    // run its work at once on the main thread, and the tray's destructor should not run with
    // mutex_ held.
    std::shared_ptr<Tray> gone;
    {
      std::lock_guard lock(mutex_);
      auto it = trays_.find(id);
      if (it == trays_.end()) return false;
      gone = std::move(it->second);
      trays_.erase(it);
    }
    // The D-Bus objects go on the main thread.
    post_to_main([gone = std::move(gone)]() mutable { gone.reset(); });
    return true;
  }
  void emit(std::string_view event, std::string payload_json) override {
    queue_delivery(std::nullopt, gtk::delivery_script(event, payload_json));
  }
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
    queue_delivery(std::string(label), gtk::delivery_script(event, payload_json));
  }
  void emit_current(std::string_view event, std::string_view state, std::string payload_json) override {
    // The newline keeps the two parts apart: event "ab" with state "c" and event "a" with state
    // "bc" would otherwise both give "abc".
    queue_delivery(std::nullopt, gtk::delivery_script(event, payload_json), std::string(event) + "\n" + std::string(state));
  }
  void run_on_main(std::function<void()> work) override { post_to_main(std::move(work)); }
  // The delay counts from the moment the timer is attached on the main thread, so a busy loop adds
  // to it. The box passes through the posted lambda as a plain pointer and then belongs to the
  // timer, whose destroy callback deletes it.
  void run_after(std::chrono::milliseconds delay, std::function<void()> work) override {
    auto* boxed = new std::function<void()>(std::move(work));
    post_to_main([boxed, delay] {
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
          [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
          },
          boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    });
  }
  // The pool's worker function takes ownership of the box and deletes it after the run. Up to four
  // jobs run at once and a fifth waits, so long blocking work here holds up other jobs.
  void spawn(std::function<void()> work) override {
    auto* boxed = new std::function<void()>(std::move(work));
    g_thread_pool_push(pool_, boxed, nullptr);
  }
  bool on_main_thread() const override { return gtk::on_main_thread(); }
  void exit(int code) override {
    // request_exit() runs event handlers and destroys windows, so it is carried over to the main
    // thread. Called from there, the exit may already be under way when this returns.
    post_to_main([this, code] { request_exit(code); });
  }
  Result<std::filesystem::path> app_data_dir() override { return data_dir(context_.identifier); }
  Result<std::filesystem::path> app_config_dir() override { return config_dir(context_.identifier); }
  std::vector<std::string> args() const override { return args_; }
  const Context& context() const override { return context_; }

  Status set_autostart(bool enabled) override {
    if (!autostart_) return fail("the autostart plug-in is not registered");
    return enabled ? autostart_->enable() : autostart_->disable();
  }
  Result<bool> autostart_enabled() override {
    if (!autostart_) return fail("the autostart plug-in is not registered");
    return autostart_->is_enabled();
  }
  Status notify(const std::string& title, const std::string& body) override {
    QUOR_TRY(need(Plugin::kNotifications, "notification"));
    return call_on_main([&]() -> Status {
      if (!notify_is_initted() && !notify_init("Quor")) return fail("the notification service is not available");
      NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
      GError* error = nullptr;
      bool shown = notify_notification_show(n, &error);
      g_object_unref(n);
      if (!shown) {
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail("could not show the notification: " + text);
      }
      return ok();
    });
  }
  Status open_url(const std::string& url) override {
    QUOR_TRY(need(Plugin::kOpener, "opener"));
    return call_on_main([&]() -> Status {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail("could not open " + url + ": " + text);
      }
      return ok();
    });
  }
  Status open_path(const std::filesystem::path& path) override {
    QUOR_TRY(need(Plugin::kOpener, "opener"));
    // GFile turns the path into an escaped file URI, so that "/tmp/a b.txt" ends in "a%20b.txt"
    // and the space survives. open_url() then does the launch and the switch to the main thread.
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string text = uri;
    g_free(uri);
    g_object_unref(file);
    return open_url(text);
  }
  Status register_shortcut(const std::string& accelerator, std::function<void(bool)> handler) override {
    QUOR_TRY(need(Plugin::kGlobalShortcuts, "global-shortcut"));
    return call_on_main([&]() -> Status {
      // Made by the first registration. If that fails the pointer stays null, and the next
      // registration tries again.
      if (!shortcuts_) shortcuts_ = gtk::make_x11_shortcuts();
      if (!shortcuts_) return fail("global shortcuts need an X11 display");
      return shortcuts_->add(accelerator, std::move(handler));
    });
  }
  void unregister_shortcuts() override {
    call_on_main([&] {
      if (shortcuts_) shortcuts_->clear();
    });
  }
  void pick_files(FileDialogOptions options,
                  std::function<void(std::vector<std::filesystem::path>)> done) override {
    post_to_main([options = std::move(options), done = std::move(done)] {
      gtk::run_file_dialog(options, done);
    });
  }

  // --- PageHost
  const Context& page_context() const override { return context_; }
  bool automation() const override { return automation_; }
  void invoke(Invocation call, Resolver resolve) override;
  void closed(const std::string& label) override;
  void page_started(const std::string& label) override { deliveries_.page_started(label, Deliveries::Clock::now()); }
  void close_requested(const std::string& label) override {
    // Listeners are copied under the lock and run without it, so that one of them may call
    // window() or on_close_requested(), which take the same mutex. One added meanwhile waits for
    // the next request.
    std::vector<std::function<void()>> listeners;
    {
      std::lock_guard lock(mutex_);
      auto it = close_listeners_.find(label);
      if (it != close_listeners_.end()) listeners = it->second;
    }
    for (auto& l : listeners) l();
  }
  WebKitWebContext* web_context() override;
  std::optional<std::filesystem::path> data_root() override {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir;
  }

  // --- the loop
  int run(RunEventFn on_event, int argc, char** argv);

 private:
  Status need(Plugin kind, const char* name) const {
    if (std::find(registered_.begin(), registered_.end(), kind) == registered_.end())
      return fail(std::string("the ") + name + " plug-in is not registered");
    return ok();
  }

  // The event goes by reference so that the handler can set prevent_exit in it. on_event_ is empty
  // until run() fills it.
  void deliver(RunEvent& event) {
    if (on_event_) on_event_(*this, event);
  }

  // The first event queued asks the main loop for a delivery; that delivery
  // takes every event queued by the time it runs.
  void queue_delivery(std::optional<std::string> label, std::string script, std::string state = {}) {
    if (!deliveries_.add(std::move(label), std::move(script), std::move(state))) return;
    // This may run at once on the main thread, and it calls windows() and window(), so events must
    // not be emitted with mutex_ held. A label whose window is gone by then is passed over.
    post_to_main([this] {
      std::vector<std::string> labels;
      for (auto& w : windows()) labels.push_back(w->label());
      for (auto& [label, script] : deliveries_.take(labels))
        if (auto w = window(label)) gtk::run_script(*w, script);
    });
  }

  // The handler may refuse the first event by setting prevent_exit; ending_ then stays false, so a
  // later request asks again. The second event only announces the end. The code is empty when the
  // last window closed, which ends the process with 0, while exit(3) makes run() return 3.
  void request_exit(std::optional<int> code) {
    if (ending_) return;
    RunEvent request{.kind = RunEvent::Kind::kExitRequested, .exit_code = code};
    deliver(request);
    if (request.prevent_exit) return;
    // Set before the windows are destroyed: a closed() call for the last of them sees it and does
    // not ask for another exit.
    ending_ = true;
    exit_code_ = code.value_or(0);
    RunEvent exit{.kind = RunEvent::Kind::kExit, .exit_code = code};
    deliver(exit);
    g_application_release(G_APPLICATION(app_));
    for (auto& w : windows()) gtk::destroy_now(*w);
    g_application_quit(G_APPLICATION(app_));
  }

  int command_line(GApplicationCommandLine* cmdline);

  Context context_;
  std::vector<std::string> args_;
  std::vector<PluginOptions> plugins_;
  std::vector<Plugin> registered_;
  SetupFn setup_;
  InvokeHandler handler_;
  RunEventFn on_event_;
  std::function<void(Shell&, std::vector<std::string>, std::string)> on_second_instance_;
  std::optional<Autostart> autostart_;
  std::unique_ptr<gtk::Shortcuts> shortcuts_;
  bool automation_ = false;
  bool started_ = false;
  bool ending_ = false;
  int exit_code_ = 0;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GThreadPool* pool_ = g_thread_pool_new(
      [](gpointer data, gpointer) {
        std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
        (*work)();
      },
      nullptr, 4, FALSE, nullptr);

  // Guards windows_, close_listeners_, closed_listeners_ and trays_. It is not recursive, so
  // listeners are called on copies after it is released.
  std::mutex mutex_;
  std::map<std::string, WindowPtr, std::less<>> windows_;
  std::map<std::string, std::vector<std::function<void()>>, std::less<>> close_listeners_;
  std::vector<std::function<void(const std::string&)>> closed_listeners_;
  std::map<std::string, std::shared_ptr<Tray>, std::less<>> trays_;
  Deliveries deliveries_;
};

// Names starting with "plugin:" are checked against the permission table using the calling
// window's label; the rest go to the application's handler. On each path the resolver is either
// answered here or moved on to the code that will answer.
void GtkShell::invoke(Invocation call, Resolver resolve) {
  if (call.command.starts_with("plugin:")) {
    auto decision = context_.permissions.decide(call.command, call.window);
    if (!decision) {
      resolve(std::unexpected(decision.error()));
      return;
    }
    // The decision holds pointers to scopes inside context_.permissions, so that table must stay
    // unchanged while a decision is in use.
    gtk::run_plugin_command(*this, *this, std::move(call), *decision, std::move(resolve));
    return;
  }
  if (!handler_) {
    resolve(fail("there is no command named \"" + call.command + "\""));
    return;
  }
  handler_(*this, std::move(call), std::move(resolve));
}

// The window leaves the map before the closed listeners run, so window(label) no longer finds it.
// Its close listeners go too; otherwise a later window with the same label would inherit them.
void GtkShell::closed(const std::string& label) {
  bool none_left;
  std::vector<std::function<void(const std::string&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    close_listeners_.erase(label);
    none_left = windows_.empty();
    deliveries_.forget(label);
    listeners = closed_listeners_;
  }
  for (auto& l : listeners) l(label);
  // The last window gone: the loop would end; the run-event handler decides.
  if (none_left && !ending_) request_exit(std::nullopt);
}

// Made on the first call and shared by later ones. The data manager and memory settings can be
// given only at construction; the extension folder, the scheme and automation are set before the
// context is handed out, and so before a page loads from it.
WebKitWebContext* GtkShell::web_context() {
  if (web_context_) return web_context_;
  std::string base;
  if (auto dir = app_data_dir()) base = (*dir / "webview").string();
  // The pages' storage holds what the user wrote and saw: the user's alone.
  // WebKit would create these folders with the umask's modes.
  if (!base.empty()) {
    // The cache is a sibling folder, "webview-cache" next to "webview". The mode 0700 applies only
    // to folders created here; one that already exists keeps its mode through this call.
    g_mkdir_with_parents(base.c_str(), 0700);
    g_mkdir_with_parents((base + "-cache").c_str(), 0700);
    keep_private(base);
    keep_private(base + "-cache");
  }
  // Without a data folder the pages get an in-memory store: windows still work, but nothing the
  // pages keep outlives the process.
  WebKitWebsiteDataManager* data = base.empty() ? webkit_website_data_manager_new_ephemeral()
                                                : webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                                  "base-cache-directory",
                                                                                  (base + "-cache").c_str(), nullptr);
  // A web process measures its own memory by reading all of /proc/self/smaps,
  // which costs more the more it holds: at the engine's 30 s that walk was the
  // largest single cost of an idle window. Low memory on the machine reaches
  // the web processes on its own, so their own check can be rare.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kWebMemoryCheckSeconds);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                 "memory-pressure-settings", memory, nullptr));
  // The context has its own copy of the memory settings and its own reference to the data manager,
  // so both are let go here.
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  // The window's process holds a script engine of its own for the bridge.
  rest_allocator_soon();
  // Before any web process starts: the extension there starts GStreamer for
  // the page's video.
  auto extensions = web_extensions_dir();
  webkit_web_context_set_web_extensions_directory(web_context_, extensions.c_str());
  gtk::register_page_scheme(web_context_, *this);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       gtk::attach_automation(session, *static_cast<GtkShell*>(self));
                     }),
                     this);
  }
  return web_context_;
}

// GApplication calls this for the process's own launch and, with single instance on, for each
// later launch too; started_ tells them apart. The return value becomes the exit status of the
// launch that sent the command line.
int GtkShell::command_line(GApplicationCommandLine* cmdline) {
  if (!started_) {
    started_ = true;
    // Without this hold the loop could end as soon as the handler returned with no window open.
    // request_exit() or a failed setup releases it.
    g_application_hold(G_APPLICATION(app_));
    if (setup_) {
      if (auto s = setup_(*this); !s) {
        fmt::print(stderr, "Failed to setup app: {}\n", s.error().chain());
        // Set first, so that destroying windows which setup already made does not raise an exit
        // request from closed(). This branch sends the run-event handler neither kReady nor kExit.
        ending_ = true;
        exit_code_ = 101;
        g_application_release(G_APPLICATION(app_));
        for (auto& w : windows()) gtk::destroy_now(*w);
        g_application_quit(G_APPLICATION(app_));
        return 101;
      }
    }
    RunEvent ready{.kind = RunEvent::Kind::kReady};
    deliver(ready);
    return 0;
  }
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  if (on_second_instance_) on_second_instance_(*this, std::move(args), cwd ? cwd : "");
  return 0;
}

int GtkShell::run(RunEventFn on_event, int argc, char** argv) {
  on_event_ = std::move(on_event);
  bool single = std::find(registered_.begin(), registered_.end(), Plugin::kSingleInstance) != registered_.end();
  // Without the single-instance plug-in each launch is its own primary. With it, the identifier is
  // claimed on the session bus, and a later launch hands its command line to the first process and
  // ends.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (single ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
  app_ = gtk_application_new(context_.identifier.c_str(), flags);
  g_signal_connect(app_, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cmdline, gpointer self) -> int {
                     return static_cast<GtkShell*>(self)->command_line(cmdline);
                   }),
                   this);
  // The system asking the process to end is an exit with a code.
  auto on_signal = +[](gpointer self) -> gboolean {
    static_cast<GtkShell*>(self)->request_exit(0);
    // The source stays installed, so after a refused exit another SIGTERM or SIGINT asks again.
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  g_object_unref(app_);
  // A process that handled a command line itself returns the code set by request_exit(), or 101
  // after a failed setup. One that only forwarded its command line never set started_ and returns
  // GApplication's status.
  return started_ ? exit_code_ : status;
}

// Plug-ins and callbacks are moved out, so a builder is good for one shell. The arguments are
// copied, since run() still needs argv_.
Result<std::shared_ptr<Shell>> GtkBuilderImpl::build(Context context) {
  std::vector<std::string> args(argv_, argv_ + argc_);
  return std::shared_ptr<Shell>(std::make_shared<GtkShell>(std::move(context), std::move(args), std::move(plugins_),
                                                           std::move(setup_), std::move(handler_)));
}

int GtkBuilderImpl::run(std::shared_ptr<Shell> shell, RunEventFn on_event) {
  return static_cast<GtkShell&>(*shell).run(std::move(on_event), argc_, argv_);
}

}  // namespace

std::unique_ptr<Builder> make_gtk_builder(int argc, char** argv) {
  return std::make_unique<GtkBuilderImpl>(argc, argv);
}

}  // namespace quor::platform::shell
