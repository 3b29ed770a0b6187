#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/blobs/client.h"
#include "platform/blobs/downloader.h"
#include "platform/blobs/observe.h"
#include "platform/blobs/provider.h"
#include "platform/blobs/quic.h"
#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "platform/blobs/wire.h"
#include "tests/support/blobs/file_body.h"
#include "tests/support/blobs/old_form.h"
#include "tests/support/blobs/pipe.h"
#include "tests/support/blobs/tamper.h"
#include "tests/support/blobs/temp_dir.h"

namespace quor::platform::blobs {
namespace {
using namespace std::chrono_literals;
using testing::blobs::random_bytes;
using testing::blobs::Tamper;
using testing::blobs::TempDir;

struct Node {
  NodeId id;
  std::shared_ptr<Store> store;
  std::shared_ptr<Provider> provider;
  net::Endpoint endpoint;
  net::Router router;
  std::optional<Tamper> tamper;
  bool silent = false;  // accepts connections, never answers
  bool old_form = false;  // closes requests for many blobs unanswered
  std::shared_ptr<std::atomic<int>> refused_many = std::make_shared<std::atomic<int>>(0);
};

// The serving side of a test node: the real provider, unless the node is
// set to corrupt or cut short what it sends, or to say nothing.
class TestProtocol : public net::ProtocolHandler {
 public:
  explicit TestProtocol(Node* node) : node_(node) {}
  Task<Status> accept(net::Connection connection) override {
    if (node_->silent) {
      co_await connection.closed();
      co_return ok();
    }
    std::shared_ptr<Link> link = std::make_shared<QuicLink>(std::move(connection));
    if (node_->tamper) link = std::make_shared<testing::blobs::TamperLink>(link, *node_->tamper);
    if (node_->old_form) link = std::make_shared<testing::blobs::OldFormLink>(link, node_->refused_many);
    co_await node_->provider->serve(link);
    co_return ok();
  }

 private:
  Node* node_;
};

// The errors of the providers a download gave up on, in order.
std::vector<std::string> provider_failures(const std::vector<DownloadProgress>& items) {
  std::vector<std::string> failures;
  for (const auto& p : items) {
    if (p.kind == DownloadProgress::kProviderFailed) failures.push_back(p.error);
  }
  return failures;
}

// What a provider served, by kind of request, and the most hashes one
// request for many asked.
struct Served {
  std::atomic<int> gets{0};
  std::atomic<int> many{0};
  std::atomic<std::size_t> most{0};
};
Task<void> count_served(runtime::Receiver<ProviderEvent> rx, std::shared_ptr<Served> served) {
  while (auto event = co_await rx.recv()) {
    if (event->kind == ProviderEvent::kGetRequest) served->gets.fetch_add(1);
    if (event->kind != ProviderEvent::kGetManyRequest) continue;
    served->many.fetch_add(1);
    if (event->hashes.size() > served->most.load()) served->most.store(event->hashes.size());
  }
}

// Every node is a real QUIC endpoint on loopback with its own store.
class TransferTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> task) {
    return rt_.block_on(std::move(task));
  }

  NodeId add_node(const std::string& name, StoreOptions options = {},
                  std::optional<runtime::Sender<ProviderEvent>> events = std::nullopt) {
    net::EndpointOptions endpoint_options;
    endpoint_options.bind_addr = "127.0.0.1:0";
    auto endpoint = run(net::Endpoint::bind(rt_.executor(), std::move(endpoint_options)));
    EXPECT_TRUE(endpoint.has_value()) << (endpoint ? "" : endpoint.error().message());
    auto store = Store::open(dir_.path() / name, options);
    EXPECT_TRUE(store.has_value());
    NodeId id = endpoint->node_id();
    Node& n = nodes_[id];
    n = Node{id, *store, Provider::create(*store, std::move(events)), *endpoint, {}};
    n.router = net::Router::Builder(n.endpoint).accept(kAlpn, std::make_shared<TestProtocol>(&n)).spawn();
    // Every node can dial every other by id.
    for (auto& [other_id, other] : nodes_) {
      if (other_id == id) continue;
      other.endpoint.add_node_addr(addr_of(n));
      n.endpoint.add_node_addr(addr_of(other));
    }
    return id;
  }
  Node& node(const NodeId& id) { return nodes_.at(id); }
  // A node whose provider's requests `served` counts.
  NodeId add_counted_node(const std::string& name, std::shared_ptr<Served> served) {
    auto events = provider_events();
    NodeId id = add_node(name, {}, events.first);
    runtime::spawn(rt_.executor(), count_served(std::move(events.second), std::move(served)));
    return id;
  }

  static net::NodeAddr addr_of(const Node& n) {
    net::NodeAddr a;
    a.node_id = n.id;
    a.direct_addresses = n.endpoint.bound_sockets();
    return a;
  }

  void take_offline(const NodeId& id) {
    (void)run(node(id).router.shutdown());
    run(node(id).endpoint.close());
  }

  Result<std::shared_ptr<Link>> connect(const NodeId& from, const NodeId& to) {
    std::string alpn = kAlpn;
    auto connection = run(node(from).endpoint.connect(addr_of(node(to)), alpn));
    if (!connection) return fail(connection.error());
    return std::shared_ptr<Link>(std::make_shared<QuicLink>(std::move(*connection)));
  }

  std::vector<DownloadProgress> download(const NodeId& self, const Hash& hash, std::vector<NodeId> providers,
                                         DownloaderOptions options = {.connect_timeout = 2s, .attempts = 1}) {
    Downloader d(node(self).store, quic_dialer(node(self).endpoint), self, options);
    auto progress = d.download(rt_.executor(), hash, std::move(providers));
    return run(drain(std::move(progress)));
  }
  static Task<std::vector<DownloadProgress>> drain(runtime::Receiver<DownloadProgress> rx) {
    std::vector<DownloadProgress> out;
    while (auto item = co_await rx.recv()) out.push_back(std::move(*item));
    co_return out;
  }

  void TearDown() override {
    for (auto& [id, n] : nodes_) {
      (void)run(n.router.shutdown());
      run(n.endpoint.close());
    }
    // Every task still serving is aborted and has unwound before the nodes
    // and their files go.
    rt_.shutdown();
  }

  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2}};
  TempDir dir_;
  std::map<NodeId, Node> nodes_;
};

std::vector<DownloadProgress::Kind> kinds_without_progress(const std::vector<DownloadProgress>& items) {
  std::vector<DownloadProgress::Kind> out;
  for (const auto& p : items) {
    if (p.kind != DownloadProgress::kProgress && p.kind != DownloadProgress::kPartDone) out.push_back(p.kind);
  }
  return out;
}

TEST_F(TransferTest, RoundTripOfEverySize) {
  const std::size_t sizes[] = {0, 1, kGroupSize, 3 * 1024 * 1024 + 7};
  NodeId provider = add_node("provider");
  NodeId client = add_node("client");
  for (std::size_t size : sizes) {
    Bytes data = random_bytes(size, static_cast<unsigned>(size) + 1);
    Hash hash = *node(provider).store->add_bytes(data);
    auto items = download(client, hash, {provider});
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().kind, DownloadProgress::kTryingProvider);
    EXPECT_EQ(items.back().kind, DownloadProgress::kDone) << "size " << size << ": " << items.back().error;
    EXPECT_EQ(items.back().bytes, size);
    auto got = node(client).store->read(hash);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, data);
  }
}

