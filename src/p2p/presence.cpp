#include "src/p2p/presence.h"

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "core/hex.h"
#include "core/public_key.h"
#include "formats/claim.h"
#include "platform/gossip/gossip.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/beat.h"
#include "platform/runtime/interval.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/shell.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/dm/calls.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/context.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::presence {

namespace runtime = platform::runtime;
namespace gossip = platform::gossip;
using platform::runtime::Task;

namespace {

// The short form logs show of an id.
std::string short_form(std::string_view id) { return std::string(id.substr(0, 10)); }

std::string short_forms(const std::vector<core::crypto::PublicKey>& peers) {
  std::string out;
  for (const auto& p : peers) {
    if (!out.empty()) out += ",";
    out += short_form(core::public_key_text(p));
  }
  return out;
}

// A direct call's namespace is no server: only its two accounts speak on it.
// Anywhere else the server's authority answers. servers.json is read once
// here for both questions.
Task<bool> may_claim(state::AppState& state, std::string_view ns, const core::claim::Claim& claim) {
  const auto held = authority::held_server(state, ns);
  if (held && *held)
    co_return co_await authority::held_claimant_belongs(state, **held, claim.account, claim.device_cert.device);
  if (auto partner = dm::call_partner(state, ns))
    co_return claim.account == state.account_id() || claim.account == *partner;
  // Not a server held here: nothing to check against; unreadable: refused.
  co_return held.has_value();
}

}  // namespace

core::claim::Claim claim(const state::AppState& state, std::string_view ns, std::uint64_t issued_at) {
  core::claim::Claim c;
  c.namespace_id = std::string(ns);
  c.account = state.account_id();
  c.status = state.status();
  // Carried calls come with their carriers; a call names its channel and room.
  const voice::Current call = state.voice().current();
  if (call.namespace_id == ns && call.channel_id) {
    c.voice_channel = call.channel_id;
    c.live_channel = state.voice().current_room();
    if (auto carrier = state.voice().carrier_for(ns)) c.carried_by = core::public_key_text(*carrier);
  }
  c.issued_at = issued_at;
  const Bytes signing =
      core::claim::Claim::signing_bytes(c.namespace_id, c.account, c.status, c.voice_channel, c.live_channel, issued_at);
  c.signature = core::hex_encode(state.node().identity().secret_key().sign(signing));
  c.device_cert = state.device_cert();
  return c;
}

Task<void> announce_to(state::AppState& state, std::string_view ns) { return announce_to(state, ns, Timers{}); }

Task<void> announce_to(state::AppState& state, std::string_view ns, Timers timers) {
  const std::string ns_text(ns);
  const auto sender = state.presence_sender(ns_text);
  if (!sender) {
    logging::debug(kTarget, "no presence topic to announce on yet", {{"namespace_id", ns_text}});
    co_return;
  }
  const std::string json = formats::json::write(claim(state, ns_text, timers.now()));
  Bytes message(json.begin(), json.end());
  auto sent = co_await runtime::timeout(timers.broadcast, sender->broadcast(std::move(message)));
  if (!sent) {
    logging::info(kTarget, "presence broadcast timed out; the heartbeat will repeat it", {{"namespace_id", ns_text}});
  } else if (!*sent) {
    logging::warn(kTarget, "could not broadcast presence", {{"namespace_id", ns_text}, {"err", sent->error().chain()}});
  }
}

Task<void> announce_everywhere(state::AppState& state) {
  auto records = state.server_records();
  if (!records) co_return;
  const std::vector<state::ServerRecord> servers = *std::move(records);
  for (const auto& record : servers) co_await announce_to(state, record.namespace_id);
}

Task<void> join(state::AppState& state, std::string_view ns, std::vector<core::crypto::PublicKey> peers) {
  return join(state, ns, std::move(peers), Timers{});
}

