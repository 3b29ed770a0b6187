// The web view's storage is the user's alone. WebKit makes its own folders
// and files inside it (local storage, databases, "hsts-storage.sqlite") with
// the umask's modes and has no setting for them, so what it made is narrowed
// here, before the web view opens the storage again.
#pragma once

#include <filesystem>

namespace quor::platform::shell {

// Takes away group and other permissions from every folder and file under
// `root` (symbolic links are left alone, never followed). A missing `root`
// is nothing to do; what cannot be changed is left as it is.
void keep_private(const std::filesystem::path& root);

}  // namespace quor::platform::shell
