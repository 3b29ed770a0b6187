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
  // `env` over this process's environment.
  static Result<WebDriver> start(const std::filesystem::path& log, const Environment& env = {});

  // Starts the application (with "--automation" and `args`) in a session.
  Status new_session(const std::filesystem::path& binary, const std::vector<std::string>& args = {});
  Status end_session();

  // Runs a script in the current window; its `return` value comes back.
  Result<formats::json::Value> execute(const std::string& script);
  // Runs a script whose last argument is a callback to call with the result.
  Result<formats::json::Value> execute_async(const std::string& script);
  Result<std::vector<std::string>> window_handles();
  Status switch_to(const std::string& handle);

 private:
  Result<formats::json::Value> call(const std::string& method, const std::string& path,
                                    const std::optional<formats::json::Value>& body);
  int port_ = 0;
  std::shared_ptr<Child> driver_;
  std::string session_;
};

}  // namespace quor::testing::shell
