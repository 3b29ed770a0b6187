// The real application under Xvfb: the embedded page and its bridge through
// WebKitWebDriver, a second launch, the tray read over D-Bus by a small tray
// host, the autostart entry, and the main window closed through a window
// manager.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/hex.h"
#include "platform/blobs/wire.h"
#include "platform/net/endpoint.h"
#include "platform/runtime/runtime.h"
#include "tests/app/av1_round_trip.h"
#include "tests/support/shell/display.h"
#include "tests/support/shell/first_steps.h"
#include "tests/support/shell/live_room.h"
#include "tests/support/shell/running_app.h"
#include "tests/support/shell/sound_card.h"
#include "tests/support/shell/webdriver.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quor::testing::shell {
namespace {

namespace json = formats::json;
using namespace std::chrono_literals;

// GStreamer's helper that loads each plugin while the registry is built.
constexpr char kPluginScanner[] = "/usr/lib/x86_64-linux-gnu/gstreamer1.0/gstreamer-1.0/gst-plugin-scanner";

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    session_ = DisplaySession::start(&why);
    if (!session_) GTEST_SKIP() << "no X server for the display tests: " << why;
    ASSERT_TRUE(std::filesystem::exists(quor_binary())) << quor_binary() << " is not built";
  }

  WebDriver driver(const Environment& env = {}) {
    auto d = WebDriver::start(session_->home() / "webdriver.log", env);
    EXPECT_TRUE(d) << d.error().message();
    auto s = d->new_session(quor_binary());
    EXPECT_TRUE(s) << s.error().message() << "\n" << log_text();
    return std::move(*d);
  }

  std::string log_text() {
    std::ifstream in(session_->home() / "webdriver.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::optional<DisplaySession> session_;
};

std::string text_of(const Result<json::Value>& v) { return v ? json::to_text(*v) : "error: " + v.error().message(); }

// A connection that outlives errors: windows come and go while the tree is
// walked, and Xlib's own handler ends the process on the first BadWindow.
Display* open_display() {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return XOpenDisplay(nullptr);
}

// X windows titled "Quor", found anywhere in the tree (a window manager puts
// the application's windows in frames of its own).
void find_quor_windows(Display* d, ::Window under, std::vector<::Window>* out) {
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, under, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (std::string(name) == "Quor") out->push_back(children[i]);
      XFree(name);
    }
    find_quor_windows(d, children[i], out);
  }
  if (children) XFree(children);
}

// The windows titled "Quor" and whether each is on screen.
std::vector<bool> quor_windows() {
  std::vector<bool> out;
  Display* d = open_display();
  if (!d) return out;
  std::vector<::Window> found;
  find_quor_windows(d, DefaultRootWindow(d), &found);
  for (::Window w : found) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, w, &attrs)) out.push_back(attrs.map_state == IsViewable);
  }
  XCloseDisplay(d);
  return out;
}

// The X window whose role (GTK sets it to the window's label) is `role`,
// anywhere in the tree; None when there is none.
::Window find_window_with_role(Display* d, ::Window under, const std::string& role) {
  ::Window root, parent, *children = nullptr, found = None;
  unsigned count = 0;
  if (!XQueryTree(d, under, &root, &parent, &children, &count)) return None;
  Atom role_atom = XInternAtom(d, "WM_WINDOW_ROLE", False);
  for (unsigned i = 0; i < count && found == None; ++i) {
    XTextProperty text{};
    if (XGetTextProperty(d, children[i], &text, role_atom) && text.value) {
      if (std::string(reinterpret_cast<char*>(text.value), text.nitems) == role) found = children[i];
      XFree(text.value);
    }
    if (found == None) found = find_window_with_role(d, children[i], role);
  }
  if (children) XFree(children);
  return found;
}

// Asks the window manager to close a window, as a pager or a task bar does;
// the manager then sends the window the same delete request that Alt+F4
// makes it send.
void ask_window_manager_to_close(Display* d, ::Window window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;  // the request comes from a pager
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

// The same for the one window titled "Quor".
bool close_through_window_manager() {
  Display* d = open_display();
  if (!d) return false;
  std::vector<::Window> found;
  find_quor_windows(d, DefaultRootWindow(d), &found);
  if (found.size() == 1) ask_window_manager_to_close(d, found[0]);
  XCloseDisplay(d);
  return found.size() == 1;
}

// The same for the window labelled `label`.
bool close_labelled_through_window_manager(const std::string& label) {
  Display* d = open_display();
  if (!d) return false;
  ::Window found = find_window_with_role(d, DefaultRootWindow(d), label);
  if (found != None) ask_window_manager_to_close(d, found);
  XCloseDisplay(d);
  return found != None;
}

TEST_F(DisplayTest, MainWindowLoadsTheEmbeddedPageAndTheBridgeAnswers) {
  auto d = driver();
  auto where = d.execute("return [location.href, window.__QUOR__.label, typeof window.__QUOR__.invoke]");
  ASSERT_TRUE(where) << where.error().message();
  EXPECT_EQ(text_of(where), R"(["quor://localhost/index.html","main","function"])");

  auto focused = d.execute_async(
      "var done = arguments[arguments.length - 1];"
      "window.__QUOR__.invoke('app_focused', {}).then(v => done(typeof v), e => done('rejected: ' + e));");
  EXPECT_EQ(text_of(focused), "\"boolean\"");

  auto unknown = d.execute_async(
      "var done = arguments[arguments.length - 1];"
      "window.__QUOR__.invoke('no_such_command', {}).then(v => done(['resolved', v]), e => done(['rejected', e]));");
  EXPECT_EQ(text_of(unknown), R"(["rejected","there is no command named \"no_such_command\""])");

  // The permission table: the main window may not show itself through the shell.
  auto refused = d.execute_async(
      "var done = arguments[arguments.length - 1];"
      "window.__QUOR__.invoke('plugin:window|show', {}).then(v => done(['resolved', v]), e => done(['rejected', e]));");
  EXPECT_EQ(text_of(refused), R"(["rejected","the window \"main\" may not call plugin:window|show"])");

  // The size the page saved comes back when the page starts again.
  ASSERT_TRUE(d.execute("localStorage.setItem('quor.main-size', JSON.stringify({width: 900, height: 640}));"
                        "setTimeout(() => location.reload(), 0); return true"));
  std::string size;
  EXPECT_TRUE(eventually(
      [&] {
        size = text_of(d.execute("return [innerWidth, innerHeight]"));
        return size == "[900,640]";
      },
      30s))
      << size;

  // An outside page is not loaded in the window.
  auto stays = d.execute_async(
      "var done = arguments[arguments.length - 1];"
      "location.href = 'http://127.0.0.1:9/elsewhere'; setTimeout(() => done(location.href), 500);");
  EXPECT_EQ(text_of(stays), "\"quor://localhost/index.html\"");
  (void)d.end_session();
}

