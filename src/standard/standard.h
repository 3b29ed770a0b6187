// The Standard-instance side of the application: the instances in use and
// the servers and friends that live on them.
#pragma once

#include <filesystem>
#include <memory>

#include "src/standard/registry.h"

namespace quor::standard {

class Standard {
 public:
  // Never fails: what cannot be read starts empty.
  static std::unique_ptr<Standard> load(const std::filesystem::path& data_dir);

  Registry& registry() { return *registry_; }
  const Registry& registry() const { return *registry_; }

 private:
  explicit Standard(std::unique_ptr<Registry> registry) : registry_(std::move(registry)) {}
  std::unique_ptr<Registry> registry_;
};

}  // namespace quor::standard
