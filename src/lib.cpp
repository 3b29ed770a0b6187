#include "src/lib.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/audio/portaudio_host.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/docs/store.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/arenas.h"
#include "platform/runtime/code_pages.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "src/commands/search/search.h"
#include "src/commands/voice/video_windows.h"
#include "src/commands/windows.h"
#include "src/context.h"
#include "src/exit.h"
#include "src/files.h"
#include "src/hotkey.h"
#include "src/invoke.h"
#include "src/logging.h"
#include "src/p2p/delivery/courier.h"
#include "src/p2p/friending/handler.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/sync.h"
#include "src/p2p/joining/greeter.h"
#include "src/p2p/lookup_id.h"
#include "src/p2p/node.h"
#include "src/p2p/pairing/pairing.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/task.h"
#include "src/p2p/voice/voice.h"
#include "src/standard/standard.h"
#include "src/standard/stream.h"
#include "src/tray.h"

namespace quor::run {
namespace {

using platform::shell::RunEvent;

struct StartupFlag {
  std::atomic<bool> set{false};
};

std::mutex g_handle_mutex;
std::shared_ptr<Shell> g_handle;  // the application handle cell

// Runs a start-up step. Library code can throw despite the rule that it
// must not (a shortcut text once did, from std::stoi): what escapes is
// logged and start-up carries on without what the step would have done.
template <class Step>
void guarded(const Services& services, std::string_view what, Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    services.warn("quor_lib", std::string(what) + " failed: " + e.what());
  } catch (...) {
    services.warn("quor_lib", std::string(what) + " failed");
  }
}

// The card sync before the publish: what the sync learns of friends and of
// this account's devices goes into the card published after it.
platform::runtime::Task<void> friend_cards(Shell& shell, const Services& services) {
  co_await services.sync_all_cards(shell);
  co_await services.publish_quietly(shell);
}

void start_friend_cards(const std::shared_ptr<Shell>& shell, const Services& services) {
  runtime().block_on(friend_cards(*shell, services));
}

// Behind whatever the first seconds after start ask for.
constexpr std::chrono::seconds kSearchWarmDelay{3};

platform::runtime::Task<void> warm_search_after_start(std::shared_ptr<p2p::state::AppState> state) {
  co_await platform::runtime::sleep(kSearchWarmDelay);
  co_await commands::search::warm_indexes(std::move(state));
}

void open_friends_at_start(const std::shared_ptr<Shell>& shell, const Services& services) {
  if (auto s = commands::windows::open_friends_window(*shell); !s)
    services.warn("quor_lib", "could not open the friends window: " + s.error().message());
}

void restore_overlay(const std::shared_ptr<Shell>& shell, const Services& services) {
  if (auto s = commands::windows::open_overlay_window(*shell); !s)
    services.warn("quor_lib", "could not restore the overlay: " + s.error().message());
}

// The start-up block: the node first, then the state that holds it. A state
// that cannot be built stops the node again, so its sockets close in order.
Result<std::shared_ptr<AppState>> start_node_and_state(StartParams params) {
  auto& rt = runtime();
  std::optional<std::uint16_t> port;
  if (params.sync_host) port = params.sync_host_port;
  auto node = rt.block_on(p2p::P2pNode::start(rt.executor(), params.data_dir, params.relay, port));
  if (!node) return fail(node.error());
  auto state = p2p::state::AppState::create(*node, params.data_dir, std::move(params.settings));
  if (!state) {
    (void)rt.block_on(node->shutdown());
    return state;
  }
  std::string sockets;
  for (const auto& socket : node->endpoint().bound_sockets())
    sockets += (sockets.empty() ? "" : " ") + platform::net::socket_addr_text(socket);
  logging::info("quor_lib", "node started", {{"node_id", (*state)->device_id()}, {"sockets", sockets}});
  return state;
}

// Builds the compiled context on a thread with an 8 MiB stack, as the page's
// tables are large; the start waits for it.
struct ContextJob {
  platform::shell::Assets page;
  Icons icons;
  std::optional<Result<platform::shell::Context>> out;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->out = make_context(std::move(job->page), job->icons);
  return nullptr;
}

// Folders that the stores, logging, uploads and the web views make in the
// data directory.
constexpr std::string_view kDataFolders[] = {"blobs", "docs", "logs", "uploads", "webview", "webview-cache"};

// True when `path` was there, open to other users, and has been narrowed.
Result<bool> narrow_if_there(const std::filesystem::path& path) {
  if (!QUOR_TRY(files::path_exists(path))) return false;
  return files::narrow_mode(path, files::kPrivateDir);
}

// Creates the data directory the user's alone and takes back what an older
// version or a wide umask left open to other local users: one warning names
// every folder narrowed (logging is not started yet: it is kept until then).
Status settle_data_dir(const std::filesystem::path& dir, const Services& services) {
  QUOR_TRY(files::create_dirs(dir));
  std::string narrowed, failed;
  auto narrow = [&](const std::filesystem::path& path) {
    auto did = narrow_if_there(path);
    if (!did) failed += (failed.empty() ? "" : "; ") + path.string() + ": " + did.error().message();
    else if (*did) narrowed += (narrowed.empty() ? "" : " ") + path.string();
  };
  narrow(dir);
  for (auto name : kDataFolders) narrow(dir / name);
  if (!narrowed.empty())
    services.warn("quor_lib", "narrowed folders that other local users could read to this user alone: " + narrowed);
  if (!failed.empty()) services.warn("quor_lib", "could not narrow a data folder to this user alone: " + failed);
  return ok();
}

// The main window from its configuration entry; nothing when the
// configuration has none.
Result<platform::shell::WindowPtr> build_main_window(Shell& shell, bool visible) {
  const auto* entry = shell.context().window("main");
  if (!entry) return nullptr;
  auto options = entry->options;
  options.visible = visible;
  return shell.create_window(options);
}

using Started = Result<std::shared_ptr<AppState>>;

// The start-up block on a thread of its own, so that the main thread can
// build the main window meanwhile: its page's processes then start while the
// node does. The main thread does not serve the page until setup has
// returned, so no command reaches the state before it is registered. The
// future waits for the block however setup returns.
std::future<Started> start_beside(Shell& shell, const Services& services, StartParams params) {
  auto block = [&shell, &services, params = std::move(params)]() mutable { return services.start_up(shell, std::move(params)); };
  try {
    return std::async(std::launch::async, block);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(block));  // no thread to spare: it runs at the wait
  }
}

