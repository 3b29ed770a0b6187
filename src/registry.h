// Where the web registry of short invite codes, published server names and
// Standard instance names is; src/registry_client.h speaks to it.
#pragma once

#include <string>

namespace quor::registry {

inline constexpr char kRegistryVariable[] = "QUOR_REGISTRY";

class Registry {
 public:
  // QUOR_REGISTRY when set to valid UTF-8 (even empty), else the public
  // registry's address (a build setting); every trailing "/" removed,
  // nothing else checked: an unusable address makes each request fail as
  // unreachable.
  static Registry from_environment();

  // Never changes once built, so readers need no lock.
  std::string url() const { return base_url_; }

 private:
  explicit Registry(std::string base_url) : base_url_(std::move(base_url)) {}
  std::string base_url_;
};

}  // namespace quor::registry
