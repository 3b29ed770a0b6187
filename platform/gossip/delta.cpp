#include "platform/gossip/delta.h"

#include <cstring>
#include <unordered_map>

#include "platform/gossip/wire.h"

namespace quor::platform::gossip::delta {
namespace {

// Each step is a varint whose two lowest bits say which kind it is: a copy
// of (value >> 2) + kMinCopy bytes of the base from the offset that
// follows; (value >> 2) + 1 literal bytes that follow; or as many bytes
// that each stand for two lower-case hex digits, as signatures and keys in
// JSON are written.
enum Step : std::uint64_t { kLiteral = 0, kCopy = 1, kHex = 2 };
constexpr std::size_t kMinCopy = 8;
// Hex digits worth a step of their own.
constexpr std::size_t kMinHex = 16;
// Steps must save at least this much to be worth a frame of their own.
constexpr std::size_t kMinSaving = 64;

bool is_hex(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
std::uint8_t nibble(std::uint8_t c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Writes target[from, end) as literal and hex steps.
void write_literal(wire::Writer& out, ByteView bytes) {
  auto plain = [&](ByteView run) {
    if (run.empty()) return;
    out.varint(((run.size() - 1) << 2) | kLiteral);
    out.fixed(run);
  };
  std::size_t start = 0, i = 0;
  while (i < bytes.size()) {
    std::size_t end = i;
    while (end < bytes.size() && is_hex(bytes[end])) ++end;
    std::size_t digits = (end - i) & ~std::size_t{1};
    if (digits < kMinHex) {
      i = end + 1;
      continue;
    }
    plain(bytes.subspan(start, i - start));
    out.varint(((digits / 2 - 1) << 2) | kHex);
    for (std::size_t k = i; k < i + digits; k += 2) out.u8(static_cast<std::uint8_t>(nibble(bytes[k]) << 4 | nibble(bytes[k + 1])));
    start = i = i + digits;
  }
  plain(bytes.subspan(start, std::min(i, bytes.size()) - start));
}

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
  auto flush_literal = [&](std::size_t end) { write_literal(out, target.subspan(literal, end - literal)); };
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
    out.varint(((length - kMinCopy) << 2) | kCopy);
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
    const std::uint64_t kind = step & 3, n = step >> 2;
    if (kind == kCopy) {
      std::uint64_t length = n + kMinCopy;
      std::uint64_t from = QUOR_TRY(r.varint());
      if (from > base.size() || length > base.size() - from) return fail(r.error());
      if (length > max_size - out.size()) return fail("broadcast message is too large");
      out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(from),
                 base.begin() + static_cast<std::ptrdiff_t>(from + length));
    } else if (kind == kLiteral || kind == kHex) {
      std::uint64_t length = n + 1;
      if (length > r.remaining()) return fail(r.error());
      const std::uint64_t built = kind == kHex ? 2 * length : length;
      if (built > max_size - out.size()) return fail("broadcast message is too large");
      ByteView bytes = QUOR_TRY(r.fixed(static_cast<std::size_t>(length)));
      if (kind == kLiteral) {
        out.insert(out.end(), bytes.begin(), bytes.end());
      } else {
        static constexpr char kDigits[] = "0123456789abcdef";
        for (std::uint8_t b : bytes) {
          out.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
          out.push_back(static_cast<std::uint8_t>(kDigits[b & 15]));
        }
      }
    } else {
      return fail(r.error());
    }
  }
  return out;
}

}  // namespace quor::platform::gossip::delta