// What a call's video needs from the web process: a camera (a run driven
// over WebDriver gets the engine's made-up one, so machines without a camera
// can test), its frames encoded as AV1 at the wire's settings, and those
// chunks decoded and drawn again, with the process alive after its first use
// of each. One test, so no two copies share the made-up camera at once.
TEST_F(DisplayTest, AMadeUpCameraEncodesToAv1AndDecodesAgainInTheWebProcess) {
  auto d = driver();
  auto trip = d.execute_async(
      "var done = arguments[arguments.length - 1];"
      "const late = (what) => setTimeout(() => done([what + ' did not come within 20 s']), 20000);"
      "(async () => {"
      "  let timer = late('the camera');"
      "  const stream = await navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 360 }, audio: false });"
      "  const track = stream.getVideoTracks()[0];"
      "  const video = document.createElement('video');"
      "  video.muted = true; video.srcObject = stream; document.body.append(video);"
      "  await video.play().catch(() => {});"
      "  while (video.videoWidth === 0) await new Promise((r) => setTimeout(r, 50));"
      "  clearTimeout(timer);"
      "  const camera = [track.kind, track.readyState];"
      "  timer = late('the video round trip');"
      "  const config = { codec: 'av01.0.08M.08', width: 640, height: 360, bitrate: 500000, framerate: 30, latencyMode: 'realtime' };"
      "  const supported = (await VideoEncoder.isConfigSupported(config)).supported;"
      "  const chunks = [];"
      "  const encoder = new VideoEncoder({ output: (c) => chunks.push(c), error: (e) => done(['encoder', String(e)]) });"
      "  encoder.configure(config);"
      "  for (let i = 0; i < 10; i++) {"
      "    const frame = new VideoFrame(video, { timestamp: i * 33333 });"
      "    encoder.encode(frame, { keyFrame: i === 0 });"
      "    frame.close();"
      "    await new Promise((r) => setTimeout(r, 33));"
      "  }"
      "  await encoder.flush();"
      "  stream.getTracks().forEach((t) => t.stop());"
      "  const canvas = new OffscreenCanvas(16, 9);"
      "  const sizes = [];"
      "  const decoder = new VideoDecoder({ output: (f) => { canvas.width = f.displayWidth; canvas.height = f.displayHeight;"
      "    canvas.getContext('2d').drawImage(f, 0, 0); sizes.push(f.displayWidth + 'x' + f.displayHeight); f.close(); },"
      "    error: (e) => done(['decoder', String(e)]) });"
      "  decoder.configure({ codec: 'av01.0.08M.08', optimizeForLatency: true });"
      "  chunks.forEach((c) => decoder.decode(c));"
      "  await decoder.flush();"
      "  clearTimeout(timer);"
      "  return [...camera, supported, chunks.length, chunks[0].type, sizes.length, sizes[0]];"
      "})().then(done, (e) => done(['failed', String(e)]));");
  EXPECT_EQ(text_of(trip), R"(["video","live",true,10,"key",10,"640x360"])");
  // The web process is still the one that answered.
  EXPECT_EQ(text_of(d.execute("return typeof window.__QUOR__.invoke")), "\"function\"");
  (void)d.end_session();
}

// Longer runs than the camera's round trip above: libaom, as WebKit sets it
// up, aborted the web process after its tenth frame, ignored the bit rate and
// honoured only the first key request. The web extension's mend must carry
// every size the page sends through to the end, and a configuration changed
// on the way as the page's plan changes it, at about the asked rate, with
// keys on request and at least every 60 frames; the chunks must decode again.
struct EncodePhase {
  int width;
  int height;
  int bitrate;
  int frames;
};

