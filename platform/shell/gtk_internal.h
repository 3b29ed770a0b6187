// Pieces of the GTK shell shared between its files.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "platform/shell/shell.h"

namespace quor::platform::shell::gtk {

bool on_main_thread();

// Runs work on the main thread and waits for its answer; runs it inline when
// already there.
template <class F>
auto call_on_main(F work) -> decltype(work()) {
  using R = decltype(work());
  if (on_main_thread()) return work();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
  auto future = task->get_future();
  auto* boxed = new std::function<void()>([task] { (*task)(); });
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return future.get();
}

void post_to_main(std::function<void()> work);

// The tray as a StatusNotifierItem with a dbusmenu, on the session bus.
std::shared_ptr<Tray> make_sni_tray(TrayIconOptions options, std::string app_id);

// Global shortcuts through X11 grabs on the root window.
class Shortcuts {
 public:
  virtual ~Shortcuts() = default;
  virtual Status add(const std::string& accelerator, std::function<void(bool)> handler) = 0;
  virtual void clear() = 0;
};
std::unique_ptr<Shortcuts> make_x11_shortcuts();

}  // namespace quor::platform::shell::gtk
