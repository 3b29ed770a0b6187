// One person's copy of the real application for end-to-end runs: a home with
// its own XDG folders and session bus on the shared display, the relay and
// registry the run gives it, and its main window's page under a
// WebKitWebDriver of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "formats/json/value.h"
#include "tests/support/shell/display.h"
#include "tests/support/shell/webdriver.h"

namespace quor::testing::shell {

class FilePortal;

// The application's folder under XDG_DATA_HOME.
inline constexpr char kAppFolder[] = "com.quor.chat";

class RunningApp {
 public:
  // The outside services the copy is pointed at.
  struct Services {
    std::string relay_url;     // the relay setting, written before the start
    std::string registry_url;  // the registry address, from the environment
    // Offers servers on Standard instances, a setting read at the start.
    bool standard_servers = false;
    // The network namespace the copy runs in; empty: this process's.
    std::string netns;
  };

  // Starts the application and waits until its page has loaded.
  static Result<std::unique_ptr<RunningApp>> start(std::string name, const std::filesystem::path& home,
                                                   const Services& services);
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;
  ~RunningApp();

  const std::string& name() const { return name_; }
  WebDriver& driver() { return driver_; }

  // Calls a native command through the page's bridge, as the page's `api`
  // does; a rejection's text comes back as the error.
  Result<formats::json::Value> invoke(std::string_view command, const formats::json::Value& args,
                                      std::chrono::milliseconds limit = std::chrono::minutes(2));
  // Calls `command` again until `done` holds for its answer (a refusal counts
  // as not yet) and answers that answer; `what` names the awaited thing.
  Result<formats::json::Value> invoke_until(std::string_view what, std::string_view command,
                                            const formats::json::Value& args,
                                            const std::function<bool(const formats::json::Value&)>& done,
                                            std::chrono::milliseconds limit = std::chrono::minutes(2));
  // Evaluates `expression` in the page until it is truthy and answers its
  // value; `what` names the awaited thing in the error.
  Result<formats::json::Value> wait_for(std::string_view what, const std::string& expression,
                                        std::chrono::milliseconds limit = std::chrono::minutes(2));

  // The views, as a user meets them: waits until `xpath` finds an element
  // (the first is taken), then clicks it, types into it or answers it.
  Result<WebDriver::Element> find(std::string_view what, const std::string& xpath,
                                  std::chrono::milliseconds limit = std::chrono::minutes(2));
  Status click(std::string_view what, const std::string& xpath);
  Status context_click(std::string_view what, const std::string& xpath);
  Status type(std::string_view what, const std::string& xpath, const std::string& text);
  // Waits until `expression` answers an element, for what XPath cannot reach
  // (a web component's shadow root), and clicks it.
  Status click_found_by_script(std::string_view what, const std::string& expression);
  // Waits until `xpath` finds nothing any more.
  Status wait_gone(std::string_view what, const std::string& xpath,
                   std::chrono::milliseconds limit = std::chrono::minutes(2));

  // The file the next open or save dialog answers with, as the user would
  // pick it there; a dialog with none chosen is cancelled.
  void choose_file(std::filesystem::path file);

  // Ends the application at once with SIGKILL, as a crash or a power cut
  // would: it saves nothing and tells no peer. Answers once it is gone; the
  // copy is then only good for being dropped.
  Status kill();

  // The last lines of the application's own log and of what it wrote to its
  // standard streams, for a failure's message.
  std::string log_tail(std::size_t lines = 40) const;

 private:
  RunningApp(std::string name, UserSession user);

  std::string name_;
  UserSession user_;
  std::unique_ptr<FilePortal> files_;  // on the bus, and outlives the application's dialogs
  WebDriver driver_;                   // after the bus: the application ends before its bus does
};

}  // namespace quor::testing::shell
