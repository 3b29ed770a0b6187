// deliveries.json through the ledger, on real files.
#include "src/p2p/delivery/delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formats/json/record.h"
#include "platform/blobs/client.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/blobs/wire.h"
#include "platform/runtime/spawn.h"
#include "src/p2p/delivery/courier.h"
#include "src/p2p/serving.h"
#include "tests/src/p2p/peers_fixture.h"
#include "tests/support/net/loopback_addr.h"
#include "tests/support/state/temp_dir.h"
#include "tests/support/vps/local_vps.h"

namespace quor::p2p::delivery {
namespace {

namespace fs = std::filesystem;
using quor::testing::read_text;
using quor::testing::TempDir;
using quor::testing::write_text;

int set_aside_count(const TempDir& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("deliveries.json.unreadable-")) ++n;
  return n;
}

TEST(DeliveryLedger, StartsEmptyWithoutAFileAndFromWhatTheFileHolds) {
  TempDir dir;
  EXPECT_TRUE(Ledger::load(dir.path())->records().empty());
  // A record may also be a plain array in field order, and trailing fields may be left out: here
  // files and holders come back empty.
  write_text(dir / "deliveries.json", R"([["ns","m",5,"b"]])");
  EXPECT_EQ(Ledger::load(dir.path())->records(), (std::vector<Sent>{{"ns", "m", 5, "b", {}, {}}}));
  write_text(dir / "deliveries.json", "[]");
  EXPECT_TRUE(Ledger::load(dir.path())->records().empty());
  EXPECT_EQ(set_aside_count(dir), 0);
}

TEST(DeliveryLedger, AnUnreadableFileIsKeptAside) {
  // The three inputs are an empty file, an object without sentMs and a send time that is not a
  // whole number. Files and holders may be missing, but a send time may not. The ledger still
  // loads, empty, and stays usable.
  for (std::string_view bad : {"", R"([{"namespaceId":"ns","messageId":"m","body":"b"}])", R"([["ns","m",1.5,"b"]])"}) {
    TempDir dir;
    write_text(dir / "deliveries.json", bad);
    auto ledger = Ledger::load(dir.path());
    EXPECT_TRUE(ledger->records().empty()) << bad;
    EXPECT_EQ(set_aside_count(dir), 1) << bad;
    ledger->track("ns", "m2", "b2", {});
    ledger->flush();
    EXPECT_EQ(set_aside_count(dir), 1) << bad;  // the next write leaves the old file alone
  }
}

TEST(DeliveryLedger, TrackAndRecordWriteTheWholeFile) {
  TempDir dir;
  auto ledger = Ledger::load(dir.path());
  const std::vector<std::string> files{"f2", "f1"};
  ledger->track("ns", "m", "body", files);
  ledger->track("ns", "m", "body", files);  // the same message replaces its record
  ASSERT_EQ(ledger->records().size(), 1u);
  // record returns the messages whose holders changed, as pairs of namespace and message id. An
  // empty result, for a repeated holder or an unknown blob, means that nothing changed.
  EXPECT_EQ(ledger->record("f1", "n2"), (std::vector<std::pair<std::string, std::string>>{{"ns", "m"}}));
  EXPECT_TRUE(ledger->record("f1", "n2").empty());  // already held
  EXPECT_TRUE(ledger->record("other", "n2").empty());
  ledger->record("f1", "n1");
  ledger->flush();
  const Sent s = ledger->records().front();
  const std::string written = read_text(dir / "deliveries.json");
  // Files keep the order they were sent in, while the holders of a file come out sorted, because
  // they are a std::set: n2 was recorded first but n1 is written first. A blob without holders
  // gets no key at all.
  EXPECT_EQ(written, R"([{"namespaceId":"ns","messageId":"m","sentMs":)" + std::to_string(s.sent_ms) +
                         R"(,"body":"body","files":["f2","f1"],"holders":{"f1":["n1","n2"]}}])");
  EXPECT_FALSE(fs::exists(dir / "deliveries.json.partial"));
  EXPECT_EQ(Ledger::load(dir.path())->records(), ledger->records());
}

TEST(DeliveryLedger, ABurstOfSendsEndsWhollyInTheFile) {
  TempDir dir;
  {
    // The inner scope matters: the ledger's destructor writes the pending changes, and the second
    // load reads the file only after that. Keeping the ledger alive would need a flush first.
    auto ledger = Ledger::load(dir.path());
    for (int i = 0; i < 200; ++i) ledger->track("ns", "m" + std::to_string(i), "b" + std::to_string(i), {});
    ledger->record("b7", "n1");
  }  // what is still pending is written as the ledger goes
  auto records = Ledger::load(dir.path())->records();
  ASSERT_EQ(records.size(), 200u);
  EXPECT_EQ(records.back().message_id, "m199");
  EXPECT_EQ(records[7].holders.at("b7"), (std::set<std::string>{"n1"}));
  EXPECT_FALSE(fs::exists(dir / "deliveries.json.partial"));
}

TEST(DeliveryLedger, KeepsTheNewestThousand) {
  TempDir dir;
  std::vector<Sent> full;
  // Fills the file to exactly kMaxRecords, with m0 the oldest, so one more message has to push m0
  // out and leave m1 in front.
  for (std::size_t i = 0; i < kMaxRecords; ++i) full.push_back({"ns", "m" + std::to_string(i), i, "b", {}, {}});
  write_text(dir / "deliveries.json", formats::json::write(full));
  // The temporary ledger is destroyed at the end of this statement, which writes its change before
  // the next line loads the file.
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
  ledger->track("other", "m", "body", files);
  // The host is recorded as an ordinary holder id; it becomes onHost only when delivery is asked
  // with that id. Both m records, in ns and in other, gain these holders because they share the
  // blobs.
  for (const auto& [blob, holder] : std::vector<std::pair<std::string, std::string>>{
           {"body", "host"}, {"body", "d2"}, {"body", "d1"}, {"f1", "d1"}, {"f2", "host"}})
    ledger->record(blob, holder);

  const auto hosted = ledger->delivery("ns", "m", "host");
  ASSERT_TRUE(hosted);
  EXPECT_EQ(formats::json::write(*hosted),
            R"({"namespaceId":"ns","messageId":"m","hosted":true,"onHost":true,"devices":["d1","d2"],)"
            R"("files":[{"hash":"f2","onHost":true,"devices":[]},{"hash":"f1","onHost":false,"devices":["d1"]}]})");
  // Without a host, a former host is just another holder.
  EXPECT_EQ(formats::json::write(*ledger->delivery("ns", "t", std::nullopt)),
            R"({"namespaceId":"ns","messageId":"t","hosted":false,"onHost":false,"devices":[],"files":[]})");
  const auto unhosted = ledger->delivery("ns", "m", std::nullopt);
  EXPECT_EQ(unhosted->devices, (std::vector<std::string>{"d1", "d2", "host"}));
  EXPECT_FALSE(unhosted->files[0].on_host);
  EXPECT_EQ(unhosted->files[0].devices, std::vector<std::string>{"host"});

  EXPECT_FALSE(ledger->delivery("ns", "missing", "host"));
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
  // A blob counts for a message whether it is its body or one of its files, so a single call can
  // change several records, and the result lists them in tracking order.
  EXPECT_EQ(ledger->record("f", "d"), (std::vector<std::pair<std::string, std::string>>{{"ns1", "m1"}, {"ns2", "m2"}}));
  EXPECT_TRUE(ledger->delivery("ns2", "m2", std::nullopt)->devices == std::vector<std::string>{"d"});
}

TEST(DeliveryLedger, OnlyRecordsWithinTheWindowWaitForTheHost) {
  TempDir dir;
  const std::uint64_t now = 2'000'000'000'000;
  // Ages are taken against now: 1 ms past kDeliveryWindowMs is out, exactly kDeliveryWindowMs is
  // in, and a send time 60,000 ms ahead is in too, so a clock running ahead does not drop a
  // record.
  std::vector<Sent> records{
      {"old", "m", now - kDeliveryWindowMs - 1, "b0", {"f0"}, {}},
      {"edge", "m", now - kDeliveryWindowMs, "b1", {"f1", "f2"}, {{"f1", {"host"}}}},
      {"future", "m", now + 60'000, "b2", {}, {{"b2", {"other"}}}},
      {"edge", "done", now, "b3", {"f3"}, {{"b3", {"host"}}, {"f3", {"host"}}}},
  };
  write_text(dir / "deliveries.json", formats::json::write(records));
  auto ledger = Ledger::load(dir.path());
  EXPECT_EQ(ledger->servers_waiting(now), (std::set<std::string>{"edge", "future"}));
  // Of the edge records, f1 is left out because the host holds it, and done because both its blobs
  // are there. The flag is false for a body and true for an attached file; the courier tests below
  // expect only files to be pushed.
  EXPECT_EQ(ledger->waiting_on("edge", "host", now), (std::vector<Waiting>{{"b1", false}, {"f2", true}}));
  EXPECT_EQ(ledger->waiting_on("future", "host", now), (std::vector<Waiting>{{"b2", false}}));
  EXPECT_TRUE(ledger->waiting_on("old", "host", now).empty());
  EXPECT_EQ(ledger->deliveries("old", "host").size(), 1u);  // still reported
}

TEST(Courier, BacksOffWhileThereIsSomethingToRetry) {
  const CourierTimers timers;
  Backoff backoff(timers);
  std::vector<std::chrono::milliseconds> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(backoff.after_pass(true));
  using std::chrono::seconds;
  // Each pass with work left doubles the wait from 2 s, and the sixth would be 64 s, so it is cut
  // to 60 s. Both a wake and a clean pass start the doubling again at 2 s.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{seconds(2), seconds(4), seconds(8), seconds(16),
                                                           seconds(32), seconds(60), seconds(60)}));
  backoff.woken();
  EXPECT_EQ(backoff.after_pass(true), seconds(2));
  EXPECT_EQ(backoff.after_pass(false), seconds(60));  // a clean pass: the idle wait
  EXPECT_EQ(backoff.after_pass(true), seconds(2));
  // After a push the host gets time for the file's size at 1 Mbit/s, never under two minutes.
  EXPECT_EQ(platform::blobs::push_time_limit(10'000'000), seconds(120));
  // 30,000,000 bytes are 240,000,000 bits, so 240 s at 1 Mbit/s; 10,000,000 bytes would need just
  // 80 s and are raised to 120 s.
  EXPECT_EQ(platform::blobs::push_time_limit(30'000'000), seconds(240));
}

