#include <gtest/gtest.h>

#include <cmath>

#include "harness.h"
#include "src/exit.h"

namespace quor::run {
namespace {

using testing::Harness;

class ServersApp : public Application {
 public:
  using Application::Application;
  Result<std::vector<std::string>> server_namespaces() override { return servers; }
  void clear_uploads() override { cleared = true; }
  Result<std::vector<std::string>> servers = std::vector<std::string>{};
  bool cleared = false;
};

TEST(Setup, RunsItsStepsInOrder) {
  Harness h;
  auto app = std::make_shared<ServersApp>();
  app->servers = std::vector<std::string>{std::string(64, 'a'), "not-a-namespace", std::string(64, 'b')};
  h.services.start_up = [&](platform::shell::Shell& s, StartParams p) -> Result<std::shared_ptr<Application>> {
    static_cast<platform::shell::RecordingShell&>(s).record("start_up");
    app->set_settings(p.settings);
    return std::shared_ptr<Application>(app);
  };
  ASSERT_TRUE(setup(*h.shell, h.services));
  std::vector<std::string> order = {"load_settings", "start_logging", "start_up", "window main visible=1",
                                    "sync " + std::string(64, 'a'), "sync " + std::string(64, 'b'),
                                    "ensure_streams", "spawn_couriers", "tray main", "apply_hotkeys"};
  long last = -1;
  for (const auto& step : order) {
    long at = h.position(step);
    ASSERT_GT(at, last) << step;
    last = at;
  }
  EXPECT_EQ(h.position("sync not-a-namespace"), -1);
  EXPECT_TRUE(app->cleared);
  EXPECT_EQ(h.shell->state().get<Application>(), app);
  EXPECT_EQ(app_handle(), h.shell);
  EXPECT_TRUE(startup_flag(*h.shell));
  h.shell->drain();  // the friend-card task
  EXPECT_LT(h.position("sync_all_cards"), h.position("publish_quietly"));
}

TEST(Setup, WindowsPerLayoutAndMinimized) {
  struct Case {
    const char* layout;
    bool minimized;
    bool overlay;
    bool main_visible;
    bool friends_opened;
  } cases[] = {
      {"corvane", false, false, true, false}, {"corvane", true, false, false, false},
      {"lindove", false, false, false, true}, {"lindove", true, false, false, false},
      {"corvane", true, true, false, false},
  };
  for (const auto& c : cases) {
    ShellSettings settings;
    settings.layout = c.layout;
    settings.overlay_enabled = c.overlay;
    std::vector<std::string> args = {"quor"};
    if (c.minimized) args.push_back("--minimized");
    Harness h(settings, args);
    ASSERT_TRUE(setup(*h.shell, h.services));
    h.shell->advance(std::chrono::seconds(3));
    std::string name = std::string(c.layout) + (c.minimized ? " minimized" : "");
    auto main = h.shell->recording_window("main");
    ASSERT_TRUE(main) << name;
    EXPECT_EQ(main->visible, c.main_visible) << name;
    EXPECT_EQ(main->options().decorations, false);
    EXPECT_EQ(main->options().inner_size, (platform::shell::LogicalSize{1100, 720}));
    auto friends = h.shell->recording_window("friends");
    EXPECT_EQ(friends != nullptr, c.friends_opened) << name;
    if (friends) EXPECT_TRUE(friends->visible) << name;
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
  unsetenv("QUOR_DEV_PROFILE");
  EXPECT_EQ(*app_data_dir(*h.shell), h.dir);
  setenv("QUOR_DEV_PROFILE", "", 1);
  EXPECT_EQ(*app_data_dir(*h.shell), h.dir);
  setenv("QUOR_DEV_PROFILE", "alice", 1);
  EXPECT_EQ(*app_data_dir(*h.shell), h.dir / "alice");
  ASSERT_TRUE(setup(*h.shell, h.services));
  EXPECT_TRUE(std::filesystem::is_directory(h.dir / "alice"));
  EXPECT_EQ(h.params->data_dir, h.dir / "alice");
  setenv("QUOR_DEV_PROFILE", "../elsewhere", 1);
  EXPECT_FALSE(app_data_dir(*h.shell));
  unsetenv("QUOR_DEV_PROFILE");
}

TEST(Setup, AudioParametersAreBounded) {
  struct Case {
    float gain, sensitivity, threshold;
    CaptureParams want;
  } cases[] = {
      {5.0f, 0.5f, 1.5f, {3.2f, 0.5f, 1.0f, true}},
      {-1.0f, -0.1f, -2.0f, {0.0f, 0.0f, 0.0f, true}},
      {NAN, NAN, NAN, {1.0f, 0.5f, 0.02f, true}},
      {1.5f, 0.7f, 0.1f, {1.5f, 0.7f, 0.1f, true}},
  };
  for (const auto& c : cases) {
    ShellSettings s;
    s.mic_gain = c.gain;
    s.vad_sensitivity = c.sensitivity;
    s.vad_threshold = c.threshold;
    Harness h(s);
    ASSERT_TRUE(setup(*h.shell, h.services));
    CaptureParams got = h.app->capture();
    EXPECT_FLOAT_EQ(got.mic_gain, c.want.mic_gain);
    EXPECT_FLOAT_EQ(got.vad_sensitivity, c.want.vad_sensitivity);
    EXPECT_FLOAT_EQ(got.vad_threshold, c.want.vad_threshold);
  }
}

TEST(Setup, RelayOverrideFromSettings) {
  struct Case {
    const char* setting;
    const char* relay;
  } cases[] = {{"", "none"}, {"relay.example.org", "none"}, {"https://relay.example.org", "https://relay.example.org/"}};
  for (const auto& c : cases) {
    ShellSettings s;
    s.relay_url = c.setting;
    Harness h(s);
    ASSERT_TRUE(setup(*h.shell, h.services));
    EXPECT_GE(h.position(std::string("start_up relay=") + c.relay), 0) << c.setting;
    EXPECT_TRUE(h.warnings.empty());
  }
}

TEST(Setup, FailuresThatEndTheStart) {
  {
    Harness h;
    h.services.start_up = [](platform::shell::Shell&, StartParams) -> Result<std::shared_ptr<Application>> {
      return fail("could not bind the endpoint");
    };
    auto s = setup(*h.shell, h.services);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "could not bind the endpoint");
    EXPECT_FALSE(h.shell->window("main"));
  }
  {
    Harness h;
    auto app = std::make_shared<ServersApp>();
    app->servers = fail("reading servers.json: unexpected end of input");
    h.services.start_up = [&](platform::shell::Shell&, StartParams) { return Result<std::shared_ptr<Application>>(app); };
    ASSERT_FALSE(setup(*h.shell, h.services));
    EXPECT_EQ(h.shell->state().get<Application>(), nullptr);  // dropped unregistered
  }
  {
    Harness h;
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
  ShellSettings s;
  s.layout = "lindove";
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
  for (const auto& w : want) EXPECT_NE(std::find(h.warnings.begin(), h.warnings.end(), w), h.warnings.end()) << w;
  EXPECT_EQ(h.warnings.size(), want.size());
}

TEST(Setup, AppHandleCellIsFilledOnce) {
  Harness h;
  auto other = std::make_shared<platform::shell::RecordingShell>();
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
  EXPECT_EQ(builder.log, want);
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
  ASSERT_TRUE(builder.setup_error);
  EXPECT_EQ(builder.setup_error->message(), "the application-data directory is unknown");
}

TEST(Run, BrokenIconEndsWithCode101) {
  platform::shell::RecordingBuilder builder;
  std::vector<std::uint8_t> junk = {1, 2, 3};
  EXPECT_EQ(run(builder, {}, Icons{junk, junk}, standalone_services()), 101);
  EXPECT_EQ(std::find(builder.log.begin(), builder.log.end(), "build"), builder.log.end());
}

}  // namespace
}  // namespace quor::run
