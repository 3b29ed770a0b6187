// A call in a live room, through the views as a user takes it: starting one
// from the open server's Voice list, walking into one, the people the open
// room shows, and hanging up.
#pragma once

#include <string>

#include "core/result.h"
#include "tests/support/shell/running_app.h"

namespace quor::testing::shell {

// The open room's tile of `person`, by the name it shows; with `speaking`,
// only while it shows them speaking.
std::string call_tile(const std::string& person, bool speaking = false);

// Starts a live chat in the open server; done when its room shows `me`.
Status start_live_chat(RunningApp& app, const std::string& me);
// Opens the room called `room` from the open server's Voice list and joins
// it; done when the room shows `me`.
Status join_live_room(RunningApp& app, const std::string& room, const std::string& me);
// Hangs up in the open room; done when it offers to join again.
Status hang_up(RunningApp& app);

}  // namespace quor::testing::shell
