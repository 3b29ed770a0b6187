/*
 * Builds the WebKitGTK windows that show the application's page and carries calls between page and
 * native code. JSON calls arrive as script messages in `on_message`, raw bodies as posts to the
 * custom scheme in `serve`; both paths check that the view shows an own page, pass an `Invocation`
 * to the host and answer later on the main thread. `run_plugin_command` carries out the shell's
 * own commands, while `delivery_script` and `run_script` send events to the page. On closing,
 * `on_delete` holds the window until the page's close steps answer or time out, and `on_destroy`
 * clears the pointers that other methods test for null.
 */
#include "platform/shell/gtk_page.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <fmt/format.h>

#include "formats/json/value.h"
#include "platform/shell/gtk_internal.h"
#include "platform/shell/gtk_shell.h"
#include "platform/shell/permissions.h"

namespace quor::platform::shell::gtk {
namespace {

namespace json = formats::json;

// In bytes, 67,108,864. `read_body` refuses a body once it has grown past this; one of exactly
// this size still passes.
constexpr std::size_t kMaxRawBody = 64 * 1024 * 1024;

// Added to every page response on top of the page's own policy: no plug-ins,
// no base rewriting, no framing by anything.
constexpr const char* kHeaderPolicy = "object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// The engine's name for scrolling overflowing boxes on a thread of their own.
constexpr std::string_view kOverflowScrollingFeature = "AsyncOverflowScrolling";

// A JSON string is also a valid JavaScript literal, so quotes and backslashes in the text cannot
// end it early: a"b becomes "a\"b". Both generated scripts and the plain-text command answers rely
// on this.
std::string js_string(std::string_view text) { return json::to_text(json::Value(std::string(text))); }

// The page's transport, injected into the top frame before any page script.
std::string bridge_script(const std::string& label) {
  // The label is spliced in as a literal between two raw strings. Calls with a byte array as their
  // whole argument are posted to the scheme; others go as JSON text, where nested byte views turn
  // into arrays of numbers. Both ways parse a successful answer as JSON, so a resolver has to
  // supply JSON text, "null" at the least. `listen` wraps each handler in a new function, so a
  // handler registered twice is held twice and each returned function removes its own entry.
  // `close` resolves even when the steps throw, so a failing step does not hold up the window.
  return R"JS((function () {
  if (window.__QUOR__) return;
  var label = )JS" + js_string(label) + R"JS(;
  var handlers = new Map();
  function bytes(key, value) {
    return ArrayBuffer.isView(value) ? Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength)) : value;
  }
  function reason(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }
  function invoke(cmd, args, headers) {
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
      return fetch('quor://localhost/__invoke/' + encodeURIComponent(cmd), {
        method: 'POST', body: args, headers: headers || {}
      }).then(function (r) {
        return r.text().then(function (t) { if (r.ok) return JSON.parse(t); throw t; });
      });
    }
    var text = JSON.stringify(args === undefined ? {} : args, bytes);
    return window.webkit.messageHandlers.quor.postMessage({ cmd: String(cmd), args: text })
      .then(function (t) { return JSON.parse(t); }, function (e) { throw reason(e); });
  }
  function listen(event, handler) {
    var set = handlers.get(event);
    if (!set) { set = new Set(); handlers.set(event, set); }
    var entry = function (p) { handler(p); };
    set.add(entry);
    return function () { set.delete(entry); };
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload })
      .then(function () {});
  }
  function deliver(event, payload) {
    var set = handlers.get(event);
    if (!set) return;
    set.forEach(function (h) {
      try { h(payload); } catch (e) { console.error(e); }
    });
  }
  function convertFileSrc(path) {
    return 'quor://localhost/__file/' + encodeURIComponent(path);
  }
  var closeSteps = function () {};
  function onCloseRequested(steps) { closeSteps = steps; }
  // What the shell awaits before a window the window manager closed goes.
  function close() {
    return Promise.resolve().then(function () { return closeSteps(); }).then(function () {}, function () {});
  }
  Object.defineProperty(window, '__QUOR__', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, convertFileSrc: convertFileSrc,
                           onCloseRequested: onCloseRequested, label: label, __deliver: deliver, __close: close }),
    writable: false, configurable: false
  });
})();)JS";
}

// Takes over the error and frees it, so the message is copied first; a null error gives a general
// text.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class PageWindow;
// The view carries a plain pointer to its PageWindow under this key. `serve_invoke` uses it to
// learn which window a scheme request came from.
const char* kWindowKey = "quor-page-window";

// As long as the page itself waits for its close steps: a page that has not
// answered by then is hung or gone, and the window closes without it.
constexpr guint kCloseStepLimitMs = 3000;

// Runs as the body of an async function, which is what permits `await`. A document without the
// bridge finishes at once and counts as having answered.
constexpr const char* kRunCloseSteps = "const bridge = window.__QUOR__; if (bridge && bridge.__close) await bridge.__close();";

// One ask of a page's close steps. The script's callback always comes, also
// after a cancel, and frees it; the timer only cancels.
struct CloseAsk {
  // Weak, because the window can be destroyed by other means while the page is still working;
  // `finish_close` then finds nothing left to close.
  std::weak_ptr<PageWindow> window;
  GCancellable* cancellable = g_cancellable_new();
  // The timer's source id, 0 when no timer is pending. It has to be zeroed once the timer has
  // fired, or the answer would remove a source that no longer exists.
  guint timer = 0;
  // Set by whichever of answer and timer comes first; the later one then does nothing to the
  // window.
  bool settled = false;
  ~CloseAsk() { g_object_unref(cancellable); }
};

// One GTK top-level window with one web view. The public `Window` methods go through `on_window`
// or `query` and so may be called from another thread; `gtk_window`, `view` and `page_closes`
// touch the fields directly and belong on the main thread. `window_` and `view_` are null before
// `build` and again after `on_destroy`, and the object can outlive its GTK window for as long as
// someone holds a pointer to it.
class PageWindow final : public Window {
 public:
  PageWindow(PageHost& host, WindowOptions options) : host_(host), options_(std::move(options)) {}

  const std::string& label() const override { return options_.label; }

