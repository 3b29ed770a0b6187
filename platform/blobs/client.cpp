/*
 * Runs each request to a peer as a coroutine on a stream of its own, opened by send_request and
 * then read for the answer. fetch and fetch_many share receive_blob, which reads a header and then
 * takes either one whole body or a run of groups through a PartialWriter. What the store holds
 * decides what fetch asks for, so a broken transfer resumes from there. RemoteObserver keeps its
 * stream between calls, while push sends content only once the peer has agreed. Nothing is retried
 * here; an error goes back to the caller.
 */
#include "platform/blobs/client.h"

#include <algorithm>
#include <array>
#include <variant>

#include "platform/blobs/tree.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::blobs {

Task<Result<std::unique_ptr<Stream>>> send_request(Link& link, const Request& request) {
  auto opened = co_await link.open_stream();
  auto stream = QUOR_CO_TRY(std::move(opened));
  const Bytes body = encode(request);
  auto sent = co_await write_frame(*stream, body);
  QUOR_CO_TRY(std::move(sent));
  if (!std::holds_alternative<PushRequest>(request)) {
    auto finished = co_await stream->finish();
    QUOR_CO_TRY(std::move(finished));
  }
  co_return stream;
}

namespace {

Task<Result<Holding>> read_holding(Stream& stream, std::chrono::steady_clock::duration step_timeout) {
  auto body = co_await read_frame(stream, step_timeout);
  co_return decode_holding(QUOR_CO_TRY(std::move(body)));
}

// Receives one blob's header and groups after a get request; none when the
// peer does not have the blob.
Task<Result<std::optional<Fetched>>> receive_blob(Stream& stream, Store& store, const Hash& hash,
                                                  const GroupRanges& asked, const ProgressFn& progress,
                                                  std::chrono::steady_clock::duration step_timeout,
                                                  const WholeFn& on_whole) {
  auto header_read = co_await read_holding(stream, step_timeout);
  Holding header = QUOR_CO_TRY(std::move(header_read));
  if (!header.present) co_return std::optional<Fetched>();
  // The peer may offer fewer groups than were asked for, but none beyond them: with groups from 3
  // on asked for, a header offering 2 to 5 leaves 2 after the subtraction and is refused before
  // any content is read.
  if (!header.groups.subtract(asked).empty()) co_return fail("the peer sent parts that were not asked for");
  if (group_count(header.size) == 1 && header.groups.contains(0)) {
    // A blob of one group (a message body) is only its bytes on the wire:
    // checked and stored whole, it skips the partial state's syncs.
    Bytes data(header.size);
    auto read = co_await read_exact(stream, data, step_timeout);
    QUOR_CO_TRY(std::move(read));
    // Checked here as well as by the store: the caller reads the bytes
    // before the store has them.
    if (on_whole && group_cv(data, 0, true) == hash) co_await on_whole(data);
    // The bytes are moved only now, since on_whole was given a reference to them and had to end
    // first. After a mismatch on_whole was not called, and the store's own check decides the
    // result.
    auto stored = co_await store.async_put_whole(hash, std::move(data));
    QUOR_CO_TRY(std::move(stored));
    if (progress) progress(header.size);
    co_return std::optional<Fetched>(Fetched{true, header.size});
  }
  auto begun = co_await store.async_begin_partial(hash, header.size);
  if (!begun) co_return fail(begun.error());
  std::shared_ptr<PartialWriter> writer = *begun;
  // Taken from the writer before any group arrives. The callback's count covers this transfer
  // alone, so progress adds what was held earlier: with 32768 bytes held and 16384 received,
  // progress gets 49152 while out.received is 16384.
  std::uint64_t before = BlobStatus{BlobStatus::kPartial, header.size, writer->held()}.bytes();
  Fetched out;
  ProgressFn on_group = [&](std::uint64_t bytes) {
    out.received = bytes;
    if (progress) progress(before + bytes);
  };
  Status received = co_await receive_groups(stream, writer, hash, header.groups, on_group, step_timeout);
  // What checked out before a failure is kept for the next try.
  auto job = [writer] { return writer->finish(); };
  auto complete = co_await runtime::spawn_blocking(std::move(job));
  // Looked at only after finish has run, as returning sooner would skip it. When both failed, the
  // transfer's error is the one reported.
  QUOR_CO_TRY(std::move(received));
  out.complete = QUOR_CO_TRY(std::move(complete));
  co_return std::optional<Fetched>(out);
}

}  // namespace

Task<Result<Fetched>> fetch(Link& link, Store& store, const Hash& hash, const ProgressFn& progress,
                            std::chrono::steady_clock::duration step_timeout, const WholeFn& on_whole) {
  BlobStatus status = store.status(hash);
  // A blob already whole costs no request, and on_whole is not called for it, so a caller that
  // needs the bytes must then read them from the store.
  if (status.kind == BlobStatus::kComplete) co_return Fetched{true, 0};
  // Open-ended, so no size is needed to ask for everything. With groups 0 to 2 held, the request
  // asks for 3 onwards.
  GroupRanges wanted = GroupRanges::from(0);
  if (status.kind == BlobStatus::kPartial) wanted = wanted.subtract(status.groups);
  Request request = GetRequest{hash, wanted};
  auto sent = co_await send_request(link, request);
  auto stream = QUOR_CO_TRY(std::move(sent));
  auto got = co_await receive_blob(*stream, store, hash, wanted, progress, step_timeout, on_whole);
  auto fetched = QUOR_CO_TRY(std::move(got));
  if (!fetched) co_return fail("the peer does not have that blob");
  co_return *fetched;
}

