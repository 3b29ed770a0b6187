// The orderly exit: windows and tray go at once, then the call is left and
// the node stopped within fixed limits, then the loop ends with code 0.
#pragma once

#include <chrono>
#include <functional>

#include "platform/shell/shell.h"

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
// Runs work on a thread of its own and waits at most `limit`; an overrun is
// abandoned (the thread finishes on its own) and answered false.
bool bounded(std::function<void()> work, std::chrono::milliseconds limit);

}  // namespace quor::exit
