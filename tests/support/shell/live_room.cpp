/*
 * Starts, joins and leaves a live-room call by clicking through the page with XPath. Each step
 * clicks, then waits for what the click should bring, so the next step can follow at once.
 * Starting and joining both end when call_tile finds the user's own tile; hanging up ends when
 * Join is offered again.
 */
#include "tests/support/shell/live_room.h"

#include "tests/support/shell/first_steps.h"

namespace quor::testing::shell {
namespace {

constexpr char kOpenRoom[] = "//section[contains(@class,'voice-room')]";

}  // namespace

// The caption must equal the name, so 'Al' does not find 'Alice'. The name goes between
// apostrophes and so must hold none.
std::string call_tile(const std::string& person, bool speaking) {
  return std::string(kOpenRoom) + "//button[" + has_class("tile") + (speaking ? " and " + has_class("speaking") : "") +
         "][.//span[" + has_class("caption") + " and normalize-space()='" + person + "']]";
}

Status start_live_chat(RunningApp& app, const std::string& me) {
  QUOR_TRY(app.click("Start a live chat",
                     "//button[" + has_class("start-live") + " and .//*[normalize-space()='Start a live chat']]"));
  QUOR_TRY(app.find("the own tile in the new room", call_tile(me)));
  return ok();
}

Status join_live_room(RunningApp& app, const std::string& room, const std::string& me) {
  // A room's name may hold an apostrophe ("alice's live channel"): quoted with ".
  QUOR_TRY(app.click(room, "//nav//button[" + has_class("room") + " and .//span[normalize-space()=\"" + room + "\"]]"));
  // A disabled Join does not match, so the click waits until joining is possible.
  QUOR_TRY(app.click("Join", std::string(kOpenRoom) + "//button[normalize-space()='Join' and not(@disabled)]"));
  QUOR_TRY(app.find("the own tile in " + room, call_tile(me)));
  return ok();
}

Status hang_up(RunningApp& app) {
  QUOR_TRY(app.click("Disconnect", std::string(kOpenRoom) + "//button[@aria-label='Disconnect']"));
  QUOR_TRY(app.find("the room's Join button", std::string(kOpenRoom) + "//button[normalize-space()='Join']"));
  return ok();
}

}  // namespace quor::testing::shell
