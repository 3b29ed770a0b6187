/*
 * Reads and changes the user's status and reports idle times. A change goes through the
 * application state, which returns the status now in force; comparing it with the one before
 * decides whether it is spread to others. The page and the tray are told after that.
 */
#include "src/commands/identity/status.h"

#include "formats/json/record.h"
#include "formats/json/writer.h"
#include "formats/schema.h"
#include "platform/media/idle.h"
#include "src/commands/handlers.h"
#include "src/events.h"
#include "src/p2p/profile.h"
#include "src/p2p/state/state.h"
#include "src/tray.h"

namespace quor::commands::identity {
namespace {

using core::schema::MemberStatus;

events::Status event_status(MemberStatus status) {
  switch (status) {
    case MemberStatus::kAway: return events::Status::kAway;
    case MemberStatus::kBusy: return events::Status::kBusy;
    // Shares the return below, which also gives a value outside the named ones a defined result.
    case MemberStatus::kOnline: break;
  }
  return events::Status::kOnline;
}

// Tells the page and the tray the status now in force.
void announce(platform::shell::Shell& app, MemberStatus status) {
  events::emit_status_changed(app, event_status(status));
  run::refresh_tray(app);
}

}  // namespace

void register_status_commands(Handlers& h) {
  h.add("set_status", [](Call& c) -> CommandTask {
    const auto status = QUOR_CO_TRY(c.args.get<MemberStatus>("status"));
    auto state = QUOR_CO_TRY(app_state(c));
    const MemberStatus before = state->status();
    // The reply and the announcement carry what the state returns here, not the argument, so the
    // two handlers cannot disagree about the status in force.
    const MemberStatus after = state->set_chosen_status(status);
    if (after != before) co_await p2p::profile::propagate_status(*state);
    // Sent even when nothing changed, so every window shows the choice.
    announce(c.shell, after);
    co_return formats::json::write(after);
  });
  h.add("set_idle", [](Call& c) -> CommandTask {
    const bool idle = QUOR_CO_TRY(c.args.get<bool>("idle"));
    auto state = QUOR_CO_TRY(app_state(c));
    const MemberStatus before = state->status();
    const MemberStatus after = state->set_idle(idle);
    // Unlike set_status, an idle report that leaves the status as it was ends here, with nothing
    // spread or announced.
    if (after == before) co_return formats::json::write(after);
    co_await p2p::profile::propagate_status(*state);
    announce(c.shell, after);
    co_return formats::json::write(after);
  });
  h.add("get_status", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    co_return formats::json::write(state->status());
  });
  h.add("last_seen", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto seen = state->last_seen();
    formats::json::Writer w;
    w.begin_object();
    // One key per account with its time as the value; when nobody has been seen the answer is an
    // empty object, not null.
    for (const auto& [account, at] : seen) {
      w.key(account);
      w.number(static_cast<std::uint64_t>(at));
    }
    w.end_object();
    co_return std::move(w).take();
  });
  h.add("system_idle_seconds", [](Call&) -> CommandTask {
    auto ask = [] { return platform::media::system_idle_seconds(); };
    auto seconds = co_await on_blocking_pool(std::move(ask));
    // Two layers are checked: the blocking work may have failed, or it ran and had no reading to
    // give. Both answer null.
    if (!seconds || !*seconds) co_return std::string("null");
    co_return formats::json::write(**seconds);
  });
}

}  // namespace quor::commands::identity
