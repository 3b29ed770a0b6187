/*
 * Answers who this device and its account are, and carries out the switch to another account key.
 * A switch runs in a fixed order: take the process-wide guard, prepare what needs the old key,
 * store the new key, then leave or migrate the servers, tell the page and publish to friends.
 * Creating a key and importing a phrase both end in adopt_master_key, which demands a guard as
 * proof that the switch is held. The guard's flag and its wake-up condition are one shared static
 * object.
 */
#include "src/commands/identity/identity.h"

#include <mutex>
#include <optional>

#include "core/public_key.h"
#include "formats/json/record.h"
#include "formats/json/writer.h"
#include "platform/runtime/condition.h"
#include "src/commands/handlers.h"
#include "src/commands/identity/profile.h"
#include "src/commands/identity/status.h"
#include "src/events.h"
#include "src/p2p/friending/friending.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/sync.h"
#include "src/p2p/profile.h"
#include "src/p2p/state/state.h"

namespace quor::commands::identity {
namespace {

// The held switch is the busy flag, not the mutex, which is locked only for the moment it takes to
// read or change the flag. A std::mutex has to be unlocked by the thread that locked it, which a
// coroutine that suspends during a switch cannot promise.
struct SwitchState {
  std::mutex mutex;
  bool busy = false;
  platform::runtime::Condition released;
};

SwitchState& switch_state() {
  static SwitchState state;
  return state;
}

void write_optional(formats::json::Writer& w, const std::optional<std::string>& value) {
  if (value) w.string(*value);
  else w.null();
}

Task<error::AppResult<std::string>> import_phrase(platform::shell::Shell& app, p2p::state::AppState& state,
                                                  const std::string& phrase, bool carry_over) {
  // The phrase goes into no log and no error text: only the parser's verdict does.
  auto key = core::master::MasterKey::from_phrase(phrase);
  // A phrase that does not parse fails here, before any waiting for another switch.
  if (!key) co_return fail(std::move(key).error());
  const SwitchGuard held = co_await hold_account_switch();
  // Compared only once the switch is held: the switch that was waited for may itself have changed
  // the account.
  if (key->account_id() == state.account_id()) co_return fail("this device is already using that account");
  co_return co_await adopt_master_key(app, state, *std::move(key), carry_over, held);
}

}  // namespace

SwitchGuard::~SwitchGuard() {
  // A guard that was moved from no longer holds anything, so the switch is released once, by the
  // last owner.
  if (!held_) return;
  SwitchState& s = switch_state();
  {
    std::lock_guard lock(s.mutex);
    s.busy = false;
  }
  // Every waiter wakes and looks at the flag again in hold_account_switch; one takes it and the
  // others subscribe anew.
  s.released.notify_all();
}

Task<SwitchGuard> hold_account_switch() {
  SwitchState& s = switch_state();
  while (true) {
    std::optional<platform::runtime::Condition::Waiter> waiter;
    {
      std::lock_guard lock(s.mutex);
      if (!s.busy) {
        s.busy = true;
        break;
      }
      // Subscribed under the same lock that saw the flag set. The release has to take this mutex
      // before it notifies, so a release between the check and the wait below is not missed.
      waiter.emplace(s.released.subscribe());
    }
    co_await waiter->wait();
  }
  co_return SwitchGuard();
}

Task<error::AppResult<std::string>> adopt_master_key(platform::shell::Shell& app, p2p::state::AppState& state,
                                                     core::master::MasterKey key, bool carry_over,
                                                     const SwitchGuard&) {
  // Read before the key is moved into the state; it is needed for the handovers and the answer.
  const std::string account = key.account_id();
  std::vector<core::schema::Handover> handovers;
  std::optional<p2p::profile::OldAccount> left;
  if (carry_over) {
    // Has to come before replace_master, because the handovers are signed with the key that call
    // replaces.
    handovers = co_await p2p::profile::sign_handovers(state, account);
  } else {
    // Read what the old key names now, but leave only once the new key is
    // stored: a switch that fails must not cost the user their servers.
    left = p2p::profile::read_old_account(state);
  }
  auto replaced = state.replace_master(std::move(key));
  if (!replaced) co_return fail(std::move(replaced).error());
  if (left) co_await p2p::profile::abandon_account(app, state, *left);
  // Runs in both cases; without carry_over the list of handovers is empty.
  co_await p2p::profile::migrate_account(state, *replaced, handovers);
  // The new account's card, its friends' cards and the device list follow
  // from the friend system, started afresh for the new account; the page
  // reads the identity again now.
  events::emit_identity_changed(app);
  co_await p2p::friends::sync_all_cards(app, state);
  co_await p2p::friends::publish_quietly(state);
  co_return account;
}

std::string identity_view(p2p::state::AppState& state) {
  const auto profile = state.profile();
  const std::string node_id = state.device_id();
  // This device comes first in the list, followed by the account's other known devices.
  std::vector<std::string> devices{node_id};
  for (const auto& addr : p2p::friends::our_devices(state)) devices.push_back(core::public_key_text(addr.node_id));

  formats::json::Writer w;
  w.begin_object();
  w.key("nodeId");
  w.string(node_id);
  w.key("accountId");
  w.string(state.account_id());
  w.key("deviceName");
  w.string(state.device_cert().device_name);
  w.key("usernameChosen");
  w.boolean(state.username_chosen());
  w.key("username");
  w.string(profile.username);
  w.key("fullName");
  write_optional(w, profile.full_name);
  w.key("avatarHash");
  write_optional(w, profile.avatar_hash);
  w.key("devices");
  w.begin_array();
  for (const auto& d : devices) w.string(d);
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

void register_commands(Handlers& h) {
  h.add("get_identity", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    co_return identity_view(*state);
  });
  h.add("get_identity_ticket", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    co_return formats::json::write(p2p::friending::make_code(*state));
  });
  h.add("export_master_phrase", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    co_return formats::json::write(state->master_phrase());
  });
  h.add("create_master_key", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const SwitchGuard held = co_await hold_account_switch();
    // The literal true is carry_over, so a newly created account takes over the servers. The guard
    // lives in this coroutine's frame and is released only when the handler ends.
    auto adopted = co_await adopt_master_key(c.shell, *state, core::master::MasterKey::generate(), true, held);
    if (!adopted) co_return fail(std::move(adopted).error());
    co_return formats::json::write(*adopted);
  });
  h.add("import_master_phrase", [](Call& c) -> CommandTask {
    auto phrase = QUOR_CO_TRY(c.args.get<std::string>("phrase"));
    const bool carry_over = QUOR_CO_TRY(c.args.get<bool>("carryOver"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto adopted = co_await import_phrase(c.shell, *state, phrase, carry_over);
    // Comes before the result is examined, so a refused import and a finished one both reach it.
    // import_phrase took the phrase by reference, so this is the very string it parsed.
    core::crypto::wipe({reinterpret_cast<std::uint8_t*>(phrase.data()), phrase.size()});
    if (!adopted) co_return fail(std::move(adopted).error());
    co_return formats::json::write(*adopted);
  });
  register_profile_commands(h);
  register_status_commands(h);
}

}  // namespace quor::commands::identity
