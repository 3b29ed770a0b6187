// deliveries.json through the ledger, on real files.
#include "src/p2p/delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "formats/json/record.h"
#include "platform/blobs/client.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/blobs/wire.h"
#include "platform/net/router.h"
#include "platform/runtime/spawn.h"
#include "src/p2p/courier.h"
#include "src/p2p/serving.h"
#include "tests/src/p2p/peers_fixture.h"
#include "tests/support/net/loopback_addr.h"
#include "tests/support/state/temp_dir.h"

namespace quor::p2p::delivery {
namespace {

namespace fs = std::filesystem;
using quor::testing::read_text;
using quor::testing::TempDir;
using quor::testing::write_text;

// Matches only the start of the name, so the tests don't depend on what the ledger puts after the
// dash to tell one set-aside file from another.
int set_aside_count(const TempDir& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("deliveries.json.unreadable-")) ++n;
  return n;
}

TEST(DeliveryLedger, StartsEmptyWithoutAFileAndFromWhatTheFileHolds) {
  TempDir dir;
  EXPECT_TRUE(Ledger::load(dir.path())->records().empty());
  // A record may also be read as a bare array in field order: here namespace, message id, sentMs 5
  // and body. The two missing tail fields, files and holders, come back empty. The ledger itself
  // writes named fields, as TrackAndRecordWriteTheWholeFile shows.
  write_text(dir / "deliveries.json", R"([["ns","m",5,"b"]])");
  EXPECT_EQ(Ledger::load(dir.path())->records(), (std::vector<Sent>{{"ns", "m", 5, "b", {}, {}}}));
  write_text(dir / "deliveries.json", "[]");
  EXPECT_TRUE(Ledger::load(dir.path())->records().empty());
  // Checked once for all three loads: neither a missing file, nor the array form, nor an empty
  // list counts as unreadable.
  EXPECT_EQ(set_aside_count(dir), 0);
}

TEST(DeliveryLedger, AnUnreadableFileIsKeptAside) {
  // The object lacks sentMs, and 1.5 is not a whole number of milliseconds. One such record is
  // enough to have the whole file set aside.
  for (std::string_view bad : {"", R"([{"namespaceId":"ns","messageId":"m","body":"b"}])", R"([["ns","m",1.5,"b"]])"}) {
    TempDir dir;
    write_text(dir / "deliveries.json", bad);
    auto ledger = Ledger::load(dir.path());
    EXPECT_TRUE(ledger->records().empty()) << bad;
    EXPECT_EQ(set_aside_count(dir), 1) << bad;
    // The ledger must stay usable after a failed load. The flush forces the write now, so that the
    // count below is taken with a new deliveries.json in place.
    ledger->track("ns", "m2", "b2", {});
    ledger->flush();
    EXPECT_EQ(set_aside_count(dir), 1) << bad;  // the next write leaves the old file alone
  }
}

TEST(DeliveryLedger, TrackAndRecordWriteTheWholeFile) {
  TempDir dir;
  auto ledger = Ledger::load(dir.path());
  // The order is deliberately not alphabetical: the expected text below shows that files keep the
  // order they were tracked in, while holders come out sorted.
  const std::vector<std::string> files{"f2", "f1"};
  ledger->track("ns", "m", "body", files);
  ledger->track("ns", "m", "body", files);  // the same message replaces its record
  ASSERT_EQ(ledger->records().size(), 1u);
  // The result names the records that gained a holder, as namespace and message id. It is empty
  // both for a holder already known and for a blob that is in no record, so a caller can take a
  // non-empty result as news.
  EXPECT_EQ(ledger->record("f1", "n2"), (std::vector<std::pair<std::string, std::string>>{{"ns", "m"}}));
  EXPECT_TRUE(ledger->record("f1", "n2").empty());  // already held
  EXPECT_TRUE(ledger->record("other", "n2").empty());
  // Recorded after n2, yet written before it, because the holders of a blob are a set.
  ledger->record("f1", "n1");
  ledger->flush();
  // The ledger stamps the time itself, so the expected text has to take sentMs from the record.
  const Sent s = ledger->records().front();
  const std::string written = read_text(dir / "deliveries.json");
  // Only f1 has an entry under holders: a blob that nobody has taken, like f2 or the body here, is
  // left out instead of being written with an empty list.
  EXPECT_EQ(written, R"([{"namespaceId":"ns","messageId":"m","sentMs":)" + std::to_string(s.sent_ms) +
                         R"(,"body":"body","files":["f2","f1"],"holders":{"f1":["n1","n2"]}}])");
  EXPECT_FALSE(fs::exists(dir / "deliveries.json.partial"));
  // The named form has to load back to equal records, or a restart would lose files or holders.
  EXPECT_EQ(Ledger::load(dir.path())->records(), ledger->records());
}

TEST(DeliveryLedger, ABurstOfSendsEndsWhollyInTheFile) {
  TempDir dir;
  {
    auto ledger = Ledger::load(dir.path());
    // No flush follows, so this covers the path where many changes are still waiting when the
    // ledger is destroyed.
    for (int i = 0; i < 200; ++i) ledger->track("ns", "m" + std::to_string(i), "b" + std::to_string(i), {});
    ledger->record("b7", "n1");
  }  // what is still pending is written as the ledger goes
  auto records = Ledger::load(dir.path())->records();
  ASSERT_EQ(records.size(), 200u);
  // Records keep the order of tracking through the file, which is why index 7 below is the message
  // whose body is b7.
  EXPECT_EQ(records.back().message_id, "m199");
  EXPECT_EQ(records[7].holders.at("b7"), (std::set<std::string>{"n1"}));
  EXPECT_FALSE(fs::exists(dir / "deliveries.json.partial"));
}

TEST(DeliveryLedger, KeepsTheNewestThousand) {
  TempDir dir;
  std::vector<Sent> full;
  // The file starts exactly full, with m0 as the oldest record.
  for (std::size_t i = 0; i < kMaxRecords; ++i) full.push_back({"ns", "m" + std::to_string(i), i, "b", {}, {}});
  write_text(dir / "deliveries.json", formats::json::write(full));
  // The ledger is a temporary, gone at the end of this statement, and its going writes the file
  // that the next line loads. One record too many pushes out m0, so the list then runs from m1 to
  // m1000.
  Ledger::load(dir.path())->track("ns", "m1000", "b", {});
  auto records = Ledger::load(dir.path())->records();
  ASSERT_EQ(records.size(), kMaxRecords);
  EXPECT_EQ(records.front().message_id, "m1");
  EXPECT_EQ(records.back().message_id, "m1000");
}

TEST(DeliveryLedger, StatusesAreCompactJsonWithTheHostApart) {
  TempDir dir;
  auto ledger = Ledger::load(dir.path());
  const std::vector<std::string> files{"f2", "f1"};
  ledger->track("ns", "m", "body", files);
  ledger->track("ns", "t", "text", {});
  // The same message id and blobs under another namespace. It gains the same holders, but must not
  // show up when "ns" is asked for.
  ledger->track("other", "m", "body", files);
  for (const auto& [blob, holder] : std::vector<std::pair<std::string, std::string>>{
           {"body", "host"}, {"body", "d2"}, {"body", "d1"}, {"f1", "d1"}, {"f2", "host"}})
    ledger->record(blob, holder);

  // Naming the host takes it out of the device lists and turns it into the onHost flags. The body
  // is held by host, d1 and d2, so onHost is true and the devices are d1 and d2; f1 is held by d1
  // alone, so its onHost is false.
  const auto hosted = ledger->delivery("ns", "m", "host");
  ASSERT_TRUE(hosted);
  EXPECT_EQ(formats::json::write(*hosted),
            R"({"namespaceId":"ns","messageId":"m","hosted":true,"onHost":true,"devices":["d1","d2"],)"
            R"("files":[{"hash":"f2","onHost":true,"devices":[]},{"hash":"f1","onHost":false,"devices":["d1"]}]})");
  // Without a host, a former host is just another holder.
  EXPECT_EQ(formats::json::write(*ledger->delivery("ns", "t", std::nullopt)),
            R"({"namespaceId":"ns","messageId":"t","hosted":false,"onHost":false,"devices":[],"files":[]})");
  // The same records, asked without a host: the flags are false and "host" takes its place in the
  // sorted list, after d2. What is stored doesn't change, only how it is told.
  const auto unhosted = ledger->delivery("ns", "m", std::nullopt);
  EXPECT_EQ(unhosted->devices, (std::vector<std::string>{"d1", "d2", "host"}));
  EXPECT_FALSE(unhosted->files[0].on_host);
  EXPECT_EQ(unhosted->files[0].devices, std::vector<std::string>{"host"});

  // An unknown message gives an empty optional, not a status with empty lists.
  EXPECT_FALSE(ledger->delivery("ns", "missing", "host"));
  // Two of the three records, in the order they were tracked; the third belongs to "other".
  const auto all = ledger->deliveries("ns", "host");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].message_id, "m");
  EXPECT_EQ(all[1].message_id, "t");
}

