// Following a server's conversation while the server syncs: one task per
// server keeps the conversation syncing with the server's peers, hands every
// new entry on, and fetches the bodies of fresh messages the moment their
// entries arrive, so a message written a moment ago shows at once. Older
// bodies are left for the listing. Beside it runs the move of this device's
// old history into the conversation.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/crypto.h"
#include "platform/blobs/downloader.h"
#include "platform/docs/entry.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/task.h"
#include "src/p2p/node.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::content {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// A conversation entry handed on. `body` is its content when it was fetched
// for it just now, checked, and may not be in the store yet.
struct Arrival {
  platform::docs::SignedEntry entry;
  std::optional<Bytes> body;
};

// Hands conversation entries, in the order the follower met them, to the
// server's entry handling, which works out for itself whether each is
// backfill; the follower waits for it before the next. Those that queued
// while the handling was busy go together, so what they need is read once.
using HandOff = std::function<Task<void>(std::vector<Arrival> arrivals)>;

struct FollowOptions {
  // How long a fresh message's body is chased before it is left for the listing.
  std::chrono::steady_clock::duration fetch_wait = platform::blobs::kContentFetchWait;
};

// Starts the conversation task of `server` ("content:" + its id) unless one
// runs; the peers of a second call are dropped. Returns at once.
void spawn_follow(std::shared_ptr<platform::shell::Shell> app, P2pNode node, NamespaceId server,
                  std::vector<platform::net::NodeAddr> peers, HandOff hand_off, FollowOptions options = {});

// The devices to fetch a server's content from: its connected peers, with
// its host in front when one is recorded.
std::vector<core::crypto::PublicKey> providers(const state::AppState& state, const NamespaceId& server);

}  // namespace quor::p2p::content
