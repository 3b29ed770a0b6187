// The handlers of the page's commands, one slot per name of the command
// table; a group fills the slots of the commands it carries out, and a name
// left empty is answered as unknown.
#pragma once

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/docs/keys.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/bridge.h"
#include "src/commands/args.h"
#include "src/commands/table.h"
#include "src/error.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::commands {

// One call, moved whole into the task that runs it.
struct Call {
  platform::shell::Shell& shell;
  platform::shell::Invocation invocation;
  Args args;
};

// The application state the shell holds for every command; an error until
// start-up has registered it.
Result<std::shared_ptr<p2p::state::AppState>> app_state(Call& call);

// The peer-to-peer server the call's "namespaceId" names; a Standard server
// is refused as not supported yet.
error::AppResult<platform::docs::NamespaceId> server_namespace(const p2p::state::AppState& state, const Call& call);

// What a command answers: the reply's JSON text ("null" for a command without
// a result), or the error whose display text rejects the call.
using Reply = error::AppResult<std::string>;

// A command handler is a coroutine on the shared run time, so a command that
// waits on the network, a timer or the user holds no thread:
//
//   h.add("get_settings", [](Call& c) -> CommandTask {
//     auto state = QUOR_CO_TRY(app_state(c));
//     co_return encode(state->settings());
//   });
//
// The call outlives the handler: the dispatcher's task owns it.
using CommandTask = platform::runtime::Task<Reply>;
using Handler = CommandTask (*)(Call& call);

// app_focused alone is answered on the spot, on the dispatcher's thread.
using ImmediateHandler = Reply (*)(platform::shell::Shell& shell);

// The reply of a command without a result.
inline Reply null_reply(Status done) {
  if (!done) return fail(error::AppError(done.error()));
  return std::string("null");
}

// Runs blocking work (file-system walks, file copies) on the run time's
// blocking pool, so command tasks never sit on the disk themselves. Fails
// with the text of an exception that ended the work. The work must own what
// it reads (capture by value): an aborted task does not stop it. Name the
// work before awaiting, as g++ 12 destroys a lambda temporary inside a
// co_await expression twice:
//
//   auto walk = [dir] { return measure(dir); };
//   auto measured = co_await on_blocking_pool(std::move(walk));
template <class F>
platform::runtime::Task<Result<std::invoke_result_t<F>>> on_blocking_pool(F work) {
  using R = std::invoke_result_t<F>;
  std::optional<R> out;
  std::string failure;
  try {
    out.emplace(co_await platform::runtime::spawn_blocking(std::move(work)));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!out) co_return fail(failure);
  co_return std::move(*out);
}

class Handlers {
 public:
  // `name` must be in the command table (checked: an unknown name aborts, as
  // it is a programming error found by the first test run).
  void add(std::string_view name, Handler handler);
  void add_immediate(std::string_view name, ImmediateHandler handler);

  struct Slot {
    Handler task = nullptr;
    ImmediateHandler immediate = nullptr;
    explicit operator bool() const { return task != nullptr || immediate != nullptr; }
  };
  const Slot& find(std::size_t index) const { return slots_[index]; }
  std::size_t registered() const;

 private:
  std::array<Slot, kCommandCount> slots_{};
};

// Every group's handlers, registered once.
const Handlers& all_handlers();

}  // namespace quor::commands