TEST_F(TransferTest, CorruptAndTruncatedStreamsFailOverToTheNextProvider) {
  Bytes data = random_bytes(1024 * 1024, 11);
  NodeId flipper = add_node("flipper");
  NodeId cutter = add_node("cutter");
  NodeId honest = add_node("honest");
  NodeId client = add_node("client");
  Hash hash;
  for (NodeId id : {flipper, cutter, honest}) hash = *node(id).store->add_bytes(data);
  node(flipper).tamper = Tamper{.flip_at = 200'000};
  node(cutter).tamper = Tamper{.cut_at = 300'000};

  auto items = download(client, hash, {flipper, cutter, honest});
  EXPECT_EQ(provider_failures(items), (std::vector<std::string>{"the content did not match its hash",
                                                "the peer ended the transfer early"}));
  ASSERT_EQ(items.back().kind, DownloadProgress::kDone);
  EXPECT_EQ(*node(client).store->read(hash), data);
}

// Groups are checked by the jobs that write their receiving buffers, several
// at once: a bad byte in the only buffer, or in an early buffer of a blob that
// fills many while later ones are still arriving, fails the transfer with the
// check's own error, and every group kept is real.
TEST_F(TransferTest, NothingUnverifiedIsKeptAfterACorruptStream) {
  struct Case {
    std::size_t size;
    std::uint64_t flip_at;
  };
  const Case cases[] = {{40 * kGroupSize, 500'000}, {12 * 1024 * 1024 + 5, 3 * 1024 * 1024 + 7}};
  NodeId flipper = add_node("flipper");
  NodeId client = add_node("client");
  for (const Case& c : cases) {
    Bytes data = random_bytes(c.size, 12);
    Hash hash = *node(flipper).store->add_bytes(data);
    node(flipper).tamper = Tamper{.flip_at = c.flip_at};
    auto items = download(client, hash, {flipper});
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().kind, DownloadProgress::kError) << "size " << c.size;
    EXPECT_EQ(provider_failures(items), std::vector<std::string>{"the content did not match its hash"}) << "size " << c.size;
    BlobStatus status = node(client).store->status(hash);
    ASSERT_EQ(status.kind, BlobStatus::kPartial) << "size " << c.size;
    EXPECT_GT(status.groups.count(), 0u);
    EXPECT_LT(status.groups.count(), group_count(c.size));
    auto reader = node(client).store->reader(hash);
    ASSERT_TRUE(reader.has_value());
    Bytes group(kGroupSize);
    for (const auto& r : status.groups.ranges()) {
      for (std::uint64_t g = r.start; g < r.end; ++g) {
        std::span<std::uint8_t> want(group.data(), group_len(c.size, g));
        ASSERT_TRUE((*reader)->read_group(g, want).has_value());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), data.begin() + g * kGroupSize))
            << "size " << c.size << ", group " << g;
      }
    }
  }
}

TEST_F(TransferTest, AProviderThatStallsMidBlobTimesOutAndWhatCheckedIsKept) {
  Bytes data = random_bytes(1024 * 1024, 24);
  NodeId staller = add_node("staller");
  NodeId client = add_node("client");
  Hash hash = *node(staller).store->add_bytes(data);
  node(staller).tamper = Tamper{.stall_at = 600'000};

  auto link = connect(client, staller);
  auto fetched = run(fetch(**link, *node(client).store, hash, {}, 1s));
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().message(), "the peer took too long to answer");
  // Groups that arrived whole before the pause are checked and kept.
  BlobStatus status = node(client).store->status(hash);
  ASSERT_EQ(status.kind, BlobStatus::kPartial);
  EXPECT_GT(status.bytes(), 0u);
  EXPECT_LT(status.bytes(), 600'000u);
  (*link)->close();
}

TEST_F(TransferTest, ResumeTransfersOnlyTheRest) {
  Bytes data = random_bytes(2 * 1024 * 1024, 13);
  auto events = provider_events();
  NodeId cutter = add_node("cutter");
  NodeId honest = add_node("honest", {}, events.first);
  NodeId client = add_node("client");
  Hash hash = *node(cutter).store->add_bytes(data);
  ASSERT_EQ(*node(honest).store->add_bytes(data), hash);
  node(cutter).tamper = Tamper{.cut_at = 1024 * 1024};

  auto first = download(client, hash, {cutter});
  EXPECT_EQ(first.back().kind, DownloadProgress::kError);
  std::uint64_t held = node(client).store->status(hash).bytes();
  ASSERT_GT(held, 0u);
  ASSERT_LT(held, data.size());

  auto second = download(client, hash, {honest});
  ASSERT_EQ(second.back().kind, DownloadProgress::kDone);
  EXPECT_EQ(*node(client).store->read(hash), data);

  // The honest provider sent exactly the bytes the client still lacked.
  auto sent = run([](runtime::Receiver<ProviderEvent>& rx) -> Task<std::uint64_t> {
    for (;;) {
      auto event = co_await rx.recv();
      if (!event) co_return 0;
      if (event->kind != ProviderEvent::kGetRequest) continue;
      std::uint64_t bytes = 0;
      while (auto update = co_await event->updates->recv()) {
        if (update->kind == TransferUpdate::kCompleted) co_return update->bytes;
        bytes = update->bytes;
      }
      co_return bytes;
    }
  }(events.second));
  EXPECT_EQ(sent, data.size() - held);
}

TEST_F(TransferTest, ProvidersAreTriedInOrderAndALocalBlobIsDoneAtOnce) {
  Bytes data = random_bytes(100'000, 14);
  NodeId empty = add_node("empty");
  NodeId offline = add_node("offline");
  NodeId honest = add_node("honest");
  NodeId client = add_node("client");
  Hash hash = *node(honest).store->add_bytes(data);
  take_offline(offline);

  auto items = download(client, hash, {empty, offline, honest});
  std::vector<std::pair<DownloadProgress::Kind, std::optional<NodeId>>> seen;
  for (const auto& p : items) {
    if (p.kind == DownloadProgress::kTryingProvider || p.kind == DownloadProgress::kProviderFailed) {
      seen.emplace_back(p.kind, p.provider);
    }
  }
  using K = DownloadProgress::Kind;
  EXPECT_EQ(seen, (std::vector<std::pair<K, std::optional<NodeId>>>{
                      {K::kTryingProvider, empty}, {K::kProviderFailed, empty},
                      {K::kTryingProvider, offline}, {K::kProviderFailed, offline},
                      {K::kTryingProvider, honest}}));
  ASSERT_EQ(items.back().kind, DownloadProgress::kDone);

  // Held here now: done at once, with nobody asked, even with itself listed.
  auto again = download(client, hash, {offline, client});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].kind, DownloadProgress::kDone);
  EXPECT_EQ(again[0].bytes, data.size());
}

TEST_F(TransferTest, FailureSaysWhetherAnyProviderCouldBeReached) {
  NodeId off1 = add_node("off1");
  NodeId off2 = add_node("off2");
  NodeId empty = add_node("empty");
  NodeId client = add_node("client");
  take_offline(off1);
  take_offline(off2);
  Hash hash = core::blake3::hash(as_bytes("nobody has this"));

  auto unreachable = download(client, hash, {off1, off2});
  EXPECT_EQ(kinds_without_progress(unreachable),
            (std::vector<DownloadProgress::Kind>{DownloadProgress::kTryingProvider, DownloadProgress::kProviderFailed,
                                                 DownloadProgress::kTryingProvider, DownloadProgress::kProviderFailed,
                                                 DownloadProgress::kAllProvidersFailed}));
  EXPECT_EQ(unreachable.back().providers, 2u);

  auto answered = download(client, hash, {off1, empty});
  EXPECT_EQ(answered.back().kind, DownloadProgress::kError);
  EXPECT_EQ(answered.back().error, "the peer does not have that blob");

  Downloader d(node(client).store, quic_dialer(node(client).endpoint), client, {.connect_timeout = 2s, .attempts = 1});
  auto status = run(d.fetch(hash, {off1}));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "none of the providers could be reached");
}

TEST_F(TransferTest, AFetchThatStopsWaitingLeavesTheDownloadRunning) {
  NodeId provider = add_node("provider");
  NodeId client = add_node("client");
  Bytes data = random_bytes(2 * 1024 * 1024, 21);
  Hash hash = *node(provider).store->add_bytes(data);

  Downloader d(node(client).store, quic_dialer(node(client).endpoint), client);
  auto status = run(d.fetch(hash, {provider}, 0s));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), kDownloadStillRunning);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (node(client).store->status(hash).kind != BlobStatus::kComplete && std::chrono::steady_clock::now() < deadline) {
    run(runtime::sleep(20ms));
  }
  EXPECT_EQ(*node(client).store->read(hash), data);
  EXPECT_TRUE(run(d.fetch(hash, {provider}, kContentFetchWait)).has_value());
}

