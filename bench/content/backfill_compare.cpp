// A member catching up on a server's old conversation, against the store's
// own full sync of the same document and a plain TCP copy of the same bytes,
// in one run. A holds N old messages of about 300 bytes in its conversation.
// B follows the conversation as the application does: the entries arrive
// and are handed on at once (old history, no bodies), then every body is
// fetched as a listing fetches its page's (from the author, then the
// server's peers, all of them in one call) and read. C, the reference,
// holds the conversation with the store's default policy, which fetches
// every body as its entry arrives.
// Usage: content_backfill_compare [messages, default 100000] [bodies asked
// in one call, default all]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/compare.h"
#include "bench/tcp_copy.h"
#include "core/public_key.h"
#include "core/schema.h"
#include "core/schema_keys.h"
#include "platform/blobs/downloader.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/gossip/wire.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/recording.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/content/follow.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "tests/support/net/loopback_addr.h"

namespace fs = std::filesystem;
using namespace quor;
namespace docs = quor::platform::docs;
namespace net = quor::platform::net;
namespace runtime = quor::platform::runtime;
using runtime::Task;

namespace {

using Clock = std::chrono::steady_clock;
using bench::seconds_since;

// Bodies asked for in one call; the calls go one after another.
std::size_t bodies_per_call = 0;  // all

struct Device {
  p2p::P2pNode node;
  std::shared_ptr<p2p::state::AppState> state;
  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();