// Encodes the phases' frames (30 fps, paced, a key asked at each phase's first
// frame and at the 76th) with the running encoder configured anew for each
// phase, or, when the size changes, a new encoder after the old one is
// flushed; then decodes every chunk, with a new decoder for each size, and
// answers what came out.
std::string encode_phases_script(const std::vector<EncodePhase>& phases) {
  std::string list;
  for (const auto& p : phases)
    list += (list.empty() ? "" : ", ") + fmt::format("[{}, {}, {}, {}]", p.width, p.height, p.bitrate, p.frames);
  return "var done = arguments[arguments.length - 1]; const phases = [" + list + "];" + R"JS(
    const late = setTimeout(() => done(['no end within 90 s']), 90000);
    (async () => {
      const configOf = ([width, height, bitrate]) => ({ codec: 'av01.0.08M.08', width, height, bitrate, framerate: 30, latencyMode: 'realtime' });
      const supported = (await Promise.all(phases.map((p) => VideoEncoder.isConfigSupported(configOf(p))))).every((s) => s.supported);
      const chunks = [];
      const outAt = [];
      const phaseAt = [];
      let failure = null;
      let encoder = null;
      let encoding = '';
      const start = performance.now();
      let i = 0;
      for (const phase of phases) {
        const [width, height, , frames] = phase;
        if (encoding !== width + 'x' + height) {
          if (encoder) { await encoder.flush(); encoder.close(); }
          encoder = new VideoEncoder({ output: (c) => { chunks.push(c); outAt.push(performance.now()); }, error: (e) => { failure = String(e); } });
          encoding = width + 'x' + height;
        }
        encoder.configure(configOf(phase));
        const canvas = new OffscreenCanvas(width, height);
        const g = canvas.getContext('2d');
        const noise = g.createImageData(width / 4, height / 4);
        for (let n = 0; n < frames && !failure; n++, i++) {
          const wait = start + i * 1000 / 30 - performance.now();
          if (wait > 0) await new Promise((r) => setTimeout(r, wait));
          g.fillStyle = `hsl(${i * 7 % 360}, 60%, 45%)`;
          g.fillRect(0, 0, width, height);
          for (let k = 0; k < noise.data.length; k++) noise.data[k] = (k * 31 + i * 97) * 2654435761 >>> 24;
          g.putImageData(noise, i * 6 % (width - width / 4), i * 4 % (height - height / 4));
          const frame = new VideoFrame(canvas, { timestamp: i * 33333 });
          if (n === 0) phaseAt.push(performance.now());
          encoder.encode(frame, { keyFrame: n === 0 || i === 75 });
          frame.close();
        }
      }
      await encoder.flush();
      encoder.close();
      const keys = chunks.flatMap((c, k) => (c.type === 'key' ? [k] : []));
      const ends = phases.map((_, n) => phases.slice(0, n + 1).reduce((sum, p) => sum + p[3], 0));
      const bits = phases.map(() => 0);
      chunks.forEach((c, k) => (bits[ends.findIndex((end) => k < end)] += c.byteLength * 8));
      // The encoder stamps frames as they reach it, so a machine too busy to
      // encode at 30 fps gives each frame a longer share of the rate: a phase
      // lasts from its first frame (or the last phase's last chunk) to its
      // own last chunk, and never less than its frames at 30 fps.
      const seconds = phases.map(([, , , frames], n) =>
        Math.max(frames / 30, (outAt[ends[n] - 1] - (n === 0 ? phaseAt[0] : outAt[ends[n - 1] - 1])) / 1000));
      const gaps = keys.slice(1).map((k, n) => k - keys[n]).concat(chunks.length - keys.at(-1));
      const sizes = [];
      let decoded = 0;
      // WebKit's decoder scales every frame to its first size, so a new size
      // gets a new decoder, as the page's receiver does.
      let decoder = null;
      let decoding = '';
      for (let k = 0; k < chunks.length; k++) {
        const [width, height] = phases[ends.findIndex((end) => k < end)];
        if (decoding !== width + 'x' + height) {
          if (decoder) { await decoder.flush(); decoder.close(); }
          decoder = new VideoDecoder({
            output: (f) => { decoded++; const size = f.displayWidth + 'x' + f.displayHeight; if (sizes.at(-1) !== size) sizes.push(size); f.close(); },
            error: (e) => { failure = 'decoder: ' + String(e); },
          });
          decoder.configure({ codec: 'av01.0.08M.08', optimizeForLatency: true });
          decoding = width + 'x' + height;
        }
        decoder.decode(chunks[k]);
      }
      await decoder.flush();
      clearTimeout(late);
      return { supported, failure, chunks: chunks.length, keys, keyAt75: keys.includes(75), longestGap: Math.max(...gaps),
               stamped: chunks.every((c, k) => c.timestamp === k * 33333),
               bits, seconds, decoded, sizes };
    })().then(done, (e) => done(['failed', String(e)]));)JS";
}

// A GStreamer without plugins has no av1enc to mend: the web extension takes
// VideoEncoder out of the page, which the page's own check then reads, and
// leaves what still runs.
TEST_F(DisplayTest, APageWhoseProcessCannotEncodeHasNoVideoEncoder) {
  const auto none = session_->home() / "no-plugins";
  std::filesystem::create_directories(none);
  auto d = driver({{"GST_PLUGIN_SYSTEM_PATH_1_0", none.string()},
                   {"GST_PLUGIN_PATH_1_0", none.string()},
                   {"GST_REGISTRY_1_0", (none / "registry.bin").string()}});
  EXPECT_EQ(text_of(d.execute("return [typeof VideoEncoder, typeof VideoDecoder, typeof VideoFrame]")),
            R"(["undefined","function","function"])");
  // Once settled, it stays so, and is gone from the window object too.
  EXPECT_EQ(text_of(d.execute("return [typeof VideoEncoder, 'VideoEncoder' in window]")), R"(["undefined",false])");
  // A page loaded after the start is settled from its first script.
  ASSERT_TRUE(d.execute("window.__before = true; setTimeout(() => location.reload(), 0); return true"));
  std::string after;
  EXPECT_TRUE(eventually(
      [&] {
        after = text_of(d.execute("return !window.__before && window.__QUOR__ && document.readyState === 'complete' &&"
                                  " !Object.getOwnPropertyDescriptor(window, 'VideoDecoder').get &&"
                                  " ['VideoEncoder' in window, typeof VideoDecoder]"));
        return after != "false";
      },
      30s))
      << after;
  EXPECT_EQ(after, R"([false,"function"])");
  EXPECT_EQ(text_of(d.execute("return typeof window.__QUOR__.invoke")), "\"function\"");
  (void)d.end_session();
}

// What the executable mappings of the object named `object` span in process
// `pid`, and what of them is resident.
struct MappedCode {
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
};