  Status show() override {
    return on_window([](GtkWindow* w) { gtk_widget_show_all(GTK_WIDGET(w)); });
  }
  Status hide() override {
    return on_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  Status unminimize() override { return on_window(gtk_window_deiconify); }
  Status minimize() override { return on_window(gtk_window_iconify); }
  Status set_focus() override {
    return on_window([](GtkWindow* w) { gtk_window_present_with_time(w, GDK_CURRENT_TIME); });
  }
  Status toggle_maximize() override {
    return on_window([](GtkWindow* w) {
      if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
      else gtk_window_maximize(w);
    });
  }
  // Asks politely: this raises the delete event, so `on_delete` may hide the window or run the
  // page's close steps first.
  Status close() override { return on_window(gtk_window_close); }
  // Skips the delete event and with it the close steps; the window is gone when this returns
  // successfully.
  Status destroy() override {
    return on_window([](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
  }
  Status set_title(const std::string& title) override {
    return on_window([&](GtkWindow* w) { gtk_window_set_title(w, title.c_str()); });
  }
  Status set_ignore_cursor_events(bool ignore) override {
    return on_window([ignore](GtkWindow* w) {
      if (ignore) {
        // An empty input region lets clicks fall through to whatever lies below. Passing null
        // instead of a region, as in the other branch, restores the normal shape; the two are not
        // the same.
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(GTK_WIDGET(w), empty);
        cairo_region_destroy(empty);
      } else {
        gtk_widget_input_shape_combine_region(GTK_WIDGET(w), nullptr);
      }
    });
  }
  Status set_outer_position(PhysicalPosition p) override {
    return on_window([p](GtkWindow* w) {
      // GTK moves windows in logical pixels, so physical ones are divided by the scale, dropping
      // the remainder. At scale 2, (301, 200) moves the window to (150, 100), which
      // `outer_position` reports as (300, 200).
      int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      gtk_window_move(w, p.x / s, p.y / s);
    });
  }
  Status set_inner_size(LogicalSize size) override {
    // The size is logical already and needs no scaling, unlike the position above; fractions are
    // cut off.
    return on_window([size](GtkWindow* w) {
      gtk_window_resize(w, static_cast<int>(size.width), static_cast<int>(size.height));
    });
  }
  Result<bool> is_visible() override {
    return query<bool>([](GtkWindow* w) { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))); });
  }
  Result<bool> is_focused() override {
    return query<bool>([](GtkWindow* w) { return static_cast<bool>(gtk_window_is_active(w)); });
  }
  Result<bool> is_maximized() override {
    return query<bool>([](GtkWindow* w) { return static_cast<bool>(gtk_window_is_maximized(w)); });
  }
  Result<PhysicalPosition> outer_position() override {
    return query<PhysicalPosition>([](GtkWindow* w) {
      int x = 0, y = 0, s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      gtk_window_get_position(w, &x, &y);
      return PhysicalPosition{x * s, y * s};
    });
  }
  Result<PhysicalSize> outer_size() override {
    return query<PhysicalSize>([](GtkWindow* w) {
      // GTK answers in logical pixels: 800 by 600 at scale 2 is reported as 1600 by 1200.
      int width = 0, height = 0, s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      gtk_window_get_size(w, &width, &height);
      return PhysicalSize{width * s, height * s};
    });
  }
  Result<double> scale_factor() override {
    return query<double>([](GtkWindow* w) { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))); });
  }
  Result<std::optional<Monitor>> current_monitor() override {
    return query<std::optional<Monitor>>([](GtkWindow* w) -> std::optional<Monitor> {
      GdkMonitor* m = monitor_of(w);
      if (!m) return std::nullopt;
      return describe(m);
    });
  }

  // A window that is not realized has no GdkWindow to locate, so the primary monitor stands in,
  // then the first one. The result is null when the display has no monitor, and callers check for
  // that.
  static GdkMonitor* monitor_of(GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (gdk) return gdk_display_get_monitor_at_window(display, gdk);
    return gdk_display_get_primary_monitor(display) ? gdk_display_get_primary_monitor(display)
                                                    : gdk_display_get_monitor(display, 0);
  }
  // Converts the logical geometry to physical pixels: a monitor of 1920 by 1080 at scale 2 is
  // described as 3840 by 2160. The model may be null and becomes an empty name.
  static Monitor describe(GdkMonitor* m) {
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int s = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    return Monitor{model ? model : "", {g.x * s, g.y * s}, {g.width * s, g.height * s}, static_cast<double>(s)};
  }

  // Builds the GTK window and its view; main thread.
  Status build(std::shared_ptr<PageWindow> self);
  GtkWindow* gtk_window() const { return window_; }
  // The page has run its close steps and closes the window.
  void page_closes() {
    // The flag has to be set before the close, because the close raises the delete event and
    // `on_delete` would otherwise ask the page for its steps again. A window set to hide on close
    // is still hidden, not destroyed.
    steps_done_ = true;
    gtk_window_close(window_);
  }
  WebKitWebView* view() const { return view_; }
  PageHost& host() { return host_; }

 private:
  template <class F>
  Status on_window(F f) {
    // Capturing by reference is sound because `call_on_main` waits for the work to finish before
    // it returns. The null test has to run on the main thread too: tested earlier, the window
    // could be destroyed before the work got its turn.
    return call_on_main([&]() -> Status {
      if (!window_) return fail("the window is closed");
      f(window_);
      return ok();
    });
  }
  template <class T, class F>
  Result<T> query(F f) {
    // The same as `on_window`, for work that returns a value. `T` is named by the caller because
    // the failure branch needs the result type as well.
    return call_on_main([&]() -> Result<T> {
      if (!window_) return fail("the window is closed");
      return f(window_);
    });
  }

  // Every close but the page's own (Alt+F4, the title bar of a window
  // manager, Window::close) reaches the page's close steps here first: a
  // camera the page sends would otherwise stay on for the others.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    // The order of the tests matters. A second close during an ask ends here, so the host is told
    // once and no second ask starts. A window that hides on close stays alive and its steps do not
    // run. Returning TRUE keeps GTK from destroying the window; FALSE lets it go on to
    // `on_destroy`.
    auto* self = static_cast<PageWindow*>(data);
    if (self->asking_) return TRUE;  // already asked; the ask's time limit ends it
    self->host_.close_requested(self->options_.label);
    if (self->options_.hide_on_close) {
      gtk_widget_hide(widget);
      return TRUE;
    }
    if (self->steps_done_) return FALSE;  // the close goes ahead
    self->ask_close_steps();
    return TRUE;
  }
  void ask_close_steps();
  static void on_close_answered(GObject* view, GAsyncResult* result, gpointer data);
  static gboolean on_close_late(gpointer data);
  static void finish_close(CloseAsk& ask, bool answered);
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<PageWindow*>(data);
    // The label is copied and the host reference taken beforehand, because dropping `keep_` or
    // calling `closed` may free this object. The pointers are cleared first, so a method called
    // from within `closed` already sees a closed window.
    std::string label = self->options_.label;
    PageHost& host = self->host_;
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->keep_.reset();
    host.closed(label);  // may drop the last reference to self
  }
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer data);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer);
  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<PageWindow*>(data);
    // At the commit the new document replaces the old one, also after a reload, so what the host
    // noted about the old page no longer holds.
    if (event == WEBKIT_LOAD_COMMITTED) self->host_.page_started(self->options_.label);
  }

  // Held by reference: the host has to outlive its windows.
  PageHost& host_;
  WindowOptions options_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<PageWindow> keep_;  // alive while its GTK window is
  // The page has run its close steps (it closed the window itself after
  // them): a close goes ahead without asking again.
  bool steps_done_ = false;
  CloseAsk* asking_ = nullptr;  // while the page's close steps run
  // The values last reported to the page. No window has a width of -1, so the first configure
  // event reports its size.
  int last_width_ = -1, last_height_ = -1, last_x_ = -1, last_y_ = -1;
};