namespace blobs = platform::blobs;
using p2p::testing::Peer;
using quor::testing::LocalVps;

class DeliveryTest : public p2p::testing::PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    start(a1);
  }
  void TearDown() override {
    for (const auto& host : hosts) rt.block_on(host->stop());
    PeersTest::TearDown();
  }
  // A VPS double as a server's host, bound to `server` on this device.
  LocalVps* host_for(const platform::docs::NamespaceId& server) {
    auto started = rt.block_on(LocalVps::start(rt.executor(), hosts_dir.path() / std::to_string(hosts.size()),
                                               {.relay = false, .carries_calls = false}));
    if (!started) {
      ADD_FAILURE() << started.error().chain();
      return nullptr;
    }
    hosts.push_back(*std::move(started));
    neighbours->bind(server, quor::testing::loopback_addr(hosts.back()->endpoint()));
    return hosts.back().get();
  }
  static bool has(const LocalVps& host, const blobs::Hash& hash) {
    return host.blobs()->status(hash).kind == blobs::BlobStatus::kComplete;
  }
  // Where the first "delivery-changed" naming `ns` came among them.
  std::size_t first_change_of(const std::string& ns) {
    // Returns the number of events when none names ns, so a result below changes() also proves
    // that one was found.
    const auto events = a1.emitted("delivery-changed");
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i].find(ns) != std::string::npos) return i;
    return events.size();
  }
  // The content is one repeated byte, so size and fill decide the hash: equal arguments give the
  // same blob on any peer, and a test needs different fills or sizes for different blobs.
  blobs::Hash add(Peer& p, std::size_t size, std::uint8_t fill) {
    auto hash = p.node.stores().second->add_bytes(Bytes(size, fill));
    EXPECT_TRUE(hash);
    return *hash;
  }
  Ledger& ledger() { return a1.state->ledger(); }
  std::size_t changes() { return a1.emitted("delivery-changed").size(); }

  CourierTimers quick;
  Peer a1, a2;
  TempDir hosts_dir;
  std::vector<std::unique_ptr<LocalVps>> hosts;
};