// Destroys the main window built before the start had succeeded, unless
// the start goes on to show it: a start that fails leaves no window behind.
class UnshownWindow {
 public:
  explicit UnshownWindow(platform::shell::WindowPtr window) : window_(std::move(window)) {}
  ~UnshownWindow() {
    if (window_) (void)window_->destroy();
  }
  // The start has succeeded: the window stays, shown when `visible`.
  Status keep(bool visible) {
    auto window = std::move(window_);
    if (window && visible) return window->show();
    return ok();
  }

 private:
  platform::shell::WindowPtr window_;
};

}  // namespace

platform::runtime::Runtime& runtime() {
  static platform::runtime::Runtime shared;
  return shared;
}

Services standalone_services() {
  Services s;
  s.load_settings = [](const std::filesystem::path& data_dir) { return settings::Settings::load(data_dir); };
  s.start_logging = [](Shell& shell, const std::filesystem::path& data_dir, bool detailed) -> Status {
    auto running = logging::start(data_dir, detailed);
    if (!running) return std::unexpected(running.error());
    shell.state().manage(std::make_shared<logging::Logging>(std::move(*running)));
    return ok();
  };
  s.start_up = [](Shell& shell, StartParams params) {
    auto state = start_node_and_state(std::move(params));
    // Join requests are answered from the state this shell holds.
    if (state && (*state)->node().greeter()) (*state)->node().greeter()->serve(shell.weak_from_this());
    if (state && (*state)->node().friending()) (*state)->node().friending()->serve(shell.weak_from_this());
    if (state && (*state)->node().pairing()) (*state)->node().pairing()->serve(shell.weak_from_this());
    if (state) (*state)->voice().serve(shell.weak_from_this());
    if (state) (*state)->standard().serve(shell.weak_from_this());
    return state;
  };
  s.spawn_message_sync_task = [](Shell& shell, platform::docs::NamespaceId id) {
    if (auto ctx = p2p::sync::Context::of(shell, runtime().executor())) p2p::sync::spawn_message_sync_task(*ctx, id, {});
  };
  s.ensure_streams = [](Shell& shell) {
    if (auto state = shell.state().get<p2p::state::AppState>())
      standard::stream::ensure_all(runtime().executor(), state);
  };
  s.spawn_couriers = [](Shell& shell) {
    if (auto ctx = p2p::sync::Context::of(shell, runtime().executor())) p2p::delivery::spawn_couriers(*ctx);
  };
  s.sync_all_cards = [](Shell& shell) -> platform::runtime::Task<void> {
    if (auto ctx = p2p::sync::Context::of(shell, runtime().executor())) co_await p2p::friends::sync_all_cards(*ctx);
  };
  s.publish_quietly = [](Shell& shell) -> platform::runtime::Task<void> {
    // Held for the whole publish, which writes to it.
    if (auto state = shell.state().get<p2p::state::AppState>()) co_await p2p::friends::publish_quietly(*state);
  };
  s.warm_search = [](Shell& shell) {
    if (auto state = shell.state().get<p2p::state::AppState>())
      platform::runtime::spawn(runtime().executor(), warm_search_after_start(std::move(state)));
  };
  s.apply_hotkeys = [](Shell& shell) { return hotkey::apply(shell); };
  s.warn = [](std::string_view target, std::string message) { logging::warn(target, message); };
  s.audio_host = platform::audio::portaudio_host();
  return s;
}