void PageWindow::ask_close_steps() {
  // The ask is owned by the script call and freed in `on_close_answered`; `asking_` and the timer
  // just borrow it. `keep_` is set here, since the GTK window still exists.
  auto* ask = new CloseAsk{.window = keep_};
  asking_ = ask;
  ask->timer = g_timeout_add(kCloseStepLimitMs, on_close_late, ask);
  webkit_web_view_call_async_javascript_function(view_, kRunCloseSteps, -1, nullptr, nullptr, nullptr,
                                                 ask->cancellable, on_close_answered, ask);
}

void PageWindow::on_close_answered(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes ownership, so the ask and its cancellable are released on leaving this function, after
  // `finish_close` has used them.
  std::unique_ptr<CloseAsk> ask(static_cast<CloseAsk*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  // The timer has to go before the ask is freed, or it would fire with a dangling pointer. If it
  // has already fired, its id is 0 and there is nothing to remove.
  if (ask->timer) g_source_remove(ask->timer);
  ask->timer = 0;
  // A page that failed to run the steps (its process crashed) answered as
  // much as it ever will.
  finish_close(*ask, value != nullptr);
}

gboolean PageWindow::on_close_late(gpointer data) {
  auto* ask = static_cast<CloseAsk*>(data);
  // Returning G_SOURCE_REMOVE below ends this source, so the id is cleared for
  // `on_close_answered`, which still follows the cancel and frees the ask.
  ask->timer = 0;
  g_cancellable_cancel(ask->cancellable);
  finish_close(*ask, false);
  return G_SOURCE_REMOVE;
}

void PageWindow::finish_close(CloseAsk& ask, bool answered) {
  if (ask.settled) return;
  ask.settled = true;
  // The lock also keeps the object alive through the destruction below, during which `on_destroy`
  // drops `keep_` and the host may drop its own pointer.
  auto self = ask.window.lock();
  if (!self || !self->window_) return;
  // Cleared before the destruction, since the ask is about to be freed and `asking_` would
  // otherwise point at it.
  self->asking_ = nullptr;
  self->steps_done_ = true;
  if (!answered)
    fmt::print(stderr, "the page of window \"{}\" did not finish its close steps; closing it without them\n",
               self->options_.label);
  // Whatever the page could not stop itself (the video it sent) ends with
  // the shell's closed listeners.
  gtk_widget_destroy(GTK_WIDGET(self->window_));
}

gboolean PageWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  // Events go out through the Shell interface; a host that is not a Shell gets none.
  auto* shell = dynamic_cast<Shell*>(&self->host_);
  if (!shell) return FALSE;
  // Configure events also come when nothing the page cares about has changed, so size and position
  // are compared separately. A window of 800 by 600 dragged from x 10 to x 20 sends just
  // "window-moved". The numbers are GTK's logical pixels, without the scaling `outer_position`
  // applies.
  if (e->width != self->last_width_ || e->height != self->last_height_) {
    self->last_width_ = e->width;
    self->last_height_ = e->height;
    shell->emit_to(self->options_.label, "window-resized",
                   fmt::format("{{\"width\":{},\"height\":{}}}", e->width, e->height));
  }
  if (e->x != self->last_x_ || e->y != self->last_y_) {
    self->last_x_ = e->x;
    self->last_y_ = e->y;
    shell->emit_to(self->options_.label, "window-moved", fmt::format("{{\"x\":{},\"y\":{}}}", e->x, e->y));
  }
  // FALSE lets GTK carry on with its own handling of the event.
  return FALSE;
}

// A web process that dies (a media library aborting, or out of memory)
// leaves a blank window; a reload brings the page back, and the page picks up
// whatever the native side still holds, such as a running call.
void PageWindow::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                          : "was ended";
  fmt::print(stderr, "the web process of window \"{}\" {}; reloading the page\n", self->options_.label, why);
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

// Decides where the view may go. Own pages load in place; other targets are stopped here and, if
// the opener scope lists them, handed to the desktop. Asking for a new window opens none in the
// shell, not even for an own page.
gboolean PageWindow::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
  // Responses are left to the engine's default. The return also has to come before the cast below,
  // which holds for navigation and new-window decisions but not for a response.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* self = static_cast<PageWindow*>(data);
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  // The blank page is not under the page origin, so it needs its own test.
  bool own = page_path(target).has_value() || target == "about:blank";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Outside addresses go to the system's opener, within its scope.
  const auto& scopes = self->host_.page_context().permissions.global_scopes;
  // The configuration may name no opener scope; the null passed then makes `url_in_scope` refuse
  // the address.
  auto opener = scopes.find("opener");
  if (!own && url_in_scope(target, opener == scopes.end() ? nullptr : &opener->second)) {
    if (auto* shell = dynamic_cast<Shell*>(&self->host_)) (void)shell->open_url(target);
  }
  return TRUE;
}

