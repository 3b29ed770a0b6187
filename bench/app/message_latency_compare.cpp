// What a person waits for: Enter on A to the message's row drawn on B, next
// to "message-received" reaching B's page from the same Enter, so the page's
// share shows beside the network's. Two copies of the real application run
// on a private display, as in the end-to-end run; N messages (default 50)
// go one after another. The median and the 95th percentile of each, in
// milliseconds, with the load average.
// Usage: message_latency_compare [messages, default 50]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "formats/json/value.h"
#include "tests/support/shell/app_pair.h"
#include "tests/support/shell/first_steps.h"

using namespace quor;
using namespace quor::testing::shell;
namespace json = quor::formats::json;

namespace {

constexpr char kChannel[] = "general";

// One clock for both pages: each page's own time origin is on the system
// clock, so the two windows' readings compare.
constexpr char kNow[] = "(performance.timeOrigin + performance.now())";

// On A: when Enter is pressed in a text box, the time, under the text sent.
// Capturing on the document runs before the composer's own handler.
const std::string kRecordSent =
    std::string("window.__sentAt = {};"
                "document.addEventListener('keydown', e => {"
                "  if (e.key === 'Enter' && !e.shiftKey && e.target.tagName === 'TEXTAREA')"
                "    window.__sentAt[e.target.value.trim()] = ") + kNow + "; }, true);";

// On B: when "message-received" names a marker, and the first frame after a
// row showing it is in the document.
const std::string kRecordReceived =
    std::string("window.__arrivedAt = {}; window.__drawnAt = {}; const seen = new Set();"
                "const marker = /latency-\\d+/;"
                "window.__QUOR__.listen('message-received', p => {"
                "  const m = JSON.stringify(p).match(marker);"
                "  if (m && !(m[0] in window.__arrivedAt)) window.__arrivedAt[m[0]] = ") + kNow + "; });"
                "new MutationObserver(() => {"
                "  for (const row of document.querySelectorAll('[role=article]')) {"
                "    const m = row.textContent.match(marker);"
                "    if (!m || seen.has(m[0])) continue;"
                "    seen.add(m[0]);"
                "    requestAnimationFrame(() => { window.__drawnAt[m[0]] = " + kNow + "; });"
                "  }"
                "}).observe(document.body, {childList: true, subtree: true, characterData: true});"
                "return true;";

// A page's record of marker → time.
Result<json::Value> record(RunningApp& app, const std::string& name) {
  return app.driver().execute("return window." + name + ";");
}

// Milliseconds from A's Enter to each of B's readings; empty when one is missing.
std::vector<double> delays(const json::Value& sent, const json::Value& seen, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    const std::string marker = "latency-" + std::to_string(i);
    const json::Value* from = sent.find(marker);
    const json::Value* to = seen.find(marker);
    if (!from || !to || from->kind() != json::Kind::number || to->kind() != json::Kind::number) return {};
    out.push_back(to->as_number().as_double() - from->as_number().as_double());
  }
  return out;
}

int run(int count) {
  bool skip = false;
  auto pair = AppPair::start(&skip);
  if (!pair) return std::fprintf(stderr, "%s\n", pair.error().message().c_str()), 1;
  RunningApp& a = *(*pair)->a;
  RunningApp& b = *(*pair)->b;
  const auto stop = [&](const Error& error) {
    std::fprintf(stderr, "%s\n%s\n", error.message().c_str(), (*pair)->logs().c_str());
    return 1;
  };

  // The first steps to a channel both show.
  for (auto [app, name] : {std::pair{&a, "alice"}, std::pair{&b, "bob"}})
    if (auto made = create_account(*app, name); !made) return stop(made.error());
  if (auto made = create_server(a, "Harbour", kChannel); !made) return stop(made.error());
  auto invite = make_invite(a);
  if (!invite) return stop(invite.error());
  if (auto joined = join_server(b, *invite, "Harbour"); !joined) return stop(joined.error());
  if (auto ready = b.find("the channel's composer", composer(kChannel)); !ready) return stop(ready.error());

  if (auto hooked = a.driver().execute(kRecordSent); !hooked) return stop(hooked.error());
  if (auto hooked = b.driver().execute(kRecordReceived); !hooked) return stop(hooked.error());
  for (int i = 0; i < count; ++i) {
    const std::string marker = "latency-" + std::to_string(i);
    if (auto said = say(a, kChannel, marker); !said) return stop(said.error());
    // One at a time: the next Enter waits for this row, as a conversation does.
    if (auto drawn = b.wait_for(marker + " drawn", "window.__drawnAt['" + marker + "']"); !drawn)
      return stop(drawn.error());
  }

  auto sent = record(a, "__sentAt");
  auto arrived = record(b, "__arrivedAt");
  auto drawn = record(b, "__drawnAt");
  if (!sent || !arrived || !drawn) return std::fprintf(stderr, "the pages' records could not be read\n"), 1;
  const auto to_event = delays(*sent, *arrived, count);
  const auto to_row = delays(*sent, *drawn, count);
  if (to_event.empty() || to_row.empty()) {
    std::fprintf(stderr, "a reading is missing: sent %s\narrived %s\ndrawn %s\n", json::to_text(*sent).c_str(),
                 json::to_text(*arrived).c_str(), json::to_text(*drawn).c_str());
    return 1;
  }

  bench::print_load_average();
  std::printf("%d messages, A's Enter to B, in ms\n", count);
  std::printf("%-34s %10s %10s\n", "", "median", "p95");
  const double event_median = bench::median(to_event), event_p95 = bench::percentile(to_event, 0.95);
  const double row_median = bench::median(to_row), row_p95 = bench::percentile(to_row, 0.95);
  std::printf("%-34s %10.1f %10.1f\n", "\"message-received\" in B's page", event_median, event_p95);
  std::printf("%-34s %10.1f %10.1f\n", "the row drawn on B", row_median, row_p95);
  std::printf("%-34s %10.2f %10.2f   (goal: within 2x)\n", "row / event", row_median / event_median,
              row_p95 / event_p95);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 50;
  if (count <= 0) return std::fprintf(stderr, "usage: message_latency_compare [messages]\n"), 2;
  return run(count);
}
