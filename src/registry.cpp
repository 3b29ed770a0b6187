/*
 * Takes the registry address from the environment or the build's default, without trailing
 * slashes, so that paths beginning with "/" can be appended.
 */
#include "src/registry.h"

#include <cstdlib>

#include "core/unicode.h"

namespace quor::registry {

Registry Registry::from_environment() {
  const char* env = std::getenv(kRegistryVariable);
  std::string base = env != nullptr && core::is_valid_utf8(env) ? env : QUOR_DEFAULT_REGISTRY;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return Registry(std::move(base));
}

}  // namespace quor::registry
