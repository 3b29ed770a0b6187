// The Standard-instance side of the application: the instances in use, the
// servers and friends that live on them, and the local cache of what they said.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/http/client.h"
#include "src/standard/cache.h"
#include "src/standard/key_refreshes.h"
#include "src/standard/registry.h"

namespace quor::platform::runtime {
class AsyncLock;
}
namespace quor::platform::shell {
class Shell;
}

namespace quor::standard {

namespace stream {
class Streams;
}
namespace conversations {
class Friendships;
}
namespace call {
class Live;
}

// What every outside web service sees of us: the product and its version.
inline constexpr char kUserAgent[] = "Quor/" QUOR_VERSION;

class Standard {
 public:
  // Never fails: what cannot be read starts empty, and a cache that cannot
  // be opened is gone without.
  static std::unique_ptr<Standard> load(const std::filesystem::path& data_dir);
  ~Standard();

  // The one HTTP client of the application: Standard instances and the
  // Registry are both reached through it.
  const platform::http::Client& http() const { return *http_; }
  // Replaces that client before any request is made: tests give one with a
  // short time limit or trusting their own server's certificate.
  void use_http(std::unique_ptr<platform::http::Client> http) { http_ = std::move(http); }
  Registry& registry() { return *registry_; }
  const Registry& registry() const { return *registry_; }
  const cache::Cache& cache() const { return cache_; }
  // The application data directory the state was loaded from.
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // One sign-in round trip at a time, whatever the instance, so concurrent
  // first uses of an instance sign in once.
  platform::runtime::AsyncLock& sign_in_lock() const { return *sign_in_lock_; }
  // One hand-out or rotation of channel keys at a time, whatever the server.
  platform::runtime::AsyncLock& keys_lock() const { return *keys_lock_; }
  KeyRefreshes& key_refreshes() const { return *key_refreshes_; }
  // The live event stream task of each instance.
  stream::Streams& streams() const { return *streams_; }
  // Friendships on instances as their streams and answers tell them.
  conversations::Friendships& friendships() const { return *friendships_; }
  // Live rooms and online members of servers as their instances tell them.
  call::Live& live() const { return *live_; }

  // The application whose windows hear what the streams bring; held weakly,
  // as the application holds the state holding this.
  void serve(std::weak_ptr<platform::shell::Shell> app);
  // None before serve() or once the application is gone: events then go
  // nowhere.
  std::shared_ptr<platform::shell::Shell> app() const;

 private:
  Standard(std::filesystem::path data_dir, std::unique_ptr<platform::http::Client> http,
           std::unique_ptr<Registry> registry, cache::Cache cache);
  std::filesystem::path data_dir_;
  std::unique_ptr<platform::http::Client> http_;
  std::unique_ptr<Registry> registry_;
  cache::Cache cache_;
  std::unique_ptr<platform::runtime::AsyncLock> sign_in_lock_;
  std::unique_ptr<platform::runtime::AsyncLock> keys_lock_;
  std::unique_ptr<KeyRefreshes> key_refreshes_;
  std::unique_ptr<stream::Streams> streams_;
  std::unique_ptr<conversations::Friendships> friendships_;
  std::unique_ptr<call::Live> live_;
  mutable std::mutex app_mutex_;
  std::weak_ptr<platform::shell::Shell> app_;
};

}  // namespace quor::standard