TEST(DeliveryLedger, OneFileInTwoRecordsGainsItsHolderInBoth) {
  TempDir dir;
  auto ledger = Ledger::load(dir.path());
  const std::vector<std::string> files{"f"};
  ledger->track("ns1", "m1", "b1", files);
  ledger->track("ns2", "m2", "f", {});  // the same blob as another's body
  // A blob is looked up among bodies and files alike, and one call updates every record that names
  // it. Here "f" is a file of m1 and the body of m2.
  EXPECT_EQ(ledger->record("f", "d"), (std::vector<std::pair<std::string, std::string>>{{"ns1", "m1"}, {"ns2", "m2"}}));
  // For m2 the blob is the body, so its holder appears in the message's own device list.
  EXPECT_TRUE(ledger->delivery("ns2", "m2", std::nullopt)->devices == std::vector<std::string>{"d"});
}

TEST(DeliveryLedger, OnlyRecordsWithinTheWindowWaitForTheHost) {
  TempDir dir;
  // A fixed time, handed to the ledger's queries, so that the edge of the window can be tested to
  // the millisecond.
  const std::uint64_t now = 2'000'000'000'000;
  // The first record is one millisecond too old, and the second lies exactly on the edge, which
  // still counts. The third is stamped a minute ahead, as a clock that runs differently might do,
  // and counts too. In the last one the host already holds both the body and the file.
  std::vector<Sent> records{
      {"old", "m", now - kDeliveryWindowMs - 1, "b0", {"f0"}, {}},
      {"edge", "m", now - kDeliveryWindowMs, "b1", {"f1", "f2"}, {{"f1", {"host"}}}},
      {"future", "m", now + 60'000, "b2", {}, {{"b2", {"other"}}}},
      {"edge", "done", now, "b3", {"f3"}, {{"b3", {"host"}}, {"f3", {"host"}}}},
  };
  write_text(dir / "deliveries.json", formats::json::write(records));
  auto ledger = Ledger::load(dir.path());
  // A set, so "edge" is named once although two of its records are within the window.
  EXPECT_EQ(ledger->servers_waiting(now), (std::set<std::string>{"edge", "future"}));
  // The flag is true for a file and false for a body. From the first "edge" record f1 drops out,
  // since the host holds it; the "done" record adds nothing.
  EXPECT_EQ(ledger->waiting_on("edge", "host", now), (std::vector<Waiting>{{"b1", false}, {"f2", true}}));
  // That "other" holds b2 doesn't help: only the host asked about takes a blob off the list.
  EXPECT_EQ(ledger->waiting_on("future", "host", now), (std::vector<Waiting>{{"b2", false}}));
  EXPECT_TRUE(ledger->waiting_on("old", "host", now).empty());
  EXPECT_EQ(ledger->deliveries("old", "host").size(), 1u);  // still reported
}

TEST(Courier, BacksOffWhileThereIsSomethingToRetry) {
  const CourierTimers timers;
  Backoff backoff(timers);
  std::vector<std::chrono::milliseconds> waits;
  // Each pass that leaves something to retry doubles the wait, from 2 seconds up to a ceiling of
  // 60: after 32 the next step would be 64, so it is cut to 60 and stays there.
  for (int i = 0; i < 7; ++i) waits.push_back(backoff.after_pass(true));
  using std::chrono::seconds;
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{seconds(2), seconds(4), seconds(8), seconds(16),
                                                           seconds(32), seconds(60), seconds(60)}));
  // Being woken starts the series again at 2 seconds, so new work doesn't inherit the long wait of
  // earlier failures. A clean pass does the same, as the last of these checks shows.
  backoff.woken();
  EXPECT_EQ(backoff.after_pass(true), seconds(2));
  EXPECT_EQ(backoff.after_pass(false), seconds(60));  // a clean pass: the idle wait
  EXPECT_EQ(backoff.after_pass(true), seconds(2));
  // After a push the host gets time for the file's size at 1 Mbit/s, never under two minutes.
  EXPECT_EQ(platform::blobs::push_time_limit(10'000'000), seconds(120));
  // 30,000,000 bytes are 240,000,000 bits, which makes 240 seconds at 1 Mbit/s. The 10,000,000
  // bytes above would need only 80 seconds and are raised to the floor of 120.
  EXPECT_EQ(platform::blobs::push_time_limit(30'000'000), seconds(240));
}

