/*
 * Answers a peer's reconciliation message by comparing it with a sorted index of local entries,
 * and converts such messages to and from bytes. Incoming bytes pass through decode, then process,
 * which plans replies as index positions; fill later loads the entries at those positions and
 * encode writes the result. Positions only mean something against the index the reconciler refers
 * to, so that index must outlive it and stay unchanged between process and fill. A differing
 * fingerprint is answered with listings or finer fingerprints, a listing with what it lacks, and
 * one marked have_local with nothing.
 */
#include "platform/docs/reconcile.h"

#include <algorithm>
#include <tuple>

#include "platform/gossip/wire.h"

namespace quor::platform::docs::reconcile {
namespace {

constexpr std::string_view kMalformed = "malformed sync message";
enum PartKind : std::uint8_t { kFingerprint = 0, kItems = 1 };

// Equal timestamps fall back to the larger hash, so both replicas choose the same winner whichever
// entry they held first. The store's insert decides by timestamp, then hash, as well; if the two
// disagreed, an entry could be sent each round and refused each time.
bool newer(std::uint64_t ts_a, const ContentHash& h_a, std::uint64_t ts_b, const ContentHash& h_b) {
  if (ts_a != ts_b) return ts_a > ts_b;
  return h_a > h_b;
}

// XOR undoes itself, so this serves both to add items to a prefix and to take a prefix out again.
void xor_into(Fingerprint& acc, const Fingerprint& fp) {
  for (std::size_t i = 0; i < acc.size(); ++i) acc[i] ^= fp[i];
}

void encode_id(const RecordId& id, gossip::wire::Writer& w) {
  w.fixed(id.author.bytes());
  w.bytes(id.key);
}

Result<RecordId> decode_id(gossip::wire::Reader& r) {
  RecordId id;
  id.author = AuthorId(QUOR_TRY(r.array<32>()));
  ByteView key = QUOR_TRY(r.bytes(kMaxKeyLen));
  id.key.assign(key.begin(), key.end());
  return id;
}

// Ranges are written compactly: most parts start where the previous one
// ended, and a split bound usually shares its author with the lower bound.
enum RangeFlags : std::uint8_t {
  kLowerIsStart = 1,
  kLowerIsPreviousUpper = 2,
  kHasUpper = 4,
  kUpperSameAuthor = 8,
};

// Writer and reader must pass the same previous_upper: the upper bound of the part before, or none
// for the first. Two parts [start, x) and [x, end), with x under a non-zero author, get flags 1|4
// = 5 and then 2, so x is written once.
void encode_range(const Range& range, const std::optional<RecordId>& previous_upper, gossip::wire::Writer& w) {
  std::uint8_t flags = 0;
  // The start wins when both flags would fit, since decode_range refuses a range that sets the two
  // together.
  if (range.lower == RecordId{}) flags |= kLowerIsStart;
  else if (previous_upper && range.lower == *previous_upper) flags |= kLowerIsPreviousUpper;
  if (range.upper) {
    flags |= kHasUpper;
    if (range.upper->author == range.lower.author) flags |= kUpperSameAuthor;
  }
  w.u8(flags);
  if (!(flags & (kLowerIsStart | kLowerIsPreviousUpper))) encode_id(range.lower, w);
  if (range.upper) {
    if (!(flags & kUpperSameAuthor)) w.fixed(range.upper->author.bytes());
    w.bytes(range.upper->key);
  }
}

Result<Range> decode_range(const std::optional<RecordId>& previous_upper, gossip::wire::Reader& r) {
  std::uint8_t flags = QUOR_TRY(r.u8());
  // The four flags fill 0x0f; a new one needs this mask widened.
  if (flags & ~0x0f) return fail(r.error());
  if ((flags & kLowerIsStart) && (flags & kLowerIsPreviousUpper)) return fail(r.error());
  Range range;
  if (flags & kLowerIsPreviousUpper) {
    // The first part, and one that follows a part without an upper bound, has no earlier bound to
    // refer to.
    if (!previous_upper) return fail(r.error());
    range.lower = *previous_upper;
  } else if (!(flags & kLowerIsStart)) {
    range.lower = QUOR_TRY(decode_id(r));
  }
  if (flags & kHasUpper) {
    RecordId upper;
    upper.author = (flags & kUpperSameAuthor) ? range.lower.author : AuthorId(QUOR_TRY(r.array<32>()));
    ByteView key = QUOR_TRY(r.bytes(kMaxKeyLen));
    upper.key.assign(key.begin(), key.end());
    range.upper = std::move(upper);
  } else if (flags & kUpperSameAuthor) {
    return fail(r.error());
  }
  // An accepted range is neither empty nor inverted.
  if (range.upper && !(range.lower < *range.upper)) return fail(r.error());
  return range;
}

// Range::contains for an entry, without copying its key into a record id.
bool contains(const Range& range, const Entry& e) {
  // This order must agree with RecordId's own, by which the index is sorted.
  auto id = std::tie(e.author, e.key);
  if (id < std::tie(range.lower.author, range.lower.key)) return false;
  return !range.upper || id < std::tie(range.upper->author, range.upper->key);
}

bool is_zero(const Fingerprint& fp) {
  return std::all_of(fp.begin(), fp.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

Bytes encode(const Message& message) {
  gossip::wire::Writer w;
  w.varint(message.parts.size());
  std::optional<RecordId> previous_upper;
  for (const Part& part : message.parts) {
    if (const auto* fp = std::get_if<FingerprintPart>(&part)) {
      w.u8(kFingerprint);
      encode_range(fp->range, previous_upper, w);
      previous_upper = fp->range.upper;
      w.fixed(fp->fingerprint);
    } else {
      const auto& items = std::get<ItemsPart>(part);
      w.u8(kItems);
      encode_range(items.range, previous_upper, w);
      previous_upper = items.range.upper;
      w.u8(items.have_local ? 1 : 0);
      w.varint(items.entries.size());
      for (const SignedEntry& e : items.entries) encode(e, w, /*with_namespace=*/false);
    }
  }
  return w.take();
}

Result<Message> decode(ByteView bytes, const NamespaceId& ns) {
  gossip::wire::Reader r(bytes, std::string(kMalformed));
  Message message;
  // Every part takes at least a kind, range flags, and a flag and a count.
  std::size_t parts = QUOR_TRY(r.count(kMaxPartsPerMessage, 4));
  message.parts.reserve(parts);
  std::optional<RecordId> previous_upper;
  for (std::size_t i = 0; i < parts; ++i) {
    std::uint8_t kind = QUOR_TRY(r.u8());
    Range range = QUOR_TRY(decode_range(previous_upper, r));
    previous_upper = range.upper;
    if (kind == kFingerprint) {
      // Read before the part is built: an early return from inside its
      // initialiser would skip destroying the range already moved in.
      Fingerprint fingerprint = QUOR_TRY(r.array<16>());
      message.parts.emplace_back(FingerprintPart{std::move(range), fingerprint});
    } else if (kind == kItems) {
      ItemsPart items{std::move(range), {}, false};
      std::uint8_t have_local = QUOR_TRY(r.u8());
      if (have_local > 1) return fail(r.error());
      items.have_local = have_local == 1;
      std::size_t n = QUOR_TRY(r.count(kMaxEntriesPerPart, min_encoded_entry_size(false)));
      items.entries.reserve(n);
      for (std::size_t j = 0; j < n; ++j) items.entries.push_back(QUOR_TRY(decode_entry(r, &ns)));
      message.parts.emplace_back(std::move(items));
    } else {
      return fail(r.error());
    }
  }
  QUOR_TRY(r.finish());
  return message;
}

ItemIndex::ItemIndex(std::vector<Item> items) : items_(std::move(items)) {
  // The store reads its items in order, one per record: checking costs one
  // comparison per item, sorting a large document many.
  auto out_of_order = [](const Item& a, const Item& b) { return !(a.id < b.id); };
  // Equal neighbours count as out of order, so a duplicate id also leads to the sort and the
  // removal below.
  if (std::adjacent_find(items_.begin(), items_.end(), out_of_order) != items_.end()) {
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
      if (a.id != b.id) return a.id < b.id;
      // Newest first within one id, because std::unique keeps the first of equal neighbours: times
      // 5, 9 and 7 sort to 9, 7, 5, and 9 stays.
      return newer(a.timestamp, a.content_hash, b.timestamp, b.content_hash);
    });
    items_.erase(std::unique(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.id == b.id; }),
                 items_.end());
  }
  // One element more than the items: prefix_[0] stays all zeros, the fingerprint of nothing.
  prefix_.resize(items_.size() + 1);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    prefix_[i + 1] = prefix_[i];
    xor_into(prefix_[i + 1], item_fingerprint(items_[i]));
  }
}