Result<std::filesystem::path> app_data_dir(Shell& shell) {
  auto base = QUOR_TRY(shell.app_data_dir());
  const char* profile = std::getenv("QUOR_DEV_PROFILE");
  if (!profile || !*profile) return base;
  std::filesystem::path sub(profile);
  // A profile is a folder below the data directory: an absolute value would
  // replace the base and ".." would climb out of it.
  for (const auto& part : sub)
    if (part == "..") return fail("QUOR_DEV_PROFILE must name a folder below the data directory");
  return base / sub.relative_path();
}

p2p::voice::CaptureParams bounded_capture(const settings::Settings& s) {
  return {settings::clamp_mic_gain(s.mic_gain), settings::clamp_vad_sensitivity(s.vad_sensitivity),
          settings::clamp_vad_threshold(s.vad_threshold), s.vad_auto};
}

bool friends_first(Shell& shell) {
  auto state = shell.state().get<AppState>();
  return state && state->settings().layout == settings::Layout::kLindove;
}

bool minimized_flag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--minimized") != args.end();
}

bool startup_flag(Shell& shell) {
  auto flag = shell.state().get<StartupFlag>();
  return flag && flag->set.load();
}

std::shared_ptr<Shell> app_handle() {
  std::lock_guard lock(g_handle_mutex);
  return g_handle;
}

bool fill_app_handle(std::shared_ptr<Shell> shell) {
  std::lock_guard lock(g_handle_mutex);
  if (g_handle) return false;
  g_handle = std::move(shell);
  return true;
}

void clear_app_handle() {
  std::lock_guard lock(g_handle_mutex);
  g_handle.reset();
}

Status setup(Shell& shell, const Services& services) {
  auto handle = shell.shared_from_this();
  auto data_dir = QUOR_TRY(app_data_dir(shell));
  if (auto made = settle_data_dir(data_dir, services); !made)
    return fail("could not create the data directory " + data_dir.string() + ": " + made.error().message());

  settings::Settings loaded = services.load_settings(data_dir);
  if (auto logging = services.start_logging(shell, data_dir, loaded.trace_logging); !logging)
    fmt::print(stderr, "could not start logging: {}\n", logging.error().chain());

  // A relay setting that does not parse starts the node as if it were empty.
  std::optional<std::string> relay;
  if (auto parsed = settings::parse_relay_url(loaded.relay_url); parsed && *parsed) relay = (*parsed)->href;

  StartParams params{data_dir, relay, loaded.sync_host_enabled, loaded.sync_host_port, loaded};
  auto started = start_beside(shell, services, std::move(params));
  // Built hidden while the node starts, and shown only once the start has
  // succeeded.
  auto built = build_main_window(shell, false);
  UnshownWindow main_window(built ? *built : nullptr);
  auto state = QUOR_TRY(started.get());

  settings::Settings current = state->settings();
  state->voice().remember_devices(current.audio_input_device, current.audio_output_device);
  state->voice().remember_processing(current.echo_cancellation, current.noise_suppression);
  state->voice().set_capture(bounded_capture(current));
  if (services.audio_host) state->voice().set_audio_host({services.audio_host});

  state->clear_uploads();
  auto servers = QUOR_TRY(state->server_records());

  // First registration wins: a state registered before stays, so every
  // reader sees one state for the life of the process.
  shell.state().manage(state);
  // Weak: the shell keeps its listeners, which must not keep the shell.
  shell.on_window_closed([weak = shell.weak_from_this()](const std::string& label) {
    if (auto handle = weak.lock()) commands::voice::stop_video_of(*handle, label);
  });
  bool first = friends_first(shell);

  if (!built) return std::unexpected(built.error());
  QUOR_TRY(main_window.keep(!first));

  // Our own record of ids checked when the servers were joined or made: no
  // curve check again at every start (an id that is no key holds nothing).
  for (const auto& server : servers)
    if (auto id = p2p::lookup_namespace(server.namespace_id)) services.spawn_message_sync_task(shell, *id);
  services.ensure_streams(shell);
  services.spawn_couriers(shell);
  services.warm_search(shell);
  shell.spawn([handle, services] {
    guarded(services, "starting the friend cards", [&] { start_friend_cards(handle, services); });
  });

  shell.state().manage(std::make_shared<StartupFlag>());
  shell.state().get<StartupFlag>()->set = true;
  bool minimized = minimized_flag(shell.args());
  if (!minimized && first) {
    shell.spawn([handle, services] {
      guarded(services, "opening the friends window", [&] { open_friends_at_start(handle, services); });
    });
  }

  fill_app_handle(handle);

  QUOR_TRY(build_tray(shell));
  if (minimized)
    if (auto main = shell.window("main")) (void)main->hide();

  guarded(services, "registering the shortcuts", [&] {
    if (auto failed = services.apply_hotkeys(shell))
      services.warn("quor_lib", "a push-to-talk or overlay shortcut is not registered: " + *failed);
  });

  if (auto registered = shell.state().get<AppState>(); registered && registered->settings().overlay_enabled) {
    shell.spawn([handle, services] {
      guarded(services, "restoring the overlay", [&] { restore_overlay(handle, services); });
    });
  }
  // What only the start ran, the pages its reads left in the stores' caches
  // and the memory its work freed need not stay resident for the rest of
  // the run.
  shell.run_after(platform::runtime::kStartCodeReleaseAfter, [weak = std::weak_ptr<AppState>(state)] {
    platform::runtime::release_start_code();
    if (auto held = weak.lock()) {
      auto [docs, blobs] = held->node().stores();
      docs->store()->release_memory();
      blobs->release_memory();
    }
    platform::runtime::trim_malloc_arenas();
  });
  return ok();
}