namespace blobs = platform::blobs;
namespace net = platform::net;
using p2p::testing::Peer;

// A node that keeps blobs for others on the blob protocol alone and takes
// pushes, as a server's host does. It notes the order in which connections
// reach it, across hosts, in `arrivals`.
class BlobHost {
 public:
  BlobHost(platform::runtime::Runtime& rt, std::string name, std::shared_ptr<std::vector<std::string>> arrivals)
      : name_(std::move(name)), arrivals_(std::move(arrivals)) {
    // The courier's uploads arrive as pushes, so the store is opened with pushes accepted.
    auto store = blobs::Store::open(dir_.path() / "blobs", {.accept_pushes = true});
    EXPECT_TRUE(store);
    store_ = *store;
    net::EndpointOptions options;
    auto bound = rt.block_on(net::Endpoint::bind(rt.executor(), std::move(options)));
    EXPECT_TRUE(bound);
    endpoint_ = *bound;
    // The handler keeps a plain pointer to this object, so the host has to stay at one address
    // while the router runs. The mutex member already makes it impossible to copy or move.
    router_ = net::Router::Builder(endpoint_)
                  .accept(blobs::kAlpn, std::make_shared<Noting>(this, blobs::Provider::create(store_)))
                  .spawn();
  }
  blobs::Store& store() { return *store_; }
  net::NodeAddr addr() const { return quor::testing::loopback_addr(endpoint_); }
  std::string id() const { return core::public_key_text(endpoint_.node_id()); }
  // Closes the endpoint but leaves the object alive, so a test can keep using the id and an
  // address bound earlier for a host that no longer answers.
  platform::runtime::Task<void> close() { co_await endpoint_.close(); }
  // How each connection that reached it ended.
  std::vector<std::string> endings() {
    // Connections are added from the runtime's side while a test polls this list.
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // A connection that has not ended reads as "open", which lets a test wait until the list holds
    // the endings it expects.
    for (const auto& c : connections_) out.push_back(c.close_reason() ? c.close_reason()->text() : "open");
    return out;
  }

