#include "src/exit.h"

#include <atomic>
#include <future>
#include <thread>

#include "src/app.h"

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

// Runs work on a thread of its own and waits at most `limit`; an overrun is
// abandoned (the thread finishes on its own) and reported as false.
bool bounded(std::function<void()> work, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

void bounded_steps(const std::shared_ptr<run::Application>& app) {
  if (!bounded([app] { app->leave_call_on_exit(); }, kLeaveCallLimit))
    run::log_event(run::LogLevel::kInfo, "quor_lib::exit",
                   "leaving the call on exit took too long; the room will see the connection close");
  auto status = std::make_shared<Status>(ok());
  if (!bounded([app, status] { *status = app->stop_node(); }, kStopNodeLimit))
    run::log_event(run::LogLevel::kInfo, "quor_lib::exit", "peers took too long to say goodbye on exit; leaving anyway");
  else if (!*status)
    run::log_event(run::LogLevel::kWarn, "quor_lib::exit",
                   "the node did not stop cleanly on exit: " + status->error().message());
}

}  // namespace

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
    if (auto app = handle->state().get<run::Application>()) bounded_steps(app);
    f.cleaned_up.store(true);
    handle->exit(0);
  });
}

void on_exit(Shell& shell) {
  if (flags(shell).cleaned_up.exchange(true)) return;
  take_down(shell);
  if (auto app = shell.state().get<run::Application>()) bounded_steps(app);
}

}  // namespace quor::exit