void show_primary_window(Shell& shell) {
  if (exit::quitting(shell)) return;
  if (friends_first(shell)) {
    if (shell.window("friends")) {
      commands::windows::show_window(shell, "friends");
    } else {
      auto handle = shell.shared_from_this();
      shell.spawn([handle] { (void)commands::windows::open_friends_window(*handle); });
    }
    return;
  }
  // Closing only hides the main window, but the page can still destroy it:
  // it is built again rather than leave the application without a way back.
  if (!shell.window("main")) (void)build_main_window(shell, true);
  commands::windows::show_window(shell, "main");
}

void on_second_instance(Shell& shell, std::vector<std::string>, std::string) { show_primary_window(shell); }

void on_run_event(Shell& shell, RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::kExitRequested:
      if (!event.exit_code) event.prevent_exit = true;
      break;
    case RunEvent::Kind::kExit:
      exit::on_exit(shell);
      break;
    case RunEvent::Kind::kReopen:
      if (!event.has_visible_windows) show_primary_window(shell);
      break;
    case RunEvent::Kind::kReady:
      break;
  }
}

int run(platform::shell::Builder& builder, platform::shell::Assets page, Icons icons, Services services) {
  // TLS: GnuTLS sets up its process-wide state on first use; there is no
  // provider to install.
  using platform::shell::Plugin;
  builder.plugin({.kind = Plugin::kSingleInstance, .on_second_instance = on_second_instance});
  builder.plugin({.kind = Plugin::kAutostart, .args = {"--minimized"}});
  builder.plugin({.kind = Plugin::kUpdater});
  builder.plugin({.kind = Plugin::kGlobalShortcuts});
  builder.plugin({.kind = Plugin::kDialogs});
  builder.plugin({.kind = Plugin::kNotifications});
  builder.plugin({.kind = Plugin::kOpener});
  builder.setup([services](Shell& shell) { return setup(shell, services); });
  builder.invoke_handler(invoke_handler);

  ContextJob job{std::move(page), icons, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fmt::print(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  pthread_setname_np(thread, "quor-context");
  pthread_join(thread, nullptr);
  if (!job.out || !*job.out) {
    fmt::print(stderr, "creating the generated context failed: {}\n",
               job.out ? job.out->error().chain() : std::string("no context"));
    return 101;
  }
  auto shell = builder.build(std::move(**job.out));
  if (!shell) {
    fmt::print(stderr, "error while building the application: {}\n", shell.error().chain());
    return 101;
  }
  return builder.run(*shell, on_run_event);
}

void finish() {
  runtime().shutdown();
  clear_app_handle();
}

}  // namespace quor::run