MappedCode code_of(pid_t pid, const std::string& object) {
  MappedCode code;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  bool counted = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream fields(line);
    std::string first, perms, offset, device, inode, path;
    fields >> first >> perms >> offset >> device >> inode;
    if (first.find('-') != std::string::npos) {  // a mapping's header
      std::getline(fields >> std::ws, path);
      counted = perms.find('x') != std::string::npos &&
                (path == object || std::filesystem::path(path).filename().string().starts_with(object));
    } else if (counted && (first == "Size:" || first == "Rss:")) {
      (first == "Size:" ? code.size : code.resident) += std::stoull(perms) * 1024;
    }
  }
  return code;
}

// The first process under `root` whose executable satisfies `is_it`, or 0.
pid_t process_under(pid_t root, const std::function<bool(const std::filesystem::path&)>& is_it) {
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    std::error_code ec;
    if (i > 0 && is_it(std::filesystem::read_symlink("/proc/" + std::to_string(tree[i]) + "/exe", ec))) return tree[i];
    for (pid_t child : children_of(tree[i])) tree.push_back(child);
  }
  return 0;
}

// The program's own code, as the program under the driver has it mapped.
MappedCode own_code_of_program(pid_t driver) {
  const std::filesystem::path binary = std::filesystem::weakly_canonical(quor_binary());
  const pid_t program = process_under(driver, [&](const std::filesystem::path& exe) { return exe == binary; });
  return program == 0 ? MappedCode{} : code_of(program, binary.string());
}

// The engine's code, as the page's web process has it mapped.
MappedCode engine_code_of_web_process(pid_t driver) {
  const pid_t web = process_under(driver, [](const std::filesystem::path& exe) {
    return exe.filename() == "WebKitWebProcess";
  });
  return web == 0 ? MappedCode{} : code_of(web, "libwebkit2gtk-4.1.so");
}

// Waits until under half of the code `code_of` finds mapped at first is
// still mapped, then checks the page goes on: it answers a command and draws
// what it is given.
void expect_code_let_go_and_the_page_goes_on(WebDriver& d, const std::function<MappedCode(pid_t)>& code_of) {
  ASSERT_EQ(text_of(d.execute("return typeof window.__QUOR__.invoke")), "\"function\"");
  const MappedCode at_start = code_of(d.pid());
  ASSERT_GT(at_start.size, 0u) << "the process or its code is not found";
  ASSERT_GT(at_start.resident, at_start.size / 8)
      << "the start left less of the code mapped than this test can show a change in";
  MappedCode later;
  EXPECT_TRUE(eventually(
      [&] {
        later = code_of(d.pid());
        return later.resident < at_start.resident / 2;
      },
      90s))
      << later.resident << " of " << at_start.resident << " bytes still mapped";
  auto servers = d.execute_async(
      "var done = arguments[arguments.length - 1];"
      "window.__QUOR__.invoke('list_servers', {}).then(v => done(Array.isArray(v)), e => done('rejected: ' + e));");
  EXPECT_EQ(text_of(servers), "true");
  EXPECT_EQ(text_of(d.execute("const p = document.createElement('p'); p.textContent = 'still here';"
                              " document.body.append(p); return p.getBoundingClientRect().height > 0")),
            "true");
}

// The start runs code from all over the program, and the kernel maps 64 KiB
// around each page it touches; once the start has settled, that code is no
// longer held mapped, and what runs next comes back as it is needed.
TEST_F(DisplayTest, TheStartsCodeIsLetGoOnceTheStartHasSettledAndCommandsStillRun) {
  auto d = driver();
  expect_code_let_go_and_the_page_goes_on(d, own_code_of_program);
  (void)d.end_session();
}

// The page's start runs much of the engine once (the parse of the page, its
// first layout, the first reads' scripts): the web process lets go of that
// code as the program does of its own.
TEST_F(DisplayTest, TheWebProcessLetsGoOfTheEnginesStartCodeAndThePageGoesOn) {
  auto d = driver();
  expect_code_let_go_and_the_page_goes_on(d, engine_code_of_web_process);
  (void)d.end_session();
}

// Whether a process under `root` has `path` on its command line.
bool tree_runs(pid_t root, const std::string& path) {
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    std::ifstream in("/proc/" + std::to_string(tree[i]) + "/cmdline");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (i > 0 && line.find(path) != std::string::npos) return true;
    for (pid_t child : children_of(tree[i])) tree.push_back(child);
  }
  return false;
}

// GStreamer starts when the page first reaches for WebCodecs, not with the
// web process: a page that shows no video builds no plugin registry (a
// scanner that waits first would still be running here), and its first use
// starts GStreamer and waits for it while the registry is built, and the
// frames make the round trip in a web process that lives on.
TEST_F(DisplayTest, GStreamerStartsWhenThePageFirstReachesForWebCodecs) {
  const auto scanner = session_->home() / "slow-scanner";
  {
    std::ofstream script(scanner);
    script << "#!/bin/sh\nsleep 4\nexec " << kPluginScanner << " \"$@\"\n";
  }
  std::filesystem::permissions(scanner, std::filesystem::perms::owner_all);
  const auto registry = session_->home() / "slow-registry.bin";
  auto d = driver({{"GST_PLUGIN_SCANNER_1_0", scanner.string()}, {"GST_REGISTRY_1_0", registry.string()}});
  // The page is up and has painted; VideoDecoder is still the gate's, unread.
  ASSERT_TRUE(eventually(
      [&] { return text_of(d.execute("return !!performance.getEntriesByName('first-contentful-paint')[0]")) == "true"; },
      30s));
  EXPECT_EQ(text_of(d.execute("return typeof Object.getOwnPropertyDescriptor(window, 'VideoDecoder').get")),
            "\"function\"");
  EXPECT_FALSE(tree_runs(d.pid(), scanner.string()));
  EXPECT_FALSE(std::filesystem::exists(registry));
  EXPECT_EQ(text_of(d.execute_async(kAv1RoundTrip)), R"(["function",15,15])");
  EXPECT_TRUE(std::filesystem::exists(registry));
  EXPECT_EQ(text_of(d.execute("return typeof window.__QUOR__.invoke")), "\"function\"");
  (void)d.end_session();
}

