/*
 * Moves a state file that cannot be used to another name and logs either outcome; the loaders of
 * devices, friends and servers call it, then carry on with an empty list.
 */
#include "src/p2p/state/files.h"

#include "src/files.h"
#include "src/logging.h"

namespace quor::p2p::state {

std::optional<std::filesystem::path> set_aside(const std::filesystem::path& path, const Error& problem) {
  auto aside = files::move_aside(path);
  if (!aside) {
    logging::warn("quor::p2p::state", "could not move an unreadable file aside",
                  {{"path", path.string()}, {"error", problem.chain()}, {"move", aside.error().chain()}});
    // The warning carries both errors, the original problem and the failed move.
    return std::nullopt;
  }
  logging::warn("quor::p2p::state", "moved an unreadable file aside",
                {{"path", path.string()}, {"aside", aside->string()}, {"error", problem.chain()}});
  return *aside;
}

}  // namespace quor::p2p::state
