#include "src/invoke.h"

#include <exception>
#include <memory>
#include <utility>

#include "platform/runtime/runtime.h"
#include "src/commands/handlers.h"
#include "src/lib.h"
#include "src/logging.h"

namespace quor::run {
namespace {

using platform::shell::Invocation;
using platform::shell::Resolver;

void answer(Resolver& resolve, commands::Reply reply) {
  if (reply) resolve(std::move(*reply));
  else resolve(fail(reply.error().display()));
}

// One call's whole life: decoding, the handler and the answer, so a large
// body is never decoded on the main thread. The page's promise is settled
// exactly once, even when the handler throws.
platform::runtime::Task<void> run_command(std::shared_ptr<Shell> shell, commands::Handler handler,
                                          Invocation call, Resolver resolve) {
  auto args = commands::Args::parse(call.command, call.args_json);
  if (!args) {
    resolve(std::unexpected(args.error()));
    co_return;
  }
  const std::string command = call.command;
  commands::Call c{*shell, std::move(call), std::move(*args)};
  std::optional<commands::Reply> reply;
  // A thrown exception is a fault of ours, not an answer: its text (a
  // library's wording, perhaps a path or a value) goes to the log, and the
  // page gets the refusal in our own words.
  std::string cause = "not an exception";
  try {
    reply.emplace(co_await handler(c));
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
  }
  if (!reply) {
    logging::error("quor_lib", "command ended on an exception", {{"command", command}, {"cause", cause}});
    reply.emplace(fail(command_fault(command)));
  }
  answer(resolve, std::move(*reply));
}

}  // namespace

Error command_fault(std::string_view command) {
  return Error(std::string(command) + " stopped on an internal fault; the log has the details");
}

Error command_not_found(std::string_view command) {
  return Error("there is no command named \"" + std::string(command) + "\"");
}

bool dispatch(Shell& shell, Invocation& call, Resolver& resolve, const commands::Handlers& handlers) {
  auto index = commands::find_command(call.command);
  if (!index) return false;
  const auto& slot = handlers.find(*index);
  if (slot.immediate) {
    answer(resolve, slot.immediate(shell));
    return true;
  }
  if (!slot.task) return false;
  // Detached: the task ends when its handler has answered.
  (void)platform::runtime::spawn(runtime().executor(),
                                 run_command(shell.shared_from_this(), slot.task, std::move(call), std::move(resolve)));
  return true;
}

bool dispatch(Shell& shell, Invocation& call, Resolver& resolve) {
  return dispatch(shell, call, resolve, commands::all_handlers());
}

void invoke_handler(Shell& shell, Invocation call, Resolver resolve) {
  if (!dispatch(shell, call, resolve)) resolve(std::unexpected(command_not_found(call.command)));
}

}  // namespace quor::run
