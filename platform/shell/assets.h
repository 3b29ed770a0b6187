// The page's files, compressed with gzip and compiled into the executable,
// served from memory to every window.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quor::platform::shell {

struct Asset {
  std::string_view path;                     // "index.html", "assets/app-1f2e.js"
  std::span<const std::uint8_t> compressed;  // gzip member
};

class Assets {
 public:
  Assets() = default;
  explicit Assets(std::vector<Asset> files);

  // The file at a page path; a leading "/" and an empty path ("index.html")
  // are accepted. None for anything else, ".." included.
  std::optional<Asset> find(std::string_view path) const;
  std::size_t size() const { return files_.size(); }
  const std::vector<Asset>& files() const { return files_; }

 private:
  std::vector<Asset> files_;  // sorted by path
};

// The bytes of a gzip member.
Result<std::string> inflate(std::span<const std::uint8_t> gzip);

// Content type by file extension, "application/octet-stream" when unknown.
std::string_view mime_type(std::string_view path);

}  // namespace quor::platform::shell
