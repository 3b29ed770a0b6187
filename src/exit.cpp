#include "src/exit.h"

#include <atomic>
#include <future>
#include <thread>

#include "platform/runtime/runtime.h"
#include "src/lib.h"
#include "src/logging.h"
#include "src/p2p/state.h"

namespace quor::exit {
namespace {

using platform::shell::Shell;

struct Flags {
  std::atomic<bool> quitting{false};
  std::atomic<bool> cleaned_up{false};
};

Flags& flags(Shell& shell) {
  if (auto f = shell.state().get<Flags>()) return *f;
  shell.state().manage(std::make_shared<Flags>());
  return *shell.state().get<Flags>();
}

void bounded_steps(const std::shared_ptr<p2p::state::AppState>& state) {
  if (!bounded(
          [state] {
            state->voice().leave();
            state->set_voice_label(std::nullopt);
          },
          kLeaveCallLimit))
    logging::info("quor_lib::exit", "leaving the call on exit took too long; the room will see the connection close");
  auto status = std::make_shared<Status>(ok());
  if (!bounded([state, status] { *status = run::runtime().block_on(state->node().shutdown()); }, kStopNodeLimit))
    logging::info("quor_lib::exit", "peers took too long to say goodbye on exit; leaving anyway");
  else if (!*status)
    logging::warn("quor_lib::exit", "the node did not stop cleanly on exit: " + status->error().message());
}

}  // namespace

bool bounded(std::function<void()> work, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

bool quitting(Shell& shell) { return flags(shell).quitting.load(); }

void take_down(Shell& shell) {
  for (const auto& w : shell.windows()) (void)w->hide();
  shell.remove_tray("main");
}

void quit(Shell& shell) {
  Flags& f = flags(shell);
  if (f.quitting.exchange(true)) return;
  take_down(shell);
  auto handle = shell.shared_from_this();
  shell.spawn([handle, &f] {
    if (auto app = handle->state().get<p2p::state::AppState>()) bounded_steps(app);
    f.cleaned_up.store(true);
    handle->exit(0);
  });
}

void on_exit(Shell& shell) {
  if (flags(shell).cleaned_up.exchange(true)) return;
  take_down(shell);
  if (auto app = shell.state().get<p2p::state::AppState>()) bounded_steps(app);
}

}  // namespace quor::exit
