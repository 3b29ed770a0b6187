/*
 * Builds the parts of the Standard side and keeps them for as long as the application state lives.
 * The registry and the cache are read from the data directory in load, while the locks, streams
 * and friendships start out new on each run.
 */
#include "src/standard/standard.h"

#include "platform/runtime/async_lock.h"
#include "src/standard/friendships.h"
#include "src/standard/live.h"
#include "src/standard/stream.h"

namespace quor::standard {

std::unique_ptr<Standard> Standard::load(const std::filesystem::path& data_dir) {
  auto http = std::make_unique<platform::http::Client>(platform::http::ClientOptions{.user_agent = kUserAgent});
  auto registry = Registry::load(data_dir, system_credentials(data_dir));
  return std::unique_ptr<Standard>(
      new Standard(data_dir, std::move(http), std::move(registry), cache::Cache::open(data_dir / cache::kFileName)));
}

Standard::Standard(std::filesystem::path data_dir, std::unique_ptr<platform::http::Client> http,
                   std::unique_ptr<Registry> registry, cache::Cache cache)
    : data_dir_(std::move(data_dir)),
      http_(std::move(http)),
      registry_(std::move(registry)),
      cache_(std::move(cache)),
      sign_in_lock_(std::make_unique<platform::runtime::AsyncLock>()),
      keys_lock_(std::make_unique<platform::runtime::AsyncLock>()),
      key_refreshes_(std::make_unique<KeyRefreshes>()),
      streams_(std::make_unique<stream::Streams>()),
      friendships_(std::make_unique<conversations::Friendships>()),
      live_(std::make_unique<call::Live>()) {}

// Defined here because the header only declares several of the owned types, and unique_ptr needs
// them complete to delete them.
Standard::~Standard() = default;

void Standard::serve(std::weak_ptr<platform::shell::Shell> app) {
  std::lock_guard lock(app_mutex_);
  app_ = std::move(app);
}

std::shared_ptr<platform::shell::Shell> Standard::app() const {
  // Reading the weak pointer while serve() assigns it would be a data race, hence the mutex on
  // both sides.
  std::lock_guard lock(app_mutex_);
  return app_.lock();
}

}  // namespace quor::standard
