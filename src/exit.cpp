#include "src/exit.h"

#include <atomic>

#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/lib.h"
#include "src/logging.h"
#include "src/p2p/delivery/delivery.h"
#include "src/p2p/state/state.h"
#include "src/commands/search/index.h"
#include "src/commands/voice/voice.h"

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

constexpr char kTarget[] = "quor::exit";

platform::runtime::Task<void> leave(std::shared_ptr<p2p::state::AppState> state) {
  co_await commands::voice::leave_and_announce(*state);
  state->set_voice_label(std::nullopt);
}

platform::runtime::Task<void> run_bounded(Departure steps) {
  if (!co_await platform::runtime::timeout(kLeaveCallLimit, steps.leave_call()))
    logging::info(kTarget, "leaving the call on exit took too long; the room will see the connection close");
  auto stopped = co_await platform::runtime::timeout(kStopNodeLimit, steps.stop_node());
  if (!stopped)
    logging::info(kTarget, "peers took too long to say goodbye on exit; leaving anyway");
  else if (!*stopped)
    logging::warn(kTarget, "the node did not stop cleanly on exit: " + stopped->error().message());
}

}  // namespace

Departure departure(std::shared_ptr<p2p::state::AppState> state) {
  return Departure{
      .leave_call = [state] { return leave(state); },
      .stop_node =
          [state] {
            // Search's warm-up reads the stores: it ends before they close.
            state->search_indexes().stop_warming();
            return state->node().shutdown();
          },
      // Every change was noted when it happened; only its write may be pending.
      .settle_files = [state] { state->ledger().flush(); },
  };
}

void depart(const Departure& steps) {
  run::runtime().block_on(run_bounded(steps));
  if (steps.settle_files) steps.settle_files();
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
    if (auto state = handle->state().get<p2p::state::AppState>()) depart(departure(state));
    f.cleaned_up.store(true);
    handle->exit(0);
  });
}

void on_exit(Shell& shell) {
  if (flags(shell).cleaned_up.exchange(true)) return;
  take_down(shell);
  if (auto state = shell.state().get<p2p::state::AppState>()) depart(departure(state));
}

}  // namespace quor::exit