gboolean PageWindow::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  // The current address is checked for each message, not once per window, because the view's
  // document can change. A view already cleared by `on_destroy` counts as having none.
  const char* current = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (!current || !page_path(current)) {
    webkit_script_message_reply_return_error_message(reply, "only the application's own pages may call commands");
    return TRUE;
  }
  Invocation call;
  call.window = self->options_.label;
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  JSCValue* args = jsc_value_object_get_property(message, "args");
  // A value of another type is not converted: the command then stays empty and the arguments keep
  // their default "{}".
  if (jsc_value_is_string(cmd)) {
    char* text = jsc_value_to_string(cmd);
    call.command = text;
    g_free(text);
  }
  if (jsc_value_is_string(args)) {
    char* text = jsc_value_to_string(args);
    call.args_json = text;
    g_free(text);
  }
  g_object_unref(cmd);
  g_object_unref(args);
  // The answer may come long after this handler has returned, so the reply and the script context
  // are kept by references of our own. Both are released in the posted work after the answer,
  // which is why a resolver has to be called for the page's promise to settle.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(message);
  g_object_ref(context);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  self->host_.invoke(std::move(call), [reply, context, answered](Result<std::string> result) {
    // The exchange lets the first answer through and drops later ones. Without it a second call
    // would use the reply and context after their references were given up. It is atomic because
    // the resolver may be called from another thread.
    if (answered->exchange(true)) return;
    // WebKit and script objects belong to the main thread, so the answer is built there, wherever
    // the command finished.
    post_to_main([reply, context, result = std::move(result)] {
      if (result) {
        JSCValue* value = jsc_value_new_string(context, result->c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, result.error().message().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
  return TRUE;
}

gboolean PageWindow::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // Judged by the address the view shows now: without one, or with an outside one, the request is
  // denied. So is a request of a kind not listed below, such as geolocation. TRUE tells WebKit
  // that the request has been decided here.
  const char* uri = webkit_web_view_get_uri(view);
  bool own = uri && page_path(uri);
  // Camera, microphone, screen and notifications for the application's own pages.
  if (own && (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

Status PageWindow::build(std::shared_ptr<PageWindow> self) {
  // Set first, so the object survives even if the caller lets go of its pointer: the signal
  // handlers below receive a plain `this`. The reference is dropped in `on_destroy`.
  keep_ = std::move(self);
  const Context& context = host_.page_context();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(window);
  gtk_window_set_title(window_, options_.title.c_str());
  gtk_window_set_role(window_, options_.label.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(options_.inner_size.width),
                              static_cast<int>(options_.inner_size.height));
  GdkGeometry hints{};
  // The mask tells GTK which fields of the hints to read. With a minimum size alone, the zeroed
  // maximum is ignored instead of being taken as a limit of 0 by 0.
  int mask = 0;
  if (options_.min_size) {
    hints.min_width = static_cast<int>(options_.min_size->width);
    // A height below 1 is cut to 0 and then raised to 1.
    hints.min_height = std::max(1, static_cast<int>(options_.min_size->height));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (options_.max_size) {
    hints.max_width = static_cast<int>(options_.max_size->width);
    hints.max_height = static_cast<int>(options_.max_size->height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_decorated(window_, options_.decorations);
  gtk_window_set_resizable(window_, options_.resizable);
  gtk_window_set_keep_above(window_, options_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, options_.skip_taskbar);
  if (!options_.focus) {
    // Two separate settings: the window neither takes the focus when it appears nor accepts it
    // later, as when it is clicked.
    gtk_window_set_focus_on_map(window_, FALSE);
    gtk_window_set_accept_focus(window_, FALSE);
  }
  if (!context.default_window_icon.pixels.empty()) {
    const auto& icon = context.default_window_icon;
    // The pixbuf borrows the pixels without copying, with no function to free them, so the icon in
    // the context has to stay in place. A row is width times 4 bytes for 8-bit RGBA, so 128 for an
    // icon 32 pixels wide.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }
  if (options_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    // The visual has to be chosen before the window is realized further down. A screen without an
    // alpha visual returns null and the window keeps its default one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Added before the first load, so the bridge exists when the page's own scripts start. Injection
  // is limited to the top frame; embedded frames do not get it.
  std::string script = bridge_script(options_.label);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // The name has to match both the detail in the signal below and `messageHandlers.quor` in the
  // bridge script. "With reply" is what gives the page a promise for its message.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quor", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quor", G_CALLBACK(on_message), this);

  WebKitSettings* settings = page_settings(host_.automation());
  // Made through g_object_new because the web context, the content manager and the automation flag
  // can be set only at construction.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_.web_context(),
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", host_.automation() ? TRUE : FALSE,
                                            nullptr));
  // The view holds its own references by now, so ours are given back.
  g_object_unref(content);
  g_object_unref(settings);
  view_ = WEBKIT_WEB_VIEW(view);
  g_object_set_data(G_OBJECT(view), kWindowKey, this);
  if (options_.transparent) {
    // Without a clear background the view would paint over the transparent window.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  // Connected before the load below, so the first navigation already passes through `on_policy`
  // and its commit is reported to the host.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);

  std::string url = std::string(kPageOrigin) + options_.url;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show(view);
  // Creates the GdkWindow even when the window starts hidden, so its monitor can be looked up, and
  // a close asked for, before it is ever shown.
  gtk_widget_realize(window);
  if (options_.visible) gtk_widget_show_all(window);
  return ok();
}

// --- the quor:// scheme

void respond(WebKitURISchemeRequest* request, guint status, std::string_view content_type, std::string body) {
  // Copies the body, which is gone when this function returns, while WebKit may read the stream
  // later.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kHeaderPolicy);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes over the headers, so they are not released here, unlike the three objects
  // at the end.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void not_found(WebKitURISchemeRequest* request, const std::string& what) {
  // Ends the request as a failed load with no HTTP status, where `respond` gives the page one to
  // read. The text goes through "%s" so that a percent sign in a file name is not taken for a
  // format.
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  std::string out;
  // A request without a body is a valid, empty one. Nothing is returned just for a failed read or
  // a body over the limit, and `serve_invoke` answers both with 413.
  if (!body) return out;
  char buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
    if (n < 0) {
      g_object_unref(body);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // Checked after each piece of at most 64 KiB, so an oversized body is given up soon after it
    // passes the limit instead of being read to its end.
    if (out.size() > kMaxRawBody) {
      g_object_unref(body);
      return std::nullopt;
    }
  }
  g_object_unref(body);
  return out;
}

// The raw-body counterpart of `on_message`: the same test of the calling page and the same single
// answer, but given as an HTTP status. The bridge parses a 200 as JSON and rejects the promise
// with the text of the others.
void serve_invoke(WebKitURISchemeRequest* request, PageHost& host, std::string command) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // The calling window is found from the view, not from anything the request says, so a page
  // cannot name another window as its own.
  auto* window = view ? static_cast<PageWindow*>(g_object_get_data(G_OBJECT(view), kWindowKey)) : nullptr;
  const char* current = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!window || !current || !page_path(current)) {
    respond(request, 403, "text/plain; charset=utf-8", "only the application's own pages may call commands");
    return;
  }
  auto body = read_body(request);
  if (!body) {
    respond(request, 413, "text/plain; charset=utf-8", "the request body is too large or unreadable");
    return;
  }
  Invocation call;
  call.command = std::move(command);
  call.window = window->label();
  call.body = std::move(*body);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // Just these two headers are passed on, under the lower-case names `Invocation` promises; an
    // absent one leaves no entry.
    for (const char* name : {"x-width", "x-height"})
      if (const char* v = soup_message_headers_get_one(headers, name)) call.headers[name] = v;
  }
  // Keeps the request until the posted answer releases it; this function returns long before a
  // slow command finishes.
  g_object_ref(request);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  host.invoke(std::move(call), [request, answered](Result<std::string> result) {
    // Later answers are dropped, since the first one's work finishes the request and releases it.
    if (answered->exchange(true)) return;
    post_to_main([request, result = std::move(result)] {
      if (result) respond(request, 200, "application/json", *result);
      else respond(request, 400, "text/plain; charset=utf-8", result.error().message());
      g_object_unref(request);
    });
  });
}

void serve_file(WebKitURISchemeRequest* request, PageHost& host, const std::string& path) {
  // Without a known data folder nothing can be judged to be inside it, so the request is refused.
  auto root = host.data_root();
  if (!root || !file_in_scope(path, *root)) {
    not_found(request, "that file is outside the application's data folder");
    return;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (!stream) {
    // `error_text` frees the error, so nothing is left to release on this path.
    not_found(request, "could not read the file: " + error_text(error));
    return;
  }
  std::error_code ec;
  // Asked with an error code so that a failure does not throw through WebKit's C callback; the
  // length is then given as -1, meaning unknown. The file is streamed, not read into memory.
  auto size = std::filesystem::file_size(path, ec);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), ec ? -1 : static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, std::string(mime_type(path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Entry point for each load from the scheme. The two reserved prefixes are tested before the
// page's files, so a page file under "__invoke/" or "__file/" could not be reached.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& host = *static_cast<PageHost*>(data);
  auto path = page_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    not_found(request, "unknown address");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  constexpr std::string_view kInvoke = "__invoke/", kFile = "__file/";
  if (path->starts_with(kInvoke)) {
    // An image or a link can cause a GET; insisting on POST keeps such a plain load from running a
    // command.
    if (!method || std::string_view(method) != "POST") {
      respond(request, 405, "text/plain; charset=utf-8", "commands are posted");
      return;
    }
    serve_invoke(request, host, path->substr(kInvoke.size()));
    return;
  }
  if (path->starts_with(kFile)) {
    // `page_path` has decoded the address: "__file/%2Ftmp%2Fa.png" arrives as "__file//tmp/a.png",
    // and cutting the prefix leaves the absolute path "/tmp/a.png".
    serve_file(request, host, path->substr(kFile.size()));
    return;
  }
  auto asset = host.page_context().assets.find(*path);
  if (!asset) {
    not_found(request, "the page has no file " + *path);
    return;
  }
  // Unpacked anew for each request; the compressed copy is the one that stays in memory.
  auto bytes = inflate(asset->compressed);
  if (!bytes) {
    not_found(request, bytes.error().message());
    return;
  }
  // The type comes from the asset's own path, not the requested one: an empty request path stands
  // for "index.html" and has no extension to go by.
  respond(request, 200, mime_type(asset->path), std::move(*bytes));
}

// --- plug-in commands

json::Value arg(const json::Value& args, std::string_view key) {
  // A missing key gives a default value, so callers test the kind and need no null check. The
  // value is a copy.
  const json::Value* v = args.find(key);
  return v ? *v : json::Value();
}

std::string text_arg(const json::Value& args, std::string_view key) {
  auto v = arg(args, key);
  // A missing key and a value that is not a string both give empty text, which callers treat as
  // "not given".
  return v.kind() == json::Kind::string ? std::string(v.as_string()) : std::string();
}

// Numbers for the page stay in GTK's logical pixels, with the scale beside them;
// `PageWindow::describe` multiplies them out for native callers. The work area leaves out panels
// and docks where the desktop reports them.
json::Value monitor_value(GdkMonitor* m) {
  GdkRectangle g, work;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &work);
  json::Value::Object area{{"x", work.x}, {"y", work.y}, {"width", work.width}, {"height", work.height}};
  json::Value::Object whole{{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}};
  const char* model = gdk_monitor_get_model(m);
  return json::Value(json::Value::Object{{"name", model ? json::Value(model) : json::Value()},
                                         {"workArea", area},
                                         {"position", json::Value::Object{{"x", g.x}, {"y", g.y}}},
                                         {"size", json::Value::Object{{"width", g.width}, {"height", g.height}}},
                                         {"scaleFactor", static_cast<double>(gdk_monitor_get_scale_factor(m))}});
}

// Carries out one window command on the main thread, calling GTK directly. In the one-line cases
// the comma runs the call and then yields an empty value as the answer; QUOR_TRY leaves with the
// error instead. Positions and sizes are logical pixels here, both in and out.
Result<json::Value> window_command(PageWindow& w, std::string_view name, const json::Value& args) {
  GtkWindow* gw = w.gtk_window();
  if (!gw) return fail("the window is closed");
  // Reads two numbers from the object under "value", or gives nothing if one is missing or not a
  // number. Fractions are cut towards zero: 640.9 becomes 640.
  auto point = [&](std::string_view a, std::string_view b) -> std::optional<std::pair<int, int>> {
    json::Value v = arg(args, "value");
    const json::Value* x = v.find(a);
    const json::Value* y = v.find(b);
    if (!x || !y || x->kind() != json::Kind::number || y->kind() != json::Kind::number) return std::nullopt;
    return std::pair{static_cast<int>(x->as_number().as_double()), static_cast<int>(y->as_number().as_double())};
  };
  // The page closes its window after its own close steps.
  if (name == "close") return w.page_closes(), json::Value();
  // Goes past the close steps, unlike "close". `gw` is dangling afterwards, so nothing may use it.
  if (name == "destroy") return QUOR_TRY(w.destroy()), json::Value();
  if (name == "minimize") return gtk_window_iconify(gw), json::Value();
  if (name == "toggle_maximize" || name == "internal_toggle_maximize") return QUOR_TRY(w.toggle_maximize()), json::Value();
  if (name == "show") return gtk_widget_show_all(GTK_WIDGET(gw)), json::Value();
  if (name == "set_focus") return gtk_window_present(gw), json::Value();
  if (name == "set_title") return gtk_window_set_title(gw, text_arg(args, "value").c_str()), json::Value();
  if (name == "title") return json::Value(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "");
  if (name == "request_user_attention") return gtk_window_set_urgency_hint(gw, TRUE), json::Value();
  if (name == "is_focused") return json::Value(static_cast<bool>(gtk_window_is_active(gw)));
  if (name == "is_maximized") return json::Value(static_cast<bool>(gtk_window_is_maximized(gw)));
  if (name == "is_visible") return json::Value(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gw))));
  if (name == "is_decorated") return json::Value(static_cast<bool>(gtk_window_get_decorated(gw)));
  if (name == "is_resizable") return json::Value(static_cast<bool>(gtk_window_get_resizable(gw)));
  if (name == "scale_factor") return json::Value(static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(gw))));
  if (name == "inner_size" || name == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(gw, &width, &height);
    return json::Value(json::Value::Object{{"width", width}, {"height", height}});
  }
  if (name == "inner_position" || name == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(gw, &x, &y);
    return json::Value(json::Value::Object{{"x", x}, {"y", y}});
  }
  if (name == "set_size") {
    auto size = point("width", "height");
    // A resize needs positive numbers, and 0.5 fails too, since it has been cut to 0. Positions
    // below may be zero or negative, as on a monitor left of or above the origin.
    if (!size || size->first <= 0 || size->second <= 0) return fail("set_size needs a width and a height");
    gtk_window_resize(gw, size->first, size->second);
    return json::Value();
  }
  if (name == "set_position") {
    auto place = point("x", "y");
    if (!place) return fail("set_position needs x and y");
    gtk_window_move(gw, place->first, place->second);
    return json::Value();
  }
  if (name == "current_monitor" || name == "primary_monitor") {
    GdkMonitor* m = PageWindow::monitor_of(gw);
    // With no monitor the page gets the empty value instead of an error.
    return m ? monitor_value(m) : json::Value();
  }
  if (name == "available_monitors") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gw));
    json::Value::Array list;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_value(gdk_display_get_monitor(display, i)));
    return json::Value(std::move(list));
  }
  if (name == "start_dragging" || name == "start_resize_dragging") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gw));
    // The command comes as a message and carries no GTK button event, so the pointer's place is
    // asked from the device. The drag is then begun as if with button 1, the left one.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (name == "start_dragging") {
      gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
      return json::Value();
    }
    // The names are matched exactly, case included: "NorthEast" is accepted, "northeast" ends in
    // the error below.
    static const std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
        {"North", GDK_WINDOW_EDGE_NORTH}, {"South", GDK_WINDOW_EDGE_SOUTH}, {"East", GDK_WINDOW_EDGE_EAST},
        {"West", GDK_WINDOW_EDGE_WEST}, {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
        {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST}, {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
        {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
    std::string edge = text_arg(args, "value");
    for (auto [n, e] : kEdges)
      if (n == edge) {
        gtk_window_begin_resize_drag(gw, e, 1, x, y, GDK_CURRENT_TIME);
        return json::Value();
      }
    return fail("start_resize_dragging needs a direction");
  }
  return fail("plugin:window|" + std::string(name) + " is not offered by this shell");
}

bool path_allowed(Shell& shell, const Decision& d, const std::string& path) {
  // Two conditions have to hold: the command's scope lists exactly this pattern under "path", and
  // the file really lies inside the data folder. The pattern is compared as text, not expanded, so
  // a narrower one grants nothing here.
  auto root = shell.app_data_dir();
  if (!root) return false;
  for (const Scope* s : d.command_scopes)
    for (const auto& v : s->allow)
      if (v.key == "path" && v.pattern == "$APPDATA/**" && file_in_scope(path, *root)) return true;
  return false;
}

void finish(Resolver& resolve, Result<json::Value> r) {
  // The page expects JSON text, so the value is serialized; an error is passed on as it is and
  // becomes the rejection text. Resolves once on either branch.
  if (r) resolve(json::to_text(*r));
  else resolve(std::unexpected(r.error()));
}

}  // namespace

