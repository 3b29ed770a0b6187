#include "src/commands/diagnostics.h"

#include "formats/json/record.h"
#include "formats/replies.h"
#include "formats/update.h"
#include "platform/shell/shell.h"
#include "src/logging.h"
#include "src/p2p/state.h"
#include "src/settings.h"

namespace quor::commands::diagnostics {
namespace {

namespace json = formats::json;

std::shared_ptr<logging::Logging> running_log(Call& c) { return c.shell.state().get<logging::Logging>(); }

}  // namespace

bool launch_on_login_enabled(platform::shell::Shell& shell) { return shell.autostart_enabled().value_or(false); }

void register_commands(Handlers& h) {
  h.add("read_log_tail", [](Call& c) -> error::AppResult<std::string> {
    auto log = running_log(c);
    if (!log) return json::write(std::string());
    return json::write(QUOR_TRY(log->tail(kLogTailBytes)));
  });
  h.add("log_status", [](Call& c) -> error::AppResult<std::string> {
    auto state = QUOR_TRY(app_state(c));
    auto log = running_log(c);
    if (!log) return std::string("null");
    return json::write(log->status(state->settings().trace_logging));
  });
  h.add("set_trace_logging", [](Call& c) -> error::AppResult<std::string> {
    bool enabled = QUOR_TRY(c.args.get<bool>("enabled"));
    auto state = QUOR_TRY(app_state(c));
    if (auto log = running_log(c)) {
      if (auto switched = log->set_detailed(enabled); !switched)
        return fail("could not change the log level: " + switched.error().message());
    }
    return settings::encode_compact(QUOR_TRY(state->set_trace_logging(enabled)));
  });
  h.add("open_log_folder", [](Call& c) -> error::AppResult<std::string> {
    auto log = running_log(c);
    if (!log) return fail("logging is not running");
    if (auto opened = c.shell.open_path(log->directory()); !opened)
      return fail("could not open the log folder: " + opened.error().message());
    return std::string("null");
  });
  // The page plays video and shows the camera through the web view itself.
  h.add("media_support", [](Call&) -> error::AppResult<std::string> {
    return std::string(R"({"canPlayVideo":true,"canShowCamera":true,"missing":[]})");
  });
  h.add("platform", [](Call&) -> error::AppResult<std::string> { return json::write(std::string(updates::kPlatformKey)); });
}

}  // namespace quor::commands::diagnostics
