// Entries a peer sends during a sync round, on their way into the replica:
// well signed ones, forged ones and whatever decodes from the input, in the
// order the input gives. Only entries that verify are stored, and none after
// the first that does not.
#include <cstdlib>
#include <filesystem>

#include "core/blake3.h"
#include "fuzz/blobs/replay.h"
#include "platform/docs/ingest.h"
#include "platform/docs/store.h"
#include "platform/gossip/wire.h"

namespace {

using namespace quor;
namespace docs = platform::docs;

struct World {
  platform::runtime::Runtime rt{platform::runtime::RuntimeOptions{.worker_threads = 2}};
  std::filesystem::path dir = fuzz::fresh_dir("quor-ingest-fuzz");
  std::shared_ptr<docs::Store> store = *docs::Store::open(dir / "docs.db");
  docs::Author authors[2] = {docs::Author::from_bytes(core::crypto::Seed{1}),
                             docs::Author::from_bytes(core::crypto::Seed{2})};
  std::uint64_t round = 0;
};

// The entries the input describes: per entry a kind byte, then its fields.
std::vector<docs::SignedEntry> entries_of(ByteView in, const docs::NamespaceSecret& ns, World& world) {
  std::vector<docs::SignedEntry> out;
  platform::gossip::wire::Reader reader(in, "fuzz");
  while (reader.remaining() > 0 && out.size() < 64) {
    std::uint8_t kind = *reader.u8();
    if (kind % 3 == 2) {
      auto id = ns.id();
      auto decoded = docs::decode_entry(reader, &id);
      if (!decoded) break;
      out.push_back(std::move(*decoded));
      continue;
    }
    auto fields = reader.fixed(std::min<std::size_t>(reader.remaining(), 6));
    if (!fields || fields->size() < 6) break;
    const auto& f = *fields;
    docs::Entry entry;
    entry.namespace_id = ns.id();
    entry.author = world.authors[f[0] & 1].id();
    entry.key = Bytes(f.begin() + 1, f.begin() + 1 + (f[1] % 4));
    entry.timestamp = f[2] | (std::uint64_t{f[3]} << 8);
    entry.content_len = f[4] % 3 == 0 ? 0 : f[4];
    entry.content_hash = entry.content_len == 0 ? core::blake3::empty_hash() : core::blake3::hash(entry.key);
    auto signed_entry = docs::SignedEntry::sign(entry, ns, world.authors[f[0] & 1]);
    if (kind % 3 == 1) signed_entry.author_signature[f[5] % 64] ^= 1;  // forged
    out.push_back(std::move(signed_entry));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World;  // lives for the whole run
  // A document of its own for each input, so each starts empty.
  core::crypto::Seed seed{};
  ++world->round;
  std::memcpy(seed.data(), &world->round, sizeof world->round);
  auto ns = docs::NamespaceSecret::from_bytes(seed);
  if (!world->store->import_namespace(ns)) std::abort();
  auto entries = entries_of(ByteView(data, size), ns, *world);

  std::size_t first_bad = entries.size();
  for (std::size_t i = 0; i < entries.size() && first_bad == entries.size(); ++i) {
    if (!entries[i].verify()) first_bad = i;
  }
  std::vector<docs::SignedEntry> stored;
  docs::OnInsert on_insert = [&](const docs::SignedEntry& e) { stored.push_back(e); };
  world->rt.block_on([](std::shared_ptr<docs::Store> store, std::vector<docs::SignedEntry> entries,
                        const docs::OnInsert& on_insert) -> platform::runtime::Task<void> {
    docs::Ingest ingest(store);
    auto added = co_await ingest.add(std::move(entries), on_insert);
    if (added) (void)co_await ingest.finish(on_insert);
  }(world->store, entries, on_insert));

  for (const auto& e : stored) {
    if (!e.verify()) std::abort();
    auto at = std::find(entries.begin(), entries.end(), e);
    if (at == entries.end() || static_cast<std::size_t>(at - entries.begin()) > first_bad) std::abort();
  }
  return 0;
}