std::optional<std::string> page_path(std::string_view uri) {
  // Doubles as the test for "one of our own pages": an address outside the page origin gives
  // nothing, and the callers refuse on that.
  if (!uri.starts_with(kPageOrigin)) return std::nullopt;
  std::string rest(uri.substr(kPageOrigin.size()));
  // The query and fragment are cut before decoding, so an encoded question mark stays part of the
  // name: "a%3Fb.js?v=1" becomes "a?b.js". Decoding first would cut it to "a".
  rest = rest.substr(0, rest.find_first_of("?#"));
  char* decoded = g_uri_unescape_string(rest.c_str(), nullptr);
  // A malformed escape, or one for a zero byte, makes the decoder return null, so such an address
  // counts as unknown.
  if (!decoded) return std::nullopt;
  std::string out = decoded;
  g_free(decoded);
  return out;
}

bool file_in_scope(const std::filesystem::path& file, const std::filesystem::path& root) {
  // A relative path would be resolved against the working directory, which says nothing about the
  // data folder.
  if (!file.is_absolute()) return false;
  std::error_code ec;
  // Resolves links and ".." in both paths, so a link inside the folder that leads out of it is
  // judged by where it leads. The weak form also accepts paths whose last parts do not exist yet.
  auto real_root = std::filesystem::weakly_canonical(root, ec);
  if (ec) return false;
  auto real_file = std::filesystem::weakly_canonical(file, ec);
  if (ec) return false;
  // Compares whole path components, not characters. With the root /data/app, the file
  // /data/app/x.png is inside; /data/app2/x.png differs at "app2"; and /data/app itself fails the
  // second test, because no component is left over.
  auto [r, f] = std::mismatch(real_root.begin(), real_root.end(), real_file.begin(), real_file.end());
  return r == real_root.end() && f != real_file.end();
}

