#include "platform/blobs/transfer.h"

#include <cstring>
#include <vector>

#include "platform/runtime/runtime.h"

namespace quor::platform::blobs {
namespace {

// Sends go out in pieces of about this size, read from the files in one go.
constexpr std::size_t kSendBatch = 1 << 20;
// The receiving buffer: reads fill it as far as the peer has sent, the
// checked steps are written out from it in one go when it runs full.
constexpr std::size_t kReceiveBuffer = 4 << 20;
// A read waits for at least this much (or the rest of the blob), so slow
// arrivals are not paid for in timers and wake-ups per packet.
constexpr std::size_t kReceiveLeast = 256 << 10;
// Progress is reported at most once per this many bytes.
constexpr std::uint64_t kProgressEvery = 1 << 20;

// Writes the checked steps at the front of the receiving buffer on the
// blocking pool, then moves the unchecked rest to the front.
Task<Status> flush(std::shared_ptr<PartialWriter> writer, std::shared_ptr<Bytes> buffer, std::vector<Step>& checked,
                   std::size_t& filled, std::size_t& at) {
  if (!checked.empty()) {
    std::vector<Step> steps;
    steps.swap(checked);
    // Named before the await: g++ 12 destroys a lambda made inside a
    // co_await expression twice.
    auto job = [writer, buffer, steps = std::move(steps)] { return writer->write_steps(steps, buffer->data()); };
    auto written = co_await runtime::spawn_blocking(std::move(job));
    QUOR_CO_TRY(std::move(written));
  }
  std::memmove(buffer->data(), buffer->data() + at, filled - at);
  filled -= at;
  at = 0;
  co_return ok();
}

}  // namespace

Task<Status> send_groups(Stream& stream, std::shared_ptr<const BlobReader> blob, const GroupRanges& groups,
                         const ProgressFn& progress) {
  Walk walk(blob->size(), groups);
  // Shared with the file reads on the blocking pool, which may outlive an
  // aborted sender.
  auto out = std::make_shared<Bytes>();
  out->reserve(kSendBatch + kGroupSize);
  std::uint64_t sent = 0;
  for (;;) {
    std::vector<Step> steps;
    std::size_t length = 0;
    std::uint64_t content = 0;
    for (Step step = walk.next(); step.kind != Step::kDone && length < kSendBatch; step = walk.next()) {
      steps.push_back(step);
      length += step.length;
      if (step.kind == Step::kGroup) content += step.length;
      walk.advance();
    }
    if (steps.empty()) break;
    out->resize(length);
    auto job = [blob, out, steps = std::move(steps)] { return blob->read_steps(steps, out->data()); };
    auto read = co_await runtime::spawn_blocking(std::move(job));
    QUOR_CO_TRY(std::move(read));
    auto written = co_await write_all(stream, *out);
    QUOR_CO_TRY(std::move(written));
    sent += content;
    if (progress) progress(sent);
  }
  if (progress && sent == 0) progress(0);
  co_return ok();
}

Task<Status> receive_groups(Stream& stream, std::shared_ptr<PartialWriter> writer, const Hash& hash,
                            const GroupRanges& groups, const ProgressFn& progress,
                            std::chrono::steady_clock::duration step_timeout) {
  Walk walk(writer->size(), groups, hash);
  // Never read past this blob: a get-many answer goes on with the next one.
  std::uint64_t unread = encoded_size(writer->size(), groups);
  auto buffer = std::make_shared<Bytes>(std::min<std::uint64_t>(kReceiveBuffer, std::max<std::uint64_t>(unread, 1)));
  std::size_t filled = 0;  // bytes in the buffer
  std::size_t at = 0;      // bytes of them checked
  std::vector<Step> checked;
  std::uint64_t received = 0;
  std::uint64_t reported = 0;

  Status outcome = ok();
  for (Step step = walk.next(); step.kind != Step::kDone && outcome; step = walk.next()) {
    // A read may bring less than asked for when the peer pauses; the step
    // waits until it is whole.
    while (filled - at < step.length) {
      if (buffer->size() - filled < step.length) {
        auto flushed = co_await flush(writer, buffer, checked, filled, at);
        QUOR_CO_TRY(std::move(flushed));
      }
      std::size_t room = std::min<std::uint64_t>(buffer->size() - filled, unread);
      std::size_t missing = step.length - (filled - at);
      if (room < missing) co_return fail("the transfer sent data out of turn");
      auto got = co_await read_at_least(stream, std::span(buffer->data() + filled, room),
                                        std::max(missing, std::min(room, kReceiveLeast)), step_timeout);
      if (!got) {
        outcome = fail(got.error());
        break;
      }
      filled += *got;
      unread -= *got;
    }
    if (!outcome) break;
    std::uint8_t* piece = buffer->data() + at;
    if (step.kind == Step::kPair) {
      Pair pair;
      std::memcpy(pair.data(), piece, kPairSize);
      outcome = walk.feed_pair(pair);
    } else {
      // Checked where it landed: nothing unverified is ever written.
      outcome = walk.feed_group(ByteView(piece, step.length));
      if (outcome) received += step.length;
    }
    if (!outcome) break;
    checked.push_back(step);
    at += step.length;
    if (progress && received - reported >= kProgressEvery) {
      reported = received;
      progress(received);
    }
  }
  // What checked out before a failure is written all the same.
  auto flushed = co_await flush(writer, buffer, checked, filled, at);
  QUOR_CO_TRY(std::move(outcome));
  QUOR_CO_TRY(std::move(flushed));
  if (progress && received != reported) progress(received);
  co_return ok();
}

}  // namespace quor::platform::blobs
