// One reconciliation round of one document with one peer over a link: the
// side that starts names the document, then both take turns until a turn
// carries nothing. Learnt entries are checked and stored as they arrive.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/result.h"
#include "platform/docs/ingest.h"
#include "platform/docs/reconcile.h"
#include "platform/docs/store.h"
#include "platform/gossip/link.h"
#include "platform/runtime/task.h"

namespace quor::platform::docs::sync {

// Largest frame a peer may send; with the per-message entry limit a frame
// stays far below it, and memory per frame stays bounded.
inline constexpr std::size_t kMaxFrame = 8 << 20;
// Frames one turn may span before the peer is refused.
inline constexpr std::size_t kMaxFramesPerTurn = 4096;
// Longest wait for the peer's next frame before the round is given up.
inline constexpr std::chrono::seconds kStepTimeout{30};

// Called for each entry the round stored (newer than what was here).
using OnInsert = docs::OnInsert;

// The snapshot of a document's entries that a round compares against.
Result<reconcile::ItemIndex> load_index(Store& store, const NamespaceId& ns);

runtime::Task<Status> initiate(std::shared_ptr<Store> store, NamespaceId ns, gossip::Link& link, OnInsert on_insert,
                               reconcile::Options options = {});

// Serves a round a peer started. Gives the document the peer asked for (so
// the caller can report the round), or an error; a document not held here,
// or one `on_insert_for` gives nothing for (one no longer synced), is refused
// with "document not held". `before_turns`, when given, is awaited once the
// document is known, before the first turn is read; it answers true when it
// waited for another round, which may have brought the peer what its
// opening turn, said before, did not hold.
runtime::Task<Result<NamespaceId>> respond(std::shared_ptr<Store> store, gossip::Link& link,
                                           std::function<std::optional<OnInsert>(const NamespaceId&)> on_insert_for,
                                           reconcile::Options options = {},
                                           std::function<runtime::Task<bool>(const NamespaceId&)> before_turns = {});

// Frames of the round, exposed for the decoder's fuzz target.
struct Frame {
  enum class Kind : std::uint8_t { kOpen = 0, kMessage = 1, kEndOfTurn = 2, kAbort = 3 };
  Kind kind = Kind::kOpen;
  NamespaceId ns;      // open
  Bytes message;       // message: an encoded reconcile::Message
  std::string reason;  // abort
};
Bytes encode(const Frame& frame);
Result<Frame> decode_frame(ByteView bytes);

}  // namespace quor::platform::docs::sync
