/*
 * Runs one copy of the application in its own session and drives its page through WebDriver.
 * start() brings up the session, the settings file, the file portal and the driver in that order,
 * since the application needs the first three when it launches. After that the waits go through
 * poll(): wait_for() repeats a script, find() and wait_gone() repeat an XPath query, and invoke()
 * starts a native command in the page and collects its outcome with wait_for(). Clicks and typing
 * first find their element. A wait that fails reports the last thing it saw.
 */
#include "tests/support/shell/running_app.h"

#include "tests/support/shell/file_portal.h"

#include <signal.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <thread>
#include <vector>

namespace quor::testing::shell {
namespace {

namespace json = formats::json;
namespace fs = std::filesystem;

// The last `count` lines of a file.
std::string last_lines(const fs::path& path, std::size_t count) {
  // Holds at most count + 1 lines however long the log is: with count 2 and lines a, b, c, adding
  // c drops a. A file that cannot be opened gives an empty text.
  std::ifstream in(path);
  std::deque<std::string> kept;
  for (std::string line; std::getline(in, line);) {
    kept.push_back(std::move(line));
    if (kept.size() > count) kept.pop_front();
  }
  std::string out;
  for (const auto& line : kept) out += line + "\n";
  return out;
}

// Calls `attempt` until it answers true or `limit` has passed, `interval`
// apart; answers whether it did.
bool poll(std::chrono::milliseconds limit, std::chrono::milliseconds interval, const std::function<bool()>& attempt) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Tries before it looks at the clock, so even a zero limit gets one attempt. An attempt is not
  // cut short, so a slow one can carry the wait past the limit.
  for (;;) {
    if (attempt()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(interval);
  }
}

// The text of a rejection, whether the bridge rejected with a string or an Error.
constexpr char kRejectionText[] = "typeof e === 'string' ? e : (e && e.message) || String(e)";

}  // namespace

Result<std::unique_ptr<RunningApp>> RunningApp::start(std::string name, const fs::path& home,
                                                      const Services& services) {
  std::string why;
  auto user = UserSession::start(home, &why);
  if (!user) return fail(name + ": " + why);
  std::unique_ptr<RunningApp> app(new RunningApp(std::move(name), std::move(*user)));

  // The relay is a setting the user would type; the application reads it at start.
  const fs::path data_dir = app->user_.data_home() / kAppFolder;
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  fs::permissions(data_dir, fs::perms::owner_all, ec);
  {
    // The enclosing block closes the stream, so the settings are written out before the
    // application starts.
    std::ofstream settings(data_dir / "settings.json");
    settings << json::to_text(json::Value(
        json::Value::Object{{"relayUrl", services.relay_url}, {"standardServers", services.standard_servers}}));
    if (!settings) return fail(app->name_ + ": could not write the settings");
  }

  app->files_ = QUOR_TRY(FilePortal::start(app->user_.bus_address()));
  Environment env = app->user_.environment();
  env.emplace_back("QUOR_REGISTRY", services.registry_url);
  // The file dialogs go to the desktop's portal, which the test stands in for.
  env.emplace_back("GTK_USE_PORTAL", "1");
  app->driver_ = QUOR_TRY(WebDriver::start(home / "webdriver.log", env, services.netns));
  if (auto session = app->driver_.new_session(quor_binary()); !session)
    return fail(app->name_ + ": " + session.error().message() + "\n" + app->log_tail());
  QUOR_TRY(app->wait_for("the page", "window.__QUOR__ && document.readyState === 'complete'"));
  return app;
}

RunningApp::RunningApp(std::string name, UserSession user) : name_(std::move(name)), user_(std::move(user)) {}

// The session is ended while the driver still runs. The outcome is dropped, since the session may
// not have begun or the application may have been killed.
RunningApp::~RunningApp() { (void)driver_.end_session(); }

Status RunningApp::kill() {
  // The driver starts the application as a child of its own.
  std::error_code ec;
  // The exe link in /proc names the resolved file, so the path compared with it must have its
  // symlinks resolved too.
  const fs::path binary = fs::canonical(quor_binary(), ec);
  if (ec) return fail(name_ + ": " + quor_binary().string() + ": " + ec.message());
  std::vector<pid_t> found;
  // A child that ends during the scan gives an unreadable link, hence an empty path that matches
  // nothing.
  for (pid_t pid : children_of(driver_.pid()))
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == binary) found.push_back(pid);
  if (found.empty()) return fail(name_ + ": no running application to kill");
  for (pid_t pid : found) ::kill(pid, SIGKILL);
  // The signal call returns before the processes are gone; waiting here lets the caller go on, say
  // to start again in the same folder, without meeting them.
  const bool gone = poll(std::chrono::seconds(10), std::chrono::milliseconds(20), [&] {
    return std::all_of(found.begin(), found.end(), process_ended);
  });
  if (!gone) return fail(name_ + ": the application outlived SIGKILL");
  return ok();
}

