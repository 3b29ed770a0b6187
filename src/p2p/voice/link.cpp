/*
 * Adapts voice quality by feedback: a background task samples the call's connections on each tick,
 * feeds the totals to an estimate local to that task, and publishes a changed result through two
 * atomics in the shared controls. The task holds the Voice weakly, so it ends by itself once the
 * Voice is gone. Its abort handle sits in link_watch_ under link_mutex_, where a new watch
 * replaces it and stop_audio takes it out.
 */
#include "src/p2p/voice/link.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "platform/runtime/interval.h"
#include "src/logging.h"
#include "src/p2p/voice/forward.h"
#include "src/p2p/voice/peer.h"

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;

// Fewer datagrams than this in a tick say too little about the link.
constexpr std::uint64_t kJudgedSent = 25;
constexpr auto kSlow = 450ms;
constexpr auto kSluggish = 250ms;

Task<void> link_watch_task(std::weak_ptr<Voice> weak) {
  platform::runtime::Interval ticks(2s);
  LinkEstimate estimate;
  for (;;) {
    co_await ticks.tick();
    auto voice = weak.lock();
    if (!voice) co_return;
    auto sample = voice->link_stats();
    // With no connection to judge, the estimate keeps its baseline, and the next sample is
    // measured against the last one taken.
    if (!sample) continue;
    const auto before = std::pair(estimate.bitrate(), estimate.loss_percent());
    const auto after = estimate.update(*sample);
    if (after == before) continue;
    logging::debug(kLogTarget, "voice bitrate follows the link",
                   {{"bitrate", std::to_string(after.first)},
                    {"loss_percent", std::to_string(after.second)},
                    {"rtt_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(sample->rtt).count())}});
    voice->controls()->bitrate.store(after.first, std::memory_order_relaxed);
    voice->controls()->loss_percent.store(after.second, std::memory_order_relaxed);
  }
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> LinkEstimate::update(const LinkSample& sample) {
  // The baseline moves even when the sample is then rejected, so after a drop in the counters the
  // next tick is measured from the lower totals.
  const auto previous = std::exchange(previous_, sample);
  const auto current = std::pair(bitrate_, loss_percent_);
  // Counters that went down: a connection left the watched set.
  if (!previous || sample.sent < previous->sent || sample.lost < previous->lost) return current;
  const std::uint64_t sent = sample.sent - previous->sent;
  const std::uint64_t lost = sample.lost - previous->lost;
  const bool slow = sample.rtt > kSlow;
  if (sent < kJudgedSent && !slow) return current;
  const double loss = sent == 0 ? 0.0 : double(lost) / double(sent + lost);
  // Only the reported loss is smoothed; the bitrate reacts to the raw tick. From zero, one tick at
  // 10% loss reports 4, and a clean judged tick after it 2 (2.4 rounded).
  smoothed_loss_ = 0.4 * loss + 0.6 * smoothed_loss_;
  if (loss > 0.06 || slow) {
    // Repeated bad ticks take 32000 to 24000, 18000, 13500 and then the 12000 floor.
    bitrate_ = std::max(kMinBitrate, static_cast<std::uint32_t>((std::uint64_t(bitrate_) * 3) >> 2));
    good_ticks_ = 0;
  } else if (loss > 0.02 || sample.rtt > kSluggish) {
    // A middling tick holds the bitrate but restarts the count towards the next raise.
    good_ticks_ = 0;
  } else if (++good_ticks_ == 3) {
    bitrate_ = std::min(kMaxBitrate, bitrate_ + 4000);
    good_ticks_ = 0;
  }
  loss_percent_ = static_cast<std::uint32_t>(std::clamp(std::round(smoothed_loss_ * 100.0), 0.0, 25.0));
  return {bitrate_, loss_percent_};
}

void Voice::watch_link(platform::runtime::Executor executor) {
  // The new task's estimate starts at these values and stores only changes, so without this reset
  // an earlier watch's figures would stay in force.
  controls_->bitrate.store(kStartBitrate, std::memory_order_relaxed);
  controls_->loss_percent.store(0, std::memory_order_relaxed);
  auto task = platform::runtime::spawn(executor, link_watch_task(weak_from_this()));
  std::optional<platform::runtime::AbortHandle> replaced;
  {
    std::lock_guard lock(link_mutex_);
    replaced = std::exchange(link_watch_, task.abort_handle());
  }
  if (replaced) replaced->abort();
}

std::optional<LinkSample> Voice::link_stats() const {
  std::vector<platform::net::Connection> watched;
  // A carried call's media travels on its carrier's connection: that path's
  // loss is the call's.
  with_carried([&](const forward::Forward* carried) {
    if (carried) watched.push_back(carried->connection);
  });
  const Current call = current();
  if (call.namespace_id && call.channel_id) {
    std::lock_guard lock(peers_mutex_);
    for (const auto& [id, peer] : peers_)
      if (peer->state.namespace_id == *call.namespace_id && peer->state.channel_id == call.channel_id)
        watched.push_back(peer->connection);
  }
  if (watched.empty()) return std::nullopt;
  LinkSample sample;
  for (const auto& connection : watched) {
    const auto stats = connection.stats();
    sample.sent += stats.udp_datagrams_sent;
    sample.lost += stats.packets_lost;
    // The worst round trip stands for the whole set: one slow path lowers the bitrate for all.
    sample.rtt = std::max(sample.rtt, stats.rtt);
  }
  return sample;
}

}  // namespace quor::p2p::voice