TEST(PushTimeLimitTest, OneSecondPer125000BytesWithAFloorOf120) {
  struct Case {
    std::uint64_t bytes;
    std::int64_t seconds;
  };
  for (Case c : {Case{0, 120}, Case{10'000'000, 120}, Case{15'124'999, 120}, Case{15'125'000, 121},
                 Case{30'000'000, 240}}) {
    EXPECT_EQ(push_time_limit(c.bytes).count(), c.seconds) << c.bytes << " bytes";
  }
}

TEST(InMemoryTransferTest, GetManyReadsEachBlobToItsOwnEnd) {
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
  TempDir dir;
  auto from = *Store::open(dir.path() / "from");
  auto to = *Store::open(dir.path() / "to");
  // The first spans several receiving buffers; the second follows it on
  // the same stream and must not lose its first bytes to the first.
  Bytes a = random_bytes(9 * 1024 * 1024 + 3, 22);
  Bytes b = random_bytes(100'000, 23);
  Hash ha = *from->add_bytes(a);
  Hash hb = *from->add_bytes(b);
  auto [asking, serving] = testing::blobs::link_pair(NodeId(), NodeId());
  auto provider = Provider::create(from);
  auto served = rt.spawn(provider->serve(serving));

  auto many = rt.block_on(fetch_many(*asking, *to, {ha, hb}));
  ASSERT_TRUE(many.has_value()) << many.error().message();
  EXPECT_EQ(*many, (std::vector<bool>{true, true}));
  EXPECT_EQ(*to->read(ha), a);
  EXPECT_EQ(*to->read(hb), b);
  asking->close();
  EXPECT_TRUE(rt.block_on(served.join()).has_value());
}

// A body just written behind is answered from what the store keeps of it in
// memory, and one it does not keep from blobs.db: both answers are the body
// exactly.
TEST(InMemoryTransferTest, ABodyJustWrittenIsServedExactlyHeldOrNot) {
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
  TempDir dir;
  for (std::size_t bound : {std::size_t{1} << 20, std::size_t{0}}) {
    const std::string name = bound ? "held" : "not held";
    auto from = *Store::open(dir.path() / (name + " from"), StoreOptions{.held_body_bytes = bound});
    auto to = *Store::open(dir.path() / (name + " to"));
    auto [asking, serving] = testing::blobs::link_pair(NodeId(), NodeId());
    auto provider = Provider::create(from);
    auto served = rt.spawn(provider->serve(serving));
    const Bytes body = random_bytes(700, bound ? 26 : 27);
    const Hash hash = *from->add_bytes_behind(body);
    EXPECT_EQ(from->held_body(hash) != nullptr, bound != 0) << name;
    auto fetched = rt.block_on(fetch(*asking, *to, hash));
    ASSERT_TRUE(fetched.has_value()) << name << ": " << fetched.error().message();
    EXPECT_TRUE(fetched->complete) << name;
    EXPECT_EQ(fetched->received, body.size()) << name;
    EXPECT_EQ(to->read(hash).value_or(Bytes{}), body) << name;
    asking->close();
    EXPECT_TRUE(rt.block_on(served.join()).has_value()) << name;
  }
}

// A blob larger than one commit: the receiver writes and commits beside the
// stream, and what arrives is whole and exact.
TEST(InMemoryTransferTest, ABlobLargerThanOneCommitArrivesWhole) {
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
  TempDir dir;
  auto from = *Store::open(dir.path() / "from");
  auto to = *Store::open(dir.path() / "to");
  Bytes data = random_bytes(40 * 1024 * 1024 + 5, 25);
  Hash hash = *from->add_bytes(data);
  auto [asking, serving] = testing::blobs::link_pair(NodeId(), NodeId());
  auto provider = Provider::create(from);
  auto served = rt.spawn(provider->serve(serving));

  std::uint64_t last = 0;
  bool ordered = true;
  ProgressFn progress = [&](std::uint64_t bytes) {
    ordered = ordered && bytes >= last;
    last = bytes;
  };
  auto fetched = rt.block_on(fetch(*asking, *to, hash, progress));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
  EXPECT_TRUE(fetched->complete);
  EXPECT_EQ(fetched->received, data.size());
  EXPECT_TRUE(ordered);
  EXPECT_EQ(last, data.size());
  EXPECT_EQ(*to->read(hash), data);
  asking->close();
  EXPECT_TRUE(rt.block_on(served.join()).has_value());
}

TEST_F(TransferTest, PushIsRefusedUnlessTheStoreTakesPushes) {
  Bytes data = random_bytes(300'000, 15);
  NodeId sender = add_node("sender");
  NodeId normal = add_node("normal");
  NodeId host = add_node("host", StoreOptions{.accept_pushes = true});
  Hash hash = *node(sender).store->add_bytes(data);

  auto to_normal = connect(sender, normal);
  auto refused = run(push(**to_normal, *node(sender).store, hash));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "the peer does not accept pushes");
  EXPECT_EQ(node(normal).store->status(hash).kind, BlobStatus::kMissing);

  auto to_host = connect(sender, host);
  auto pushed = run(push(**to_host, *node(sender).store, hash));
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
  EXPECT_EQ(*node(host).store->read(hash), data);
  // Pushing again is a no-op success.
  EXPECT_TRUE(run(push(**to_host, *node(sender).store, hash)).has_value());
}

TEST_F(TransferTest, CorruptPushIsNotStored) {
  Bytes data = random_bytes(5 * kGroupSize, 16);
  NodeId sender = add_node("sender");
  NodeId host = add_node("host", StoreOptions{.accept_pushes = true});
  Hash hash = *node(sender).store->add_bytes(data);
  // The sender corrupts what it pushes: wrap the sender's side of the link.
  auto near = connect(sender, host);
  ASSERT_TRUE(near.has_value());
  struct CutOpen : Link {
    std::shared_ptr<Link> inner;
    Task<Result<std::unique_ptr<Stream>>> open_stream() override {
      auto s = co_await inner->open_stream();
      if (!s) co_return fail(s.error());
      co_return std::unique_ptr<Stream>(
          std::make_unique<testing::blobs::TamperStream>(std::move(*s), Tamper{.flip_at = 3 * kGroupSize},
                                                         std::make_shared<testing::blobs::Kept>()));
    }
    Task<std::optional<std::unique_ptr<Stream>>> accept_stream() override { co_return std::nullopt; }
    std::optional<NodeId> remote_node() const override { return std::nullopt; }
    void close() override {}
  } link;
  link.inner = *near;
  auto pushed = run(push(link, *node(sender).store, hash));
  ASSERT_FALSE(pushed.has_value());
  EXPECT_NE(node(host).store->status(hash).kind, BlobStatus::kComplete);
}

TEST_F(TransferTest, RemoteAndLocalObserveFollowTheHolding) {
  Bytes data = random_bytes(6 * kGroupSize, 17);
  NodeId source = add_node("source");
  NodeId peer = add_node("peer");
  NodeId watcher = add_node("watcher");
  Hash hash = *node(source).store->add_bytes(data);
  // The peer holds the first half only.
  node(source).tamper = Tamper{.cut_at = 3 * kGroupSize + 5 * kPairSize};
  download(peer, hash, {source});
  node(source).tamper.reset();
  BlobStatus half = node(peer).store->status(hash);
  ASSERT_EQ(half.kind, BlobStatus::kPartial);

  auto link = connect(watcher, peer);
  auto observer = run(RemoteObserver::open(**link, hash));
  ASSERT_TRUE(observer.has_value());
  auto first = run(observer->next());
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, (Holding{true, data.size(), half.groups}));

  LocalObserver local(node(peer).store, hash);
  auto local_first = run(local.next());
  EXPECT_EQ(local_first, std::optional<Holding>(Holding{true, data.size(), half.groups}));

  // The peer completes the blob: both observers see it whole, then end.
  ASSERT_EQ(download(peer, hash, {source}).back().kind, DownloadProgress::kDone);
  Holding whole{true, data.size(), GroupRanges::single(0, 6)};
  auto update = run(observer->next());
  ASSERT_TRUE(update.has_value() && update->has_value());
  EXPECT_EQ(**update, whole);
  auto end = run(observer->next());
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
  EXPECT_EQ(run(local.next()), std::optional<Holding>(whole));
  EXPECT_EQ(run(local.next()), std::nullopt);

  // Observing a blob nobody has reports it absent.
  auto missing = run(RemoteObserver::open(**link, core::blake3::hash(as_bytes("none"))));
  EXPECT_EQ(*run(missing->next()), std::optional<Holding>(Holding{}));
}