 private:
  // Notes a connection and then hands it to the real blob protocol, so the host serves as usual
  // while the test can see who came and how it ended.
  class Noting : public net::ProtocolHandler {
   public:
    Noting(BlobHost* host, std::shared_ptr<blobs::Provider> provider) : host_(host), inner_(std::move(provider)) {}
    platform::runtime::Task<Status> accept(net::Connection connection) override {
      {
        // The block ends the lock before the co_await below. Held across it, the lock would keep
        // endings() waiting for as long as the connection is served.
        std::lock_guard lock(host_->mutex_);
        // A copy is kept because the connection itself is moved into the protocol; close_reason()
        // is later asked of this copy.
        host_->connections_.push_back(connection);
        host_->arrivals_->push_back(host_->name_);
      }
      Status served = co_await inner_.accept(std::move(connection));
      co_return served;
    }

   private:
    BlobHost* host_;
    blobs::BlobProtocol inner_;
  };

  quor::testing::TempDir dir_;
  std::string name_;
  std::shared_ptr<std::vector<std::string>> arrivals_;
  std::shared_ptr<blobs::Store> store_;
  net::Endpoint endpoint_;
  net::Router router_;
  std::mutex mutex_;
  std::vector<net::Connection> connections_;
};

class DeliveryTest : public p2p::testing::PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    start(a1);
  }
  // Content follows from size and fill alone, so a test can give another store the same blob, with
  // the same hash, by adding Bytes of equal size and fill.
  blobs::Hash add(Peer& p, std::size_t size, std::uint8_t fill) {
    auto hash = p.node.stores().second->add_bytes(Bytes(size, fill));
    EXPECT_TRUE(hash);
    return *hash;
  }
  Ledger& ledger() { return a1.state->ledger(); }
  std::size_t changes() { return a1.emitted("delivery-changed").size(); }

  // The default timers. Tests that need other limits change a copy.
  CourierTimers quick;
  Peer a1, a2;
  // Shared by the hosts of one test, so that their arrivals form a single sequence.
  std::shared_ptr<std::vector<std::string>> arrivals = std::make_shared<std::vector<std::string>>();
};

