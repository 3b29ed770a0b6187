// Leaves a small blob the way stores kept them before small blobs moved into
// blobs.db: a data file and its (empty) outboard under data/, listed by a
// row of blobs.db that holds no bytes. The store in `dir` must be closed.
#pragma once

#include <filesystem>
#include <fstream>

#include "core/blake3.h"
#include "core/bytes.h"
#include "core/result.h"
#include "platform/blobs/index.h"

namespace quor::testing::blobs {

inline Result<platform::blobs::Hash> leave_file_body(const std::filesystem::path& dir, ByteView data) {
  using platform::blobs::Hash;
  const Hash hash = core::blake3::hash(data);
  const std::filesystem::path base = dir / "data" / hash.to_hex();
  std::ofstream(base.string() + ".obao", std::ios::binary);
  std::ofstream(base.string() + ".data", std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  auto index = QUOR_TRY(platform::blobs::Index::open(dir / "blobs.db"));
  QUOR_TRY(index->put(platform::blobs::IndexRow{hash, data.size(), true, {}, true}));
  return hash;
}

}  // namespace quor::testing::blobs
