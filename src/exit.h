// The orderly exit: windows and tray go at once, then the call is left and
// the node stopped within fixed limits, then the loop ends with code 0.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/result.h"
#include "platform/runtime/task.h"
#include "platform/shell/shell.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::exit {

inline constexpr std::chrono::milliseconds kLeaveCallLimit{2000};
inline constexpr std::chrono::milliseconds kStopNodeLimit{3000};

// Runs at most once per application; later calls do nothing.
void quit(platform::shell::Shell& shell);
// The exit-event clean-up; does nothing when quit's task already did it.
void on_exit(platform::shell::Shell& shell);
// Hides every window and removes the tray icon "main".
void take_down(platform::shell::Shell& shell);
bool quitting(platform::shell::Shell& shell);

// The two steps the exit bounds, and what it waits for after them.
struct Departure {
  // Leaves the call, if any, and tells the rooms.
  std::function<platform::runtime::Task<void>()> leave_call;
  // Stops the router and closes the endpoint so peers see us go.
  std::function<platform::runtime::Task<Status>()> stop_node;
  // Waits for files written behind their changes (the delivery ledger);
  // may be empty.
  std::function<void()> settle_files;
};
Departure departure(std::shared_ptr<p2p::state::AppState> state);

// Runs both steps in turn on the shared run time, each cancelled where it
// stands when its limit passes, so the second always gets its full time;
// then settles the files. Blocks the calling thread, which must not be one
// of the run time's.
void depart(const Departure& steps);

}  // namespace quor::exit
