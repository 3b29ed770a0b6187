#include "src/invoke.h"

#include <memory>
#include <utility>

#include "src/commands/handlers.h"

namespace quor::run {
namespace {

using platform::shell::Resolver;

void answer(Resolver& resolve, error::AppResult<std::string> reply) {
  if (reply) resolve(std::move(*reply));
  else resolve(fail(reply.error().display()));
}

}  // namespace

Error command_not_found(std::string_view command) {
  return Error("there is no command named \"" + std::string(command) + "\"");
}

bool dispatch(platform::shell::Shell& shell, platform::shell::Invocation& call, Resolver& resolve) {
  auto index = commands::find_command(call.command);
  if (!index) return false;
  commands::Handler handler = commands::all_handlers().find(*index);
  if (handler == nullptr) return false;

  if (call.command == "app_focused") {  // answered on the spot, on the main thread
    commands::Call c{shell, std::move(call), commands::Args()};
    answer(resolve, handler(c));
    return true;
  }
  // Decoding happens in the task too, so large bodies never hold up the loop.
  shell.spawn([handle = shell.shared_from_this(), handler, call = std::move(call),
               resolve = std::move(resolve)]() mutable {
    auto args = commands::Args::parse(call.command, call.args_json);
    if (!args) {
      resolve(std::unexpected(args.error()));
      return;
    }
    commands::Call c{*handle, std::move(call), std::move(*args)};
    answer(resolve, handler(c));
  });
  return true;
}

void invoke_handler(platform::shell::Shell& shell, platform::shell::Invocation call, Resolver resolve) {
  if (!dispatch(shell, call, resolve)) resolve(std::unexpected(command_not_found(call.command)));
}

}  // namespace quor::run