Task<Result<std::vector<bool>>> fetch_many(Link& link, Store& store, const std::vector<Hash>& hashes) {
  Request request = GetManyRequest{hashes};
  auto sent = co_await send_request(link, request);
  auto stream = QUOR_CO_TRY(std::move(sent));
  std::vector<bool> out;
  const GroupRanges whole = GroupRanges::from(0);
  const ProgressFn no_progress;
  // The answers share one stream and are matched to hashes by order alone. A blob the peer lacks
  // gives false and the loop goes on, but an error ends the call without the list, though blobs
  // received before it stay stored.
  for (const auto& hash : hashes) {
    auto got = co_await receive_blob(*stream, store, hash, whole, no_progress, kStepTimeout, {});
    auto fetched = QUOR_CO_TRY(std::move(got));
    out.push_back(fetched && fetched->complete);
  }
  co_return out;
}

Task<Result<RemoteObserver>> RemoteObserver::open(Link& link, const Hash& hash) {
  Request request = ObserveRequest{hash};
  auto sent = co_await send_request(link, request);
  auto stream = QUOR_CO_TRY(std::move(sent));
  co_return RemoteObserver(std::move(stream));
}

Task<Result<std::optional<Holding>>> RemoteObserver::next() {
  if (!stream_) co_return std::optional<Holding>();
  std::array<std::uint8_t, 1> probe;
  // The end of the reports is a clean end of the stream before a frame.
  auto first = co_await stream_->read_some(probe);
  std::size_t n = QUOR_CO_TRY(std::move(first));
  if (n == 0) co_return std::optional<Holding>();
  std::array<std::uint8_t, 3> rest;
  // A report has begun once one length byte is here, so a stream that ends from now on is an error
  // and not the end of the reports.
  auto rest_read = co_await read_exact(*stream_, rest);
  QUOR_CO_TRY(std::move(rest_read));
  // The length is little-endian: bytes 16, 39, 0, 0 give 16 + 39 * 256 = 10000. The top byte is
  // widened to unsigned first, as shifting it by 24 as an int could reach the sign bit.
  std::uint32_t len = probe[0] | rest[0] << 8 | rest[1] << 16 | std::uint32_t{rest[2]} << 24;
  // Checked before the buffer is allocated, because the length is the peer's claim.
  if (len > kMaxFrame) co_return fail("the peer sent a message that is too large");
  Bytes body(len);
  auto body_read = co_await read_exact(*stream_, body);
  QUOR_CO_TRY(std::move(body_read));
  auto holding = QUOR_CO_TRY(decode_holding(body));
  co_return std::optional<Holding>(std::move(holding));
}

std::chrono::seconds push_time_limit(std::uint64_t bytes) {
  // The two limits meet at 15,000,000 bytes; 100,000,000 bytes get 800 s.
  return std::max(std::chrono::seconds(120), std::chrono::seconds(bytes / 125'000));
}

namespace {

Task<Status> send_push(Link& link, std::shared_ptr<const BlobReader> blob) {
  Request request = PushRequest{blob->hash(), blob->size()};
  auto sent = co_await send_request(link, request);
  auto stream = QUOR_CO_TRY(std::move(sent));
  auto answer_read = co_await read_frame(*stream);
  Bytes answer = QUOR_CO_TRY(std::move(answer_read));
  // Content waits for this answer, so a peer that has the blob or refuses it costs only the
  // request.
  if (answer == Bytes{2}) co_return ok();  // the peer has it already
  if (answer != Bytes{1}) co_return fail("the peer does not accept pushes");
  const GroupRanges whole = GroupRanges::from(0);
  auto streamed = co_await send_groups(*stream, blob, whole);
  QUOR_CO_TRY(std::move(streamed));
  auto result_read = co_await read_frame(*stream);
  Bytes result = QUOR_CO_TRY(std::move(result_read));
  if (result != Bytes{1}) co_return fail("the peer did not store the blob");
  co_return ok();
}

}  // namespace

Task<Status> push(Link& link, Store& store, const Hash& hash) {
  auto opened = co_await store.async_reader(hash);
  std::shared_ptr<const BlobReader> blob = QUOR_CO_TRY(std::move(opened));
  // A reader can also be had for a partial blob, whereas send_push offers every group.
  if (!blob->held().covers(group_count(blob->size()))) co_return fail("that blob is not complete here");
  auto pushed = co_await runtime::timeout(push_time_limit(blob->size()), send_push(link, blob));
  // An empty outer result means the time ran out; the Status inside is the push's own outcome.
  if (!pushed) co_return fail("the push took too long");
  co_return std::move(*pushed);
}

}  // namespace quor::platform::blobs
