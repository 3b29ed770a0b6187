// A small WebDriver client for WebKitWebDriver: sessions on the real
// application, scripts in its pages, window handles.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "formats/json/value.h"
#include "tests/support/shell/display.h"

namespace quor::testing::shell {

class WebDriver {
 public:
  // Starts WebKitWebDriver on a free port; the applications it starts get
  // `env` over this process's environment. With `netns`, the driver and the
  // applications run in that network namespace, and are spoken to there.
  static Result<WebDriver> start(const std::filesystem::path& log, const Environment& env = {},
                                 std::string netns = {});

  // Starts the application (with "--automation" and `args`) in a session.
  Status new_session(const std::filesystem::path& binary, const std::vector<std::string>& args = {});
  Status end_session();
  // The driver's own process, whose children are the applications it started.
  pid_t pid() const { return driver_ ? driver_->pid() : -1; }

  // Runs a script in the current window; its `return` value comes back.
  Result<formats::json::Value> execute(const std::string& script);
  // Runs a script whose last argument is a callback to call with the result.
  Result<formats::json::Value> execute_async(const std::string& script);
  Result<std::vector<std::string>> window_handles();
  Status switch_to(const std::string& handle);

  // An element of the current page, by the id the driver gave it.
  struct Element {
    std::string id;
  };
  // The element a script returned, if it returned one.
  static std::optional<Element> element_of(const formats::json::Value& value);
  // The elements an XPath expression finds, in document order.
  Result<std::vector<Element>> find_all(const std::string& xpath);
  // A click, and keys typed (U+E007 is Enter) or a file path given to a
  // file input, as a user's input reaches the page.
  Status click(const Element& element);
  // A right click in the middle of the element, through the pointer
  // actions a real mouse takes, so the page's context menu opens.
  Status context_click(const Element& element);
  Status send_keys(const Element& element, const std::string& text);
  // Empties a text field, as selecting all it holds and deleting it would.
  Status clear(const Element& element);
  // A property of the element as the page sees it (a field's "value").
  Result<formats::json::Value> property(const Element& element, const std::string& name);

 private:
  Result<formats::json::Value> call(const std::string& method, const std::string& path,
                                    const std::optional<formats::json::Value>& body);
  int port_ = 0;
  std::string netns_;
  std::shared_ptr<Child> driver_;
  std::string session_;
};

}  // namespace quor::testing::shell