  net::NodeAddr addr() const { return quor::testing::loopback_addr(node.endpoint()); }
};

Result<Device> start(runtime::Runtime& rt, const fs::path& dir) {
  Device d;
  d.node = QUOR_TRY(rt.block_on(p2p::P2pNode::start(rt.executor(), dir, std::nullopt, std::nullopt)));
  d.state = QUOR_TRY(p2p::state::AppState::create(d.node, dir, {}));
  d.shell->state().manage(d.state);
  return d;
}

bool wait_for(runtime::Runtime& rt, const std::function<bool()>& done) {
  for (auto deadline = Clock::now() + std::chrono::minutes(30); Clock::now() < deadline;) {
    if (done()) return true;
    rt.block_on(runtime::sleep(std::chrono::milliseconds(5)));
  }
  return false;
}

// Every entry of the conversation and every body, as the reference copy
// reads and sends them.
Result<Bytes> entries_and_bodies(const docs::Doc& doc, platform::blobs::Store& blobs) {
  auto stream = QUOR_TRY(doc.query(docs::Query::all()));
  platform::gossip::wire::Writer w;
  Bytes out;
  for (const docs::SignedEntry& e : QUOR_TRY(stream.collect())) {
    docs::encode(e, w, /*with_namespace=*/false);
    const Bytes body = QUOR_TRY(blobs.read(e.entry.content_hash));
    out.insert(out.end(), body.begin(), body.end());
  }
  Bytes entries = w.take();
  entries.insert(entries.end(), out.begin(), out.end());
  return entries;
}

// Fetches every body of the conversation that is not here, from the author
// and then the server's peers, in calls of bodies_per_call, and reads them.
Task<std::size_t> fetch_all(p2p::P2pNode node, std::shared_ptr<p2p::state::AppState> state, docs::Doc conversation,
                            docs::NamespaceId server) {
  auto stream = conversation.query(docs::Query::all());
  auto entries = stream ? stream->collect() : Result<std::vector<docs::SignedEntry>>(fail("query"));
  if (!entries) co_return 0;
  auto blobs = node.stores().second;
  auto downloader = std::make_shared<platform::blobs::Downloader>(
      blobs, platform::blobs::quic_dialer(node.endpoint()), node.node_id());
  const auto peers = p2p::content::providers(*state, server);
  const std::size_t per_call = bodies_per_call == 0 ? entries->size() : bodies_per_call;
  std::size_t read = 0;
  for (std::size_t at = 0; at < entries->size(); at += per_call) {
    std::vector<platform::blobs::WantedBody> wanted;
    std::vector<platform::blobs::Hash> hashes;
    for (std::size_t i = at; i < std::min(entries->size(), at + per_call); ++i) {
      const docs::Entry& e = (*entries)[i].entry;
      hashes.push_back(e.content_hash);
      if (blobs->status(e.content_hash).kind == platform::blobs::BlobStatus::kComplete) continue;
      std::vector<core::crypto::PublicKey> from{e.author.bytes()};
      from.insert(from.end(), peers.begin(), peers.end());
      wanted.push_back({e.content_hash, e.content_len, std::move(from)});
    }
    (void)co_await downloader->fetch_bodies(std::move(wanted));
    for (const auto& body : blobs->read_many(hashes)) read += body ? 1 : 0;
  }
  co_return read;
}

int run(std::size_t count, const fs::path& dir) {
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 4});
  auto a = start(rt, dir / "a"), b = start(rt, dir / "b"), c = start(rt, dir / "c");
  if (!a || !b || !c) return std::fprintf(stderr, "a node did not start\n"), 1;

  // A's server and its conversation of old messages.
  auto made = a->node.stores().first->create();
  if (!made) return 1;
  const docs::NamespaceId server = made->id();
  const std::string server_text = server.to_string();
  (void)a->state->remember_server(server_text, a->state->device_id());
  auto conversation = p2p::content::writing_doc(*a->state, server);
  if (!conversation || conversation->id() == server) return std::fprintf(stderr, "no conversation\n"), 1;
  const docs::AuthorId author = a->node.identity().author().id();
  const std::uint64_t old = core::schema::now_millis() - 30ull * 24 * 3600 * 1000;
  std::string body(300, 'x');
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = std::to_string(i);
    std::copy(id.begin(), id.end(), body.begin());  // every body differs
    const std::string key = core::schema::message_key("c1", old + i, a->state->device_id(), id);
    if (!conversation->set_bytes(author, as_bytes(key), as_bytes(body))) return 1;
  }
  (void)rt.block_on(conversation->start_sync({}));
  std::printf("%zu messages of %zu bytes in A's conversation\n", count, body.size());

  // The plain copy of the same entries and bodies.
  auto start_at = Clock::now();
  auto copied = rt.block_on(bench::tcp_copy([&] { return entries_and_bodies(*conversation, *a->node.stores().second); }));
  const double tcp_s = seconds_since(start_at);
  if (!copied) return std::fprintf(stderr, "the TCP copy failed\n"), 1;

  // The store's own full sync: C fetches every body as its entry arrives.
  auto held = c->node.stores().first->import_namespace(conversation->id());
  if (!held) return 1;
  auto events = held->subscribe();
  if (!events) return 1;
  // Done when every body is here, or when every entry is and the store's
  // queue of downloads has drained: a body whose fetch failed is not tried
  // again, and the figure says how many that left out.
  struct Progress {
    std::atomic<std::size_t> bodies{0};
    std::atomic<std::size_t> entries{0};
    std::atomic<bool> drained{false};
  } progress;
  auto counting = runtime::spawn(rt.executor(), [](runtime::Receiver<docs::LiveEvent> events, Progress* p,
                                                   std::size_t count) -> Task<void> {
    using Kind = docs::LiveEvent::Kind;
    while (auto e = co_await events.recv()) {
      if (e->kind == Kind::kInsertRemote && ++p->entries && e->content_status == docs::ContentStatus::kComplete)
        ++p->bodies;
      if (e->kind == Kind::kContentReady) ++p->bodies;
      if (e->kind == Kind::kPendingContentReady && p->entries.load() >= count) p->drained = true;
    }
  }(std::move(*events), &progress, count));
  start_at = Clock::now();
  (void)rt.block_on(held->start_sync({a->addr()}));
  if (!wait_for(rt, [&] { return progress.bodies.load() >= count || progress.drained.load(); }))
    return std::fprintf(stderr, "C's sync stalled\n"), 1;
  const double store_s = seconds_since(start_at);

  // Ours: B follows, every entry is handed on, then every body is fetched.
  auto ticket = made->share(docs::CapabilityKind::kWrite, docs::AddrInfoOptions::kId);
  if (!ticket) return 1;
  auto taken = b->node.stores().first->import_capability(ticket->capability);
  if (!taken) return 1;
  (void)b->state->remember_server(server_text, a->state->device_id());
  std::atomic<std::size_t> handed{0};
  start_at = Clock::now();
  p2p::content::spawn_follow(b->shell, b->node, server, {a->addr()},
                             [&](std::vector<p2p::content::Arrival> arrivals) -> Task<void> {
                               handed.fetch_add(arrivals.size());
                               co_return;
                             });
  if (!wait_for(rt, [&] { return handed.load() >= count; })) return std::fprintf(stderr, "B's entries stalled\n"), 1;
  const double entries_s = seconds_since(start_at);
  auto followed = b->node.stores().first->open(conversation->id());
  if (!followed || !*followed) return 1;
  const std::size_t bodies = rt.block_on(fetch_all(b->node, b->state, **followed, server));
  const double ours_s = seconds_since(start_at);
  if (bodies != count) return std::fprintf(stderr, "B read %zu of %zu bodies\n", bodies, count), 1;

  double load[3] = {0, 0, 0};
  (void)::getloadavg(load, 3);
  std::printf("machine: %u cores, load average %.1f\n", std::thread::hardware_concurrency(), load[0]);
  std::printf("TCP copy of entries and bodies        %8.3f s\n", tcp_s);
  std::printf("store's full sync with bodies (C)     %8.3f s   (%zu of %zu bodies arrived)\n", store_s,
              progress.bodies.load(), count);
  std::printf("following: every entry handed on (B) %8.3f s\n", entries_s);
  std::printf("following: then every body read (B)  %8.3f s   ours/store %.2f (goal <= 1.5)   ours/TCP %.1f\n",
              ours_s, ours_s / store_s, ours_s / tcp_s);
  (void)rt.block_on(a->node.shutdown());
  (void)rt.block_on(b->node.shutdown());
  (void)rt.block_on(c->node.shutdown());
  counting.abort_handle().abort();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  if (argc > 2) bodies_per_call = std::strtoull(argv[2], nullptr, 10);
  std::string templ = (fs::temp_directory_path() / "quor-backfill-XXXXXX").string();
  const fs::path dir = ::mkdtemp(templ.data());
  const int rc = run(count, dir);
  fs::remove_all(dir);
  return rc;
}
