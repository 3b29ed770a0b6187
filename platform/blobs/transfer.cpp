#include "platform/blobs/transfer.h"

namespace quor::platform::blobs {
namespace {

// Sends go out in pieces of about this size, whatever the group layout.
constexpr std::size_t kSendBuffer = 256 * 1024;

}  // namespace

Task<Status> send_groups(Stream& stream, const BlobReader& blob, const GroupRanges& groups,
                         const ProgressFn& progress) {
  Walk walk(blob.size(), groups);
  Bytes out;
  out.reserve(kSendBuffer + kGroupSize);
  std::uint64_t sent = 0;
  for (Step step = walk.next(); step.kind != Step::kDone; step = walk.next()) {
    std::size_t at = out.size();
    out.resize(at + step.length);
    std::span<std::uint8_t> piece(out.data() + at, step.length);
    if (step.kind == Step::kPair) {
      Pair pair;
      QUOR_CO_TRY(blob.read_pair(step.index, pair));
      std::copy(pair.begin(), pair.end(), piece.begin());
      QUOR_CO_TRY(walk.feed_pair(pair));
    } else {
      QUOR_CO_TRY(blob.read_group(step.index, piece));
      QUOR_CO_TRY(walk.feed_group(piece));
      sent += step.length;
    }
    if (out.size() >= kSendBuffer) {
      auto written = co_await write_all(stream, out);
      QUOR_CO_TRY(std::move(written));
      out.clear();
      if (progress) progress(sent);
    }
  }
  if (!out.empty()) {
    auto rest_written = co_await write_all(stream, out);
    QUOR_CO_TRY(std::move(rest_written));
  }
  if (progress) progress(sent);
  co_return ok();
}

Task<Status> receive_groups(Stream& stream, PartialWriter& writer, const Hash& hash, const GroupRanges& groups,
                            const ProgressFn& progress, std::chrono::steady_clock::duration step_timeout) {
  Walk walk(writer.size(), groups, hash);
  Bytes group(kGroupSize);
  std::uint64_t received = 0;
  std::uint64_t reported = 0;
  for (Step step = walk.next(); step.kind != Step::kDone; step = walk.next()) {
    if (step.kind == Step::kPair) {
      Pair pair;
      auto pair_read = co_await read_exact(stream, pair, step_timeout);
      QUOR_CO_TRY(std::move(pair_read));
      QUOR_CO_TRY(walk.feed_pair(pair));
      QUOR_CO_TRY(writer.write_pair(step.index, pair));
    } else {
      std::span<std::uint8_t> piece(group.data(), step.length);
      auto group_read = co_await read_exact(stream, piece, step_timeout);
      QUOR_CO_TRY(std::move(group_read));
      QUOR_CO_TRY(walk.feed_group(piece));
      QUOR_CO_TRY(writer.write_group(step.index, piece));
      received += step.length;
      if (progress && received - reported >= (1 << 20)) {
        reported = received;
        progress(received);
      }
    }
  }
  if (progress && received != reported) progress(received);
  co_return ok();
}

}  // namespace quor::platform::blobs
