// The hash of a short text, for tests that need many distinct blob hashes.
#pragma once

#include <string_view>

#include "core/blake3.h"
#include "core/bytes.h"

namespace quor::testing::blobs {

inline core::blake3::Hash hash_of(std::string_view text) { return core::blake3::hash(as_bytes(text)); }

}  // namespace quor::testing::blobs