// Both replicas must hash the same fields in the same order, or equal ranges would look different.
// Content length and signatures take no part, and the digest is cut to its first 16 bytes.
Fingerprint ItemIndex::item_fingerprint(const Item& item) {
  gossip::wire::Writer w;
  w.fixed(item.id.author.bytes());
  w.bytes(item.id.key);
  w.u64_be(item.timestamp);
  w.fixed(item.content_hash.view());
  auto digest = core::blake3::hash(w.data()).bytes();
  Fingerprint out;
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

// The upper search starts at the lower result. With keys a, c, e under one author, the range [b,
// e) gives {1, 2}, which holds c alone.
std::pair<std::size_t, std::size_t> ItemIndex::span(const Range& range) const {
  auto by_id = [](const Item& item, const RecordId& id) { return item.id < id; };
  auto lo = std::lower_bound(items_.begin(), items_.end(), range.lower, by_id);
  auto hi = range.upper ? std::lower_bound(lo, items_.end(), *range.upper, by_id) : items_.end();
  return {static_cast<std::size_t>(lo - items_.begin()), static_cast<std::size_t>(hi - items_.begin())};
}

// Needs lo <= hi <= size(). Both prefixes contain items [0, lo), which cancel out and leave [lo,
// hi).
Fingerprint ItemIndex::fingerprint(std::size_t lo, std::size_t hi) const {
  Fingerprint out = prefix_[hi];
  xor_into(out, prefix_[lo]);
  return out;
}

// Collects outgoing parts into messages of bounded size.
struct Reconciler::Outbox {
  std::size_t max_entries;
  std::vector<Reply> messages;
  std::size_t entries_in_last = 0;

  // Parts are not split here, so callers must keep each within max_entries. With a limit of 256
  // and 200 entries in the last message, a part of 56 still fits and one of 57 opens a new
  // message. Fingerprints add no entries but count towards the part limit.
  void add(std::variant<FingerprintPart, Reply::Items> part) {
    std::size_t entries = 0;
    if (const auto* items = std::get_if<Reply::Items>(&part)) entries = items->positions.size();
    if (messages.empty() || entries_in_last + entries > max_entries ||
        messages.back().parts.size() >= kMaxPartsPerMessage) {
      messages.emplace_back();
      entries_in_last = 0;
    }
    messages.back().parts.push_back(std::move(part));
    entries_in_last += entries;
  }
};

Reconciler::Reconciler(NamespaceId ns, const ItemIndex& local, EntryLoader load, Options options)
    : ns_(ns), local_(local), load_(std::move(load)), options_(options) {
  // A factor of 1 would answer a differing range with the same range, and the exchange would make
  // no progress.
  options_.split_factor = std::max<std::size_t>(options_.split_factor, 2);
  // With 0 the loop in send_items would not advance; the upper limit is the one decode sets for a
  // part.
  options_.max_entries_per_message =
      std::clamp<std::size_t>(options_.max_entries_per_message, 1, kMaxEntriesPerPart);
}

// An equal peer has nothing to reply, so the round ends there. An empty index gives a zero
// fingerprint, which asks the peer for all it holds.
Reply Reconciler::initial() const {
  Range all{};
  Reply out;
  out.parts.emplace_back(FingerprintPart{all, local_.fingerprint(0, local_.size())});
  return out;
}

// Received entries are handed to the caller and not added to the index, so later parts are still
// answered from the old state. A failure discards the whole step, including replies already
// planned.
Result<Reconciler::Step> Reconciler::process(Message message) {
  Outbox out{options_.max_entries_per_message, {}, 0};
  Step step;
  for (Part& part : message.parts) {
    if (const auto* fp = std::get_if<FingerprintPart>(&part)) {
      answer_fingerprint(*fp, out);
    } else {
      auto& items = std::get<ItemsPart>(part);
      for (const SignedEntry& e : items.entries) {
        if (e.entry.namespace_id != ns_) return fail("sync peer sent an entry of another document");
        if (!contains(items.range, e.entry)) return fail("sync peer sent an entry outside its range");
      }
      // Must run before the entries are moved out, as it reads their ids, timestamps and hashes.
      answer_items(items, out);
      std::move(items.entries.begin(), items.entries.end(), std::back_inserter(step.received));
    }
  }
  step.replies = std::move(out.messages);
  return step;
}

Result<Message> Reconciler::fill(const Reply& reply) const {
  Message out;
  out.parts.reserve(reply.parts.size());
  for (const auto& part : reply.parts) {
    if (const auto* fp = std::get_if<FingerprintPart>(&part)) {
      out.parts.emplace_back(*fp);
      continue;
    }
    const auto& planned = std::get<Reply::Items>(part);
    ItemsPart items{planned.range, {}, planned.have_local};
    items.entries.reserve(planned.positions.size());
    // One failed load fails the message: a listing sent short would make the peer return entries
    // held here.
    for (std::size_t i : planned.positions) items.entries.push_back(QUOR_TRY(load_(local_.at(i).id)));
    out.parts.emplace_back(std::move(items));
  }
  return out;
}

void Reconciler::answer_fingerprint(const FingerprintPart& part, Outbox& out) {
  auto [lo, hi] = local_.span(part.range);
  Fingerprint mine = local_.fingerprint(lo, hi);
  if (mine == part.fingerprint) return;
  std::size_t n = hi - lo;
  // The peer has nothing here: send everything and ask nothing back.
  if (is_zero(part.fingerprint)) return send_items(part.range, lo, hi, /*have_local=*/true, out);
  // Small enough (or nothing here): list it whole and let the peer answer.
  if (n <= options_.max_set_size) return send_items(part.range, lo, hi, /*have_local=*/false, out);

  // Capping at n gives each sub-range at least one local item.
  std::size_t k = std::min(options_.split_factor, n);
  for (std::size_t i = 0; i < k; ++i) {
    // Multiplying before dividing spreads the remainder: 10 items in 4 parts are cut at 0, 2, 5, 7
    // and 10.
    std::size_t from = lo + i * n / k;
    std::size_t to = lo + (i + 1) * n / k;
    // The outer bounds stay the peer's, so entries it holds before the first or after the last
    // local item are still covered. Inner bounds are local ids, shared by neighbours to leave no
    // gap.
    Range sub{i == 0 ? part.range.lower : local_.at(from).id,
              i + 1 == k ? part.range.upper : std::optional<RecordId>(local_.at(to).id)};
    // Listing a small sub-range now saves comparing its fingerprint first.
    if (to - from <= options_.max_set_size) {
      send_items(sub, from, to, /*have_local=*/false, out);
    } else {
      out.add(FingerprintPart{std::move(sub), local_.fingerprint(from, to)});
    }
  }
}

void Reconciler::answer_items(const ItemsPart& part, Outbox& out) {
  // The sender wants no answer, which is what brings the exchange over this range to an end.
  if (part.have_local) return;
  auto [lo, hi] = local_.span(part.range);
  // The peer listed all it holds here; send back what it lacks or holds older.
  std::vector<const Entry*> theirs;
  theirs.reserve(part.entries.size());
  for (const SignedEntry& e : part.entries) theirs.push_back(&e.entry);
  auto by_id = [](const Entry* a, const Entry* b) { return std::tie(a->author, a->key) < std::tie(b->author, b->key); };
  // The order of a peer's entries is not checked on arrival, and the binary search below depends
  // on it.
  std::sort(theirs.begin(), theirs.end(), by_id);

  Reply::Items reply{part.range, true, {}};
  for (std::size_t i = lo; i < hi; ++i) {
    const ItemIndex::Item& item = local_.at(i);
    auto it = std::lower_bound(theirs.begin(), theirs.end(), item.id, [](const Entry* e, const RecordId& id) {
      return std::tie(e->author, e->key) < std::tie(id.author, id.key);
    });
    bool they_have = it != theirs.end() && (*it)->author == item.id.author && (*it)->key == item.id.key;
    // Ours at time 7 against theirs at 9 is skipped, as is an equal one; ours at 9 against 7 is
    // sent.
    if (they_have && !newer(item.timestamp, item.content_hash, (*it)->timestamp, (*it)->content_hash)) continue;
    reply.positions.push_back(i);
    // Several parts may repeat the same range here because have_local makes no claim that a
    // listing is complete.
    if (reply.positions.size() == options_.max_entries_per_message) {
      out.add(std::move(reply));
      reply = Reply::Items{part.range, true, {}};
    }
  }
  if (!reply.positions.empty()) out.add(std::move(reply));
}

void Reconciler::send_items(const Range& range, std::size_t lo, std::size_t hi, bool have_local, Outbox& out) {
  // A complete listing of a large range goes out as several smaller ranges,
  // each listed whole, so no message grows past its limit.
  auto positions = [](std::size_t from, std::size_t to) {
    std::vector<std::size_t> out(to - from);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = from + i;
    return out;
  };
  std::size_t step = options_.max_entries_per_message;
  // An empty range still goes out as a part without positions; with have_local false, that asks
  // the peer for everything it has there.
  if (hi - lo <= step) {
    out.add(Reply::Items{range, have_local, positions(lo, hi)});
    return;
  }
  // 600 items with a limit of 256 go out as positions [0, 256), [256, 512) and [512, 600).
  for (std::size_t from = lo; from < hi; from += step) {
    std::size_t to = std::min(hi, from + step);
    // Each piece ends at the id where the next begins. Repeating the full range instead would make
    // each piece claim to be complete, and the peer would send back entries listed in the others.
    Range sub{from == lo ? range.lower : local_.at(from).id,
              to == hi ? range.upper : std::optional<RecordId>(local_.at(to).id)};
    out.add(Reply::Items{std::move(sub), have_local, positions(from, to)});
  }
}

}  // namespace quor::platform::docs::reconcile
