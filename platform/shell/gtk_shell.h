// The GTK 3 + WebKitGTK shell: frameless windows showing the embedded page
// under the quor:// scheme, the page bridge, the StatusNotifierItem tray,
// single instance through GApplication, X11 shortcut grabs, libnotify,
// native file dialogs and the system opener.
#pragma once

#include <memory>

#include "platform/shell/shell.h"

namespace quor::platform::shell {

// The page's origin: every window loads quor://localhost/<page path>.
inline constexpr std::string_view kPageOrigin = "quor://localhost/";

// A builder whose shell runs GTK's loop on the calling thread. With
// "--automation" among the arguments the windows accept a WebDriver session.
std::unique_ptr<Builder> make_gtk_builder(int argc, char** argv);

}  // namespace quor::platform::shell