TEST_F(TransferTest, ProviderEventsReportConnectionsRequestsAndTheirOutcome) {
  auto events = provider_events();
  NodeId provider = add_node("provider", {}, events.first);
  NodeId client = add_node("client");
  Hash a = *node(provider).store->add_bytes(random_bytes(70'000, 1));
  Hash b = *node(provider).store->add_bytes(random_bytes(20'000, 2));
  Hash absent = core::blake3::hash(as_bytes("absent"));

  auto link = connect(client, provider);
  ASSERT_TRUE(run(fetch(**link, *node(client).store, a)).has_value());
  auto many = run(fetch_many(**link, *node(client).store, {b, absent}));
  ASSERT_TRUE(many.has_value()) << many.error().message();
  EXPECT_EQ(*many, (std::vector<bool>{true, false}));
  EXPECT_FALSE(run(fetch(**link, *node(client).store, absent)).has_value());
  (*link)->close();

  struct Seen {
    ProviderEvent::Kind kind;
    std::uint64_t connection;
    std::optional<NodeId> node;
    std::vector<Hash> hashes;
    std::vector<TransferUpdate::Kind> updates;
  };
  auto seen = run([](runtime::Receiver<ProviderEvent>& rx) -> Task<std::vector<Seen>> {
    std::vector<Seen> out;
    while (auto event = co_await rx.recv()) {
      Seen s{event->kind, event->connection, event->node, event->hashes, {}};
      if (event->updates) {
        while (auto u = co_await event->updates->recv()) {
          if (u->kind != TransferUpdate::kProgress) s.updates.push_back(u->kind);
        }
      }
      bool closed = event->kind == ProviderEvent::kConnectionClosed;
      out.push_back(std::move(s));
      if (closed) break;
    }
    co_return out;
  }(events.second));

  using E = ProviderEvent;
  using U = TransferUpdate;
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].kind, E::kConnectionOpened);
  EXPECT_EQ(seen[0].node, std::optional<NodeId>(client));
  EXPECT_EQ(seen[1].kind, E::kGetRequest);
  EXPECT_EQ(seen[1].hashes, std::vector<Hash>{a});
  EXPECT_EQ(seen[1].updates, (std::vector<U::Kind>{U::kStarted, U::kCompleted}));
  EXPECT_EQ(seen[2].kind, E::kGetManyRequest);
  EXPECT_EQ(seen[2].hashes, (std::vector<Hash>{b, absent}));
  // One of the blobs was not here, so the request was not served whole.
  EXPECT_EQ(seen[2].updates, (std::vector<U::Kind>{U::kStarted, U::kAborted}));
  EXPECT_EQ(seen[3].kind, E::kGetRequest);
  EXPECT_EQ(seen[3].updates, (std::vector<U::Kind>{U::kStarted, U::kAborted}));
  EXPECT_EQ(seen[4].kind, E::kConnectionClosed);
  for (const auto& s : seen) EXPECT_EQ(s.connection, seen[0].connection);
}

// The asker of a message body waits on the answer, not on the report of
// it: with no room for the report, the body still arrives, and the report
// follows once the watcher takes the events before it.
TEST_F(TransferTest, ABodyIsAnsweredBeforeItsRequestIsReported) {
  auto events = runtime::channel<ProviderEvent>(1);  // the connection's opening fills it
  NodeId provider = add_node("provider", {}, events.first);
  NodeId client = add_node("client");
  const Bytes body = random_bytes(300, 3);
  Hash hash = *node(provider).store->add_bytes(body);

  auto link = connect(client, provider);
  ASSERT_TRUE(link.has_value());
  auto fetched = run(fetch(**link, *node(client).store, hash, {}, 2s));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
  EXPECT_TRUE(fetched->complete);
  EXPECT_EQ(*node(client).store->read(hash), body);

  auto seen = run([](runtime::Receiver<ProviderEvent>& rx) -> Task<std::vector<ProviderEvent::Kind>> {
    std::vector<ProviderEvent::Kind> out;
    while (out.size() < 2) {
      auto event = co_await rx.recv();
      if (!event) break;
      out.push_back(event->kind);
      if (!event->updates) continue;
      // Its transfer's updates waited for it, in order.
      std::vector<TransferUpdate::Kind> updates;
      while (auto u = co_await event->updates->recv())
        if (u->kind != TransferUpdate::kProgress) updates.push_back(u->kind);
      EXPECT_EQ(updates, (std::vector<TransferUpdate::Kind>{TransferUpdate::kStarted, TransferUpdate::kCompleted}));
    }
    co_return out;
  }(events.second));
  EXPECT_EQ(seen, (std::vector<ProviderEvent::Kind>{ProviderEvent::kConnectionOpened, ProviderEvent::kGetRequest}));
  (*link)->close();
}

TEST_F(TransferTest, ASilentPeerTimesOut) {
  NodeId silent = add_node("silent");
  NodeId honest = add_node("honest");
  NodeId client = add_node("client");
  Bytes data = random_bytes(1000, 18);
  Hash hash = *node(honest).store->add_bytes(data);
  node(silent).silent = true;

  auto link = connect(client, silent);
  auto fetched = run(fetch(**link, *node(client).store, hash, {}, 200ms));
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().message(), "the peer took too long to answer");

  auto items = download(client, hash, {silent, honest}, DownloaderOptions{.connect_timeout = 2s, .step_timeout = 200ms});
  ASSERT_EQ(items.back().kind, DownloadProgress::kDone);
  EXPECT_EQ(*node(client).store->read(hash), data);
}

// A QUIC stream's step limit is a timer beside the step that gives the
// stream up: a write the peer never takes fails in time, and a step that
// finished leaves no timer behind to end the stream later.
TEST_F(TransferTest, AStepLimitOnAQuicStreamEndsWithItsStep) {
  NodeId silent = add_node("silent");
  NodeId honest = add_node("honest");
  NodeId client = add_node("client");
  node(silent).silent = true;
  // Past the peer's window and our send buffer: the write waits for room.
  auto unread = connect(client, silent);
  ASSERT_TRUE(unread.has_value());
  auto write_unread = [](std::shared_ptr<Link> link) -> Task<Status> {
    auto opened = co_await link->open_stream();
    auto stream = QUOR_CO_TRY(std::move(opened));
    const Bytes big(16 * 1024 * 1024, 0x33);
    co_return co_await write_all(*stream, big, 300ms);
  };
  Status written = run(write_unread(*unread));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "the peer took too long to take the data");

  // The header is read well within its limit; the rest, after that limit
  // would have passed, still comes. The blob is larger than the stream's
  // window, so the provider is still sending when the header is read.
  Bytes large = random_bytes(12 * 1024 * 1024, 32);
  Hash large_hash = *node(honest).store->add_bytes(large);
  auto link = connect(client, honest);
  ASSERT_TRUE(link.has_value());
  auto get_slowly = [](std::shared_ptr<Link> link, Hash hash, std::uint64_t size) -> Task<Result<Bytes>> {
    auto opened = co_await link->open_stream();
    auto stream = QUOR_CO_TRY(std::move(opened));
    const Bytes request = encode(Request(GetRequest{hash, GroupRanges::from(0)}));
    auto asked = co_await write_frame(*stream, request);
    QUOR_CO_TRY(std::move(asked));
    auto finished = co_await stream->finish();
    QUOR_CO_TRY(std::move(finished));
    auto header_read = co_await read_frame(*stream, 1s);
    const Bytes header = QUOR_CO_TRY(std::move(header_read));
    const Holding holding = QUOR_CO_TRY(decode_holding(header));
    if (!holding.present || holding.size != size) co_return fail("the header is not the blob's");
    co_await runtime::sleep(1500ms);
    Bytes more(1024 * 1024);
    auto read = co_await read_exact(*stream, more, 2s);
    QUOR_CO_TRY(std::move(read));
    co_return more;
  };
  auto more = run(get_slowly(*link, large_hash, large.size()));
  ASSERT_TRUE(more.has_value()) << more.error().message();
  EXPECT_EQ(more->size(), 1024u * 1024u);
}

