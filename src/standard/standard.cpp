#include "src/standard/standard.h"

namespace quor::standard {

std::unique_ptr<Standard> Standard::load(const std::filesystem::path&) {
  // The instance list file and the cache database are read here once the
  // Standard client exists; until then every run starts with none.
  return std::make_unique<Standard>();
}

}  // namespace quor::standard
