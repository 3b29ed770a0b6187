/*
 * Collects scripts from the emitting threads under one lock and hands them out in batches per
 * window. `add` reports the step from empty to non-empty, so one scheduled `take` serves
 * everything queued until it runs. `take` asks `changes` about scripts with a state key, and that
 * compares them with the page's record. `page_started` replaces the record, since a new document
 * has seen none of it.
 */
#include "platform/shell/deliveries.h"

namespace quor::platform::shell {

bool Deliveries::add(std::optional<std::string> label, std::string script, std::string state) {
  std::lock_guard lock(mutex_);
  queued_.push_back({std::move(label), std::move(script), std::move(state)});
  return queued_.size() == 1;
}

void Deliveries::page_started(const std::string& label, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  pages_[label] = {now, {}};
}

void Deliveries::forget(const std::string& label) {
  std::lock_guard lock(mutex_);
  pages_.erase(label);
}

bool Deliveries::changes(Page& page, const Queued& queued, Clock::time_point now) {
  auto held = page.held.find(queued.state);
  if (held != page.held.end() && held->second == queued.script) return false;
  // For a document begun at 0 s, the same state queued at 5 s, 19 s and 21 s is sent three times;
  // from 21 s on it is held and skipped.
  if (page.started && now - *page.started < kPageSettles) return true;  // may not be heard: not held
  page.held[queued.state] = queued.script;
  return true;
}

std::vector<std::pair<std::string, std::string>> Deliveries::take(const std::vector<std::string>& labels,
                                                                  Clock::time_point now) {
  std::vector<Queued> queued;
  std::lock_guard lock(mutex_);
  queued.swap(queued_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& label : labels) {
    std::string batch;
    Page* page = nullptr;
    for (const auto& q : queued) {
      if (q.label && *q.label != label) continue;
      if (!q.state.empty()) {
        if (!page) page = &pages_[label];
        if (!changes(*page, q, now)) continue;
      }
      if (!batch.empty() && batch.size() + q.script.size() > kBatchBytes) {
        out.emplace_back(label, std::move(batch));
        batch.clear();
      }
      batch += q.script;
    }
    if (!batch.empty()) out.emplace_back(label, std::move(batch));
  }
  return out;
}

}  // namespace quor::platform::shell
