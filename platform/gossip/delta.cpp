#include "platform/gossip/delta.h"

#include <cstring>
#include <unordered_map>

#include "platform/gossip/wire.h"

namespace quor::platform::gossip::delta {
namespace {

// Each step is a varint whose lowest bit says which kind it is: a copy of
// (value >> 1) + kMinCopy bytes of the base from the offset that follows,
// or (value >> 1) + 1 literal bytes that follow.
constexpr std::size_t kMinCopy = 8;
// Steps must save at least this much to be worth a frame of their own.
constexpr std::size_t kMinSaving = 64;

std::uint64_t window(const std::uint8_t* at) {
  std::uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

}  // namespace

std::optional<Bytes> encode(ByteView base, ByteView target) {
  if (base.size() < kMinCopy || target.size() < kMinCopy + kMinSaving) return std::nullopt;
  // The first place of each 8-byte window of the base.
  std::unordered_map<std::uint64_t, std::uint32_t> at;
  at.reserve(base.size());
  for (std::size_t i = 0; i + kMinCopy <= base.size(); ++i) at.try_emplace(window(base.data() + i), i);

  wire::Writer out;
  std::size_t literal = 0;  // where the bytes not yet written start
  auto flush_literal = [&](std::size_t end) {
    if (end == literal) return;
    out.varint((end - literal - 1) << 1);
    out.fixed(target.subspan(literal, end - literal));
  };
  std::size_t i = 0;
  while (i + kMinCopy <= target.size()) {
    auto found = at.find(window(target.data() + i));
    if (found == at.end()) {
      ++i;
      continue;
    }
    std::size_t from = found->second, length = kMinCopy;
    while (from + length < base.size() && i + length < target.size() && base[from + length] == target[i + length]) {
      ++length;
    }
    flush_literal(i);
    out.varint(((length - kMinCopy) << 1) | 1);
    out.varint(from);
    i += length;
    literal = i;
  }
  flush_literal(target.size());
  if (out.size() + kMinSaving > target.size()) return std::nullopt;
  return out.take();
}

Result<Bytes> apply(ByteView base, ByteView steps, std::size_t max_size) {
  wire::Reader r(steps, "malformed message changes");
  Bytes out;
  while (!r.at_end()) {
    std::uint64_t step = QUOR_TRY(r.varint());
    if (step & 1) {
      std::uint64_t length = (step >> 1) + kMinCopy;
      std::uint64_t from = QUOR_TRY(r.varint());
      if (from > base.size() || length > base.size() - from) return fail(r.error());
      if (length > max_size - out.size()) return fail("broadcast message is too large");
      out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(from),
                 base.begin() + static_cast<std::ptrdiff_t>(from + length));
    } else {
      std::uint64_t length = (step >> 1) + 1;
      if (length > r.remaining()) return fail(r.error());
      if (length > max_size - out.size()) return fail("broadcast message is too large");
      ByteView bytes = QUOR_TRY(r.fixed(static_cast<std::size_t>(length)));
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  return out;
}

}  // namespace quor::platform::gossip::delta