TEST_F(DisplayTest, Av1EncodingLastsAtEachSizeWithKeysAndTheAskedRate) {
  auto d = driver();
  // The web extension leaves VideoEncoder in the page only where it mended it.
  EXPECT_EQ(text_of(d.execute("return typeof VideoEncoder")), "\"function\"");
  const std::vector<std::vector<EncodePhase>> cases = {
      {{1280, 720, 1'200'000, 120}},
      {{640, 360, 500'000, 120}},
      // The page configures the running encoder anew when its rate changes.
      {{1280, 720, 1'200'000, 45}, {1280, 720, 500'000, 45}},
      // A new size: a new encoder, as the page makes.
      {{1280, 720, 1'200'000, 45}, {640, 360, 500'000, 45}},
  };
  for (const auto& phases : cases) {
    int frames = 0;
    std::string sizes;
    std::string last;
    for (const auto& p : phases) {
      frames += p.frames;
      std::string size = fmt::format("\"{}x{}\"", p.width, p.height);
      if (size != last) sizes += (sizes.empty() ? "" : ",") + size;
      last = size;
    }
    SCOPED_TRACE("[" + sizes + "]");
    auto result = d.execute_async(encode_phases_script(phases));
    ASSERT_TRUE(result) << result.error().message() << "\n" << log_text();
    auto field = [&](const char* key) {
      const json::Value* found = result->find(key);
      return found ? json::to_text(*found) : std::string("absent");
    };
    const std::string all = text_of(result);
    EXPECT_EQ(field("supported"), "true") << all;
    EXPECT_EQ(field("failure"), "null") << all;
    EXPECT_EQ(field("chunks"), std::to_string(frames)) << all;
    EXPECT_TRUE(field("keys").starts_with("[0,")) << all;
    EXPECT_EQ(field("keyAt75"), "true") << all;
    EXPECT_LE(std::strtod(field("longestGap").c_str(), nullptr), 60) << all;
    EXPECT_EQ(field("stamped"), "true") << all;
    // Each phase near its own rate over the time it took: WebKit's settings
    // left it ten times and more above.
    const json::Value* bits = result->find("bits");
    const json::Value* seconds = result->find("seconds");
    auto per_phase = [&](const json::Value* list) {
      return list && list->kind() == json::Kind::array && list->as_array().size() == phases.size();
    };
    ASSERT_TRUE(per_phase(bits) && per_phase(seconds)) << all;
    auto number = [](const json::Value& v) { return std::strtod(json::to_text(v).c_str(), nullptr); };
    for (std::size_t n = 0; n < phases.size(); ++n)
      EXPECT_LT(number(bits->as_array()[n]), 3.0 * phases[n].bitrate * number(seconds->as_array()[n]))
          << "phase " << n << ": " << all;
    EXPECT_EQ(field("decoded"), std::to_string(frames)) << all;
    EXPECT_EQ(field("sizes"), "[" + sizes + "]") << all;
  }
  // The web process is still the one that answered.
  EXPECT_EQ(text_of(d.execute("return typeof window.__QUOR__.invoke")), "\"function\"");
  (void)d.end_session();
}

TEST_F(DisplayTest, AnEventReachesThePageInTwoWindows) {
  auto d = driver();
  auto opened = d.execute_async(
      "var done = arguments[arguments.length - 1];"
      "window.__QUOR__.invoke('open_scan_lens', {}).then(v => done(v), e => done('rejected: ' + e));");
  ASSERT_EQ(text_of(opened), "null");
  std::vector<std::string> handles;
  ASSERT_TRUE(eventually(
      [&] {
        auto h = d.window_handles();
        if (h) handles = *h;
        return handles.size() == 2;
      },
      60s));
  std::map<std::string, std::string> handle_of;  // label -> handle
  for (const auto& h : handles) {
    ASSERT_TRUE(d.switch_to(h));
    auto label = d.execute(
        "window.__heard = []; window.__QUOR__.listen('qr-scanned', p => window.__heard.push(p));"
        "return window.__QUOR__.label;");
    ASSERT_TRUE(label);
    handle_of[std::string(label->as_string())] = h;
  }
  ASSERT_EQ(handle_of.size(), 2u);
  ASSERT_TRUE(handle_of.contains("main") && handle_of.contains("scan-lens"));
  const std::string emit =
      "var done = arguments[arguments.length - 1];"
      "window.__QUOR__.emit('qr-scanned', {content: 'quor:id/abc'}).then(() => done('sent'), e => done(String(e)));";
  // The main window may not pass for the lens.
  ASSERT_TRUE(d.switch_to(handle_of["main"]));
  EXPECT_EQ(text_of(d.execute_async(emit)), R"("the window \"main\" may not raise \"qr-scanned\"")");
  // Sent by the lens, heard by both.
  ASSERT_TRUE(d.switch_to(handle_of["scan-lens"]));
  ASSERT_EQ(text_of(d.execute_async(emit)), R"("sent")");
  for (const auto& h : handles) {
    ASSERT_TRUE(d.switch_to(h));
    std::string heard;
    EXPECT_TRUE(eventually(
        [&] {
          heard = text_of(d.execute("return window.__heard;"));
          return heard != "[]";
        },
        5s));
    EXPECT_EQ(heard, R"([{"content":"quor:id/abc"}])");
  }
  // A burst, emitted together as every server's periodic report is, reaches
  // both pages whole and in order.
  ASSERT_TRUE(d.switch_to(handle_of["scan-lens"]));
  ASSERT_EQ(text_of(d.execute_async(
                "var done = arguments[arguments.length - 1]; const sent = [];"
                "for (let i = 0; i < 30; i++) sent.push(window.__QUOR__.emit('qr-scanned', {content: 'n' + i}));"
                "Promise.all(sent).then(() => done('sent'), e => done(String(e)));")),
            R"("sent")");
  std::string burst;
  for (int i = 0; i < 30; ++i) burst += std::string(i ? "," : "") + "\"n" + std::to_string(i) + "\"";
  for (const auto& h : handles) {
    ASSERT_TRUE(d.switch_to(h));
    EXPECT_TRUE(eventually([&] { return text_of(d.execute("return window.__heard.length;")) == "31"; }, 5s));
    EXPECT_EQ(text_of(d.execute("return window.__heard.slice(1).map(p => p.content);")), "[" + burst + "]");
  }
  (void)d.end_session();
}

TEST_F(DisplayTest, AutostartEntryAppearsAndDisappears) {
  auto d = driver();
  auto entry = session_->config_home() / "autostart" / "com.quor.chat.desktop";
  auto call = [&](const std::string& command) {
    return text_of(d.execute_async("var done = arguments[arguments.length - 1];"
                                   "window.__QUOR__.invoke('plugin:autostart|" + command +
                                   "', {}).then(v => done(v), e => done('rejected: ' + e));"));
  };
  EXPECT_EQ(call("is_enabled"), "false");
  EXPECT_EQ(call("enable"), "null");
  ASSERT_TRUE(std::filesystem::exists(entry));
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"--minimized\""), std::string::npos) << text.str();
  EXPECT_EQ(call("is_enabled"), "true");
  EXPECT_EQ(call("disable"), "null");
  EXPECT_FALSE(std::filesystem::exists(entry));
  (void)d.end_session();
}

// The settings dialog's diagnostics, storage, relay and sync-host sections
// read these answers; here they come from the real application, not the
// page tests' fake bridge.
TEST_F(DisplayTest, TheSettingsSectionsCommandsAnswerWhatThePageReads) {
  auto d = driver();
  const std::string home = session_->home().string();
  // `underHome(path)` tells whether a path the answer names lies in this session's home.
  auto run = [&](const std::string& body) {
    return d.execute_async("var done = arguments[arguments.length - 1]; const q = window.__QUOR__;"
                           "const underHome = (p) => typeof p === 'string' && p.startsWith(" + json::to_text(json::Value(home)) + ");"
                           "(async () => {" + body + "})().then(done, e => done('rejected: ' + e));");
  };

  // Diagnostics: the log of this run, its detailed switch and its tail.
  auto log = run(
      "const before = await q.invoke('log_status', {});"
      "const on = await q.invoke('set_trace_logging', {enabled: true});"
      "const after = await q.invoke('log_status', {});"
      "const tail = await q.invoke('read_log_tail', {});"
      "await q.invoke('set_trace_logging', {enabled: false});"
      "return [underHome(before.path), before.sizeBytes > 0, before.detailed, on.traceLogging, after.detailed,"
      "        tail.includes('log level changed')];");
  EXPECT_EQ(text_of(log), "[true,true,false,true,true,true]");

  // Storage: every known area, the data folder, and nothing to clear yet.
  auto storage = run(
      "const usage = await q.invoke('storage_usage', {});"
      "const cleared = await q.invoke('clear_storage_before', {beforeMs: Date.now()});"
      "return [underHome(usage.path), usage.totalBytes > 0, usage.areas.map(a => a.key).sort(),"
      "        usage.areas.every(a => typeof a.bytes === 'number' && typeof a.clearable === 'boolean'),"
      "        cleared.filesRemoved, cleared.bytesFreed];");
  EXPECT_EQ(text_of(storage), R"([true,true,["copies","files","history","other"],true,0,0])");

  // Relay: a relay of one's own (trimmed), then back to the public ones.
  auto relay = run(
      "const own = await q.invoke('set_relay_url', {url: '  https://127.0.0.1:9/  '});"
      "const back = await q.invoke('set_relay_url', {url: ''});"
      "const bad = await q.invoke('set_relay_url', {url: 'no url'}).then(() => 'saved', e => String(e));"
      "return [own.relayUrl, back.relayUrl, bad.startsWith('that is not a URL')];");
  EXPECT_EQ(text_of(relay), R"(["https://127.0.0.1:9/","",true])");

  // Sync host: the port is kept and launch at login follows the switch.
  auto entry = session_->config_home() / "autostart" / "com.quor.chat.desktop";
  auto host = run(
      "const s = await q.invoke('set_sync_host', {enabled: true, port: 11299});"
      "return [s.syncHostEnabled, s.syncHostPort];");
  EXPECT_EQ(text_of(host), "[true,11299]");
  EXPECT_TRUE(std::filesystem::exists(entry));
  auto off = run(
      "const s = await q.invoke('set_sync_host', {enabled: false, port: 11299});"
      "const low = await q.invoke('set_sync_host', {enabled: true, port: 80}).then(() => 'saved', e => String(e));"
      "return [s.syncHostEnabled, s.syncHostPort, low];");
  EXPECT_EQ(text_of(off), R"([false,11299,"pick a port at or above 1024"])");
  EXPECT_FALSE(std::filesystem::exists(entry));
  (void)d.end_session();
}

TEST_F(DisplayTest, ASecondLaunchShowsTheFirstInstance) {
  auto first = Child::start({quor_binary().string(), "--minimized"}, session_->home() / "first.log");
  ASSERT_TRUE(first);
  // Started in the tray: the main window exists but is not on screen.
  ASSERT_TRUE(eventually([] { return quor_windows().size() == 1; }, 60s))
      << quor_windows().size() << " windows; the first instance wrote:\n" << file_text(session_->home() / "first.log");
  EXPECT_EQ(quor_windows(), std::vector<bool>{false});
  auto second = Child::start({quor_binary().string()}, session_->home() / "second.log");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait(60s), std::optional<int>(0));
  EXPECT_TRUE(eventually([] { return quor_windows() == std::vector<bool>{true}; }, 30s));
  EXPECT_TRUE(first->running());
}

// The first line of this run's log files that holds `text`.
std::string log_line(const std::filesystem::path& logs, std::string_view text) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(logs, ec)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) return line;
  }
  return {};
}

TEST_F(DisplayTest, TheApplicationRunsItsNodeUnderTheDeviceKeyAndStopsItOnExit) {
  auto app = Child::start({quor_binary().string(), "--minimized"}, session_->home() / "node.log");
  ASSERT_TRUE(app);
  auto data_dir = session_->data_home() / "com.quor.chat";
  std::string line;
  ASSERT_TRUE(eventually(
      [&] {
        line = log_line(data_dir / "logs", "node started");
        return !line.empty();
      },
      60s))
      << file_text(session_->home() / "node.log");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(line, found, std::regex("node_id=([0-9a-f]{64}) .*0\\.0\\.0\\.0:([0-9]+)"))) << line;
  const std::string node_id = found[1];
  const auto port = static_cast<std::uint16_t>(std::stoi(found[2]));

  // The id is the key of the device key file in the data directory.
  std::ifstream key_file(data_dir / "identity.key", std::ios::binary);
  core::crypto::Seed seed{};
  key_file.read(reinterpret_cast<char*>(seed.data()), seed.size());
  ASSERT_EQ(key_file.gcount(), static_cast<std::streamsize>(seed.size()));
  const auto device_key = core::crypto::SigningKey::from_seed(seed).public_key();
  EXPECT_EQ(core::hex_encode(device_key), node_id);

  // Reachable: a peer dialling that id on loopback meets the node's proof of it.
  platform::runtime::Runtime rt{platform::runtime::RuntimeOptions{.worker_threads = 2}};
  auto peer = rt.block_on(platform::net::Endpoint::bind(rt.executor(), {}));
  ASSERT_TRUE(peer) << peer.error().message();
  platform::net::NodeAddr addr;
  addr.node_id = device_key;
  addr.direct_addresses = {platform::net::SocketAddr(boost::asio::ip::make_address("127.0.0.1"), port)};
  auto connection = rt.block_on(peer->connect(addr, platform::blobs::kAlpn));
  ASSERT_TRUE(connection) << connection.error().message();
  EXPECT_EQ(connection->remote_node_id(), device_key);
  connection->close(0, "done");
  rt.block_on(peer->close());

  // The system asking it to end: the orderly exit, with code 0.
  kill(app->pid(), SIGTERM);
  EXPECT_EQ(app->wait(30s), std::optional<int>(0)) << file_text(session_->home() / "node.log");
}