bool url_in_scope(std::string_view url, const Scope* scope) {
  if (!scope) return false;
  // Denials are checked first, so a matching one wins over an allowance, whatever their order in
  // the configuration. An address that matches neither is refused, and so is everything when there
  // is no scope.
  for (const auto& v : scope->deny)
    if (v.key == "url" && glob_match(v.pattern, url)) return false;
  for (const auto& v : scope->allow)
    if (v.key == "url" && glob_match(v.pattern, url)) return true;
  return false;
}

std::string delivery_script(std::string_view event, std::string_view payload_json) {
  // The payload is inserted as it stands and so has to be valid JSON; the event name is quoted
  // here. The guard makes the script do nothing in a document without the bridge, and the closing
  // semicolon lets several of these be joined into one script.
  return "window.__QUOR__&&window.__QUOR__.__deliver(" + js_string(event) + "," + std::string(payload_json) + ");";
}

void run_script(Window& window, const std::string& script) {
  auto* page = dynamic_cast<PageWindow*>(&window);
  // Skips a window of another kind and one whose view is gone. No callback is given, so a script's
  // failure is not reported back.
  if (!page || !page->view()) return;
  webkit_web_view_evaluate_javascript(page->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void destroy_now(Window& window) {
  auto* page = dynamic_cast<PageWindow*>(&window);
  // Destroys without a delete event, so the page's close steps do not run, though `on_destroy`
  // still does. Uses GTK directly and has to be called on the main thread.
  if (page && page->gtk_window()) gtk_widget_destroy(GTK_WIDGET(page->gtk_window()));
}

WebKitSettings* page_settings(bool automation) {
  // The caller owns the returned settings and releases them, as `build` does.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  // Only a run driven over WebDriver (the end-to-end tests) gets the engine's
  // made-up camera and microphone, so a test machine without devices can
  // still capture and send video; a user's run never sees them.
  webkit_settings_set_enable_mock_capture_devices(settings, automation ? TRUE : FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The presence of the variable decides, so an empty value turns the developer tools on as well.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("QUOR_DEVTOOLS") != nullptr);
  // Scrolled on a thread of its own, every list that overflows (servers,
  // rooms, messages, members) becomes a composited layer with tiles of its
  // own beside the page's: on a machine without a GPU, where Mesa's software
  // GL draws, about 9 MiB each in the web process. Scrolled with the page,
  // they draw into its tiles.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // Features are found by name at run time; if the engine does not list this one, nothing
    // changes.
    if (std::string_view(webkit_feature_get_identifier(feature)) == kOverflowScrollingFeature)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
  return settings;
}

Result<WindowPtr> make_page_window(PageHost& host, const WindowOptions& options) {
  auto window = std::make_shared<PageWindow>(host, options);
  // The window is handed a pointer to itself, which it keeps while its GTK window exists. The
  // returned pointer is thus not the sole owner, and dropping it does not close the window.
  QUOR_TRY(window->build(window));
  return WindowPtr(window);
}

void register_page_scheme(WebKitWebContext* context, PageHost& host) {
  // `serve` gets the host as a plain pointer with no release function, so the host has to outlive
  // the context. Register before the first window loads its page, which comes from this scheme.
  webkit_web_context_register_uri_scheme(context, "quor", serve, &host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Browser engines offer camera and microphone capture to secure origins, which a custom scheme
  // is not by default.
  webkit_security_manager_register_uri_scheme_as_secure(security, "quor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quor");
}

void attach_automation(WebKitAutomationSession* session, PageHost& host) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quor");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver's first browsing context is the main window.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     // Hands the driver an existing view instead of making a new one. Without a
                     // Shell, a main window or a live view it returns null and the driver gets no
                     // page.
                     auto& host = *static_cast<PageHost*>(data);
                     auto* shell = dynamic_cast<Shell*>(&host);
                     if (!shell) return nullptr;
                     auto main = shell->window("main");
                     auto* page = main ? dynamic_cast<PageWindow*>(main.get()) : nullptr;
                     return page ? page->view() : nullptr;
                   }),
                   &host);
}

