// An in-memory replica of one document for exercising reconciliation without
// a database, and a driver that runs a whole exchange between two replicas.
#pragma once

#include <map>
#include <string>

#include "platform/docs/reconcile.h"

namespace quor::testing::docs {

using namespace quor::platform::docs;

struct MemoryReplica {
  NamespaceId ns;
  std::map<RecordId, SignedEntry> entries;

  void add(const SignedEntry& e) {
    auto [it, fresh] = entries.try_emplace(e.entry.id(), e);
    if (!fresh && is_newer(e.entry, it->second.entry)) it->second = e;
  }
  reconcile::ItemIndex index() const {
    std::vector<reconcile::ItemIndex::Item> items;
    items.reserve(entries.size());
    for (auto& [id, e] : entries) items.push_back(reconcile::ItemIndex::item_of(e.entry));
    return reconcile::ItemIndex(std::move(items));
  }
  reconcile::EntryLoader loader() const {
    return [this](const RecordId& id) -> Result<SignedEntry> {
      auto it = entries.find(id);
      if (it == entries.end()) return fail("no such entry");
      return it->second;
    };
  }
};

struct ExchangeStats {
  std::size_t rounds = 0;  // messages sent, one way each
  std::size_t bytes = 0;
  std::size_t entries_sent = 0;
};

// Runs a round from `a` to `b` through the encoded form, verifying and
// applying what each side learns, until one side has nothing to say. Each
// side's index is the snapshot taken at the start, as in a real session.
inline Result<ExchangeStats> exchange(MemoryReplica& a, MemoryReplica& b, reconcile::Options options = {}) {
  auto index_a = a.index();
  auto index_b = b.index();
  reconcile::Reconciler ra(a.ns, index_a, a.loader(), options);
  reconcile::Reconciler rb(b.ns, index_b, b.loader(), options);
  ExchangeStats stats;
  std::vector<Bytes> in_flight = {reconcile::encode(QUOR_TRY(ra.fill(ra.initial())))};
  std::vector<SignedEntry> learnt_a, learnt_b;
  bool to_b = true;
  while (!in_flight.empty()) {
    ++stats.rounds;
    std::vector<Bytes> next;
    for (const Bytes& wire : in_flight) {
      stats.bytes += wire.size();
      auto message = QUOR_TRY(reconcile::decode(wire, to_b ? b.ns : a.ns));
      auto step = QUOR_TRY((to_b ? rb : ra).process(message));
      for (auto& e : step.received) {
        QUOR_TRY(e.verify());
        ++stats.entries_sent;
        (to_b ? learnt_b : learnt_a).push_back(std::move(e));
      }
      for (const auto& reply : step.replies) next.push_back(reconcile::encode(QUOR_TRY((to_b ? rb : ra).fill(reply))));
    }
    in_flight = std::move(next);
    to_b = !to_b;
  }
  for (auto& e : learnt_a) a.add(e);
  for (auto& e : learnt_b) b.add(e);
  return stats;
}

}  // namespace quor::testing::docs
