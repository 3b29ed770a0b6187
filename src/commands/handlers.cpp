#include "src/commands/handlers.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <future>

#include <boost/asio/post.hpp>

#include "platform/runtime/runtime.h"
#include "platform/shell/shell.h"
#include "src/p2p/state.h"

#include "src/commands/diagnostics.h"
#include "src/commands/settings.h"
#include "src/commands/storage.h"
#include "src/commands/update.h"
#include "src/commands/wallpaper.h"
#include "src/commands/windows.h"

namespace quor::commands {

Status run_blocking(std::function<void()> work) {
  // Held by a plain closure: the pool would take a bare packaged_task as a
  // completion token and claim its future itself.
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
  auto done = task->get_future();
  boost::asio::post(platform::runtime::blocking_pool(), [task] { (*task)(); });
  try {
    done.get();
    return ok();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("the work ended abnormally");
  }
}

Result<std::shared_ptr<p2p::state::AppState>> app_state(Call& call) {
  auto state = call.shell.state().get<p2p::state::AppState>();
  if (!state) return fail("the application is still starting");
  return state;
}

void Handlers::add(std::string_view name, Handler handler) {
  auto index = find_command(name);
  if (!index) std::abort();
  slots_[*index] = handler;
}

std::size_t Handlers::registered() const {
  return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](Handler h) { return h != nullptr; }));
}

const Handlers& all_handlers() {
  static const Handlers handlers = [] {
    Handlers h;
    diagnostics::register_commands(h);
    settings::register_commands(h);
    storage::register_commands(h);
    update::register_commands(h);
    wallpaper::register_commands(h);
    windows::register_commands(h);
    return h;
  }();
  return handlers;
}

}  // namespace quor::commands
