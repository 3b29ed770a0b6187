#include "platform/docs/sync.h"

#include <algorithm>
#include <deque>
#include <tuple>

#include <boost/asio/post.hpp>

#include "platform/docs/ingest.h"
#include "platform/gossip/wire.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::docs::sync {
namespace {

constexpr std::size_t kMaxReason = 256;
constexpr std::string_view kRefused = "sync peer refused: ";
// How long a failed send waits for the refusal that may explain it.
constexpr std::chrono::seconds kReasonWait{2};

runtime::Task<Result<Frame>> receive(gossip::Link& link) {
  // Keep-alives hold a silent peer's connection open: the wait needs its own limit.
  auto timed = co_await runtime::timeout(kStepTimeout, link.recv(kMaxFrame));
  if (!timed) co_return fail("sync peer stopped answering");
  auto bytes = std::move(*timed);
  if (!bytes) co_return fail(bytes.error().context("sync peer went away"));
  if (!*bytes) co_return fail("sync peer ended the round early");
  auto frame = decode_frame(**bytes);
  if (!frame) co_return fail(frame.error());
  if (frame->kind == Frame::Kind::kAbort) co_return fail(std::string(kRefused) + frame->reason);
  co_return frame;
}

// Frames are encoded before any co_await: temporaries with destructors inside
// an awaited expression are not safe with this compiler.
runtime::Task<Status> send(gossip::Link& link, Bytes frame) {
  auto sent = co_await link.send(frame);
  if (sent) co_return sent;
  // A peer that refuses a round sends its reason and stops reading, so our
  // send can fail before we read the reason; the reason is the better error.
  auto reason = co_await runtime::timeout(kReasonWait, receive(link));
  if (reason && !*reason && reason->error().message().starts_with(kRefused)) co_return fail(reason->error());
  co_return sent;
}

// Reads the entries a round sends. They are asked for mostly in order, so
// rows are read ahead a page at a time instead of one query per entry.
class EntryReader {
 public:
  EntryReader(std::shared_ptr<Store> store, const NamespaceId& ns) : store_(std::move(store)), ns_(ns) {}