// Carries out the commands the shell offers itself, on the main thread. Each branch resolves once
// and returns; a name that no branch takes falls through to the error at the end. The command has
// to have the "plugin:name|command" form, because the result of `plugin_of` is used without a
// test.
void run_plugin_command(Shell& shell, PageHost& host, Invocation call, const Decision& decision, Resolver resolve) {
  // Empty argument text counts as an empty object; a JSON array or a bare value is refused, since
  // the branches below look arguments up by key.
  auto args = json::parse(call.args_json.empty() ? "{}" : call.args_json);
  if (!args || args->kind() != json::Kind::object) {
    resolve(fail("the arguments of " + call.command + " are not a JSON object"));
    return;
  }
  std::string_view key = call.command;
  std::string plugin(*plugin_of(key));
  // The part after the bar: "plugin:window|close" gives "close".
  std::string name(key.substr(key.find('|') + 1));
  if (plugin == "window") {
    // A page moves and closes its own window only.
    std::string target = text_arg(*args, "label");
    // The label is optional. The window acted on is in either case the caller's, found through
    // `call.window`.
    if (!target.empty() && target != call.window) {
      resolve(fail("a window may only change itself"));
      return;
    }
    auto w = shell.window(call.window);
    auto* page = w ? dynamic_cast<PageWindow*>(w.get()) : nullptr;
    if (!page) {
      resolve(fail("the window is closed"));
      return;
    }
    finish(resolve, window_command(*page, name, *args));
    return;
  }
  if (plugin == "event" && (name == "emit" || name == "emit_to")) {
    std::string event = text_arg(*args, "event");
    if (event.empty()) {
      resolve(fail("an event needs a name"));
      return;
    }
    // Checked before anything is sent, because an event from a page would otherwise look to its
    // listeners just like one from native code.
    if (auto allowed = check_page_event(call.window, event); !allowed) {
      resolve(std::unexpected(allowed.error()));
      return;
    }
    std::string payload = json::to_text(arg(*args, "payload"));
    if (name == "emit") shell.emit(event, payload);
    else shell.emit_to(text_arg(*args, "target"), event, payload);
    // The bridge parses answers as JSON, so "nothing" is the text null and not an empty string.
    resolve(std::string("null"));
    return;
  }
  if (plugin == "opener") {
    if (name == "open_url") {
      std::string url = text_arg(*args, "url");
      // Uses the scope that came with the permission decision; the links stopped in `on_policy`
      // are judged against the "opener" scope of the context.
      if (!url_in_scope(url, decision.global_scope)) {
        resolve(fail("that address may not be opened"));
        return;
      }
      auto s = shell.open_url(url);
      finish(resolve, s ? Result<json::Value>(json::Value()) : std::unexpected(s.error()));
      return;
    }
    if (name == "open_path" || name == "reveal_item_in_dir") {
      std::string path = text_arg(*args, "path");
      if (!path_allowed(shell, decision, path)) {
        resolve(fail("that path is outside the application's data folder"));
        return;
      }
      // Revealing opens the folder that holds the item: for logs/a.txt in the data folder that is
      // logs. The item was checked to lie below the data folder, so its parent is at most that
      // folder itself.
      std::filesystem::path target = name == "open_path" ? std::filesystem::path(path)
                                                         : std::filesystem::path(path).parent_path();
      auto s = shell.open_path(target);
      finish(resolve, s ? Result<json::Value>(json::Value()) : std::unexpected(s.error()));
      return;
    }
  }
  if (plugin == "notification") {
    if (name == "is_permission_granted") return resolve(std::string("true"));
    // The inner quotes belong to the answer, which has to be a JSON string.
    if (name == "request_permission" || name == "permission_state") return resolve(std::string("\"granted\""));
    if (name == "notify" || name == "show") {
      json::Value options = arg(*args, "options");
      const json::Value* title = options.find("title");
      const json::Value* body = options.find("body");
      // A title or body that is missing or not a string is replaced, so the notification is still
      // shown.
      auto s = shell.notify(std::string(title && title->kind() == json::Kind::string ? title->as_string() : "Quor"),
                            std::string(body && body->kind() == json::Kind::string ? body->as_string() : ""));
      finish(resolve, s ? Result<json::Value>(json::Value()) : std::unexpected(s.error()));
      return;
    }
  }
  if (plugin == "autostart") {
    if (name == "is_enabled") {
      auto on = shell.autostart_enabled();
      finish(resolve, on ? Result<json::Value>(json::Value(*on)) : std::unexpected(on.error()));
      return;
    }
    auto s = shell.set_autostart(name == "enable");
    finish(resolve, s ? Result<json::Value>(json::Value()) : std::unexpected(s.error()));
    return;
  }
  if (plugin == "dialog" && (name == "open" || name == "save")) {
    json::Value options = arg(*args, "options");
    FileDialogOptions o;
    o.save = name == "save";
    auto flag = [&](std::string_view k) {
      const json::Value* v = options.find(k);
      // Counts as set just for a true boolean; the number 1 or the text "true" leaves it off.
      return v && v->kind() == json::Kind::boolean && v->as_bool();
    };
    o.directory = flag("directory");
    o.multiple = flag("multiple");
    if (const json::Value* t = options.find("title"); t && t->kind() == json::Kind::string) o.title = t->as_string();
    if (const json::Value* p = options.find("defaultPath"); p && p->kind() == json::Kind::string)
      o.default_path = p->as_string();
    if (const json::Value* filters = options.find("filters"); filters && filters->kind() == json::Kind::array) {
      for (const auto& f : filters->as_array()) {
        const json::Value* n = f.find("name");
        const json::Value* exts = f.find("extensions");
        // An entry without a name or a list of extensions is skipped; the dialog still opens with
        // the rest.
        if (!n || n->kind() != json::Kind::string || !exts || exts->kind() != json::Kind::array) continue;
        std::vector<std::string> list;
        for (const auto& e : exts->as_array())
          if (e.kind() == json::Kind::string) list.emplace_back(e.as_string());
        o.filters.emplace_back(n->as_string(), std::move(list));
      }
    }
    // Copied out first, because the options are moved into the call on the next line while the
    // callback still needs this.
    bool multiple = o.multiple;
    shell.pick_files(std::move(o), [resolve, multiple](std::vector<std::filesystem::path> paths) {
      // The answer's shape follows the request, not the number picked: nothing chosen gives null,
      // a single-choice dialog a string, a multiple-choice one an array, even for one file.
      if (paths.empty()) return resolve(std::string("null"));
      if (!multiple) return resolve(json::to_text(json::Value(paths[0].string())));
      json::Value::Array list;
      for (auto& p : paths) list.push_back(json::Value(p.string()));
      resolve(json::to_text(json::Value(std::move(list))));
    });
    return;
  }
  if (plugin == "app") {
    const Context& c = host.page_context();
    if (name == "name") return resolve(js_string(c.product_name));
    if (name == "version") return resolve(js_string(c.version));
    if (name == "identifier") return resolve(js_string(c.identifier));
    if (name == "shell_version")
      return resolve(js_string(fmt::format("webkitgtk {}.{}.{}", webkit_get_major_version(),
                                           webkit_get_minor_version(), webkit_get_micro_version())));
  }
  // Also reached by unknown names within "opener", "notification", "dialog" and "app", whose
  // branches return just for the names they know.
  resolve(fail(call.command + " is not offered by this shell"));
}