// A body's fetch when its size is given, as its entry gives it.
Task<Status> fetch_one(std::shared_ptr<Downloader> d, Hash hash, std::vector<NodeId> providers,
                       std::optional<std::uint64_t> body_size) {
  if (body_size) co_return co_await d->fetch_body(hash, *body_size, std::move(providers));
  co_return co_await d->fetch(hash, std::move(providers));
}

// Fetches every hash at once, as a follower catching up does; gives the
// errors of those that failed.
Task<std::vector<std::string>> fetch_all_at_once(std::shared_ptr<Downloader> d, std::vector<Hash> hashes,
                                                 std::vector<NodeId> providers,
                                                 std::optional<std::uint64_t> body_size = std::nullopt) {
  auto ex = co_await runtime::current_executor();
  std::vector<runtime::JoinHandle<Status>> all;
  for (const Hash& h : hashes) all.push_back(runtime::spawn(ex, fetch_one(d, h, providers, body_size)));
  std::vector<std::string> failed;
  for (auto& task : all) {
    auto status = co_await task.join();
    if (!status) failed.push_back(status.error().message());
    else if (!*status) failed.push_back(status->error().message());
  }
  co_return failed;
}

// Fetches every hash in one fetch_bodies(), as a follower catching up does
// now; gives the errors of those that failed, in order.
Task<std::vector<std::string>> fetch_together(std::shared_ptr<Downloader> d, std::vector<Hash> hashes,
                                              std::vector<NodeId> providers, std::uint64_t body_size) {
  std::vector<WantedBody> wanted;
  for (const Hash& h : hashes) wanted.push_back(WantedBody{h, body_size, providers});
  const std::vector<Status> fetched = co_await d->fetch_bodies(std::move(wanted));
  std::vector<std::string> failed;
  for (const Status& status : fetched)
    if (!status) failed.push_back(status.error().message());
  co_return failed;
}

// The two ways a caller asks for many bodies: a fetch of its own for each,
// or all of them in one call.
enum class Asking { kEachAlone, kTogether };
const char* asking_name(Asking asking) { return asking == Asking::kTogether ? "together" : "each alone"; }

Task<std::vector<std::string>> fetch_bodies_asking(Asking asking, std::shared_ptr<Downloader> d,
                                                   std::vector<Hash> hashes, std::vector<NodeId> providers,
                                                   std::uint64_t body_size) {
  if (asking == Asking::kTogether) co_return co_await fetch_together(d, std::move(hashes), providers, body_size);
  co_return co_await fetch_all_at_once(d, std::move(hashes), std::move(providers), body_size);
}

Task<void> count_connections(runtime::Receiver<ProviderEvent> rx, std::shared_ptr<std::atomic<int>> opened) {
  while (auto event = co_await rx.recv()) {
    if (event->kind == ProviderEvent::kConnectionOpened) opened->fetch_add(1);
  }
}

// A follower catching up asks for many bodies at once; every one of them
// must arrive, over one connection rather than one per body.
TEST_F(TransferTest, ManyFetchesAtOnceAllArriveOverOneConnection) {
  auto events = provider_events();
  NodeId provider = add_node("provider", {}, events.first);
  NodeId client = add_node("client");
  constexpr int kBlobs = 300;
  std::vector<Hash> hashes;
  for (int i = 0; i < kBlobs; ++i) hashes.push_back(*node(provider).store->add_bytes(random_bytes(2000 + i, 100 + i)));
  auto opened = std::make_shared<std::atomic<int>>(0);
  runtime::spawn(rt_.executor(), count_connections(std::move(events.second), opened));

  auto d = std::make_shared<Downloader>(node(client).store, quic_dialer(node(client).endpoint), client);
  EXPECT_EQ(run(fetch_all_at_once(d, hashes, {provider})), std::vector<std::string>{});
  for (const Hash& h : hashes) EXPECT_EQ(node(client).store->status(h).kind, BlobStatus::kComplete);
  EXPECT_EQ(opened->load(), 1);
}

// A pass over the providers that fails is followed by another, up to the
// set number of passes; the dials refused here stand for a peer that is busy
// or briefly gone.
TEST_F(TransferTest, AFailedDownloadIsTriedAgainUpToItsAttempts) {
  NodeId provider = add_node("provider");
  NodeId client = add_node("client");
  Bytes data = random_bytes(5000, 31);
  Hash hash = *node(provider).store->add_bytes(data);

  struct Case {
    int attempts;
    int refused;  // dials refused before they go through
    DownloadProgress::Kind outcome;
    int dials;
  };
  for (const Case& c : {Case{1, 1, DownloadProgress::kAllProvidersFailed, 1},
                        Case{3, 2, DownloadProgress::kDone, 3},
                        Case{3, 3, DownloadProgress::kAllProvidersFailed, 3}}) {
    SCOPED_TRACE(::testing::Message() << "attempts " << c.attempts << ", refused " << c.refused);
    (void)node(client).store->remove(hash);
    ASSERT_EQ(node(client).store->status(hash).kind, BlobStatus::kMissing);
    auto dials = std::make_shared<int>(0);
    Dialer real = quic_dialer(node(client).endpoint);
    Dialer flaky = [real, dials, refused = c.refused](const NodeId& node) -> Task<Result<std::shared_ptr<Link>>> {
      if ((*dials)++ < refused) return [] -> Task<Result<std::shared_ptr<Link>>> { co_return fail("busy"); }();
      return real(node);
    };
    Downloader d(node(client).store, flaky, client, {.attempts = c.attempts, .retry_backoff = 0s});
    auto items = run(drain(d.download(rt_.executor(), hash, {provider})));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().kind, c.outcome);
    EXPECT_EQ(*dials, c.dials);
    if (c.outcome == DownloadProgress::kDone) {
      EXPECT_EQ(node(client).store->read(hash).value_or(Bytes{}), data);
    }
  }
}

// A blob of one group (a message body) is stored whole as it arrives, so a
// corrupt or short one must leave nothing behind, and the next provider is
// asked.
TEST_F(TransferTest, ASmallBlobThatArrivesCorruptOrShortIsNotKept) {
  Bytes data = random_bytes(300, 41);
  NodeId flipper = add_node("flipper");
  NodeId cutter = add_node("cutter");
  NodeId honest = add_node("honest");
  NodeId client = add_node("client");
  Hash hash;
  for (NodeId id : {flipper, cutter, honest}) hash = *node(id).store->add_bytes(data);
  // Past the header, inside the body.
  node(flipper).tamper = Tamper{.flip_at = 200};
  node(cutter).tamper = Tamper{.cut_at = 200};

  for (NodeId bad : {flipper, cutter}) {
    EXPECT_EQ(download(client, hash, {bad}).back().kind, DownloadProgress::kError);
    EXPECT_EQ(node(client).store->status(hash).kind, BlobStatus::kMissing);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "client" / "data"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "client" / "partial"));
  }
  auto items = download(client, hash, {flipper, cutter, honest});
  EXPECT_EQ(provider_failures(items), (std::vector<std::string>{"the content did not match its hash",
                                                "the peer ended the transfer early"}));
  ASSERT_EQ(items.back().kind, DownloadProgress::kDone);
  EXPECT_EQ(*node(client).store->read(hash), data);
}

Task<void> count_opened_and_closed(runtime::Receiver<ProviderEvent> rx, std::shared_ptr<std::atomic<int>> opened,
                                   std::shared_ptr<std::atomic<int>> closed) {
  while (auto event = co_await rx.recv()) {
    if (event->kind == ProviderEvent::kConnectionOpened) opened->fetch_add(1);
    if (event->kind == ProviderEvent::kConnectionClosed) closed->fetch_add(1);
  }
}

