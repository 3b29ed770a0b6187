// Who may hold a voice connection to this device. Any device can open one;
// until it shows that it sits in a server or call of ours, or we dialled
// it, it is a stranger, and a stranger gets little: a short wait for its
// hello, one of a few places, and a short stay.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice {

// The waits of an accepted connection: for its control stream, then for
// the first frame on it.
inline constexpr std::chrono::seconds kControlStreamWait{10};
inline constexpr std::chrono::seconds kFirstFrameWait{10};
// Accepted connections setting up at once, in all and from one device.
inline constexpr std::size_t kArrivingLimit = 64;
inline constexpr std::size_t kArrivingPerPeer = 2;
// Strangers in the peer table at once, and how long one stays without
// showing who it is: a held-back claim's whole retry window and a little,
// so a member whose presence arrives late is still proven in time.
inline constexpr std::size_t kStrangerLimit = 16;
inline constexpr std::chrono::seconds kStrangerStay{35};

// What this device can tell of a device that says it is in `ns`.
enum class Standing {
  kMember,    // it speaks for a member of our server or the other side of our call
  kUnjudged,  // nothing here to judge it by (a server we do not hold)
  kRefused,   // our server, and nothing shows the device belongs to it
};
Task<Standing> standing(const Voice& voice, std::string ns, NodeId peer);

// The peer has shown it is in a server or call of ours: no longer a
// stranger. Nothing when it has no entry.
void vouch(Voice& voice, const NodeId& peer);

// Closes the connection when, after its stay, it is still a stranger's.
Task<void> end_stranger_stay(std::shared_ptr<Voice> voice, NodeId peer, platform::net::Connection connection);

}  // namespace quor::p2p::voice
