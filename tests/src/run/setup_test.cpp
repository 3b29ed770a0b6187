/*
 * Runs setup, and run around it, on a recording shell, and checks the order of the steps, the
 * windows of each layout, the values handed to the node and to voice, the modes of the data
 * folders, and which failures end the start. Most tests prepare a Harness by writing files,
 * changing settings or replacing a service, then call setup and read the log of steps, the windows
 * or the state. Work that setup queues or delays is checked after a drain or an advance of the
 * shell's clock. The Run tests go one level up, with a recording builder that makes its own shell.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/public_key.h"
#include "harness.h"
#include "src/commands/update.h"
#include "src/exit.h"
#include "src/p2p/voice/voice.h"

namespace quor::run {
namespace {

using testing::Harness;

// Makes the parent folders first, so a test can place files in the data folder before setup has
// created it. The stream is a temporary that closes at the end of its statement, so setup finds
// the whole text on disk.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Setup, RunsItsStepsInOrder) {
  Harness h;
  // Sync starts only for ids that parse, so a and b are the text of real keys. The entry between
  // them in servers.json is not one, and must be skipped without ending the start or holding back
  // b.
  const std::string a = core::public_key_text(core::crypto::SigningKey::generate().public_key());
  const std::string b = core::public_key_text(core::crypto::SigningKey::generate().public_key());
  write_text(h.dir / "servers.json", R"({"servers":[{"namespace_id":")" + a +
                                         R"("},{"namespace_id":"not-a-namespace"},{"namespace_id":")" + b + R"("}]})");
  // Stands for an upload that an earlier run did not finish; setup has to remove the whole folder.
  write_text(h.dir / "uploads" / "left-over", "x");
  ASSERT_TRUE(setup(*h.shell, h.services));
  std::vector<std::string> order = {"load_settings", "start_logging", "start_up relay=none", "start_up done",
                                    "show main", "sync " + a, "sync " + b, "ensure_streams", "spawn_couriers",
                                    "warm_search", "tray main", "apply_hotkeys"};
  // position gives -1 for a line that is not in the log, and last begins at -1, so a missing step
  // fails the same check as a step out of order.
  long last = -1;
  for (const auto& step : order) {
    long at = h.position(step);
    ASSERT_GT(at, last) << step;
    last = at;
  }
  // The main window is built hidden while the node starts, and shown once
  // the start has succeeded.
  EXPECT_GT(h.position("window main visible=0"), h.position("start_logging"));
  EXPECT_LT(h.position("window main visible=0"), h.position("show main"));
  EXPECT_EQ(h.position("sync not-a-namespace"), -1);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "uploads"));
  ASSERT_TRUE(h.state);
  EXPECT_EQ(h.shell->state().get<AppState>(), h.state);
  EXPECT_EQ(app_handle(), h.shell);
  EXPECT_TRUE(startup_flag(*h.shell));
  h.shell->drain();  // the friend-card task: the publish starts once the card sync has ended
  ASSERT_GE(h.position("publish_quietly done"), 0);
  EXPECT_LT(h.position("sync_all_cards done"), h.position("publish_quietly"));
}

// The main window's page starts loading while the node starts, so the
// engine's processes start beside it; nothing shows before the start ends.
TEST(Setup, BuildsTheMainWindowHiddenWhileTheNodeStarts) {
  Harness h;
  // seen_visible begins as true, so the check for a hidden window can pass only if the window was
  // really looked at.
  bool seen = false, seen_visible = true;
  // Copied before the member is replaced: the new function ends by calling the old one, and would
  // call itself without this copy.
  auto start = h.services.start_up;
  h.services.start_up = [&](platform::shell::Shell& sh, StartParams p) {
    // The start is held back until the window exists. If setup built the window only after the
    // start, the loop would end after 20 seconds and the test would fail instead of hanging.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!h.shell->recording_window("main") && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (auto main = h.shell->recording_window("main")) seen = true, seen_visible = main->visible;
    return start(sh, std::move(p));
  };
  ASSERT_TRUE(setup(*h.shell, h.services));
  EXPECT_TRUE(seen);
  EXPECT_FALSE(seen_visible);
  EXPECT_TRUE(h.shell->recording_window("main")->visible);
}

// A UDP port nobody holds right now.
std::uint16_t free_udp_port() {
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port. The socket closes on return, which releases the
  // number for the node to bind.
  boost::asio::ip::udp::socket socket(io, {boost::asio::ip::udp::v4(), 0});
  return socket.local_endpoint().port();
}

TEST(Setup, StartsTheNodeOnTheSyncHostPortAndRegistersTheStateOnce) {
  settings::Settings s;
  s.sync_host_enabled = true;
  s.sync_host_port = free_udp_port();
  Harness h(s);
  ASSERT_TRUE(setup(*h.shell, h.services));
  const auto& endpoint = h.state->node().endpoint();
  ASSERT_TRUE(endpoint.valid());
  EXPECT_EQ(h.state->device_id(), core::public_key_text(endpoint.node_id()));
  // The port was found with an IPv4 socket, so only the endpoint's IPv4 sockets are compared with
  // it.
  bool on_port = false;
  for (const auto& socket : endpoint.bound_sockets())
    if (socket.address().is_v4()) on_port = socket.port() == s.sync_host_port;
  EXPECT_TRUE(on_port);
  // Commands reach the one registered state; a later registration is dropped.
  EXPECT_FALSE(h.shell->state().manage(h.state));
  EXPECT_EQ(h.shell->state().get<AppState>(), h.state);
}

TEST(Setup, WindowsPerLayoutAndMinimized) {
  using settings::Layout;
  // Main is built in every case, but shown at the start only in kCorvane; kLindove opens the
  // friends window in its place. With --minimized main stays hidden and no friends window is made,
  // which leaves the tray icon as the way in. An enabled overlay is built even then.
  struct Case {
    Layout layout;
    bool minimized;
    bool overlay;
    bool main_visible;
    bool friends_opened;
  } cases[] = {
      {Layout::kCorvane, false, false, true, false}, {Layout::kCorvane, true, false, false, false},
      {Layout::kLindove, false, false, false, true}, {Layout::kLindove, true, false, false, false},
      {Layout::kCorvane, true, true, false, false},
  };
  for (const auto& c : cases) {
    settings::Settings settings;
    settings.layout = c.layout;
    settings.overlay_enabled = c.overlay;
    std::vector<std::string> args = {"quor"};
    if (c.minimized) args.push_back("--minimized");
    // Built inside the loop, so each case has its own data folder and node, and the node is shut
    // down before the next case begins.
    Harness h(settings, args);
    ASSERT_TRUE(setup(*h.shell, h.services));
    // Moves the shell's clock on, so that windows opened with a delay are there, or are known not
    // to come.
    h.shell->advance(std::chrono::seconds(3));
    std::string name = std::string(c.layout == Layout::kLindove ? "lindove" : "corvane") +
                       (c.minimized ? " minimized" : "");
    auto main = h.shell->recording_window("main");
    ASSERT_TRUE(main) << name;
    EXPECT_EQ(main->visible, c.main_visible) << name;
    EXPECT_EQ(main->options().decorations, false);
    EXPECT_EQ(main->options().inner_size, (platform::shell::LogicalSize{1100, 720}));
    auto friends = h.shell->recording_window("friends");
    EXPECT_EQ(friends != nullptr, c.friends_opened) << name;
    if (friends) {
      EXPECT_TRUE(friends->visible) << name;
    }
    EXPECT_EQ(h.shell->recording_window("overlay") != nullptr, c.overlay) << name;
    EXPECT_TRUE(h.shell->tray("main")) << name;
  }
}

TEST(Setup, MinimizedMustMatchWhole) {
  EXPECT_TRUE(minimized_flag({"quor", "--minimized"}));
  EXPECT_FALSE(minimized_flag({"quor", "--minimized=1"}));
  EXPECT_FALSE(minimized_flag({"quor", "--minimize"}));
}

TEST(Setup, DevProfileSelectsAFolderBelowTheDataDirectory) {
  Harness h;
  // The environment belongs to the whole process and outlives the harness, so the variable is
  // cleared at both ends of the test.
  unsetenv("QUOR_DEV_PROFILE");
  EXPECT_EQ(*app_data_dir(*h.shell), h.dir);
  // An empty value counts as no profile.
  setenv("QUOR_DEV_PROFILE", "", 1);
  EXPECT_EQ(*app_data_dir(*h.shell), h.dir);
  setenv("QUOR_DEV_PROFILE", "alice", 1);
  EXPECT_EQ(*app_data_dir(*h.shell), h.dir / "alice");
  // Setup creates the profile's folder and hands it to the node as its data folder, so a profile
  // keeps its own identity and databases.
  ASSERT_TRUE(setup(*h.shell, h.services));
  EXPECT_TRUE(std::filesystem::is_directory(h.dir / "alice"));
  EXPECT_EQ(h.params->data_dir, h.dir / "alice");
  // A name that leads out of the data directory gives an error, not a folder somewhere else.
  setenv("QUOR_DEV_PROFILE", "../elsewhere", 1);
  EXPECT_FALSE(app_data_dir(*h.shell));
  unsetenv("QUOR_DEV_PROFILE");
}

TEST(Setup, AudioParametersAreBounded) {
  // Gain is held between 0 and 3.2 and the threshold between 0 and 1, so 5 becomes 3.2 and 1.5
  // becomes 1; a sensitivity of -0.1 becomes 0. NaN would pass through a plain clamp, because
  // comparisons with it are false, so it is replaced by a fixed value for each field: 1, 0.5 and
  // 0.02.
  struct Case {
    float gain, sensitivity, threshold;
    p2p::voice::CaptureParams want;
  } cases[] = {
      {5.0f, 0.5f, 1.5f, {3.2f, 0.5f, 1.0f, true}},
      {-1.0f, -0.1f, -2.0f, {0.0f, 0.0f, 0.0f, true}},
      {NAN, NAN, NAN, {1.0f, 0.5f, 0.02f, true}},
      {1.5f, 0.7f, 0.1f, {1.5f, 0.7f, 0.1f, true}},
  };
  for (const auto& c : cases) {
    settings::Settings s;
    s.mic_gain = c.gain;
    s.vad_sensitivity = c.sensitivity;
    s.vad_threshold = c.threshold;
    s.vad_auto = true;
    s.audio_input_device = "USB mic";
    s.noise_suppression = false;
    Harness h(s);
    ASSERT_TRUE(setup(*h.shell, h.services));
    auto& voice = h.state->voice();
    // Only an input device was set; the output stays empty and is not filled with a name.
    EXPECT_EQ(voice.devices(), (p2p::voice::Devices{"USB mic", std::nullopt}));
    EXPECT_EQ(voice.processing(), (p2p::voice::Processing{true, false}));
    p2p::voice::CaptureParams got = voice.capture();
    // The float comparison allows for rounding, and a NaN that got through would fail it, as NaN
    // equals nothing.
    EXPECT_FLOAT_EQ(got.mic_gain, c.want.mic_gain);
    EXPECT_FLOAT_EQ(got.vad_sensitivity, c.want.vad_sensitivity);
    EXPECT_FLOAT_EQ(got.vad_threshold, c.want.vad_threshold);
  }
}

TEST(Setup, RelayOverrideFromSettings) {
  struct Case {
    const char* setting;
    const char* relay;
    std::vector<std::string> warnings;
  } cases[] = {
      {"", "none", {}},
      // Dropped without a word, as if the setting were empty.
      {"relay.example.org", "none", {}},
      {"ftp://relay.example.org", "none", {}},
      {"https://relay.example.org", "https://relay.example.org/", {}},
  };
  for (const auto& c : cases) {
    settings::Settings s;
    s.relay_url = c.setting;
    Harness h(s);
    ASSERT_TRUE(setup(*h.shell, h.services));
    EXPECT_GE(h.position(std::string("start_up relay=") + c.relay), 0) << c.setting;
    EXPECT_EQ(h.warnings, c.warnings) << c.setting;
  }
}

TEST(Setup, FailuresThatEndTheStart) {
  {
    Harness h;
    // This replaces the harness's own wrapper, so h.state stays null and the destructor has no
    // node to shut down.
    h.services.start_up = [](platform::shell::Shell&, StartParams) -> Result<std::shared_ptr<AppState>> {
      return fail("could not bind the endpoint");
    };
    auto s = setup(*h.shell, h.services);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "could not bind the endpoint");
    // The window built while the node started was never shown, and is gone.
    EXPECT_FALSE(h.shell->window("main"));
    EXPECT_GE(h.position("window main visible=0"), 0);
    EXPECT_EQ(h.position("show main"), -1);
  }
  {
    // A device key that is not one stops the node's start.
    Harness h;
    // The harness's start_up calls the real one, so this file is really read as the device key.
    write_text(h.dir / "identity.key", "short");
    ASSERT_FALSE(setup(*h.shell, h.services));
    EXPECT_EQ(h.shell->state().get<AppState>(), nullptr);
    EXPECT_FALSE(h.shell->window("main"));
  }
  {
    // servers.json that cannot be read: the state is dropped unregistered.
    Harness h;
    // A folder in the file's place makes the read fail for any user, while a file without read
    // permission could still be read by root.
    std::filesystem::create_directories(h.dir / "servers.json");
    ASSERT_FALSE(setup(*h.shell, h.services));
    EXPECT_EQ(h.shell->state().get<AppState>(), nullptr);
    EXPECT_FALSE(h.shell->window("main"));
    EXPECT_EQ(h.position("show main"), -1);
  }
  {
    Harness h;
    // Without a main window the start fails, unlike the friends and overlay windows in the next
    // test, whose refusal only leaves a warning.
    h.shell->refuse_window_builds.insert("main");
    EXPECT_FALSE(setup(*h.shell, h.services));
  }
  {
    Harness h;
    h.shell->data_root.clear();
    EXPECT_FALSE(setup(*h.shell, h.services));
  }
}

TEST(Setup, WarningsForWhatDoesNotStop) {
  settings::Settings s;
  s.layout = settings::Layout::kLindove;
  s.overlay_enabled = true;
  Harness h(s);
  h.hotkey_failure = "F9 could not be registered: taken";
  h.shell->refuse_window_builds = {"friends", "overlay"};
  h.services.start_logging = [](platform::shell::Shell&, const std::filesystem::path&, bool) -> Status {
    return fail(Error("permission denied").context("opening the log file"));
  };
  ASSERT_TRUE(setup(*h.shell, h.services));
  h.shell->drain();
  std::vector<std::string> want = {
      "quor_lib: a push-to-talk or overlay shortcut is not registered: F9 could not be registered: taken",
      "quor_lib: could not open the friends window: could not open the friends window: the window system refused "
      "the window",
      "quor_lib: could not restore the overlay: could not open the overlay: the window system refused the window",
  };
  // Looked up one by one because the order does not matter here. The size check below rules out
  // extra warnings, so the log that could not be opened adds none.
  for (const auto& w : want) EXPECT_NE(std::find(h.warnings.begin(), h.warnings.end(), w), h.warnings.end()) << w;
  EXPECT_EQ(h.warnings.size(), want.size());
}

// Settings, logging and warnings as the application has them, so what start-up
// writes before its log opens can be read back from that log.
void use_real_logging(Harness& h) {
  // Call this before setup. Settings then come from the data folder and not from h.settings, and
  // h.warnings stays empty; the other services remain those of the harness.
  auto real = standalone_services();
  h.services.load_settings = real.load_settings;
  h.services.start_logging = real.start_logging;
  h.services.warn = real.warn;
}

// The text of the one log file of the run.
std::string log_of(const Harness& h) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(h.dir / "logs")) {
    std::ifstream in(entry.path());
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

// lstat looks at a link itself, not at its target, and the mask drops the file type from the mode.
// A path that is missing gives 0, which is no mode in the table below, so it fails there.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Restores the process's file-creation mask when the test ends.
struct Umask {
  // umask sets the new mask and returns the old one, so a single call does both.
  explicit Umask(mode_t mask) : before(::umask(mask)) {}
  ~Umask() { ::umask(before); }
  mode_t before;
};

TEST(Setup, TheDataFoldersAndDatabasesAreTheUsersAloneWhateverTheUmask) {
  // Under this mask a folder made with default modes would be 0755 and a file 0644, so the
  // narrower modes below must come from the application. Declared before the harness, it holds
  // until the harness is gone.
  Umask wide(022);
  Harness h;
  use_real_logging(h);
  ASSERT_TRUE(setup(*h.shell, h.services));
  h.shell->drain();  // queued start-up tasks hold the shell, and with it the log
  // Setup leaves no uploads folder behind, so an upload is begun to have one to check.
  ASSERT_TRUE(h.state->begin_upload("a.txt", "text/plain"));
  struct Case {
    const char* path;
    mode_t mode;
  };
  for (const Case& c : {
           Case{"", 0700},
           Case{"blobs", 0700},
           Case{"blobs/data", 0700},
           Case{"blobs/partial", 0700},
           Case{"blobs/tmp", 0700},
           Case{"blobs/blobs.db", 0600},
           Case{"docs", 0700},
           Case{"docs/docs.db", 0600},
           Case{"logs", 0700},
           Case{"uploads", 0700},
           Case{"identity.key", 0600},
       })
    EXPECT_EQ(mode_of(h.dir / c.path), c.mode) << std::oct << c.path << " is " << mode_of(h.dir / c.path);
  // Whatever else start-up made (logs, write-ahead logs, state files): no
  // folder and no file open to other local users.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(h.dir)) {
    mode_t mode = mode_of(entry.path());
    // 077 covers the bits for group and others. A file may have any owner bits, but a folder must
    // be exactly 0700.
    EXPECT_EQ(mode & 077, 0u) << std::oct << entry.path() << " is " << mode;
    if (entry.is_directory()) {
      EXPECT_EQ(mode, 0700u) << entry.path();
    }
  }
  // Nothing was wider before: nothing to narrow, nothing said.
  EXPECT_EQ(log_of(h).find("narrowed"), std::string::npos);
}

// Folders an older version left open are narrowed, with one line in the log
// naming them; the settings file set aside before the log opened is named
// in it too; and the log gives the version the commands report.
TEST(Setup, WhatStartUpMendsBeforeItsLogOpensIsInThatLog) {
  Harness h;
  for (const char* folder : {"", "logs", "blobs", "webview"}) {
    std::filesystem::create_directories(h.dir / folder);
    // Set in a second step, since the process's mask would narrow the modes that
    // create_directories gives.
    std::filesystem::permissions(h.dir / folder, std::filesystem::perms::all);
  }
  write_text(h.dir / "settings.json", "{ this is not json");
  use_real_logging(h);
  ASSERT_TRUE(setup(*h.shell, h.services));
  h.shell->drain();
  for (const char* folder : {"", "logs", "blobs", "webview"}) EXPECT_EQ(mode_of(h.dir / folder), 0700u) << folder;
  std::string log = log_of(h);
  // The end of the new name is not known beforehand, so the file is found by its prefix; the log
  // must then give that same full path.
  std::string aside;
  for (const auto& entry : std::filesystem::directory_iterator(h.dir))
    if (entry.path().filename().string().starts_with("settings.json.unreadable-")) aside = entry.path().string();
  ASSERT_FALSE(aside.empty());
  EXPECT_NE(log.find("moved an unreadable file aside"), std::string::npos) << log;
  EXPECT_NE(log.find(aside), std::string::npos) << log;

  auto narrowed = log.find("narrowed folders that other local users could read");
  ASSERT_NE(narrowed, std::string::npos) << log;
  // The search starts one character after the first match, so it can find only a second one.
  EXPECT_EQ(log.find("narrowed folders", narrowed + 1), std::string::npos) << "one line only:\n" << log;
  std::string line = log.substr(narrowed, log.find('\n', narrowed) - narrowed);
  // The data folder itself is left out: its path is the beginning of the other three and would be
  // found in any case.
  for (const char* folder : {"logs", "blobs", "webview"})
    EXPECT_NE(line.find((h.dir / folder).string()), std::string::npos) << folder << " in " << line;

  // One version: the log's and the one every command reports.
  EXPECT_NE(log.find("Quor starting version=" + commands::update::current_version(*h.shell) + " "), std::string::npos)
      << log;
}

// A step that throws (as a shortcut text once did, from std::stoi) is
// logged; start-up carries on and the steps after it still run.
TEST(Setup, AStepThatThrowsIsLoggedAndStartUpGoesOn) {
  settings::Settings s;
  s.overlay_enabled = true;
  Harness h(s);
  // The exception must not leave setup; its what() text, stoi, becomes the end of the warning.
  h.services.apply_hotkeys = [](platform::shell::Shell&) -> std::optional<std::string> {
    throw std::out_of_range("stoi");
  };
  h.shell->refuse_window_builds = {"overlay"};
  ASSERT_TRUE(setup(*h.shell, h.services));
  h.shell->drain();
  std::vector<std::string> want = {
      "quor_lib: registering the shortcuts failed: stoi",
      "quor_lib: could not restore the overlay: could not open the overlay: the window system refused the window",
  };
  // The whole list is compared, so the order counts: the overlay's warning after the shortcuts'
  // one shows that start-up went on past the throw.
  EXPECT_EQ(h.warnings, want);
  EXPECT_TRUE(startup_flag(*h.shell));
}

TEST(Setup, AppHandleCellIsFilledOnce) {
  Harness h;
  auto other = std::make_shared<platform::shell::RecordingShell>();
  // The harness emptied the cell when it was built, so this fill succeeds. Setup then finds the
  // cell taken, goes on without an error and leaves the first handle in place.
  EXPECT_TRUE(fill_app_handle(other));
  ASSERT_TRUE(setup(*h.shell, h.services));
  EXPECT_EQ(app_handle(), other);
}

TEST(Run, RegistersPluginsThenBuildsAndRuns) {
  Harness h;  // for its folder and icons
  platform::shell::RecordingBuilder builder({"quor", "--minimized"});
  builder.data_root = h.dir;
  int code = run(builder, {}, Icons{h.tray_png, h.window_png}, standalone_services());
  EXPECT_EQ(code, -1);  // still running in the tray
  std::vector<std::string> want = {"plugin single-instance", "plugin autostart", "plugin updater",
                                   "plugin global-shortcut", "plugin dialog", "plugin notification",
                                   "plugin opener", "setup", "invoke_handler", "build", "run"};
  // Compared as a whole, so the order counts: plugins, setup and the invoke handler are all
  // registered before the build.
  EXPECT_EQ(builder.log, want);
  // Index 1 is autostart, the second plugin in the list. It passes the same flag that
  // minimized_flag looks for, so an automatic start keeps main hidden.
  EXPECT_EQ(builder.plugins[1].args, std::vector<std::string>{"--minimized"});
  EXPECT_FALSE(builder.shell->recording_window("main")->visible);

  // The tray's quit entry ends the loop with code 0.
  builder.shell->recording_tray("main")->options().on_menu_event("quit");
  builder.shell->drain();
  EXPECT_EQ(builder.shell->exit_requests(), std::vector<int>{0});
}

TEST(Run, SetupFailureEndsWithCode101) {
  platform::shell::RecordingBuilder builder;
  auto tray = testing::read_source_file("app/icons/tray.png");
  auto icon = testing::read_source_file("app/icons/32x32.png");
  // The recording shell has no data folder: setup fails at its first step.
  EXPECT_EQ(run(builder, {}, Icons{tray, icon}, standalone_services()), 101);
  // run returns only a code, so the cause is read from the builder.
  ASSERT_TRUE(builder.setup_error);
  EXPECT_EQ(builder.setup_error->message(), "the application-data directory is unknown");
}

TEST(Run, BrokenIconEndsWithCode101) {
  platform::shell::RecordingBuilder builder;
  std::vector<std::uint8_t> junk = {1, 2, 3};
  EXPECT_EQ(run(builder, {}, Icons{junk, junk}, standalone_services()), 101);
  // Three bytes are no image. That build was never reached shows that the code comes from the
  // icons and not from a setup that failed.
  EXPECT_EQ(std::find(builder.log.begin(), builder.log.end(), "build"), builder.log.end());
}

}  // namespace
}  // namespace quor::run
