/*
 * Walks a directory tree, the root first, and clears the group and other permission bits of what
 * it finds.
 */
#include "platform/shell/private_storage.h"

#include <sys/stat.h>

#include <system_error>

namespace quor::platform::shell {

namespace fs = std::filesystem;

namespace {

void narrow(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  const mode_t mode = st.st_mode & 07777;
  // The owner's bits stay as they are: 0755 becomes 0700, 0644 becomes 0600, and 0700 needs no
  // chmod.
  if ((mode & 077) != 0) (void)::chmod(path.c_str(), mode & ~mode_t{077});
}

}  // namespace

void keep_private(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  narrow(root);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    narrow(it->path());
}

}  // namespace quor::platform::shell
