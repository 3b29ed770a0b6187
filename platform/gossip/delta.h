// A message written as the changes from an earlier one the receiver holds:
// a device's repeated presence claim differs from its last only in its time
// and signature.
#pragma once

#include <cstddef>
#include <optional>

#include "core/bytes.h"
#include "core/result.h"

namespace quor::platform::gossip::delta {

// The steps that rebuild `target` from `base`; none when they would not be
// much shorter than `target` itself.
std::optional<Bytes> encode(ByteView base, ByteView target);

// Rebuilds the target; steps that reach outside `base`, are cut short or
// would build more than `max_size` bytes are an error.
Result<Bytes> apply(ByteView base, ByteView steps, std::size_t max_size);

}  // namespace quor::platform::gossip::delta