Task<void> join(state::AppState& state, std::string_view ns, std::vector<core::crypto::PublicKey> peers,
                Timers timers) {
  const std::string ns_text(ns);
  const auto sender = state.presence_sender(ns_text);
  if (!sender || peers.empty()) co_return;
  logging::info(kTarget, "handing peers to the presence topic",
                {{"namespace_id", ns_text}, {"peers", short_forms(peers)}});
  auto joined = co_await runtime::timeout(timers.join, sender->join_peers(std::move(peers)));
  if (!joined) {
    logging::info(kTarget, "adding peers to the presence topic timed out", {{"namespace_id", ns_text}});
  } else if (!*joined) {
    logging::warn(kTarget, "could not add peers to the presence topic",
                  {{"namespace_id", ns_text}, {"err", joined->error().chain()}});
  }
}

namespace {

// Holds the state for a task that outlives its caller.
Task<void> join_owned(std::shared_ptr<state::AppState> state, std::string ns,
                      std::vector<core::crypto::PublicKey> peers) {
  co_await join(*state, ns, std::move(peers));
}

Task<void> announce_owned(std::shared_ptr<state::AppState> state, std::string ns, Timers timers) {
  co_await announce_to(*state, ns, std::move(timers));
}

}  // namespace

bool join_soon(state::AppState& state, std::string_view ns, std::vector<core::crypto::PublicKey> peers) {
  if (!state.presence_sender(ns)) return false;
  runtime::spawn(state.node().endpoint().executor(),
                 join_owned(state.shared_from_this(), std::string(ns), std::move(peers)));
  return true;
}

Task<Received> receive(state::AppState& state, std::string_view ns, ByteView content, std::uint64_t now,
                       std::chrono::milliseconds fresh) {
  const std::string ns_text(ns);
  if (content.size() > formats::kMaxClaimMessage) {
    logging::info(kTarget, "discarded an oversized presence claim",
                  {{"namespace_id", ns_text}, {"bytes", std::to_string(content.size())}});
    co_return Received{};
  }
  auto read = formats::read_claim_message(content);
  if (!read) {
    logging::info(kTarget, "discarded a presence claim this build cannot read", {{"namespace_id", ns_text}});
    co_return Received{};
  }
  core::claim::Claim claim = *std::move(read);
  if (const auto why = claim.rejection(ns_text, now)) {
    const auto skew = static_cast<std::int64_t>(claim.issued_at) - static_cast<std::int64_t>(now);
    logging::info(kTarget, "discarded a presence claim",
                  {{"namespace_id", ns_text},
                   {"account", short_form(claim.account)},
                   {"device", short_form(claim.device_cert.device)},
                   {"skew_ms", std::to_string(skew)},
                   {"why", std::string(*why)}});
    co_return Received{};
  }
  const bool member = co_await may_claim(state, ns_text, claim);
  if (!member) {
    logging::info(kTarget, "discarded a presence claim from somebody not in this server",
                  {{"namespace_id", ns_text}, {"account", short_form(claim.account)}});
    co_return Received{};
  }
  const auto [changed, newcomer] = state.remember_presence(ns_text, std::move(claim), now, fresh);
  // Somebody who came into our channel is called at once.
  if (changed) voice::connect_occupants(state, ns_text);
  co_return Received{.changed = changed, .newcomer = newcomer};
}

