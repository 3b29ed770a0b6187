// The client of the web registry that hands out short invite codes and
// publishes server names.
#pragma once

#include <string>

namespace quor::registry {

inline constexpr char kRegistryVariable[] = "QUOR_REGISTRY";
inline constexpr char kDefaultRegistry[] = "https://registry.quor.app";

class Registry {
 public:
  // QUOR_REGISTRY when set, else the built-in address; trailing "/" removed.
  static Registry from_environment();
  const std::string& base_url() const { return base_url_; }

 private:
  explicit Registry(std::string base_url) : base_url_(std::move(base_url)) {}
  std::string base_url_;
};

}  // namespace quor::registry
