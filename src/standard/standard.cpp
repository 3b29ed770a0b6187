#include "src/standard/standard.h"

namespace quor::standard {

std::unique_ptr<Standard> Standard::load(const std::filesystem::path& data_dir) {
  // The cache database is opened here once the Standard client exists.
  return std::unique_ptr<Standard>(new Standard(Registry::load(data_dir)));
}

}  // namespace quor::standard