TEST_F(DeliveryTest, ADeviceThatTakesAWholeFileBecomesItsHolderOnce) {
  start(a2, &a1);
  const std::string ns = platform::docs::NamespaceSecret::generate().id().to_string();
  const blobs::Hash f = add(a1, 40'000, 1), g = add(a1, 40'000, 2), h = add(a1, 40'000, 3);
  ledger().track(ns, "m1", "body1", std::vector<std::string>{f.to_hex()});
  ledger().track(ns, "m2", "body2", std::vector<std::string>{g.to_hex()});
  ledger().track(ns, "m3", "body3", std::vector<std::string>{h.to_hex()});
  // subscribe is called here, before a2 connects, so that no request is served without the watcher
  // being told of it.
  platform::runtime::spawn(rt.executor(), serving::watch_devices(ctx(a1), a1.node.serving()->subscribe()));

  auto connection = rt.block_on(a2.node.endpoint().connect(a1.addr(), blobs::kAlpn));
  ASSERT_TRUE(connection) << connection.error().chain();
  blobs::QuicLink link(*connection);
  blobs::Store& store = *a2.node.stores().second;
  auto fetched = rt.block_on(blobs::fetch(link, store, f));
  ASSERT_TRUE(fetched && fetched->complete);
  ASSERT_TRUE(eventually([&] { return changes() == 1; }));
  EXPECT_EQ(ledger().delivery(ns, "m1", std::nullopt)->files[0].devices, std::vector<std::string>{a2.device()});
  EXPECT_NE(a1.emitted("delivery-changed")[0].find(a2.device()), std::string::npos);

  // A range of a blob, served in full, is not the blob.
  auto range = [&]() -> platform::runtime::Task<Status> {
    auto opened = co_await link.open_stream();
    std::unique_ptr<blobs::Stream> stream = QUOR_CO_TRY(std::move(opened));
    const Bytes request = blobs::encode(blobs::Request(blobs::GetRequest{h, blobs::GroupRanges::single(0, 1)}));
    auto sent = co_await blobs::write_frame(*stream, request);
    QUOR_CO_TRY(std::move(sent));
    std::array<std::uint8_t, 4096> sink;
    // Reads until 0, the end of the stream, so the request has been answered in full and not
    // abandoned.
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
  auto many = rt.block_on(blobs::fetch_many(link, store, {f, g}));
  ASSERT_TRUE(many);
  // f was already recorded for a2 and adds no event, so the second change is g's. By now the range
  // request has ended too, so m3 is checked after it could have had an effect.
  ASSERT_TRUE(eventually([&] { return changes() == 2; }));
  EXPECT_NE(a1.emitted("delivery-changed")[1].find("\"messageId\":\"m2\""), std::string::npos);
  EXPECT_TRUE(ledger().delivery(ns, "m3", std::nullopt)->files[0].devices.empty());
}

TEST_F(DeliveryTest, TheCourierPushesFilesTheHostLacksAndConfirmsStoredContent) {
  const auto id = platform::docs::NamespaceSecret::generate().id();
  const std::string ns = id.to_string();
  LocalVps* host = host_for(id);
  ASSERT_TRUE(host);
  const blobs::Hash body = add(a1, 100, 9), on_host = add(a1, 50'000, 1), missing = add(a1, 70'000, 2);
  ASSERT_TRUE(host->blobs()->add_bytes(Bytes(50'000, 1)));  // it fetched this one itself
  // A random hash that no store holds: the file can neither be pushed nor confirmed, which keeps
  // both rounds below asking for a retry.
  const blobs::Hash not_here(core::crypto::random_array<32>());
  ledger().track(ns, "m", body.to_hex(), std::vector<std::string>{on_host.to_hex(), missing.to_hex()});
  ledger().track(ns, "absent", "", std::vector<std::string>{not_here.to_hex()});

  EXPECT_TRUE(rt.block_on(courier_round(ctx(a1), quick)));  // the body is not there yet
  EXPECT_TRUE(has(*host, missing));
  EXPECT_FALSE(has(*host, body));  // content is never pushed
  EXPECT_FALSE(has(*host, not_here));
  auto status = ledger().delivery(ns, "m", host->node_id());
  EXPECT_FALSE(status->on_host);
  EXPECT_TRUE(status->files[0].on_host && status->files[1].on_host);
  // One change for each blob newly found on the host: on_host, which it already had, and missing,
  // which was pushed. Just the push is logged as taken to the VPS.
  EXPECT_EQ(changes(), 2u);
  EXPECT_EQ(count("a file was taken to the VPS"), 1u);

  // Document sync brings the content to the host: the next pass confirms it.
  ASSERT_TRUE(host->blobs()->add_bytes(Bytes(100, 9)));
  EXPECT_TRUE(rt.block_on(courier_round(ctx(a1), quick)));  // the absent file still waits
  EXPECT_TRUE(ledger().delivery(ns, "m", host->node_id())->on_host);
  EXPECT_EQ(a1.emitted("delivery-changed").back(),
            formats::json::write(*ledger().delivery(ns, "m", host->node_id())));
  EXPECT_EQ(count("a file was taken to the VPS"), 1u);
  // Each round uses one connection and closes it itself, so two rounds leave two endings. The host
  // notes an ending on its own side, perhaps some time after the round returns, hence the wait.
  ASSERT_TRUE(eventually([&] { return host->blob_endings() == std::vector<std::string>(2, "closed by peer: 0 (done)"); }))
      << ::testing::PrintToString(host->blob_endings());
}

TEST_F(DeliveryTest, TheCourierVisitsServersInOrderAndRetriesAnUnreachableHost) {
  auto a = platform::docs::NamespaceSecret::generate().id(), b = platform::docs::NamespaceSecret::generate().id();
  // Two random ids come in either order, so they are swapped to make a the smaller. The hosts are
  // then created, and the messages tracked, with b first, so that neither order can pass for the
  // order of visits.
  if (b.to_string() < a.to_string()) std::swap(a, b);
  LocalVps* second = host_for(b);
  LocalVps* first = host_for(a);
  ASSERT_TRUE(first && second);
  // Each host has its message's content from document sync; the files only
  // this device holds. No blob is in both servers' messages, so the order of
  // the changes is the order of the visits.
  const blobs::Hash body_a = add(a1, 100, 6), file_a = add(a1, 1000, 5);
  const blobs::Hash body_b = add(a1, 100, 8), file_b = add(a1, 1000, 7);
  ASSERT_TRUE(first->blobs()->add_bytes(Bytes(100, 6)));
  ASSERT_TRUE(second->blobs()->add_bytes(Bytes(100, 8)));
  ledger().track(b.to_string(), "m", body_b.to_hex(), std::vector<std::string>{file_b.to_hex()});
  ledger().track(a.to_string(), "m", body_a.to_hex(), std::vector<std::string>{file_a.to_hex()});
  // A clean pass, each server over one connection of its own, the smaller
  // id first.
  EXPECT_FALSE(rt.block_on(courier_round(ctx(a1), quick)));
  EXPECT_EQ(first->blob_endings().size(), 1u);
  EXPECT_EQ(second->blob_endings().size(), 1u);
  EXPECT_LT(first_change_of(a.to_string()), first_change_of(b.to_string()));
  EXPECT_LT(first_change_of(b.to_string()), changes());
  EXPECT_TRUE(ledger().delivery(a.to_string(), "m", first->node_id())->files[0].on_host);
  EXPECT_TRUE(has(*first, file_a));
  EXPECT_TRUE(has(*second, file_b));
  EXPECT_FALSE(has(*first, file_b));

  // A host that went away: nothing recorded, a pass again after the back-off.
  const auto other = platform::docs::NamespaceSecret::generate().id();
  // The binding remains after the stop, so the courier does try to connect. TearDown stops this
  // host a second time, which stop has to accept.
  LocalVps* gone = host_for(other);
  ASSERT_TRUE(gone);
  rt.block_on(gone->stop());
  ledger().track(other.to_string(), "m", file_a.to_hex(), std::vector<std::string>{file_a.to_hex()});
  CourierTimers impatient = quick;
  impatient.connect = std::chrono::milliseconds(300);
  EXPECT_TRUE(rt.block_on(courier_round(ctx(a1), impatient)));
  EXPECT_TRUE(ledger().delivery(other.to_string(), "m", gone->node_id())->devices.empty());
}

TEST_F(DeliveryTest, ANewFileWakesTheCourierFromItsWait) {
  const auto id = platform::docs::NamespaceSecret::generate().id();
  LocalVps* host = host_for(id);
  ASSERT_TRUE(host);
  CourierTimers sleepy = quick;
  // With both waits at an hour, a courier already asleep can make the confirmation in time only if
  // track wakes it.
  sleepy.idle = std::chrono::hours(1);
  sleepy.first_backoff = std::chrono::hours(1);
  auto task = platform::runtime::spawn(rt.executor(), courier(ctx(a1), sleepy));
  const blobs::Hash file = add(a1, 1000, 7);
  // One blob serves as body and file, and the host already has it, so the woken pass needs only to
  // confirm it.
  ASSERT_TRUE(host->blobs()->add_bytes(Bytes(1000, 7)));
  ledger().track(id.to_string(), "m", file.to_hex(), std::vector<std::string>{file.to_hex()});
  EXPECT_TRUE(eventually([&] { return ledger().delivery(id.to_string(), "m", host->node_id())->on_host; }));
  // The courier waits again after its pass, so the task is ended here rather than left running
  // into the teardown.
  task.abort();
}

}  // namespace
}  // namespace quor::p2p::delivery
