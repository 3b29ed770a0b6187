#include "platform/blobs/provider.h"

#include <variant>

#include "platform/blobs/observe.h"
#include "platform/blobs/transfer.h"
#include "platform/blobs/wire.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/select.h"
#include "platform/runtime/spawn.h"

namespace quor::platform::blobs {
namespace {

// A push is answered before the data: refused, send it, or already held;
// after the data: stored or not.
enum PushAnswer : std::uint8_t { kRefused = 0, kSendIt = 1, kHeld = 2, kStored = 1, kNotStored = 0 };

// The header of the answer to a get of a whole blob of one group, with room
// for its bytes; none when the get does not ask for its one group.
std::optional<Bytes> whole_header(std::uint64_t size, const GroupRanges& ranges) {
  const GroupRanges wanted = ranges.clip(1);
  if (!wanted.contains(0)) return std::nullopt;
  Bytes answer = frame(encode(Holding{true, size, wanted}));
  answer.reserve(answer.size() + size);
  return answer;
}

// The answer to a get of a whole blob of one group (a message body): its
// header and bytes in one write. The asker waits on it to show a message,
// and the road of larger blobs (a task reading ahead on the blocking pool,
// the header and the groups written apart) costs it more thread hops and a
// second packet. A body the store still keeps in memory (one just written)
// is answered in place; any other is read in the one blocking job that
// opens it. None when the blob is not such a blob (any longer): the
// general road answers then.
Task<std::optional<Bytes>> whole_answer(std::shared_ptr<Store> store, Hash hash, GroupRanges ranges) {
  if (auto body = store->held_body(hash)) {
    auto answer = whole_header(body->size(), ranges);
    if (answer) answer->insert(answer->end(), body->begin(), body->end());
    co_return answer;
  }
  auto job = [store = std::move(store), hash, ranges]() -> std::optional<Bytes> {
    auto blob = store->reader(hash);
    if (!blob || group_count((*blob)->size()) != 1 || !(*blob)->held().contains(0)) return std::nullopt;
    auto answer = whole_header((*blob)->size(), ranges);
    if (!answer) return std::nullopt;
    const std::size_t at = answer->size();
    answer->resize(at + (*blob)->size());
    if (!(*blob)->read_group(0, std::span(*answer).subspan(at))) return std::nullopt;
    return answer;
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

// Hashes of a get-many answered from one read of the store: a batch of
// bodies costs one blocking job and one write per this many, not one each.
constexpr std::size_t kAnswersPerRead = 64;
// What one such read holds of bodies at most: each of the many requests a
// peer may have open at once holds no more than this here.
constexpr std::uint64_t kAnswerBytes = 256 * 1024;

// The answers to the first of `hashes` (a get-many's next ones) that need no
// more than the store's index: whole bodies of one group, and absent blobs.
// It stops before the first hash of any other kind (a large or partial
// blob), which the general road answers, and before the bodies pass
// kAnswerBytes. `count` says how many it answered.
struct WholeAnswers {
  Bytes bytes;
  std::size_t count = 0;
  std::uint64_t body_bytes = 0;

  void add_body(ByteView body) {
    const Bytes header = *whole_header(body.size(), GroupRanges::from(0));
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    body_bytes += body.size();
    ++count;
  }
};

// The answers to the first of `hashes` whose bodies the store still keeps
// in memory, up to kAnswerBytes, without a job on the blocking pool: a
// member back after an absence asks for what was written meanwhile, and
// waits on each answer. None when the first is not kept.
WholeAnswers held_answers(const Store& store, std::span<const Hash> hashes) {
  WholeAnswers out;
  for (const Hash& hash : hashes) {
    const std::shared_ptr<const Bytes> body = store.held_body(hash);
    if (!body || (out.count > 0 && out.body_bytes + body->size() > kAnswerBytes)) break;
    out.add_body(*body);
  }
  return out;
}

Task<WholeAnswers> whole_answers(std::shared_ptr<Store> store, std::vector<Hash> hashes) {
  auto job = [store = std::move(store), hashes = std::move(hashes)] {
    std::size_t small = 0;
    std::uint64_t holding = 0;
    while (small < hashes.size()) {
      const BlobStatus status = store->status(hashes[small]);
      const bool body = status.kind == BlobStatus::kComplete && group_count(status.size) == 1;
      if (!body && status.kind != BlobStatus::kMissing) break;
      if (body && small > 0 && holding + status.size > kAnswerBytes) break;
      holding += body ? status.size : 0;
      ++small;
    }
    WholeAnswers out;
    const auto bodies = store->read_many(std::span(hashes).first(small));
    for (std::size_t i = 0; i < small; ++i) {
      if (!bodies[i]) {
        // Gone meanwhile, or never here: said so, as the general road does.
        if (store->status(hashes[i]).kind != BlobStatus::kMissing) break;
        const Bytes absent = frame(encode(Holding{}));
        out.bytes.insert(out.bytes.end(), absent.begin(), absent.end());
        ++out.count;
      } else {
        out.add_body(*bodies[i]);
      }
    }
    return out;
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace

std::shared_ptr<Provider> Provider::create(std::shared_ptr<Store> store,
                                           std::optional<runtime::Sender<ProviderEvent>> events) {
  return std::shared_ptr<Provider>(new Provider(std::move(store), std::move(events)));
}

Provider::Provider(std::shared_ptr<Store> store, std::optional<runtime::Sender<ProviderEvent>> events)
    : store_(std::move(store)), events_(std::move(events)) {}

Task<void> Provider::report(ProviderEvent event) {
  if (events_) (void)co_await events_->send(std::move(event));
}

Task<void> Provider::report_pending(std::optional<ProviderEvent>& pending) {
  if (!pending) co_return;
  ProviderEvent event = std::move(*pending);
  pending.reset();
  co_await report(std::move(event));
}

namespace {

// The request tasks of one connection. They are on the run time's list, so
// stopping it ends them while all they use is alive; and when the
// connection's own task is aborted (the router shutting down) they are
// aborted with it. A connection that ends by itself lets them run out.
struct Requests {
  std::vector<runtime::JoinHandle<void>> live;
  bool ended = false;
  ~Requests() {
    if (ended) return;
    for (const auto& task : live) task.abort();
  }
  void add(runtime::JoinHandle<void> task) {
    std::erase_if(live, [](const runtime::JoinHandle<void>& t) { return t.is_finished(); });
    live.push_back(std::move(task));
  }
};

}  // namespace

Task<void> Provider::serve(std::shared_ptr<Link> link, std::unique_ptr<Stream> first) {
  auto self = shared_from_this();
  std::uint64_t connection = next_connection_++;
  ProviderEvent opened{ProviderEvent::kConnectionOpened, connection, link->remote_node(), {}, nullptr};
  co_await report(std::move(opened));
  auto ex = co_await runtime::current_executor();
  // Each request is a task of its own. Transfers end by themselves when the
  // connection goes (their stream fails); observers wait for `gone`.
  auto gone = std::make_shared<runtime::Notify>();
  Requests requests;
  if (first) requests.add(runtime::spawn(ex, self->serve_stream(connection, std::move(first), gone)));
  while (auto stream = co_await link->accept_stream()) {
    requests.add(runtime::spawn(ex, self->serve_stream(connection, std::move(*stream), gone)));
  }
  requests.ended = true;
  gone->close();
  ProviderEvent closed{ProviderEvent::kConnectionClosed, connection, std::nullopt, {}, nullptr};
  co_await report(std::move(closed));
}

Task<void> Provider::serve_stream(std::uint64_t connection, std::unique_ptr<Stream> stream,
                                  std::shared_ptr<runtime::Notify> gone) {
  auto self = shared_from_this();
  auto body = co_await read_frame(*stream);
  if (!body) co_return;
  auto request = decode_request(*body);
  if (!request) co_return;  // a peer that speaks nonsense gets the stream closed
  if (auto* get = std::get_if<GetRequest>(&*request)) {
    std::vector<std::pair<Hash, GroupRanges>> asks;
    asks.emplace_back(get->hash, get->ranges);
    co_await serve_gets(connection, *stream, std::move(asks), false);
  } else if (auto* many = std::get_if<GetManyRequest>(&*request)) {
    std::vector<std::pair<Hash, GroupRanges>> asks;
    for (const auto& h : many->hashes) asks.emplace_back(h, GroupRanges::from(0));
    co_await serve_gets(connection, *stream, std::move(asks), true);
  } else if (auto* observe = std::get_if<ObserveRequest>(&*request)) {
    co_await serve_observe(*stream, observe->hash, *gone);
  } else {
    const auto& push = std::get<PushRequest>(*request);
    co_await serve_push(*stream, push.hash, push.size);
  }
}

Task<void> Provider::serve_gets(std::uint64_t connection, Stream& stream,
                                std::vector<std::pair<Hash, GroupRanges>> asks, bool many) {
  auto channel = runtime::unbounded_channel<TransferUpdate>();
  auto& updates = channel.first;
  ProviderEvent event;
  event.kind = many ? ProviderEvent::kGetManyRequest : ProviderEvent::kGetRequest;
  event.connection = connection;
  event.updates = std::make_shared<runtime::Receiver<TransferUpdate>>(std::move(channel.second));
  for (const auto& [hash, ranges] : asks) {
    event.hashes.push_back(hash);
    const BlobStatus status = store_->status(hash);
    const std::uint64_t groups = group_count(status.size);
    event.whole.push_back(status.kind != BlobStatus::kMissing && ranges.clip(groups).covers(groups));
  }
  const std::vector<bool> event_whole = event.whole;
  (void)updates.try_send({TransferUpdate::kStarted, 0});
  // Reported once the first answer is on its way (or the request failed
  // first): the asker waits on that answer, and waking whoever watches the
  // events, or waiting for room among them, would hold it back. The updates
  // wait in their own channel meanwhile, in order.
  std::optional<ProviderEvent> pending(std::move(event));

  std::uint64_t sent = 0;
  bool whole = true;
  for (std::size_t at = 0; at < asks.size();) {
    if (many) {
      std::vector<Hash> next;
      for (std::size_t i = at; i < asks.size() && next.size() < kAnswersPerRead; ++i) next.push_back(asks[i].first);
      WholeAnswers run = held_answers(*store_, next);
      if (run.count == 0) run = co_await whole_answers(store_, std::move(next));
      if (run.count > 0) {
        auto answered = co_await write_all(stream, run.bytes);
        co_await report_pending(pending);
        if (!answered) {
          (void)updates.try_send({TransferUpdate::kAborted, sent});
          co_return;
        }
        sent += run.body_bytes;
        (void)updates.try_send({TransferUpdate::kProgress, sent});
        for (std::size_t i = at; i < at + run.count; ++i) whole = whole && event_whole[i];
        at += run.count;
        continue;
      }
    }
    const auto& [hash, ranges] = asks[at++];
    auto served = co_await serve_get(stream, hash, ranges, updates, sent, pending);
    co_await report_pending(pending);
    if (!served) {
      (void)updates.try_send({TransferUpdate::kAborted, sent});
      co_return;
    }
    whole = whole && *served;
  }
  Status finished = co_await stream.finish();
  (void)updates.try_send({whole && finished ? TransferUpdate::kCompleted : TransferUpdate::kAborted, sent});
}

Task<Result<bool>> Provider::serve_get(Stream& stream, const Hash& hash, const GroupRanges& ranges,
                                       runtime::Sender<TransferUpdate>& updates, std::uint64_t& sent,
                                       std::optional<ProviderEvent>& pending) {
  if (const BlobStatus held = store_->status(hash); held.kind == BlobStatus::kComplete && group_count(held.size) == 1) {
    auto answer = co_await whole_answer(store_, hash, ranges);
    if (answer) {
      auto answered = co_await write_all(stream, *answer);
      QUOR_CO_TRY(std::move(answered));
      sent += held.size;
      (void)updates.try_send({TransferUpdate::kProgress, sent});
      co_return true;
    }
  }
  auto blob = co_await store_->async_reader(hash);
  if (!blob) {
    const Bytes absent = encode(Holding{});
    auto absent_sent = co_await write_frame(stream, absent);
    QUOR_CO_TRY(std::move(absent_sent));
    co_return false;
  }
  // Only what is held and checked goes out; the header says which groups.
  GroupRanges wanted = ranges.clip(group_count((*blob)->size()));
  GroupRanges sending = wanted.intersect((*blob)->held());
  const Bytes header = encode(Holding{true, (*blob)->size(), sending});
  auto header_sent = co_await write_frame(stream, header);
  QUOR_CO_TRY(std::move(header_sent));
  // A large blob's groups take a while: its watcher hears of it now.
  co_await report_pending(pending);
  std::uint64_t base = sent;
  auto progress = [&](std::uint64_t bytes) {
    sent = base + bytes;
    (void)updates.try_send({TransferUpdate::kProgress, sent});
  };
  auto streamed = co_await send_groups(stream, *blob, sending, progress);
  QUOR_CO_TRY(std::move(streamed));
  co_return sending == wanted;
}

Task<void> Provider::serve_observe(Stream& stream, const Hash& hash, runtime::Notify& gone) {
  LocalObserver observer(store_, hash);
  for (;;) {
    auto next = co_await runtime::select(observer.next(), gone.notified());
    if (next.index() == 1) co_return;  // the connection is gone
    auto holding = std::get<0>(std::move(next));
    if (!holding) break;
    const Bytes report_body = encode(*holding);
    if (!co_await write_frame(stream, report_body)) co_return;
  }
  (void)co_await stream.finish();
}

Task<void> Provider::serve_push(Stream& stream, const Hash& hash, std::uint64_t size) {
  Bytes reply(1);
  auto answer = [&](std::uint8_t a) {
    reply[0] = a;
    return write_frame(stream, reply);
  };
  if (!store_->options().accept_pushes) {
    (void)co_await answer(kRefused);
    (void)co_await stream.finish();
    co_return;
  }
  if (store_->status(hash).kind == BlobStatus::kComplete) {
    (void)co_await answer(kHeld);
    (void)co_await stream.finish();
    co_return;
  }
  auto writer = co_await store_->async_begin_partial(hash, size);
  if (!writer) {
    (void)co_await answer(kRefused);
    (void)co_await stream.finish();
    co_return;
  }
  if (!co_await answer(kSendIt)) co_return;
  const GroupRanges whole = GroupRanges::from(0);
  Status received = co_await receive_groups(stream, *writer, hash, whole);
  auto job = [w = *writer] { return w->finish(); };
  auto complete = co_await runtime::spawn_blocking(std::move(job));
  bool stored = received && complete && *complete;
  (void)co_await answer(stored ? kStored : kNotStored);
  (void)co_await stream.finish();
}

}  // namespace quor::platform::blobs