Result<json::Value> RunningApp::invoke(std::string_view command, const json::Value& args,
                                       std::chrono::milliseconds limit) {
  // The call runs in the page and leaves its outcome there to be polled: a
  // command may take longer than one WebDriver request may wait.
  auto started = driver_.execute(
      "const calls = window.__e2eCalls = window.__e2eCalls || {next: 0, done: {}};"
      "const id = calls.next++;"
      "window.__QUOR__.invoke(" +
      json::to_text(json::Value(std::string(command))) + ", " + json::to_text(args) +
      ").then(v => { calls.done[id] = {value: v === undefined ? null : v}; },"
      "       e => { calls.done[id] = {error: " + kRejectionText + "}; });"
      "return id;");
  if (!started) return fail(name_ + ": " + std::string(command) + ": " + started.error().message());
  // The id keeps overlapping calls apart: the page counts 0, 1, 2 and so on, and each outcome
  // waits under its own number.
  const std::string id = json::to_text(*started);
  // The outcome is an object, so it is truthy even when the command answered null or false; the
  // bare value would keep wait_for() waiting. Reading it also deletes it, so collected answers do
  // not pile up in the page.
  auto outcome = QUOR_TRY(wait_for(std::string(command) + " to answer",
                                   "(() => { const calls = window.__e2eCalls, d = calls && calls.done[" + id +
                                       "]; if (d) delete calls.done[" + id + "]; return d; })()",
                                   limit));
  if (const json::Value* error = outcome.find("error"))
    return fail(name_ + ": " + std::string(command) + ": " + json::to_text(*error));
  const json::Value* value = outcome.find("value");
  return value ? *value : json::Value();
}

Result<json::Value> RunningApp::invoke_until(std::string_view what, std::string_view command, const json::Value& args,
                                             const std::function<bool(const json::Value&)>& done,
                                             std::chrono::milliseconds limit) {
  std::optional<json::Value> answered;
  std::string last;
  if (poll(limit, std::chrono::milliseconds(250), [&] {
        // The limit bounds each call as well as the whole wait. With two minutes, a call begun
        // just before they run out may still take up to two more.
        auto answer = invoke(command, args, limit);
        if (answer && done(*answer)) answered = *std::move(answer);
        else last = answer ? json::to_text(*answer) : answer.error().message();
        return answered.has_value();
      }))
    return *std::move(answered);
  return fail(name_ + ": waited in vain for " + std::string(what) + " (last answer of " + std::string(command) +
              ": " + last + ")");
}

Result<json::Value> RunningApp::wait_for(std::string_view what, const std::string& expression,
                                         std::chrono::milliseconds limit) {
  std::optional<json::Value> truthy;
  std::string last;
  if (poll(limit, std::chrono::milliseconds(100), [&] {
        // The parentheses make the text one expression, so statements must be wrapped in a
        // function called on the spot, as invoke() does.
        auto value = driver_.execute("return (" + expression + ");");
        if (!value) {
          last = value.error().message();
          return false;
        }
        // Only null, false and an empty string keep the wait going; another value, an empty object
        // included, ends it.
        const bool falsy = value->is_null() || (value->kind() == json::Kind::boolean && !value->as_bool()) ||
                           (value->kind() == json::Kind::string && value->as_string().empty());
        if (falsy) last = json::to_text(*value);
        else truthy = *std::move(value);
        return truthy.has_value();
      }))
    return *std::move(truthy);
  return fail(name_ + ": waited in vain for " + std::string(what) + " (last: " + last + ")");
}

