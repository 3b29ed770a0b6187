// Events on their way to the windows' pages. Events emitted close together
// (every server's periodic report comes on one beat) reach each page as one
// script: one evaluation, one message to the web process, serves them all,
// in the order they were emitted. An event that tells how something stands
// now goes to a page only when the page holds another state of it: each
// script costs the web process milliseconds however little it changes.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::platform::shell {

class Deliveries {
 public:
  using Clock = std::chrono::steady_clock;

  // A script longer than this takes no more events, so one evaluation stays
  // short; an event longer by itself goes alone.
  static constexpr std::size_t kBatchBytes = 256 * 1024;
  // How long after its document began a page is sent a state it was sent
  // already: until its listeners are wired, what it is sent is lost. The
  // page's own start steps are given as long.
  static constexpr std::chrono::seconds kPageSettles{20};

  // Queues an event's script for every window (`label` none) or for one;
  // true when the queue was empty, so the caller schedules a `take`. A
  // script with a `state` key is the state it names, sent to a page only
  // when the page was not sent that very script for it last.
  bool add(std::optional<std::string> label, std::string script, std::string state = {});

  // The window's page began a document at `now`: it holds no state yet.
  void page_started(const std::string& label, Clock::time_point now);
  // The window is gone.
  void forget(const std::string& label);

  // Empties the queue into the scripts each window of `labels` runs, as
  // (label, script) in the order the events were queued.
  std::vector<std::pair<std::string, std::string>> take(const std::vector<std::string>& labels,
                                                        Clock::time_point now = Clock::now());

 private:
  struct Queued {
    std::optional<std::string> label;
    std::string script;
    std::string state;
  };
  struct Page {
    std::optional<Clock::time_point> started;
    std::map<std::string, std::string> held;  // state key -> the script it was sent
  };
  // Whether `page` is to run a script of `state`, noting that it holds it.
  static bool changes(Page& page, const Queued& queued, Clock::time_point now);

  std::mutex mutex_;
  std::vector<Queued> queued_;
  std::map<std::string, Page> pages_;  // by window label
};

}  // namespace quor::platform::shell
