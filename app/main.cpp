// Process entry: hands the process to the application's run().
#include <csignal>
#include <cstdio>
#include <exception>

#include "embedded.h"
#include "platform/runtime/arenas.h"
#include "platform/shell/gtk_shell.h"
#include "src/lib.h"

int main(int argc, char** argv) {
  quor::platform::runtime::bound_malloc_arenas();
  // A write to a closed pipe or socket fails at the call instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    auto builder = quor::platform::shell::make_gtk_builder(argc, argv);
    int code = quor::run::run(*builder, quor::app::embedded_page(), quor::app::embedded_icons(),
                              quor::run::standalone_services());
    quor::run::finish();
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quor: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "quor: an unknown failure ended the start\n");
  }
  return 101;
}