Result<WebDriver::Element> RunningApp::find(std::string_view what, const std::string& xpath,
                                            std::chrono::milliseconds limit) {
  std::optional<WebDriver::Element> element;
  std::string last;
  if (poll(limit, std::chrono::milliseconds(100), [&] {
        // A query without a match gives an empty list rather than an error, so the final message
        // can tell a missing element from a driver failure.
        auto found = driver_.find_all(xpath);
        if (found && !found->empty()) element = found->front();
        else last = found ? "nothing matches " + xpath : found.error().message();
        return element.has_value();
      }))
    return *element;
  return fail(name_ + ": waited in vain for " + std::string(what) + " (" + last + ")");
}

Status RunningApp::click(std::string_view what, const std::string& xpath) {
  // The wait covers only the finding. If the page replaces the element before the click, the click
  // fails and is not tried again.
  auto element = QUOR_TRY(find(what, xpath));
  if (auto clicked = driver_.click(element); !clicked)
    return fail(name_ + ": could not click " + std::string(what) + ": " + clicked.error().message());
  return ok();
}

Status RunningApp::context_click(std::string_view what, const std::string& xpath) {
  auto element = QUOR_TRY(find(what, xpath));
  if (auto clicked = driver_.context_click(element); !clicked)
    return fail(name_ + ": could not right-click " + std::string(what) + ": " + clicked.error().message());
  return ok();
}

Status RunningApp::click_found_by_script(std::string_view what, const std::string& expression) {
  auto found = QUOR_TRY(wait_for(what, expression));
  auto element = WebDriver::element_of(found);
  if (!element) return fail(name_ + ": " + std::string(what) + " is not an element: " + json::to_text(found));
  if (auto clicked = driver_.click(*element); !clicked)
    return fail(name_ + ": could not click " + std::string(what) + ": " + clicked.error().message());
  return ok();
}

Status RunningApp::wait_gone(std::string_view what, const std::string& xpath, std::chrono::milliseconds limit) {
  std::string last;
  if (poll(limit, std::chrono::milliseconds(100), [&] {
        auto found = driver_.find_all(xpath);
        // Only a query that succeeded and found nothing counts as gone; a driver error keeps the
        // wait going, since it shows nothing about the page.
        if (found && found->empty()) return true;
        last = found ? std::to_string(found->size()) + " still match " + xpath : found.error().message();
        return false;
      }))
    return ok();
  return fail(name_ + ": waited in vain for " + std::string(what) + " to go (" + last + ")");
}

Status RunningApp::type(std::string_view what, const std::string& xpath, const std::string& text) {
  auto element = QUOR_TRY(find(what, xpath));
  if (auto typed = driver_.send_keys(element, text); !typed)
    return fail(name_ + ": could not type into " + std::string(what) + ": " + typed.error().message());
  return ok();
}

void RunningApp::choose_file(std::filesystem::path file) { files_->choose(std::move(file)); }

std::string RunningApp::log_tail(std::size_t lines) const {
  std::string out = "--- " + name_ + ": the application's log\n";
  std::error_code ec;
  std::vector<fs::path> logs;
  // With no log folder yet, the error goes to ec and the loop runs zero times, so this also serves
  // a start that failed early.
  for (const auto& entry : fs::directory_iterator(user_.data_home() / kAppFolder / "logs", ec))
    logs.push_back(entry.path());
  // Directory order is unspecified; sorting makes the last path by name the one that is read.
  std::sort(logs.begin(), logs.end());
  if (!logs.empty()) out += last_lines(logs.back(), lines);
  out += "--- " + name_ + ": its standard streams\n" + last_lines(user_.home() / "webdriver.log", lines);
  return out;
}

}  // namespace quor::testing::shell