void run_file_dialog(const FileDialogOptions& options, std::function<void(std::vector<std::filesystem::path>)> done) {
  // Saving takes precedence: with both `save` and `directory` set, the save dialog is shown.
  GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!options.default_path.empty()) {
    std::filesystem::path p(options.default_path);
    // A default for saving is split into folder and suggested name: /tmp/report.pdf opens /tmp
    // with "report.pdf" filled in, and a bare "report.pdf" sets the name alone. For opening, the
    // whole path is taken as the folder to start in.
    if (options.save && p.has_filename()) {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    }
  }
  for (const auto& [name, extensions] : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    // Extensions come without a dot: "png" becomes the pattern "*.png".
    for (const auto& e : extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // The dialog is answered after this function has returned, so the callback moves to the heap and
  // the response handler frees it.
  auto* callback = new std::function<void(std::vector<std::filesystem::path>)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                     std::unique_ptr<std::function<void(std::vector<std::filesystem::path>)>> cb(
                         static_cast<std::function<void(std::vector<std::filesystem::path>)>*>(data));
                     std::vector<std::filesystem::path> paths;
                     // Cancelling or closing the dialog leaves the list empty, and the callback
                     // still runs, so the page's call is settled either way.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       // The list and the names in it are ours to free: each name once it is
                       // copied, the list after the loop.
                       for (GSList* f = files; f; f = f->next) {
                         paths.emplace_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                     }
                     // Gives up the reference from the dialog's creation. The chosen names have
                     // been copied out by now, so the callback needs nothing from it.
                     g_object_unref(d);
                     (*cb)(std::move(paths));
                   }),
                   callback);
  // Returns at once without waiting for the choice, so the main loop keeps serving the windows.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace quor::platform::shell::gtk
