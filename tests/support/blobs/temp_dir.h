// Test fixtures for the blob store: a temporary directory removed at the end,
// and reproducible random content.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/bytes.h"

namespace quor::testing::blobs {

class TempDir {
 public:
  TempDir() {
    // Must be writable: mkdtemp replaces the six X's in place and returns this same buffer, which
    // path_ copies.
    std::string templ = (std::filesystem::temp_directory_path() / "quor-blobs-XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Two copies would each remove the same directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  Bytes out(n);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v = rng();
    // Low byte first, whatever the host's byte order, so a seed gives the same content everywhere.
    // For n = 11, one draw fills bytes 0 to 7 and three more fill 8 to 10.
    for (int b = 0; b < 8; ++b) out[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(rng());
  return out;
}

}  // namespace quor::testing::blobs
