// The installed application: `cmake --install` into a prefix of the test's
// own, and the installed executable, started from another folder, finds its
// page and its web extension there; its windows carry the class its menu
// entry names, and an autostart entry names the installed executable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "tests/support/shell/display.h"
#include "tests/support/shell/webdriver.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quor::testing::shell {
namespace {

namespace json = formats::json;
using namespace std::chrono_literals;

std::string text_of(const Result<json::Value>& v) { return v ? json::to_text(*v) : "error: " + v.error().message(); }

// The value of `key` in a desktop entry's text, or empty.
std::string entry_value(const std::string& entry, const std::string& key) {
  std::smatch m;
  if (std::regex_search(entry, m, std::regex("(^|\n)" + key + "=([^\n]*)"))) return m[2];
  return {};
}

// The class (WM_CLASS's second half) of the first window titled "Quor".
std::string quor_window_class(Display* d, ::Window under) {
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, under, &root, &parent, &children, &count)) return {};
  std::string found;
  for (unsigned i = 0; i < count && found.empty(); ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      XClassHint hint{};
      if (std::string(name) == "Quor" && XGetClassHint(d, children[i], &hint)) {
        found = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
      XFree(name);
    }
    if (found.empty()) found = quor_window_class(d, children[i]);
  }
  if (children) XFree(children);
  return found;
}

std::string quor_window_class() {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {};
  auto found = quor_window_class(d, DefaultRootWindow(d));
  XCloseDisplay(d);
  return found;
}

// Fifteen frames of a small canvas encoded as AV1 and decoded again in the
// page; answers [typeof VideoEncoder, chunks, frames decoded].
constexpr char kAv1RoundTrip[] = R"JS(
  const done = arguments[arguments.length - 1];
  const late = setTimeout(() => done(['no end within 30 s']), 30000);
  (async () => {
    const kind = typeof VideoEncoder;
    const config = { codec: 'av01.0.08M.08', width: 320, height: 180, bitrate: 300000, framerate: 30, latencyMode: 'realtime' };
    const chunks = [];
    const encoder = new VideoEncoder({ output: (c) => chunks.push(c), error: (e) => done(['encoder', String(e)]) });
    encoder.configure(config);
    const canvas = new OffscreenCanvas(320, 180);
    const g = canvas.getContext('2d');
    for (let i = 0; i < 15; i++) {
      g.fillStyle = `hsl(${i * 24}, 60%, 45%)`;
      g.fillRect(0, 0, 320, 180);
      const frame = new VideoFrame(canvas, { timestamp: i * 33333 });
      encoder.encode(frame, { keyFrame: i === 0 });
      frame.close();
    }
    await encoder.flush();
    let decoded = 0;
    const decoder = new VideoDecoder({ output: (f) => { decoded++; f.close(); }, error: (e) => done(['decoder', String(e)]) });
    decoder.configure({ codec: 'av01.0.08M.08', optimizeForLatency: true });
    chunks.forEach((c) => decoder.decode(c));
    await decoder.flush();
    clearTimeout(late);
    return [kind, chunks.length, decoded];
  })().then(done, (e) => done(['failed', String(e)]));)JS";

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    session_ = DisplaySession::start(&why);
    if (!session_) GTEST_SKIP() << "no X server for the display tests: " << why;
    // The install of the build the test programs belong to, into a prefix
    // no build file names.
    prefix_ = std::filesystem::canonical(session_->home()) / "prefix";
    build_binary_ = std::filesystem::absolute(quor_binary());
    auto build = build_binary_.parent_path().parent_path();
    auto log = session_->home() / "install.log";
    auto install = Child::start({"cmake", "--install", build.string(), "--prefix", prefix_.string()}, log);
    ASSERT_TRUE(install) << "could not start cmake";
    ASSERT_EQ(install->wait(120s), std::optional<int>(0)) << file_text(log);
    // Started from a folder that holds nothing of the application's.
    elsewhere_ = session_->home() / "elsewhere";
    std::filesystem::create_directories(elsewhere_);
    ASSERT_EQ(chdir(elsewhere_.c_str()), 0);
  }

  WebDriver driver(const std::filesystem::path& binary, const Environment& env = {}) {
    auto d = WebDriver::start(session_->home() / "webdriver.log", env);
    EXPECT_TRUE(d) << d.error().message();
    auto s = d->new_session(binary);
    EXPECT_TRUE(s) << s.error().message() << "\n" << file_text(session_->home() / "webdriver.log");
    return std::move(*d);
  }

  std::string invoke(WebDriver& d, const std::string& command) {
    return text_of(d.execute_async("var done = arguments[arguments.length - 1];"
                                   "window.__QUOR__.invoke('" + command + "', {}).then(v => done(v), "
                                   "e => done('rejected: ' + e));"));
  }

  // The Exec line of the autostart entry the application writes.
  std::string autostart_exec(WebDriver& d) {
    EXPECT_EQ(invoke(d, "plugin:autostart|enable"), "null");
    return entry_value(file_text(session_->config_home() / "autostart" / "com.quor.chat.desktop"), "Exec");
  }

  std::filesystem::path build_binary_;
  std::filesystem::path prefix_;
  std::filesystem::path elsewhere_;
  std::optional<DisplaySession> session_;
};

TEST_F(InstallTest, TheInstalledCopyFindsItsPageAndWebExtensionFromAnotherFolder) {
  auto d = driver(prefix_ / "bin" / "quor");
  EXPECT_EQ(text_of(d.execute("return location.href")), R"("quor://localhost/index.html")");
  // Without the web extension the web process ends at the first decoder
  // (GStreamer not started) or past the tenth AV1 frame (libaom as WebKit
  // sets it up): frames that make the round trip show it was loaded.
  EXPECT_EQ(text_of(d.execute_async(kAv1RoundTrip)), R"(["function",15,15])");
  EXPECT_EQ(text_of(d.execute("return typeof window.__QUOR__.invoke")), "\"function\"");
  auto entry = file_text(prefix_ / "share" / "applications" / "com.quor.chat.desktop");
  ASSERT_FALSE(entry_value(entry, "StartupWMClass").empty()) << entry;
  EXPECT_EQ(quor_window_class(), entry_value(entry, "StartupWMClass"));
  auto exec = autostart_exec(d);
  EXPECT_EQ(exec.find("\"" + (prefix_ / "bin" / "quor").string() + "\" "), 0u) << exec;
  (void)d.end_session();
}

TEST_F(InstallTest, ACopyRunFromTheBuildTreePointsItsAutostartEntryAtTheInstalledOne) {
  auto path = (prefix_ / "bin").string() + ":" + std::getenv("PATH");
  auto d = driver(build_binary_, {{"PATH", path}});
  auto exec = autostart_exec(d);
  EXPECT_EQ(exec.find("\"" + (prefix_ / "bin" / "quor").string() + "\" "), 0u) << exec;
  (void)d.end_session();
}

}  // namespace
}  // namespace quor::testing::shell
