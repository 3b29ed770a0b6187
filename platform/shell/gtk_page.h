// Page windows of the GTK shell: a GtkWindow holding a WebKitWebView, the
// quor:// scheme that serves the embedded page, the script bridge, and the
// shell's own plug-in commands that pages may call.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

#include "platform/shell/shell.h"

namespace quor::platform::shell::gtk {

// What page windows need of the shell that owns them.
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual const Context& page_context() const = 0;
  virtual bool automation() const = 0;
  // A command from a page; plug-in commands are checked and run by the shell.
  virtual void invoke(Invocation call, Resolver resolve) = 0;
  // The window asked to close (listeners run), then went away.
  virtual void close_requested(const std::string& label) = 0;
  virtual void closed(const std::string& label) = 0;
  // The window's page began a document (its first, or a reload).
  virtual void page_started(const std::string& label) = 0;
  virtual WebKitWebContext* web_context() = 0;
  // The application-data directory, the root of loadable local files.
  virtual std::optional<std::filesystem::path> data_root() = 0;
};

// The settings every page's web view starts with (a new reference); the
// engine's test camera and microphone only in a run driven by automation.
WebKitSettings* page_settings(bool automation);

// Main thread only.
Result<WindowPtr> make_page_window(PageHost& host, const WindowOptions& options);
void register_page_scheme(WebKitWebContext* context, PageHost& host);
void attach_automation(WebKitAutomationSession* session, PageHost& host);

// The script that hands an event to a page's listeners.
std::string delivery_script(std::string_view event, std::string_view payload_json);
void run_script(Window& window, const std::string& script);
void destroy_now(Window& window);

void run_plugin_command(Shell& shell, PageHost& host, Invocation call, const Decision& decision, Resolver resolve);
void run_file_dialog(const FileDialogOptions& options, std::function<void(std::vector<std::filesystem::path>)> done);

// The page path of a quor:// address, or none for another origin.
std::optional<std::string> page_path(std::string_view uri);
// Whether a local file may be loaded by the page: inside the data root once
// resolved (no "..", no links out).
bool file_in_scope(const std::filesystem::path& file, const std::filesystem::path& root);
// Whether the opener may hand an address to the system, by the opener scope.
bool url_in_scope(std::string_view url, const Scope* scope);

}  // namespace quor::platform::shell::gtk
