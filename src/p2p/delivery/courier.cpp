/*
 * Runs an endless loop of passes that compare the ledger with what each server's host holds. A
 * pass asks the ledger for servers and missing blobs, connects to the host, asks about each blob,
 * pushes files the host lacks, then records and announces what is found there. Whatever is worth
 * trying again ends up in a single retry flag, which Backoff turns into the pause before the next
 * pass. Passes work on copies taken from the ledger, so its lock is not held across an await.
 */
#include "src/p2p/delivery/courier.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "core/public_key.h"
#include "core/schema.h"
#include "platform/blobs/client.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/blobs/wire.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "src/logging.h"
#include "src/p2p/delivery/delivery.h"
#include "src/p2p/delivery/host.h"
#include "src/p2p/neighbours.h"
#include "src/p2p/serving.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::delivery {

namespace blobs = platform::blobs;
namespace runtime = platform::runtime;

namespace {

constexpr std::string_view kTarget = "quor::p2p::delivery";

// A hash in log lines: its first five bytes.
std::string short_hash(const blobs::Hash& hash) { return hash.to_hex().substr(0, 10); }

// Reports until the blob is whole, the reports end or fail; with `first_only`
// the first report decides.
Task<bool> follow_reports(blobs::Link& link, blobs::Hash hash, bool first_only) {
  auto opened = co_await blobs::RemoteObserver::open(link, hash);
  if (!opened) co_return false;
  // Ranges add up over the reports, since one report may cover just part of the blob: groups 0 to
  // 3 in one and 4 to 7 in a later one together complete a blob of eight.
  blobs::GroupRanges held;
  for (;;) {
    auto report = co_await opened->next();
    if (!report || !*report) co_return false;
    const blobs::Holding& holding = **report;
    if (holding.present) {
      for (const auto& range : holding.groups.ranges()) held.insert(range.start, range.end);
      if (held.covers(blobs::group_count(holding.size))) co_return true;
    }
    if (first_only) co_return false;
  }
}

// Connects to the host on the blob protocol; none after a logged failure.
Task<std::optional<blobs::QuicLink>> reach(const sync::Context& ctx, const std::string& ns,
                                           platform::net::NodeAddr addr, const CourierTimers& timers) {
  // Two layers come back: the outer is empty when the time ran out, the inner holds the connection
  // or its error.
  auto connected = co_await runtime::timeout(timers.connect, ctx.node().endpoint().connect(addr, blobs::kAlpn));
  if (!connected) {
    logging::debug(kTarget, "the VPS took too long to reach", {{"namespace_id", ns}});
    co_return std::nullopt;
  }
  if (!*connected) {
    logging::debug(kTarget, "the VPS could not be reached to deliver to",
                   {{"namespace_id", ns}, {"err", connected->error().chain()}});
    co_return std::nullopt;
  }
  co_return blobs::QuicLink(**std::move(connected));
}

}  // namespace

// With the default timers, passes that leave work pause 2, 4, 8, 16, 32, then 60 seconds each
// time, as the doubled 64 is cut to the cap. A clean pass resets the next step to 2 seconds and
// answers the idle wait.
std::chrono::milliseconds Backoff::after_pass(bool retry) {
  if (!retry) {
    next_ = timers_.first_backoff;
    return timers_.idle;
  }
  const auto wait = next_;
  next_ = std::min(next_ * 2, timers_.backoff_cap);
  return wait;
}

Task<bool> peer_holds(blobs::Link& link, const blobs::Hash& hash, std::optional<std::chrono::milliseconds> wait,
                      const CourierTimers& timers) {
  auto held = co_await runtime::timeout(wait.value_or(timers.first_report), follow_reports(link, hash, !wait));
  co_return held && *held;
}