TEST_F(DeliveryTest, ADeviceThatTakesAWholeFileBecomesItsHolderOnce) {
  start(a2, &a1);
  const std::string ns = platform::docs::NamespaceSecret::generate().id().to_string();
  // Same size, different fill, so three different hashes: f is taken twice, g once in a request
  // for several blobs, and h only in part.
  const blobs::Hash f = add(a1, 40'000, 1), g = add(a1, 40'000, 2), h = add(a1, 40'000, 3);
  ledger().track(ns, "m1", "body1", std::vector<std::string>{f.to_hex()});
  ledger().track(ns, "m2", "body2", std::vector<std::string>{g.to_hex()});
  ledger().track(ns, "m3", "body3", std::vector<std::string>{h.to_hex()});
  // Subscribed before the first connection is made, so that no transfer can finish before somebody
  // listens.
  platform::runtime::spawn(rt.executor(), serving::watch_devices(ctx(a1), a1.node.serving()->subscribe()));

  auto connection = rt.block_on(a2.node.endpoint().connect(a1.addr(), blobs::kAlpn));
  ASSERT_TRUE(connection) << connection.error().chain();
  blobs::QuicLink link(*connection);
  blobs::Store& store = *a2.node.stores().second;
  auto fetched = rt.block_on(blobs::fetch(link, store, f));
  ASSERT_TRUE(fetched && fetched->complete);
  // The provider reports a finished transfer on its own time, so the fetch returning doesn't mean
  // the ledger has it yet; hence the polling.
  ASSERT_TRUE(eventually([&] { return changes() == 1; }));
  EXPECT_EQ(ledger().delivery(ns, "m1", std::nullopt)->files[0].devices, std::vector<std::string>{a2.device()});
  EXPECT_NE(a1.emitted("delivery-changed")[0].find(a2.device()), std::string::npos);

  // A range of a blob, served in full, is not the blob.
  auto range = [&]() -> platform::runtime::Task<Status> {
    auto opened = co_await link.open_stream();
    std::unique_ptr<blobs::Stream> stream = QUOR_CO_TRY(std::move(opened));
    // Written by hand because the request has to stop short of the whole blob: it names only the
    // first group of h.
    const Bytes request = blobs::encode(blobs::Request(blobs::GetRequest{h, blobs::GroupRanges::single(0, 1)}));
    auto sent = co_await blobs::write_frame(*stream, request);
    QUOR_CO_TRY(std::move(sent));
    std::array<std::uint8_t, 4096> sink;
    // Reads to the end of the stream, so the provider really has served everything that was asked.
    // Stopping early would test a broken transfer instead of a finished partial one.
    for (;;) {
      auto read = co_await stream->read_some(sink);
      const std::size_t n = QUOR_CO_TRY(std::move(read));
      if (n == 0) co_return ok();
    }
  };
  ASSERT_TRUE(rt.block_on(range()));
  // Taking the same file again tells nothing new; a request for several
  // blobs names the device for each.
  ASSERT_TRUE(store.remove(f));
  // Removing f first makes this a real second transfer. The count still goes from 1 to 2 only, for
  // g, because a2 is already a holder of f.
  auto many = rt.block_on(blobs::fetch_many(link, store, {f, g}));
  ASSERT_TRUE(many);
  ASSERT_TRUE(eventually([&] { return changes() == 2; }));
  EXPECT_NE(a1.emitted("delivery-changed")[1].find("\"messageId\":\"m2\""), std::string::npos);
  // Checked last on purpose: the range was served before g, and g's event has arrived by now, so a
  // wrong entry for h would have had its chance to appear.
  EXPECT_TRUE(ledger().delivery(ns, "m3", std::nullopt)->files[0].devices.empty());
}

TEST_F(DeliveryTest, TheCourierPushesFilesTheHostLacksAndConfirmsStoredContent) {
  BlobHost host(rt, "host", arrivals);
  const auto id = platform::docs::NamespaceSecret::generate().id();
  const std::string ns = id.to_string();
  // The binding from namespace to address is how the courier finds the host of a server.
  neighbours->bind(id, host.addr());
  const blobs::Hash body = add(a1, 100, 9), on_host = add(a1, 50'000, 1), missing = add(a1, 70'000, 2);
  ASSERT_TRUE(host.store().add_bytes(Bytes(50'000, 1)));  // it fetched this one itself
  // A random hash that was added to no store, so this device has nothing to push for it.
  const blobs::Hash not_here(core::crypto::random_array<32>());
  ledger().track(ns, "m", body.to_hex(), std::vector<std::string>{on_host.to_hex(), missing.to_hex()});
  ledger().track(ns, "absent", "", std::vector<std::string>{not_here.to_hex()});

  // True means that something is left to retry. Here that is the body, which the host doesn't
  // have, and the file that is missing on this device too.
  EXPECT_TRUE(rt.block_on(courier_round(ctx(a1), quick)));  // the body is not there yet
  EXPECT_EQ(host.store().status(missing).kind, blobs::BlobStatus::kComplete);
  EXPECT_EQ(host.store().status(body).kind, blobs::BlobStatus::kMissing);  // content is never pushed
  EXPECT_EQ(host.store().status(not_here).kind, blobs::BlobStatus::kMissing);
  auto status = ledger().delivery(ns, "m", host.id());
  EXPECT_FALSE(status->on_host);
  EXPECT_TRUE(status->files[0].on_host && status->files[1].on_host);
  // One event for the file the host already had and one for the file pushed to it. Only the second
  // was an upload, so the log line below appears once.
  EXPECT_EQ(changes(), 2u);
  EXPECT_EQ(count("a file was taken to the VPS"), 1u);

  // Document sync brings the content to the host: the next pass confirms it.
  ASSERT_TRUE(host.store().add_bytes(Bytes(100, 9)));
  // The body is now found on the host and recorded, but the absent file keeps the result true.
  EXPECT_TRUE(rt.block_on(courier_round(ctx(a1), quick)));  // the absent file still waits
  EXPECT_TRUE(ledger().delivery(ns, "m", host.id())->on_host);
  // The event carries the full status as the host's view of it, the same JSON a direct query
  // gives.
  EXPECT_EQ(a1.emitted("delivery-changed").back(),
            formats::json::write(*ledger().delivery(ns, "m", host.id())));
  EXPECT_EQ(count("a file was taken to the VPS"), 1u);
  // Two rounds, two connections, each closed by the courier in good order. The close reaches the
  // host a little later than the round returns, so this polls.
  ASSERT_TRUE(eventually([&] { return host.endings() == std::vector<std::string>(2, "closed by peer: 0 (done)"); }))
      << ::testing::PrintToString(host.endings());
}

TEST_F(DeliveryTest, TheCourierVisitsServersInOrderAndRetriesAnUnreachableHost) {
  BlobHost first(rt, "first", arrivals), second(rt, "second", arrivals);
  auto a = platform::docs::NamespaceSecret::generate().id(), b = platform::docs::NamespaceSecret::generate().id();
  // Namespace ids are random, so they are swapped where needed to make a the smaller one in text
  // order.
  if (b.to_string() < a.to_string()) std::swap(a, b);
  // Bound, and below also tracked, with b first. The visiting order can then come only from the
  // ids, not from the order of insertion.
  neighbours->bind(b, second.addr());
  neighbours->bind(a, first.addr());
  // Both hosts have the messages' content from document sync; the file
  // only this device holds.
  const blobs::Hash body = add(a1, 100, 6), file = add(a1, 1000, 5);
  for (BlobHost* host : {&first, &second}) ASSERT_TRUE(host->store().add_bytes(Bytes(100, 6)));
  for (const auto& ns : {b, a}) ledger().track(ns.to_string(), "m", body.to_hex(), std::vector<std::string>{file.to_hex()});
  // A clean pass, each server over its own connection, the smaller id first.
  EXPECT_FALSE(rt.block_on(courier_round(ctx(a1), quick)));
  EXPECT_EQ(*arrivals, (std::vector<std::string>{"first", "second"}));
  // One round did both jobs for each server: it confirmed the body found there and pushed the
  // file.
  EXPECT_TRUE(ledger().delivery(a.to_string(), "m", first.id())->files[0].on_host);
  EXPECT_EQ(second.store().status(file).kind, blobs::BlobStatus::kComplete);

  // A host that went away: nothing recorded, a pass again after the back-off.
  const std::string other = platform::docs::NamespaceSecret::generate().id().to_string();
  BlobHost gone(rt, "gone", arrivals);
  neighbours->bind(*platform::docs::NamespaceId::parse(other), gone.addr());
  // Closed only after its address was bound, so the courier still knows where to go and fails on
  // connecting.
  rt.block_on(gone.close());
  ledger().track(other, "m", file.to_hex(), std::vector<std::string>{file.to_hex()});
  CourierTimers impatient = quick;
  // Shortens the time spent on the dead address, which would otherwise hold up the test for the
  // default connect limit.
  impatient.connect = std::chrono::milliseconds(300);
  // The first two servers have nothing waiting any more, so the true result comes from the
  // unreachable host alone.
  EXPECT_TRUE(rt.block_on(courier_round(ctx(a1), impatient)));
  EXPECT_TRUE(ledger().delivery(other, "m", gone.id())->devices.empty());
}

TEST_F(DeliveryTest, ANewFileWakesTheCourierFromItsWait) {
  BlobHost host(rt, "host", arrivals);
  const auto id = platform::docs::NamespaceSecret::generate().id();
  neighbours->bind(id, host.addr());
  CourierTimers sleepy = quick;
  // Both waits are set to an hour, so whichever one the courier is in, a timer can't make the test
  // pass. Only the wake-up from track() can.
  sleepy.idle = std::chrono::hours(1);
  sleepy.first_backoff = std::chrono::hours(1);
  auto task = platform::runtime::spawn(rt.executor(), courier(ctx(a1), sleepy));
  const blobs::Hash file = add(a1, 1000, 7);
  // The host has the blob already and it serves as both body and file, so one confirming pass is
  // all that is needed.
  ASSERT_TRUE(host.store().add_bytes(Bytes(1000, 7)));
  ledger().track(id.to_string(), "m", file.to_hex(), std::vector<std::string>{file.to_hex()});
  EXPECT_TRUE(eventually([&] { return ledger().delivery(id.to_string(), "m", host.id())->on_host; }));
  // With hour-long waits the task would still be asleep when the test ends, so it is stopped here.
  task.abort();
}

}  // namespace
}  // namespace quor::p2p::delivery
