#include "src/registry.h"

#include <cstdlib>

namespace quor::registry {

Registry Registry::from_environment() {
  const char* env = std::getenv(kRegistryVariable);
  std::string base = env != nullptr ? env : kDefaultRegistry;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return Registry(std::move(base));
}

}  // namespace quor::registry
