#include "src/commands/handlers.h"

#include <algorithm>
#include <cstdlib>

#include "src/commands/windows.h"

namespace quor::commands {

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
    windows::register_commands(h);
    return h;
  }();
  return handlers;
}

}  // namespace quor::commands
