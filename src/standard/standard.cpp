#include "src/standard/standard.h"

namespace quor::standard {

std::unique_ptr<Standard> Standard::load(const std::filesystem::path& data_dir) {
  auto http = std::make_unique<platform::http::Client>(platform::http::ClientOptions{.user_agent = kUserAgent});
  auto registry = Registry::load(data_dir);
  return std::unique_ptr<Standard>(
      new Standard(std::move(http), std::move(registry), cache::Cache::open(data_dir / cache::kFileName)));
}

}  // namespace quor::standard
