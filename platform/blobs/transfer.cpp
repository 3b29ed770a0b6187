#include "platform/blobs/transfer.h"

#include <cstring>
#include <span>
#include <vector>

#include "platform/runtime/runtime.h"

namespace quor::platform::blobs {
namespace {

// Sends go out in pieces of about this size, read from the files in one go.
constexpr std::size_t kSendBatch = 1 << 20;
// The receiving buffers: reads fill one as far as the peer has sent; once it
// is full its checked steps are written out on the blocking pool while the
// next one fills. Several, so that a slow write or two does not pause the
// stream; few and bounded, so memory stays small.
constexpr std::size_t kReceiveBuffers = 4;
constexpr std::size_t kReceiveBuffer = 2 << 20;
// A read waits for at least this much (or the rest of the blob), so slow
// arrivals are not paid for in timers and wake-ups per packet.
constexpr std::size_t kReceiveLeast = 256 << 10;
// Progress is reported at most once per this many bytes.
constexpr std::uint64_t kProgressEvery = 1 << 20;

// The outcome of a blocking job run as a task: its own failure, or the
// task's (aborted with the run time).
Status joined(Result<Status> outcome) {
  if (!outcome) return fail(outcome.error());
  return std::move(*outcome);
}

// Checks the groups among `steps` (back to back from `data`) against what
// the walk expected of them, in order, and writes the steps before the
// first that fails: nothing unverified is written.
Status write_checked(PartialWriter& writer, std::span<const Step> steps, std::span<const GroupCheck> groups,
                     const std::uint8_t* data) {
  std::size_t good = 0, group = 0;
  Status outcome = ok();
  for (std::size_t at = 0; good < steps.size(); at += steps[good++].length) {
    if (steps[good].kind != Step::kGroup) continue;
    outcome = groups[group++].check(ByteView(data + at, steps[good].length));
    if (!outcome) break;
  }
  QUOR_TRY(writer.write_steps(steps.first(good), data));
  return outcome;
}

// Checks the groups of received steps and writes the steps into a partial
// blob, and commits them, on the blocking pool while the caller goes on
// receiving: one job in flight per receiving buffer and one commit, so the
// groups of several buffers are hashed on several threads, and the disk's
// pace pauses the stream only once every buffer waits for it.
class Sink {
 public:
  Sink(std::shared_ptr<PartialWriter> writer, runtime::Executor ex) : writer_(std::move(writer)), ex_(std::move(ex)) {}
  // A sink dropped midway leaves its jobs running; they own what they touch.
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Starts checking and writing `steps` (back to back at the front of
  // `buffer`, which is receiving buffer `slot`; `groups` checks their groups
  // in order), and a commit when one is due and none runs.
  Task<Status> write(std::size_t slot, std::shared_ptr<Bytes> buffer, std::vector<Step> steps,
                     std::vector<GroupCheck> groups) {
    if (writer_->commit_due() && (!committing_.valid() || committing_.is_finished())) {
      auto committed = co_await wait_for(committing_);  // finished: at once
      QUOR_CO_TRY(std::move(committed));
      // Named before the spawn: g++ 12 destroys a lambda made inside a
      // co_await expression twice.
      auto job = [writer = writer_] { return writer->commit(); };
      committing_ = runtime::spawn(ex_, runtime::spawn_blocking(std::move(job)));
    }
    if (steps.empty()) co_return ok();
    auto job = [writer = writer_, buffer = std::move(buffer), steps = std::move(steps), groups = std::move(groups)] {
      return write_checked(*writer, steps, groups, buffer->data());
    };
    writing_[slot] = runtime::spawn(ex_, runtime::spawn_blocking(std::move(job)));
    co_return ok();
  }

  // Waits until receiving buffer `slot` is free again.
  Task<Status> wait(std::size_t slot) { return wait_for(writing_[slot]); }

  // Waits for every job in flight; the first failure among them.
  Task<Status> drain() {
    Status outcome = ok();
    for (auto& job : writing_) {
      Status written = co_await wait_for(job);
      if (outcome && !written) outcome = std::move(written);
    }
    Status committed = co_await wait_for(committing_);
    QUOR_CO_TRY(std::move(outcome));
    co_return committed;
  }

 private:
  static Task<Status> wait_for(runtime::JoinHandle<Status>& job) {
    if (!job.valid()) co_return ok();
    auto handle = std::exchange(job, {});
    auto outcome = co_await handle.join();
    co_return joined(std::move(outcome));
  }

  std::shared_ptr<PartialWriter> writer_;
  runtime::Executor ex_;
  runtime::JoinHandle<Status> writing_[kReceiveBuffers];
  runtime::JoinHandle<Status> committing_;
};

// The next batch of steps of `walk` to send, about kSendBatch bytes.
struct Batch {
  std::vector<Step> steps;
  std::size_t length = 0;
  std::uint64_t content = 0;
};

Batch next_batch(Walk& walk) {
  Batch batch;
  for (Step step = walk.next(); step.kind != Step::kDone && batch.length < kSendBatch; step = walk.next()) {
    batch.steps.push_back(step);
    batch.length += step.length;
    if (step.kind == Step::kGroup) batch.content += step.length;
    walk.advance();
  }
  return batch;
}

}  // namespace

Task<Status> send_groups(Stream& stream, std::shared_ptr<const BlobReader> blob, const GroupRanges& groups,
                         const ProgressFn& progress) {
  auto ex = co_await runtime::current_executor();
  Walk walk(blob->size(), groups);
  // The next batch is read from the files while this one goes out. The
  // buffers are shared with those reads, which may outlive an aborted sender.
  std::shared_ptr<Bytes> buffers[2] = {std::make_shared<Bytes>(), std::make_shared<Bytes>()};
  auto start_read = [&](const std::shared_ptr<Bytes>& out, Batch& batch) {
    out->resize(batch.length);
    auto job = [blob, out, steps = std::move(batch.steps)] { return blob->read_steps(steps, out->data()); };
    return runtime::spawn(ex, runtime::spawn_blocking(std::move(job)));
  };
  Batch batch = next_batch(walk);
  std::uint64_t content = batch.content;
  runtime::JoinHandle<Status> reading;
  if (!batch.steps.empty()) reading = start_read(buffers[0], batch);
  std::uint64_t sent = 0;
  for (int current = 0; reading.valid(); current ^= 1) {
    auto outcome = co_await reading.join();
    QUOR_CO_TRY(joined(std::move(outcome)));
    Batch following = next_batch(walk);
    std::uint64_t following_content = following.content;
    reading = following.steps.empty() ? runtime::JoinHandle<Status>() : start_read(buffers[current ^ 1], following);
    auto written = co_await write_all(stream, *buffers[current]);
    QUOR_CO_TRY(std::move(written));
    sent += content;
    content = following_content;
    if (progress) progress(sent);
  }
  if (progress && sent == 0) progress(0);
  co_return ok();
}

Task<Status> receive_groups(Stream& stream, std::shared_ptr<PartialWriter> writer, const Hash& hash,
                            const GroupRanges& groups, const ProgressFn& progress,
                            std::chrono::steady_clock::duration step_timeout) {
  auto ex = co_await runtime::current_executor();
  Sink sink(writer, ex);
  Walk walk(writer->size(), groups, hash);
  // Never read past this blob: a get-many answer goes on with the next one.
  std::uint64_t unread = encoded_size(writer->size(), groups);
  std::size_t buffer_size = std::min<std::uint64_t>(kReceiveBuffer, std::max<std::uint64_t>(unread, 1));
  // Made as they are first needed: a small blob fills one.
  std::shared_ptr<Bytes> buffers[kReceiveBuffers];
  buffers[0] = std::make_shared<Bytes>(buffer_size);
  std::size_t current = 0;
  std::size_t filled = 0;  // bytes in the current buffer
  std::size_t at = 0;      // bytes of them taken by the walk
  std::vector<Step> taken;
  std::vector<GroupCheck> unchecked;  // of the groups among them
  std::uint64_t received = 0;
  std::uint64_t reported = 0;

  Status outcome = ok();
  for (Step step = walk.next(); step.kind != Step::kDone && outcome; step = walk.next()) {
    // A read may bring less than asked for when the peer pauses; the step
    // waits until it is whole.
    while (filled - at < step.length) {
      Bytes& buffer = *buffers[current];
      if (buffer.size() - filled < step.length) {
        // Full: its steps go to be checked and written, the rest (less
        // than one step) moves to the front of the next buffer once that
        // one's own job is done.
        std::vector<Step> steps;
        steps.swap(taken);
        std::vector<GroupCheck> groups;
        groups.swap(unchecked);
        auto handed = co_await sink.write(current, buffers[current], std::move(steps), std::move(groups));
        if (!handed) {
          outcome = std::move(handed);
          break;
        }
        std::size_t next = (current + 1) % kReceiveBuffers;
        auto free = co_await sink.wait(next);
        if (!free) {
          outcome = std::move(free);
          break;
        }
        if (!buffers[next]) buffers[next] = std::make_shared<Bytes>(buffer_size);
        std::memcpy(buffers[next]->data(), buffer.data() + at, filled - at);
        filled -= at;
        at = 0;
        current = next;
        continue;
      }
      std::size_t room = std::min<std::uint64_t>(buffer.size() - filled, unread);
      std::size_t missing = step.length - (filled - at);
      if (room < missing) {
        outcome = fail("the transfer sent data out of turn");
        break;
      }
      auto got = co_await read_at_least(stream, std::span(buffer.data() + filled, room),
                                        std::max(missing, std::min(room, kReceiveLeast)), step_timeout);
      if (!got) {
        outcome = fail(got.error());
        break;
      }
      filled += *got;
      unread -= *got;
    }
    if (!outcome) break;
    std::uint8_t* piece = buffers[current]->data() + at;
    if (step.kind == Step::kPair) {
      Pair pair;
      std::memcpy(pair.data(), piece, kPairSize);
      outcome = walk.feed_pair(pair);
    } else {
      // Checked where it landed, by its buffer's job (the pairs above it
      // are already checked, so its expected hash is known).
      auto group = walk.take_group(step.length);
      if (!group) {
        outcome = fail(group.error());
        break;
      }
      unchecked.push_back(*group);
      received += step.length;
    }
    if (!outcome) break;
    taken.push_back(step);
    at += step.length;
    if (progress && received - reported >= kProgressEvery) {
      reported = received;
      progress(received);
    }
  }
  // What checks out before a failure is written all the same, and every
  // job has ended before the caller commits. A group that failed its check
  // came before whatever stopped the stream, so its failure is the one told.
  auto handed = co_await sink.write(current, buffers[current], std::move(taken), std::move(unchecked));
  auto drained = co_await sink.drain();
  QUOR_CO_TRY(std::move(handed));
  QUOR_CO_TRY(std::move(drained));
  QUOR_CO_TRY(std::move(outcome));
  if (progress && received != reported) progress(received);
  co_return ok();
}

}  // namespace quor::platform::blobs