  Result<SignedEntry> read(const RecordId& id) {
    auto order = [&id](const SignedEntry& e) { return std::tie(e.entry.author, e.entry.key) <=> std::tie(id.author, id.key); };
    while (!ahead_.empty() && order(ahead_.front()) < 0) ahead_.pop_front();
    if (ahead_.empty() || order(ahead_.front()) != 0) {
      auto page = QUOR_TRY(store_->entries_from(ns_, id, kReadAhead));
      ahead_.assign(std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
      if (ahead_.empty() || order(ahead_.front()) != 0) return fail("an entry went missing during sync");
    }
    SignedEntry out = std::move(ahead_.front());
    ahead_.pop_front();
    return out;
  }

 private:
  static constexpr std::size_t kReadAhead = 256;
  std::shared_ptr<Store> store_;
  NamespaceId ns_;
  std::deque<SignedEntry> ahead_;
};

// A peer that holds nothing of the document opens with one empty fingerprint
// over all of it. The answer is every entry held here, which can be read in
// order and sent as it is read, before (or without) reading an index.
bool holds_nothing(const reconcile::Message& message) {
  if (message.parts.size() != 1) return false;
  const auto* fp = std::get_if<reconcile::FingerprintPart>(&message.parts.front());
  return fp && fp->range == reconcile::Range{} && fp->fingerprint == reconcile::Fingerprint{};
}

// The whole document's fingerprint in an answer: a peer that waited for
// another round asks again with it (an answer otherwise only splits).
bool asks_again(const reconcile::Message& message) {
  if (message.parts.size() != 1) return false;
  const auto* fp = std::get_if<reconcile::FingerprintPart>(&message.parts.front());
  return fp && fp->range == reconcile::Range{};
}

// The answer to a peer that holds nothing: every entry here, in order, read
// a message at a time as it is sent. Gives the number of messages sent.
runtime::Task<Result<std::size_t>> send_everything(Store& store, const NamespaceId& ns, gossip::Link& link,
                                                   std::size_t per_message) {
  std::size_t messages = 0;
  RecordId lower;  // the start of the document
  for (bool more = true; more;) {
    // One entry more than a message holds: the first of the next message is
    // where this one's range ends.
    auto page = store.entries_from(ns, lower, per_message + 1);
    if (!page) co_return fail(page.error());
    std::optional<RecordId> next;
    if (page->size() > per_message) {
      next = page->back().entry.id();
      page->pop_back();
    }
    if (page->empty()) break;
    more = next.has_value();
    reconcile::Message message;
    message.parts.emplace_back(reconcile::ItemsPart{reconcile::Range{lower, next}, std::move(*page), true});
    Bytes out = encode(Frame{Frame::Kind::kMessage, {}, reconcile::encode(message), {}});
    auto sent = co_await send(link, std::move(out));
    if (!sent) co_return fail(sent.error());
    ++messages;
    if (next) lower = std::move(*next);
    // A send returns at once while the stream's buffer has room, so the
    // whole answer could run without letting go of its thread: the asking
    // side (and whatever else shares the runtime) would wait for it all.
    if (more) {
      auto ex = co_await runtime::current_executor();
      co_await boost::asio::post(ex, runtime::use_task);
    }
  }
  co_return messages;
}

// Both sides, once the document is agreed: answer the peer's turn with ours
// until one of the two turns is empty. `speak_first` holds the opening turn.
runtime::Task<Status> take_turns(std::shared_ptr<Store> store, const NamespaceId& ns, gossip::Link& link,
                                 const OnInsert& on_insert, reconcile::Options options, bool speak_first,
                                 bool opening_may_be_stale = false) {
  // The index is read when a message first needs it: a side that answers a
  // peer holding nothing starts sending at once and never reads it.
  std::optional<reconcile::ItemIndex> index;
  std::optional<reconcile::Reconciler> reconciler;
  std::uint64_t index_as_of = 0;  // the store's change number it was read at
  EntryReader reader(store, ns);
  auto reconciling = [&]() -> Result<reconcile::Reconciler*> {
    if (!reconciler) {
      index_as_of = store->changes().last();
      index.emplace(QUOR_TRY(load_index(*store, ns)));
      reconciler.emplace(ns, *index, [&reader](const RecordId& id) { return reader.read(id); }, options);
    }
    return &*reconciler;
  };

  // Entries the peer sends are checked and stored while the round goes on;
  // the round is over only once every one of them is stored.
  Ingest ingest(store);
  std::vector<reconcile::Reply> outgoing;
  bool send_all = false;  // the peer holds nothing
  if (speak_first) {
    auto opening = reconciling();
    if (!opening) co_return fail(opening.error());
    outgoing.push_back((*opening)->initial());
  }
  bool my_turn = speak_first;
  for (;;) {
    if (my_turn) {
      std::size_t said = outgoing.size();
      if (send_all) {
        // As many entries a message as the reconciler puts in one.
        const std::size_t per_message =
            std::clamp<std::size_t>(options.max_entries_per_message, 1, reconcile::kMaxEntriesPerPart);
        auto sent = co_await send_everything(*store, ns, link, per_message);
        if (!sent) co_return fail(sent.error());
        said += *sent;
        send_all = false;
      }
      for (const auto& reply : outgoing) {
        auto message = reconciler->fill(reply);
        if (!message) co_return fail(message.error());
        Bytes out = encode(Frame{Frame::Kind::kMessage, {}, reconcile::encode(*message), {}});
        auto sent = co_await send(link, std::move(out));
        if (!sent) co_return fail(sent.error());
      }
      if (said == 0) {
        // This empty turn ends the round: it goes out once everything the
        // peer sent is stored, so both sides end together.
        auto stored = co_await ingest.finish(on_insert);
        if (!stored) co_return fail(stored.error());
      }
      {
        Bytes out = encode(Frame{Frame::Kind::kEndOfTurn, {}, {}, {}});
        auto sent = co_await send(link, std::move(out));
        if (!sent) co_return fail(sent.error());
      }
      if (said == 0) co_return ok();  // nothing more to say: the round is over
      outgoing.clear();
      my_turn = false;
      continue;
    }
    std::size_t parts = 0;
    for (std::size_t frames = 0;; ++frames) {
      if (frames > kMaxFramesPerTurn) co_return fail("sync peer sent too much in one turn");
      auto received = co_await receive(link);
      if (!received) co_return fail(received.error());
      Frame frame = std::move(*received);
      if (frame.kind == Frame::Kind::kEndOfTurn) break;
      if (frame.kind != Frame::Kind::kMessage) co_return fail("sync peer broke the protocol");
      auto message = reconcile::decode(frame.message, ns);
      if (!message) co_return fail(message.error());
      parts += message->parts.size();
      if (!reconciler && holds_nothing(*message) && !opening_may_be_stale) {
        send_all = true;
        continue;
      }
      if (!reconciler && holds_nothing(*message)) {
        // Said before this side waited for a round that may have brought
        // the peer everything: asked again with the fingerprint of what is
        // here, it answers with what it holds now, where sending it all
        // would carry a whole document a second time.
        auto asking = reconciling();
        if (!asking) co_return fail(asking.error());
        outgoing.push_back((*asking)->initial());
        continue;
      }
      // Asked again by a peer whose round waited for another, which may
      // have brought this side entries since its opening: answered from
      // what is here now, or it would be sent them all again.
      if (speak_first && reconciler && asks_again(*message) && store->changes().last() != index_as_of) {
        reconciler.reset();
        index.reset();
      }
      auto processing = reconciling();
      if (!processing) co_return fail(processing.error());
      auto step = (*processing)->process(std::move(*message));
      if (!step) co_return fail(step.error());
      // A forged or damaged entry fails the round; what came before it stays.
      auto added = co_await ingest.add(std::move(step->received), on_insert);
      if (!added) co_return fail(added.error());
      for (auto& reply : step->replies) outgoing.push_back(std::move(reply));
    }
    if (parts == 0) break;  // the peer had nothing more to say
    my_turn = true;
  }
  auto stored = co_await ingest.finish(on_insert);
  co_return stored;
}

}  // namespace

Bytes encode(const Frame& frame) {
  gossip::wire::Writer w;
  w.u8(static_cast<std::uint8_t>(frame.kind));
  switch (frame.kind) {
    case Frame::Kind::kOpen:
      w.fixed(frame.ns.bytes());
      break;
    case Frame::Kind::kMessage:
      w.fixed(frame.message);
      break;
    case Frame::Kind::kEndOfTurn:
      break;
    case Frame::Kind::kAbort:
      w.bytes(as_bytes(frame.reason.substr(0, kMaxReason)));
      break;
  }
  return w.take();
}

Result<Frame> decode_frame(ByteView bytes) {
  gossip::wire::Reader r(bytes, "malformed sync frame");
  Frame frame;
  std::uint8_t kind = QUOR_TRY(r.u8());
  if (kind > static_cast<std::uint8_t>(Frame::Kind::kAbort)) return fail(r.error());
  frame.kind = static_cast<Frame::Kind>(kind);
  switch (frame.kind) {
    case Frame::Kind::kOpen:
      frame.ns = NamespaceId(QUOR_TRY(r.array<32>()));
      break;
    case Frame::Kind::kMessage: {
      ByteView rest = QUOR_TRY(r.fixed(r.remaining()));
      frame.message.assign(rest.begin(), rest.end());
      break;
    }
    case Frame::Kind::kEndOfTurn:
      break;
    case Frame::Kind::kAbort: {
      ByteView reason = QUOR_TRY(r.bytes(kMaxReason));
      frame.reason.assign(reason.begin(), reason.end());
      break;
    }
  }
  QUOR_TRY(r.finish());
  return frame;
}

Result<reconcile::ItemIndex> load_index(Store& store, const NamespaceId& ns) {
  Query all = Query::all().with_empty();
  auto stream = QUOR_TRY(store.query(ns, all));
  std::vector<reconcile::ItemIndex::Item> items;
  while (auto item = stream.next()) {
    if (!*item) return fail(item->error());
    items.push_back(reconcile::ItemIndex::item_of((*item)->entry));
  }
  return reconcile::ItemIndex(std::move(items));
}

runtime::Task<Status> initiate(std::shared_ptr<Store> store, NamespaceId ns, gossip::Link& link, OnInsert on_insert,
                               reconcile::Options options) {
  {
    Bytes out = encode(Frame{Frame::Kind::kOpen, ns, {}, {}});
    auto sent = co_await send(link, std::move(out));
    if (!sent) co_return fail(sent.error());
  }
  co_return co_await take_turns(store, ns, link, on_insert, options, /*speak_first=*/true);
}

runtime::Task<Result<NamespaceId>> respond(std::shared_ptr<Store> store, gossip::Link& link,
                                           std::function<std::optional<OnInsert>(const NamespaceId&)> on_insert_for,
                                           reconcile::Options options,
                                           std::function<runtime::Task<bool>(const NamespaceId&)> before_turns) {
  auto opened = co_await receive(link);
  if (!opened) co_return fail(opened.error());
  Frame open = std::move(*opened);
  if (open.kind != Frame::Kind::kOpen) co_return fail("sync peer broke the protocol");
  auto held = store->capability(open.ns);
  std::optional<OnInsert> on_insert;
  if (held && *held) on_insert = on_insert_for(open.ns);
  if (!on_insert) {
    Bytes out = encode(Frame{Frame::Kind::kAbort, {}, {}, "document not held"});
    (void)co_await send(link, std::move(out));
    co_return fail(held ? Error("document not held") : held.error());
  }
  const bool waited = before_turns ? co_await before_turns(open.ns) : false;
  auto round = co_await take_turns(store, open.ns, link, *on_insert, options, /*speak_first=*/false, waited);
  if (!round) co_return fail(round.error());
  co_return open.ns;
}

}  // namespace quor::platform::docs::sync