bool wait_for_count(const std::atomic<int>& count, int wanted) {
  for (int i = 0; i < 500 && count.load() < wanted; ++i) std::this_thread::sleep_for(10ms);
  return count.load() >= wanted;
}

// One conversation's bodies come one at a time from the same peer: the
// connection of one download stays for the next while it lingers, is closed
// once it has been idle that long, and goes with its downloader.
TEST_F(TransferTest, AnIdleConnectionLingersForTheNextDownload) {
  struct Case {
    std::chrono::milliseconds linger;
    std::chrono::milliseconds pause;  // between the two downloads
    int connections;
  };
  for (const Case& c : {Case{20s, 0ms, 1}, Case{0ms, 0ms, 2}, Case{100ms, 600ms, 2}}) {
    SCOPED_TRACE(::testing::Message() << "linger " << c.linger.count() << " ms, pause " << c.pause.count() << " ms");
    auto events = provider_events();
    NodeId provider = add_node("provider-" + std::to_string(c.linger.count()), {}, events.first);
    NodeId client = add_node("client-" + std::to_string(c.linger.count()));
    Hash first = *node(provider).store->add_bytes(random_bytes(300, 51));
    Hash second = *node(provider).store->add_bytes(random_bytes(70'000, 52));
    auto opened = std::make_shared<std::atomic<int>>(0);
    auto closed = std::make_shared<std::atomic<int>>(0);
    runtime::spawn(rt_.executor(), count_opened_and_closed(std::move(events.second), opened, closed));

    auto d = std::make_unique<Downloader>(node(client).store, quic_dialer(node(client).endpoint), client,
                                          DownloaderOptions{.link_linger = c.linger});
    EXPECT_TRUE(run(d->fetch(first, {provider})).has_value());
    std::this_thread::sleep_for(c.pause);
    EXPECT_TRUE(run(d->fetch(second, {provider})).has_value());
    EXPECT_EQ(node(client).store->status(second).kind, BlobStatus::kComplete);
    EXPECT_EQ(opened->load(), c.connections);
    // Whatever still lingers is closed with the downloader.
    d.reset();
    EXPECT_TRUE(wait_for_count(*closed, c.connections));
  }
}

// A kept connection whose provider was killed and started again since: its
// requests go nowhere, and the connection still looks open.
class GoneDeaf : public Link {
 public:
  GoneDeaf(std::shared_ptr<Link> live, std::shared_ptr<Link> dead, std::shared_ptr<std::atomic<bool>> deaf)
      : live_(std::move(live)), dead_(std::move(dead)), deaf_(std::move(deaf)) {}
  Task<Result<std::unique_ptr<Stream>>> open_stream() override {
    return (deaf_->load() ? dead_ : live_)->open_stream();
  }
  Task<std::optional<std::unique_ptr<Stream>>> accept_stream() override { return live_->accept_stream(); }
  std::optional<NodeId> remote_node() const override { return live_->remote_node(); }
  void close() override {
    live_->close();
    dead_->close();
  }

 private:
  std::shared_ptr<Link> live_, dead_;
  std::shared_ptr<std::atomic<bool>> deaf_;
};

TEST_F(TransferTest, AKeptConnectionThatNoLongerAnswersIsDialledAfresh) {
  NodeId provider = add_node("provider");
  NodeId silent = add_node("silent");
  NodeId client = add_node("client");
  node(silent).silent = true;
  Hash first = *node(provider).store->add_bytes(random_bytes(300, 61));
  Hash second = *node(provider).store->add_bytes(random_bytes(300, 62));
  auto deaf = std::make_shared<std::atomic<bool>>(false);
  auto dials = std::make_shared<std::atomic<int>>(0);
  auto dead = connect(client, silent);
  ASSERT_TRUE(dead);
  Dialer real = quic_dialer(node(client).endpoint);
  Dialer dialer = [real, dead = *dead, deaf, dials](const NodeId& id) -> Task<Result<std::shared_ptr<Link>>> {
    auto link = co_await real(id);
    if (!link || dials->fetch_add(1) > 0) co_return link;
    co_return std::shared_ptr<Link>(std::make_shared<GoneDeaf>(*link, dead, deaf));
  };
  Downloader d(node(client).store, dialer, client, DownloaderOptions{.link_linger = 20s});
  ASSERT_TRUE(run(d.fetch(first, {provider})));
  deaf->store(true);
  // Well within the step limit of the kept connection (thirty seconds).
  EXPECT_TRUE(run(d.fetch(second, {provider}, 15s)));
  EXPECT_EQ(node(client).store->status(second).kind, BlobStatus::kComplete);
  EXPECT_EQ(dials->load(), 2);
}

// Bodies of 300 bytes that all differ, held by each of `holders`.
std::vector<Bytes> bodies(int count, unsigned seed) {
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i) out.push_back(random_bytes(300, seed + static_cast<unsigned>(i)));
  return out;
}

// A member catching up asks for hundreds of bodies at once: they go many to
// a request, never more than a request may carry, and every one arrives.
TEST_F(TransferTest, BodiesGoManyToARequestAcrossTheBatchLimit) {
  auto served = std::make_shared<Served>();
  NodeId provider = add_counted_node("provider", served);
  NodeId client = add_node("client");
  const std::vector<Bytes> sent = bodies(700, 500);
  std::vector<Hash> hashes;
  for (const Bytes& b : sent) hashes.push_back(*node(provider).store->add_bytes(b));

  auto d = std::make_shared<Downloader>(node(client).store, quic_dialer(node(client).endpoint), client);
  EXPECT_EQ(run(fetch_all_at_once(d, hashes, {provider}, 300)), std::vector<std::string>{});
  for (std::size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(node(client).store->read(hashes[i]).value_or(Bytes{}), sent[i]);
  ASSERT_TRUE(wait_for_count(served->many, 3));
  EXPECT_EQ(served->gets.load(), 0);
  EXPECT_LE(served->most.load(), BatchOptions{}.hashes_per_request);
  EXPECT_GT(served->most.load(), 1u);
  EXPECT_LT(served->many.load(), 100);
}

// Bodies asked for in one call go many to a request too, each outcome in
// its place: one nobody holds fails alone among those that arrive, a blob
// larger than a body comes by the single road in the same call, and each
// body's checked bytes are handed on with the hash they answer.
TEST_F(TransferTest, BodiesAskedTogetherEachEndInTheirPlace) {
  auto served = std::make_shared<Served>();
  NodeId provider = add_counted_node("provider", served);
  NodeId client = add_node("client");
  const std::vector<Bytes> sent = bodies(700, 2500);
  std::vector<WantedBody> wanted;
  for (const Bytes& b : sent) wanted.push_back({*node(provider).store->add_bytes(b), b.size(), {provider}});
  const Bytes large = random_bytes(40'000, 2600);
  const Hash large_hash = *node(provider).store->add_bytes(large);
  const Hash nowhere = group_cv(as_bytes(std::string(300, 'n')), 0, true);
  wanted.insert(wanted.begin() + 350, WantedBody{nowhere, 300, {provider}});
  wanted.insert(wanted.begin() + 100, WantedBody{large_hash, large.size(), {provider}});

  auto d = std::make_shared<Downloader>(node(client).store, quic_dialer(node(client).endpoint), client,
                                        DownloaderOptions{.connect_timeout = 2s, .attempts = 1});
  auto handed = std::make_shared<std::mutex>();
  std::map<Hash, Bytes> seen;
  BodyFn on_whole = [handed, &seen](const Hash& hash, const Bytes& data) -> Task<void> {
    std::lock_guard lock(*handed);
    seen[hash] = data;
    co_return;
  };
  const std::vector<Status> fetched = run(d->fetch_bodies(wanted, 60s, on_whole));
  ASSERT_EQ(fetched.size(), wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    SCOPED_TRACE(i);
    if (wanted[i].hash == nowhere) {
      ASSERT_FALSE(fetched[i]);
      EXPECT_EQ(fetched[i].error().message(), "the peer does not have that blob");
      EXPECT_EQ(node(client).store->status(nowhere).kind, BlobStatus::kMissing);
      continue;
    }
    EXPECT_TRUE(fetched[i]) << fetched[i].error().message();
    const Bytes stored = node(client).store->read(wanted[i].hash).value_or(Bytes{});
    EXPECT_EQ(stored, wanted[i].hash == large_hash ? large : sent[i - (i > 100) - (i > 351)]);
    if (wanted[i].hash != large_hash) {
      EXPECT_EQ(seen[wanted[i].hash], stored);
    }
  }
  ASSERT_TRUE(wait_for_count(served->many, 3));
  EXPECT_LE(served->most.load(), BatchOptions{}.hashes_per_request);
  EXPECT_LT(served->many.load(), 20);
}

// A request whose bodies are all here by the time it starts ends at once,
// maybe inside the call that started it: nothing may hold the batches' lock
// across that start, or the next ask waits for ever.
TEST_F(TransferTest, BodiesAlreadyHereAreDoneAtOnceWhenAskedInABatch) {
  NodeId provider = add_node("provider");
  NodeId client = add_node("client");
  const std::vector<Bytes> held = bodies(20, 300);
  std::vector<Hash> hashes;
  for (const Bytes& b : held) hashes.push_back(*node(client).store->add_bytes(b));

  auto d = std::make_shared<Downloader>(node(client).store, quic_dialer(node(client).endpoint), client);
  for (int round = 0; round < 3; ++round) {
    auto fetched = run(runtime::timeout(10s, fetch_all_at_once(d, hashes, {provider}, 300)));
    ASSERT_TRUE(fetched.has_value()) << "the asks for bodies already here never ended";
    EXPECT_EQ(*fetched, std::vector<std::string>{});
  }
}

// Bodies the provider stored a moment ago are answered from memory, those
// it stored long ago from blobs.db, in one answer, each where it was asked.
TEST_F(TransferTest, BodiesJustStoredAndOlderOnesComeInOneAnswer) {
  NodeId provider = add_node("provider");
  NodeId client = add_node("client");
  const std::vector<Bytes> sent = bodies(90, 400);
  std::vector<Hash> hashes;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    auto added = i % 3 == 0 ? node(provider).store->add_bytes(sent[i]) : node(provider).store->add_bytes_behind(sent[i]);
    hashes.push_back(*added);
  }
  ASSERT_EQ(node(provider).store->held_body(hashes[0]), nullptr);
  ASSERT_NE(node(provider).store->held_body(hashes[1]), nullptr);

  auto d = std::make_shared<Downloader>(node(client).store, quic_dialer(node(client).endpoint), client);
  EXPECT_EQ(run(fetch_all_at_once(d, hashes, {provider}, 300)), std::vector<std::string>{});
  for (std::size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(node(client).store->read(hashes[i]).value_or(Bytes{}), sent[i]);
}

// A body the answering peer does not hold comes from the next provider; one
// nobody holds fails alone, after the single road has tried it too.
TEST_F(TransferTest, ABodyMissingOnTheAnsweringSideComesFromTheNextProvider) {
  for (Asking asking : {Asking::kEachAlone, Asking::kTogether}) {
    SCOPED_TRACE(asking_name(asking));
    const std::string name = asking_name(asking);
    NodeId partial = add_node("partial " + name);
    NodeId rest = add_node("rest " + name);
    NodeId client = add_node("client " + name);
    const std::vector<Bytes> sent = bodies(40, 700);
    std::vector<Hash> hashes;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      hashes.push_back(*node(rest).store->add_bytes(sent[i]));
      if (i % 3 != 0) (void)node(partial).store->add_bytes(sent[i]);
    }
    const Hash nowhere = group_cv(as_bytes(std::string(300, 'n')), 0, true);

    auto d = std::make_shared<Downloader>(node(client).store, quic_dialer(node(client).endpoint), client,
                                          DownloaderOptions{.connect_timeout = 2s, .attempts = 1});
    EXPECT_EQ(run(fetch_bodies_asking(asking, d, hashes, {partial, rest}, 300)), std::vector<std::string>{});
    for (std::size_t i = 0; i < hashes.size(); ++i)
      EXPECT_EQ(node(client).store->read(hashes[i]).value_or(Bytes{}), sent[i]);
    EXPECT_EQ(run(fetch_bodies_asking(asking, d, {nowhere}, {partial, rest}, 300)),
              std::vector<std::string>{"the peer does not have that blob"});
    EXPECT_EQ(node(client).store->status(nowhere).kind, BlobStatus::kMissing);
  }
}

// A body that does not match its hash is refused with what follows it in
// that answer, and nothing wrong is kept. Flipped inside the first body of
// every answer, no body checks out from that peer; flipped inside the second,
// only answers of many bodies are spoilt, and the single road brings the rest.
TEST_F(TransferTest, ACorruptBodyInABatchIsRefused) {
  const struct {
    std::uint64_t flip_at;
    bool all_arrive;
    Asking asking;
  } cases[] = {{200, false, Asking::kEachAlone},
               {200, false, Asking::kTogether},
               {500, true, Asking::kEachAlone},
               {500, true, Asking::kTogether}};
  for (const auto& c : cases) {
    const Asking asking = c.asking;
    SCOPED_TRACE(::testing::Message() << "flipped at " << c.flip_at << ", asked " << asking_name(asking));
    const std::string name = std::to_string(c.flip_at) + asking_name(asking);
    NodeId flipper = add_node("flipper" + name);
    NodeId client = add_node("client" + name);
    const std::vector<Bytes> sent = bodies(50, 900 + static_cast<unsigned>(c.flip_at));
    std::vector<Hash> hashes;
    for (const Bytes& b : sent) hashes.push_back(*node(flipper).store->add_bytes(b));
    node(flipper).tamper = Tamper{.flip_at = c.flip_at};

    auto d = std::make_shared<Downloader>(node(client).store, quic_dialer(node(client).endpoint), client,
                                          DownloaderOptions{.connect_timeout = 2s, .attempts = 1});
    const auto failed = run(fetch_bodies_asking(asking, d, hashes, {flipper}, 300));
    if (c.all_arrive) {
      EXPECT_EQ(failed, std::vector<std::string>{});
    } else {
      // Every one fails: by its check, or as the single road drops the
      // connection its check failed on while others still use it.
      EXPECT_EQ(failed.size(), hashes.size());
      EXPECT_NE(std::find(failed.begin(), failed.end(), "the content did not match its hash"), failed.end());
    }
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      if (node(client).store->status(hashes[i]).kind == BlobStatus::kComplete || c.all_arrive) {
        EXPECT_EQ(node(client).store->read(hashes[i]).value_or(Bytes{}), sent[i]);
      }
    }
  }
}

// A body only to be held (its entry not checked yet) is given to its asker
// and held in memory, never stored: from a peer without it, or one whose
// bytes do not match, it fails without the single road (which stores) and
// nothing is held.
TEST_F(TransferTest, ABodyOnlyToBeHeldIsHeldAndNeverStored) {
  enum class Giver { kHolds, kLacks, kFlips };
  const struct {
    const char* name;
    Giver giver;
    bool fetched;
  } cases[] = {{"holds", Giver::kHolds, true}, {"lacks", Giver::kLacks, false}, {"flips", Giver::kFlips, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeId giver = add_node(std::string("giver-") + c.name);
    NodeId client = add_node(std::string("client-") + c.name);
    const Bytes body = random_bytes(300, 77);
    const Hash hash = group_cv(body, 0, true);
    if (c.giver != Giver::kLacks) {
      ASSERT_TRUE(node(giver).store->add_bytes(body));
    }
    if (c.giver == Giver::kFlips) node(giver).tamper = Tamper{.flip_at = 100};
    auto d = std::make_shared<Downloader>(node(client).store, quic_dialer(node(client).endpoint), client,
                                          DownloaderOptions{.connect_timeout = 2s, .attempts = 1});
    auto given = std::make_shared<std::optional<Bytes>>();
    WholeFn on_whole = [given](const Bytes& data) -> Task<void> {
      *given = data;
      co_return;
    };
    const Status fetched =
        run(d->fetch_body(hash, body.size(), {giver}, std::nullopt, std::move(on_whole), Keeping::kHold));
    EXPECT_EQ(fetched.has_value(), c.fetched) << (fetched ? "" : fetched.error().message());
    if (!c.fetched) {
      EXPECT_EQ(fetched.error().message(), kNotInBatch);
    }
    EXPECT_EQ(given->has_value(), c.fetched);
    const auto held = node(client).store->held_body(hash);
    EXPECT_EQ(held != nullptr, c.fetched);
    if (held) {
      EXPECT_EQ(*held, body);
    }
    EXPECT_EQ(node(client).store->status(hash).kind, BlobStatus::kMissing);
    // Asked the usual way, the same body is stored.
    if (c.fetched) {
      EXPECT_TRUE(run(d->fetch_body(hash, body.size(), {giver})));
      EXPECT_EQ(node(client).store->read(hash).value_or(Bytes{}), body);
    }
  }
}

// A peer of a build that takes one blob per request still gives every body:
// the request for many it closes sends the asks down the single road, and
// it is not asked for many again. A peer of such a build asking us one at a
// time is answered as before (RoundTripOfEverySize).
TEST_F(TransferTest, APeerThatTakesOneBlobPerRequestStillGivesEveryBody) {
  for (Asking asking : {Asking::kEachAlone, Asking::kTogether}) {
    SCOPED_TRACE(asking_name(asking));
    auto served = std::make_shared<Served>();
    NodeId old_peer = add_counted_node(std::string("old ") + asking_name(asking), served);
    NodeId client = add_node(std::string("client ") + asking_name(asking));
    node(old_peer).old_form = true;
    const std::vector<Bytes> sent = bodies(300, 1300);
    std::vector<Hash> hashes;
    for (const Bytes& b : sent) hashes.push_back(*node(old_peer).store->add_bytes(b));

    auto d = std::make_shared<Downloader>(node(client).store, quic_dialer(node(client).endpoint), client);
    const std::vector<Hash> first(hashes.begin(), hashes.begin() + 150), second(hashes.begin() + 150, hashes.end());
    EXPECT_EQ(run(fetch_bodies_asking(asking, d, first, {old_peer}, 300)), std::vector<std::string>{});
    const int refused = node(old_peer).refused_many->load();
    EXPECT_GE(refused, 1);
    EXPECT_LE(refused, static_cast<int>(BatchOptions{}.requests_per_provider));
    EXPECT_EQ(run(fetch_bodies_asking(asking, d, second, {old_peer}, 300)), std::vector<std::string>{});
    EXPECT_EQ(node(old_peer).refused_many->load(), refused);
    for (std::size_t i = 0; i < hashes.size(); ++i)
      EXPECT_EQ(node(client).store->read(hashes[i]).value_or(Bytes{}), sent[i]);
    ASSERT_TRUE(wait_for_count(served->gets, 300));
    EXPECT_EQ(served->many.load(), 0);
  }
}

// Everything a provider answers to `request`, read to the stream's end.
Task<Result<Bytes>> raw_answer(Link& link, Request request) {
  auto opened = co_await link.open_stream();
  std::unique_ptr<Stream> stream = QUOR_CO_TRY(std::move(opened));
  const Bytes asked = frame(encode(request));
  auto written = co_await stream->write(asked);
  QUOR_CO_TRY(std::move(written));
  auto finished = co_await stream->finish();
  QUOR_CO_TRY(std::move(finished));
  Bytes out;
  std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    auto got = co_await stream->read_some(buffer);
    const std::size_t n = QUOR_CO_TRY(std::move(got));
    if (n == 0) co_return out;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

// A body kept in blobs.db goes to a peer byte for byte as the same body kept
// as a file by a store of the earlier layout, and as the format has it,
// asked alone, in part or among others; the peer stores what it got, and a body pushed to a host that
// takes pushes lands in its blobs.db too.
TEST(InMemoryTransferTest, ABodyInBlobsDbIsServedAsTheSameBodyKeptAsAFile) {
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
  for (std::size_t size : {std::size_t{300}, std::size_t{kGroupSize}}) {
    SCOPED_TRACE(::testing::Message() << size << " bytes");
    TempDir dir;
    const Bytes body = random_bytes(size, static_cast<unsigned>(size) + 7);
    const Bytes other = random_bytes(5000, 8);
    (void)Store::open(dir.path() / "old");
    auto left = testing::blobs::leave_file_body(dir.path() / "old", body);
    ASSERT_TRUE(left.has_value()) << left.error().message();
    ASSERT_TRUE(testing::blobs::leave_file_body(dir.path() / "old", other).has_value());
    auto old_store = *Store::open(dir.path() / "old");
    auto new_store = *Store::open(dir.path() / "new");
    const Hash hash = *new_store->add_bytes(body);
    const Hash other_hash = *new_store->add_bytes(other);
    ASSERT_EQ(hash, *left);
    ASSERT_TRUE(std::filesystem::is_empty(dir.path() / "new" / "data"));

    // Each answer as the format has it: a header, then the groups it names,
    // which for a blob of one group are its bytes and nothing of a tree.
    auto whole = [](const Bytes& bytes) {
      Bytes out = frame(encode(Holding{true, bytes.size(), GroupRanges::single(0, 1)}));
      out.insert(out.end(), bytes.begin(), bytes.end());
      return out;
    };
    Bytes both = whole(other);
    for (std::uint8_t b : whole(body)) both.push_back(b);
    const Hash absent = group_cv(as_bytes(std::string_view("held by no one")), 0, true);
    Bytes around_absent = whole(other);
    for (std::uint8_t b : frame(encode(Holding{}))) around_absent.push_back(b);
    for (std::uint8_t b : whole(body)) around_absent.push_back(b);
    const struct {
      Request ask;
      Bytes answer;
    } cases[] = {
        {GetRequest{hash, GroupRanges::from(0)}, whole(body)},
        {GetRequest{hash, GroupRanges::single(0, 1)}, whole(body)},
        {GetRequest{hash, GroupRanges::from(1)}, frame(encode(Holding{true, size, GroupRanges()}))},
        {GetManyRequest{{other_hash, hash}}, both},
        {GetManyRequest{{other_hash, absent, hash}}, around_absent},
    };
    for (const auto& [ask, expected] : cases) {
      Bytes answers[2];
      for (int i = 0; i < 2; ++i) {
        auto [asking, serving] = testing::blobs::link_pair(NodeId(), NodeId());
        auto provider = Provider::create(i == 0 ? old_store : new_store);
        auto served = rt.spawn(provider->serve(serving));
        auto answer = rt.block_on(raw_answer(*asking, ask));
        ASSERT_TRUE(answer.has_value()) << answer.error().message();
        answers[i] = std::move(*answer);
        asking->close();
        EXPECT_TRUE(rt.block_on(served.join()).has_value());
      }
      EXPECT_EQ(answers[0], expected);
      EXPECT_EQ(answers[1], answers[0]);
    }

    auto to = *Store::open(dir.path() / "to");
    auto [asking, serving] = testing::blobs::link_pair(NodeId(), NodeId());
    auto provider = Provider::create(new_store);
    auto served = rt.spawn(provider->serve(serving));
    auto fetched = rt.block_on(fetch(*asking, *to, hash));
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
    EXPECT_TRUE(fetched->complete);
    EXPECT_EQ(to->read(hash).value_or(Bytes{}), body);
    asking->close();
    EXPECT_TRUE(rt.block_on(served.join()).has_value());

    auto host = *Store::open(dir.path() / "host", StoreOptions{.accept_pushes = true});
    auto [pushing, taking] = testing::blobs::link_pair(NodeId(), NodeId());
    auto host_provider = Provider::create(host);
    auto took = rt.spawn(host_provider->serve(taking));
    auto pushed = rt.block_on(push(*pushing, *new_store, hash));
    ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
    EXPECT_EQ(host->read(hash).value_or(Bytes{}), body);
    pushing->close();
    EXPECT_TRUE(rt.block_on(took.join()).has_value());
    for (const char* sub : {"data", "partial"}) EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "host" / sub));
  }
}

}  // namespace
}  // namespace quor::platform::blobs
