// Leaving a call because somebody else said so: a "removed" frame from a
// device that runs the server, or a "moved" frame from another device of
// our own account that took the call over. Each is checked in a task of its
// own, so the sender's next frames are not held up. And the other side: the
// peers a server's removal leaves without standing are put out of its room.
#pragma once

#include <memory>
#include <string>

#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice {

void start_removal(std::shared_ptr<Voice> voice, std::string ns, std::string channel, NodeId from);
void start_hand_over(std::shared_ptr<Voice> voice, std::string ns, std::string channel, NodeId from);

// Puts every peer in a channel of `ns` that no longer speaks for a member of
// that server out of its channel; answers whether any was.
Task<bool> drop_non_members(Voice& voice, std::string ns);

}  // namespace quor::p2p::voice