// A tray host: owns the watcher name and records the item that registers.
class TrayHost {
 public:
  TrayHost() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          static_cast<TrayHost*>(self)->item_ = service[0] == '/' ? sender : service;
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
          return g_variant_new_boolean(TRUE);
        },
        nullptr,
        {}};
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                 nullptr, nullptr, nullptr);
  }
  ~TrayHost() {
    g_dbus_node_info_unref(info_);
    g_object_unref(bus_);
  }

  bool wait_for_item(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (item_.empty() && std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(10ms);
    }
    return !item_.empty();
  }

  GVariant* call(const char* path, const char* iface, const char* method, GVariant* params) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, item_.c_str(), path, iface, method, params, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return r;
  }

  GVariant* property(const char* name) {
    GVariant* r = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(r, "(v)", &value);
    g_variant_unref(r);
    return value;
  }

  // (id, label or "-" for a separator, toggle state or -1)
  std::vector<std::tuple<int, std::string, int>> menu() {
    std::vector<std::tuple<int, std::string, int>> out;
    const gchar* all_properties[] = {nullptr};
    GVariant* r =
        call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, all_properties));
    if (!r) return out;
    guint revision;
    GVariant* layout;
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id;
      GVariant* props;
      g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
      const gchar* label = nullptr;
      const gchar* type = nullptr;
      gint32 toggle = -1;
      g_variant_lookup(props, "label", "&s", &label);
      g_variant_lookup(props, "type", "&s", &type);
      g_variant_lookup(props, "toggle-state", "i", &toggle);
      out.emplace_back(id, type && std::string(type) == "separator" ? "-" : (label ? label : ""), toggle);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
  }

  void click(int id) {
    GVariant* r = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
  }

 private:
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::string item_;
};