namespace {

// What the task waits on, kept apart so that a busy topic cannot hide a
// tick: the beat and the timer raise flags, the topic's next event waits in
// a one-item mailbox, and each of them wakes the task.
struct Wakes {
  runtime::Notify wake;
  std::atomic<bool> check{false};
  std::atomic<bool> heartbeat{false};
  // Whether a heartbeat has a claim to broadcast: only with somebody to
  // hear it, or when the task has lost count of its neighbours.
  std::atomic<bool> announcing{false};
  std::mutex mutex;
  std::optional<std::optional<gossip::Event>> event;  // inner none: the stream ended
  runtime::Notify taken;                               // the mailbox is free again
};

// The heartbeat, on the node's beat: every server's in one pass on one
// thread. It dials the call's members whose link dropped itself, and wakes
// the task only when it has a claim to broadcast, so a server nobody is
// reached in costs its heartbeat no wake of its own.
runtime::Beat::Registration join_heartbeats(const runtime::Executor& executor, std::shared_ptr<Wakes> wakes,
                                            std::shared_ptr<state::AppState> state, std::string ns,
                                            std::chrono::milliseconds period) {
  return runtime::Beat::join(executor, period, [wakes = std::move(wakes), state = std::move(state), ns] {
    if (wakes->announcing.load()) {
      wakes->heartbeat.store(true);
      wakes->wake.notify_one();
    }
    // A call member whose link dropped is dialled again here, not only when
    // its claim changes.
    voice::connect_occupants(*state, ns);
  });
}

// The check's ticks, only while it has work: a server nobody has been heard
// in sleeps until a claim is stored or somebody is noted as seen, so an idle
// device is not woken every few seconds by each server it knows.
Task<void> raise_checks(std::shared_ptr<Wakes> wakes, std::shared_ptr<state::AppState> state, std::string ns,
                        std::chrono::milliseconds period) {
  runtime::Interval interval(period, runtime::Phase::kShared);
  co_await interval.tick();  // the immediate first tick passes
  for (;;) {
    if (!state->presence_check_due(ns)) {
      // Subscribed before the second look, so work that came in between
      // still wakes it.
      auto noted = state->watch_presence_check();
      if (!state->presence_check_due(ns)) {
        co_await noted.wait();
        interval.reset();
      }
    }
    co_await interval.tick();
    wakes->check.store(true);
    wakes->wake.notify_one();
  }
}

Task<void> forward_events(std::shared_ptr<Wakes> wakes, runtime::Receiver<gossip::Event> events) {
  for (;;) {
    std::optional<gossip::Event> item = co_await events.recv();
    const bool ended = !item;
    for (;;) {
      {
        std::lock_guard lock(wakes->mutex);
        if (!wakes->event) {
          wakes->event.emplace(std::move(item));
          break;
        }
      }
      co_await wakes->taken.notified();
    }
    wakes->wake.notify_one();
    if (ended) co_return;
  }
}

std::optional<std::optional<gossip::Event>> take_event(Wakes& wakes) {
  std::optional<std::optional<gossip::Event>> out;
  {
    std::lock_guard lock(wakes.mutex);
    out.swap(wakes.event);
  }
  if (out) wakes.taken.notify_one();
  return out;
}

enum class Next { kCheck, kHeartbeat, kEvent };

std::size_t random_start() {
  std::uint8_t byte = 0;
  core::crypto::random_bytes(std::span(&byte, 1));
  return byte % 3;
}

struct Running {
  std::shared_ptr<platform::shell::Shell> app;
  std::shared_ptr<state::AppState> state;
  std::string ns;
  Timers timers;
  runtime::Executor executor;
};

Task<void> call_check(const Running& t) {
  if (auto ctx = sync::Context::of(*t.app, t.executor)) co_await dm::end_call_if_partner_left(*ctx, t.ns);
}

Task<void> run(state::SyncTaskGuard guard, Running t, std::shared_ptr<gossip::Gossip> topics,
               std::vector<core::crypto::PublicKey> peers) {
  [[maybe_unused]] const state::SyncTaskGuard held = std::move(guard);
  const auto topic = core::claim::topic_for(t.ns);
  auto subscribed = topics->subscribe(topic, std::move(peers));
  if (!subscribed) {
    logging::warn(kTarget, "could not join the presence topic",
                  {{"namespace_id", t.ns}, {"err", subscribed.error().chain()}});
    co_return;
  }
  t.state->set_presence_sender(t.ns, subscribed->sender);
  co_await announce_to(*t.state, t.ns, t.timers);

  auto wakes = std::make_shared<Wakes>();
  const runtime::Beat::Registration heartbeats = join_heartbeats(t.executor, wakes, t.state, t.ns, t.timers.heartbeat);
  const runtime::AbortOnDrop checks(
      runtime::spawn(t.executor, raise_checks(wakes, t.state, t.ns, t.timers.check)).abort_handle());
  const runtime::AbortOnDrop events(
      runtime::spawn(t.executor, forward_events(wakes, std::move(subscribed->events))).abort_handle());

  // The topic's neighbours, as its events tell them. A claim broadcast with
  // none reaches nobody, and the first one to come up is announced to then,
  // so heartbeats wait for one. Once events were lost the count may be short:
  // from then on every heartbeat goes out.
  std::set<core::crypto::PublicKey> neighbours;
  bool neighbours_known = true;

  for (;;) {
    // Whichever is ready, starting from a random one each time round.
    std::optional<Next> next;
    std::optional<gossip::Event> event;
    const std::size_t start = random_start();
    for (std::size_t i = 0; i < 3 && !next; ++i) {
      switch ((start + i) % 3) {
        case 0:
          if (wakes->check.exchange(false)) next = Next::kCheck;
          break;
        case 1:
          if (wakes->heartbeat.exchange(false)) next = Next::kHeartbeat;
          break;
        default:
          if (auto taken = take_event(*wakes)) {
            if (!*taken) {
              t.state->clear_presence_sender(t.ns);
              co_return;
            }
            event = std::move(*taken);
            next = Next::kEvent;
          }
      }
    }
    if (!next) {
      co_await wakes->wake.notified();
      continue;
    }
    if (next == Next::kCheck) {
      t.state->save_last_seen_if_due();
      if (t.state->expire_presence(t.ns, t.timers.now(), t.timers.fresh)) {
        events::emit_presence_changed(*t.app, t.ns);
        co_await call_check(t);
      }
    } else if (next == Next::kHeartbeat) {
      // Raised while there was somebody; they may have gone meanwhile.
      if (wakes->announcing.load()) co_await announce_to(*t.state, t.ns, t.timers);
    } else if (event->kind == gossip::Event::Kind::kNeighborUp) {
      logging::info(kTarget, "presence neighbour up",
                    {{"namespace_id", t.ns}, {"peer", short_form(core::public_key_text(event->peer))}});
      neighbours.insert(event->peer);
      co_await announce_to(*t.state, t.ns, t.timers);
    } else if (event->kind == gossip::Event::Kind::kNeighborDown) {
      neighbours.erase(event->peer);
      logging::info(kTarget, "presence neighbour down",
                    {{"namespace_id", t.ns}, {"peer", short_form(core::public_key_text(event->peer))}});
    } else if (event->kind == gossip::Event::Kind::kReceived) {
      const Bytes content = std::move(event->content);
      const Received got = co_await receive(*t.state, t.ns, content, t.timers.now(), t.timers.fresh);
      if (got.changed) {
        events::emit_presence_changed(*t.app, t.ns);
        co_await call_check(t);
      }
      // The newcomer hears this device now rather than at the next heartbeat.
      if (got.newcomer) runtime::spawn(t.executor, announce_owned(t.state, t.ns, t.timers));
    } else if (event->kind == gossip::Event::Kind::kLagged) {
      // The claims lost are repeated by their heartbeats; a lost neighbour
      // event leaves the count unsure.
      neighbours_known = false;
    }
    wakes->announcing.store(!neighbours.empty() || !neighbours_known);
  }
}

}  // namespace

bool spawn(platform::shell::Shell& app, const P2pNode& node, std::string_view ns,
           std::vector<core::crypto::PublicKey> peers, Timers timers) {
  auto state = app.state().get<state::AppState>();
  if (!state || !node.gossip()) return false;
  const std::string key = state::presence_task_key(ns);
  if (!state->claim_sync_task(key)) return false;
  const runtime::Executor executor = node.endpoint().executor();
  Running t{app.shared_from_this(), state, std::string(ns), std::move(timers), executor};
  auto task = runtime::spawn(executor, run(state->sync_task_guard(key), std::move(t), node.gossip(), std::move(peers)));
  state->register_sync_task(key, task.abort_handle());
  return true;
}

}  // namespace quor::p2p::presence