Task<bool> push(const sync::Context& ctx, blobs::Link& link, const blobs::Hash& hash, const CourierTimers& timers) {
  blobs::Store& store = *ctx.node().stores().second;
  const blobs::BlobStatus status = store.status(hash);
  if (status.kind != blobs::BlobStatus::kComplete) co_return false;  // nothing whole to send
  const std::uint64_t bytes = status.bytes();
  const Status pushed = co_await blobs::push(link, store, hash);
  if (!pushed) {
    logging::warn(kTarget, "a file could not be sent to the VPS",
                  {{"hash", short_hash(hash)}, {"err", pushed.error().chain()}});
    co_return false;
  }
  // At 1 Mbit/s, the slowest host we still wait for, never under two minutes.
  const std::chrono::milliseconds hold = blobs::push_time_limit(bytes);
  // A finished push does not prove that the host kept the file; its own reports, followed for up
  // to the limit, decide.
  const bool held = co_await peer_holds(link, hash, hold, timers);
  if (held) {
    logging::info(kTarget, "a file was taken to the VPS", {{"hash", short_hash(hash)}, {"bytes", std::to_string(bytes)}});
  } else {
    logging::warn(kTarget, "the VPS did not end up with a file it was sent",
                  {{"hash", short_hash(hash)}, {"bytes", std::to_string(bytes)}});
  }
  co_return held;
}

Task<bool> courier_round(const sync::Context& ctx, const CourierTimers& timers) {
  bool retry = false;
  // One time for the whole pass, so servers_waiting and waiting_on judge the age of a record
  // alike.
  const std::uint64_t now = core::schema::now_millis();
  Ledger& ledger = ctx.state->ledger();
  const std::set<std::string> servers = ledger.servers_waiting(now);
  for (const std::string& ns : servers) {
    const auto id = platform::docs::NamespaceId::parse(ns);
    if (!id) continue;
    const auto binding = co_await ctx.neighbours->current_binding(*ctx.state, *id);
    if (!binding) continue;  // no host: its records wait until it gets one
    const auto host_id = binding->endpoint_id();
    if (!host_id) continue;
    const std::string host = core::public_key_text(*host_id);
    const std::vector<Waiting> waiting = ledger.waiting_on(ns, host, now);
    // Checked before connecting: servers_waiting goes by age alone, so a server whose host already
    // holds everything still turns up while its records are young.
    if (waiting.empty()) continue;
    auto addr = co_await ctx.neighbours->addr_of(*binding);
    if (!addr) continue;  // logged where it was looked up; a retry would not find it sooner
    auto link = co_await reach(ctx, ns, *std::move(addr), timers);
    if (!link) {
      retry = true;
      continue;
    }
    for (const Waiting& item : waiting) {
      const auto hash = blobs::Hash::parse(item.hash);
      if (!hash) continue;
      bool held = co_await peer_holds(*link, *hash, std::nullopt, timers);
      // Stored content reaches the host by document sync; the courier only
      // confirms it, and never sends it.
      if (!held && !item.is_file) {
        retry = true;
        continue;
      }
      if (!held) held = co_await push(ctx, *link, *hash, timers);
      if (!held) {
        retry = true;
        continue;
      }
      // Marks every record that names this hash, whatever its server, so one confirmation can
      // change several messages. If the hash is listed twice, the second call changes nothing and
      // nothing is announced again.
      auto changed = ledger.record(item.hash, host);
      co_await announce_changes(ctx, std::move(changed));
    }
    link->close();  // code 0, "done"
  }
  co_return retry;
}

Task<void> courier(sync::Context ctx, CourierTimers timers) {
  Backoff backoff(timers);
  runtime::Notify& wake = ctx.state->ledger().wake();
  for (;;) {
    const bool retry = co_await courier_round(ctx, timers);
    const auto wait = backoff.after_pass(retry);
    // A wake cuts a long backoff short and starts the steps over, so a newly sent file that fails
    // is tried again after 2 seconds rather than 60.
    auto woken = co_await runtime::timeout(wait, wake.notified());
    if (woken) backoff.woken();
  }
}

void spawn_couriers(const sync::Context& ctx, CourierTimers timers) {
  // subscribe() is evaluated here, so the subscription exists before the courier is spawned.
  runtime::spawn(ctx.executor, serving::watch_devices(ctx, ctx.node().serving()->subscribe()));
  runtime::spawn(ctx.executor, courier(ctx, timers));
}

}  // namespace quor::p2p::delivery