TEST_F(DisplayTest, TheTrayMenuIsReadOverDBusAndItsEntriesWork) {
  TrayHost host;
  auto app = Child::start({quor_binary().string()}, session_->home() / "tray.log");
  ASSERT_TRUE(app);
  ASSERT_TRUE(host.wait_for_item(60s));

  GVariant* tooltip = host.property("ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar* title = nullptr;
  g_variant_get(tooltip, "(&sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "Quor");
  g_variant_unref(tooltip);

  GVariant* pixmaps = host.property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* first = g_variant_get_child_value(pixmaps, 0);
  GVariant* bytes = nullptr;
  g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  EXPECT_EQ(g_variant_n_children(bytes), 64u * 64u * 4u);
  g_variant_unref(bytes);
  g_variant_unref(first);
  g_variant_unref(pixmaps);

  auto labels = [&] {
    std::vector<std::string> out;
    for (auto& [id, label, toggle] : host.menu()) out.push_back(label + (toggle == 1 ? "*" : ""));
    return out;
  };
  EXPECT_EQ(labels(), (std::vector<std::string>{"Online*", "Away", "Busy", "-", "Exit Quor"}));

  auto menu = host.menu();
  host.click(std::get<0>(menu[1]));  // Away
  EXPECT_TRUE(eventually([&] { return labels()[1] == "Away*"; }, 10s)) << labels()[1];
  EXPECT_EQ(labels()[0], "Online");

  host.click(std::get<0>(menu.back()));  // Exit Quor
  EXPECT_EQ(app->wait(60s), std::optional<int>(0));
}

TEST_F(DisplayTest, TheMainWindowComesBackAfterTheWindowManagerClosesIt) {
  std::string why;
  if (!session_->start_window_manager(&why)) GTEST_SKIP() << why;
  TrayHost host;
  auto app = Child::start({quor_binary().string()}, session_->home() / "main.log");
  ASSERT_TRUE(app);
  ASSERT_TRUE(host.wait_for_item(120s)) << file_text(session_->home() / "main.log");
  const std::vector<bool> shown{true}, hidden{false};
  ASSERT_TRUE(eventually([&] { return quor_windows() == shown; }, 120s)) << quor_windows().size() << " windows";
  // The page's storage, made by the web view: the user's alone, whatever the
  // umask the test runs under.
  auto data_dir = session_->data_home() / "com.quor.chat";
  for (const char* folder : {"webview", "webview-cache"}) {
    struct stat st {};
    ASSERT_EQ(::stat((data_dir / folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }

  auto close = [&] {
    ASSERT_TRUE(close_through_window_manager());
    // Hidden, not gone: the application keeps it for the way back.
    ASSERT_TRUE(eventually([&] { return quor_windows() == hidden; }, 60s)) << quor_windows().size() << " windows";
    EXPECT_TRUE(app->running());
  };

  close();
  GVariant* activated = host.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                  g_variant_new("(ii)", 0, 0));
  if (activated) g_variant_unref(activated);
  EXPECT_TRUE(eventually([&] { return quor_windows() == shown; }, 60s)) << "after the tray's activation";

  close();
  auto second = Child::start({quor_binary().string()}, session_->home() / "second.log");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait(60s), std::optional<int>(0));
  EXPECT_TRUE(eventually([&] { return quor_windows() == shown; }, 60s)) << "after a second launch";
  EXPECT_TRUE(app->running());
}

// A call's window closed by the window manager (Alt+F4, its title bar's
// button) takes the camera it sent with it, as its own close button does:
// first with a page that runs its close steps, then with one too busy to
// answer, which the window does not wait for beyond the steps' time limit.
TEST_F(DisplayTest, ACallWindowClosedByTheWindowManagerStopsItsCamera) {
  std::string why;
  if (!session_->start_window_manager(&why)) GTEST_SKIP() << why;
  // A call opens the microphone, which waits for a card behind it.
  auto card = SoundCard::install(session_->home() / "alice");
  ASSERT_TRUE(card) << card.error().message();
  auto started = RunningApp::start("alice", session_->home() / "alice", {});
  ASSERT_TRUE(started) << started.error().message();
  RunningApp& app = **started;
  ASSERT_TRUE(create_account(app, "alice")) << app.log_tail();
  ASSERT_TRUE(create_server(app, "Harbour", "general")) << app.log_tail();
  auto live = start_live_chat(app, "alice");
  ASSERT_TRUE(live) << live.error().message() << "\n" << app.log_tail();
  auto call = app.invoke("current_voice_channel", json::Value(json::Value::Object{}));
  ASSERT_TRUE(call && call->kind() == json::Kind::array) << text_of(call);
  const std::string ns(call->as_array()[0].as_string()), channel(call->as_array()[1].as_string());
  const std::string label = "channel-" + ns + "-" + channel;
  auto main_handle = app.driver().window_handles();
  ASSERT_TRUE(main_handle && main_handle->size() == 1u);

  auto camera_on = [&] {
    auto on = app.invoke("video_on", json::Value(json::Value::Object{}));
    return on && on->kind() == json::Kind::boolean && on->as_bool();
  };
  for (bool hung : {false, true}) {
    SCOPED_TRACE(hung ? "a page too busy to answer" : "a page that answers");
    ASSERT_TRUE(app.driver().switch_to(main_handle->front()));
    auto opened = app.invoke("open_channel_window", json::Value(json::Value::Object{
                                                        {"namespaceId", ns}, {"channelId", channel}, {"join", false}}));
    ASSERT_TRUE(opened) << opened.error().message();
    std::string window_handle;
    ASSERT_TRUE(eventually(
        [&] {
          auto handles = app.driver().window_handles();
          if (!handles || handles->size() != 2) return false;
          for (const auto& h : *handles)
            if (h != main_handle->front()) window_handle = h;
          return true;
        },
        60s));
    ASSERT_TRUE(app.driver().switch_to(window_handle));
    auto clicked = app.click("Start video", "//button[@aria-label='Start video']");
    ASSERT_TRUE(clicked) << clicked.error().message() << "\n" << app.log_tail();
    auto sending = app.find("Stop video", "//button[@aria-label='Stop video']");
    ASSERT_TRUE(sending) << sending.error().message() << "\n" << app.log_tail();
    constexpr auto kBusyFor = 30s;
    const auto armed = std::chrono::steady_clock::now();
    if (hung) {
      ASSERT_TRUE(app.driver().execute(
          "setTimeout(() => { const until = Date.now() + 30000; while (Date.now() < until) {} }, 0); return true"));
    }
    ASSERT_TRUE(app.driver().switch_to(main_handle->front()));
    ASSERT_TRUE(camera_on()) << app.log_tail();

    ASSERT_TRUE(close_labelled_through_window_manager(label));
    EXPECT_TRUE(eventually(
        [&] {
          auto handles = app.driver().window_handles();
          return handles && handles->size() == 1;
        },
        60s))
        << "the window stayed\n" << app.log_tail();
    EXPECT_TRUE(eventually([&] { return !camera_on(); }, 30s)) << "the camera stayed on\n" << app.log_tail();
    const bool left_behind = app.log_tail(400).find("did not finish its close steps") != std::string::npos;
    // On a loaded machine the driver can be held up until the busy page is
    // free again; the page then answers, and only the camera can be judged.
    const bool still_busy = std::chrono::steady_clock::now() - armed < kBusyFor - 5s;
    if (!hung || still_busy) {
      EXPECT_EQ(left_behind, hung) << app.log_tail();
    }
  }
}

}  // namespace
}  // namespace quor::testing::shell
