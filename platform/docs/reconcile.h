// Range-based set reconciliation of one document between two replicas, as a
// state machine: a message in, the replies and the entries learnt out. Both
// sides order their entries by (author, key), compare fingerprints of ranges,
// split the ranges that differ and send only what the other side lacks, so
// the bytes sent grow with the differences, not with the document.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "core/result.h"
#include "platform/docs/entry.h"

namespace quor::platform::docs::reconcile {

// XOR of the item hashes of a range; all zeros for an empty range. 128 bits
// keep accidental collisions out of reach; a peer that forges one only hides
// its own entries from itself.
using Fingerprint = std::array<std::uint8_t, 16>;

// Items from `lower` (inclusive) to `upper` (exclusive; none: to the end).
struct Range {
  RecordId lower;  // the default value sorts first
  std::optional<RecordId> upper;
  bool contains(const RecordId& id) const { return id >= lower && (!upper || id < *upper); }
  friend bool operator==(const Range&, const Range&) = default;
};

struct FingerprintPart {
  Range range;
  Fingerprint fingerprint{};
  friend bool operator==(const FingerprintPart&, const FingerprintPart&) = default;
};

// Entries of a range. Without `have_local` the sender listed everything it
// holds in the range and asks for what it lacks; with it, nothing is asked.
struct ItemsPart {
  Range range;
  std::vector<SignedEntry> entries;
  bool have_local = false;
  friend bool operator==(const ItemsPart&, const ItemsPart&) = default;
};

using Part = std::variant<FingerprintPart, ItemsPart>;

struct Message {
  std::vector<Part> parts;
  bool empty() const { return parts.empty(); }
  friend bool operator==(const Message&, const Message&) = default;
};

// Limits on what a peer's message may hold, so decoding never allocates more
// than the frame it came in.
inline constexpr std::size_t kMaxPartsPerMessage = 16384;
inline constexpr std::size_t kMaxEntriesPerPart = 4096;

Bytes encode(const Message& message);
// `ns` is the document being reconciled; its entries carry no id on the wire.
Result<Message> decode(ByteView bytes, const NamespaceId& ns);

// What one replica holds of a document, sorted, with prefix fingerprints so
// any range's fingerprint costs two binary searches.
class ItemIndex {
 public:
  struct Item {
    RecordId id;
    std::uint64_t timestamp = 0;
    ContentHash content_hash;
  };

  // Items may come in any order; one per record (the newest wins).
  explicit ItemIndex(std::vector<Item> items);
  ItemIndex() : ItemIndex(std::vector<Item>{}) {}
  static Item item_of(const Entry& e) { return {e.id(), e.timestamp, e.content_hash}; }

  std::size_t size() const { return items_.size(); }
  const Item& at(std::size_t i) const { return items_[i]; }
  // Index positions [first, second) of the items inside the range.
  std::pair<std::size_t, std::size_t> span(const Range& range) const;
  Fingerprint fingerprint(std::size_t lo, std::size_t hi) const;
  static Fingerprint item_fingerprint(const Item& item);

 private:
  std::vector<Item> items_;
  std::vector<Fingerprint> prefix_;  // prefix_[i]: XOR of items [0, i)
};

struct Options {
  // Ranges are cut into this many parts when their fingerprints differ.
  std::size_t split_factor = 4;
  // Ranges with at most this many items are sent whole instead of split.
  std::size_t max_set_size = 4;
  // Entries per outgoing message, which bounds each message's size.
  std::size_t max_entries_per_message = 256;
};

// Reads a local entry's full signed form when it must be sent.
using EntryLoader = std::function<Result<SignedEntry>(const RecordId&)>;

// A message as planned: item parts name the local entries they carry by
// their index positions, and the entries are read only when the message is
// filled, so a round holds one message's entries at a time, not the
// document's.
struct Reply {
  struct Items {
    Range range;
    bool have_local = false;
    std::vector<std::size_t> positions;
  };
  std::vector<std::variant<FingerprintPart, Items>> parts;
};

class Reconciler {
 public:
  Reconciler(NamespaceId ns, const ItemIndex& local, EntryLoader load, Options options = {});

  // The opening message of the side that starts a round.
  Reply initial() const;

  struct Step {
    std::vector<Reply> replies;         // empty: this side has nothing more to say
    std::vector<SignedEntry> received;  // the peer's entries, not yet verified
  };
  // Fails on a message that breaks the protocol (a bad range, an entry
  // outside its range or of another document).
  Result<Step> process(Message message);
  // The reply with its entries read, ready to send.
  Result<Message> fill(const Reply& reply) const;

 private:
  struct Outbox;
  void answer_fingerprint(const FingerprintPart& part, Outbox& out);
  void answer_items(const ItemsPart& part, Outbox& out);
  void send_items(const Range& range, std::size_t lo, std::size_t hi, bool have_local, Outbox& out);

  NamespaceId ns_;
  const ItemIndex& local_;
  EntryLoader load_;
  Options options_;
};

}  // namespace quor::platform::docs::reconcile
