/*
 * Starts real nodes in temporary directories and checks their life cycle and how they reach each
 * other over loopback or the local network. The fixture's start() keeps a handle to each node it
 * starts, and TearDown shuts those down, so a test that reopens a directory has to shut its node
 * down and clear the list first. Asynchronous calls are run to their end with block_on. Where a
 * call could hang it is wrapped in a timeout, which gives two results to check: whether it ended
 * in time, and how it ended.
 */
#include "src/p2p/node.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/blobs/wire.h"
#include "platform/docs/docs.h"
#include "platform/gossip/gossip.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/logging.h"
#include "src/p2p/serving.h"
#include "tests/support/net/multicast.h"
#include "tests/support/state/temp_dir.h"

namespace quor::p2p {
namespace {

namespace fs = std::filesystem;
namespace net = platform::net;
namespace runtime = platform::runtime;
using quor::testing::TempDir;
using namespace std::chrono_literals;

class NodeTest : public ::testing::Test {
 protected:
  // For starts that are meant to succeed. Tests that expect a failure or pass a relay call
  // P2pNode::start themselves, and a node started that way has to be added to nodes_ to be shut
  // down by TearDown.
  P2pNode start(const fs::path& dir, std::optional<std::uint16_t> port = std::nullopt) {
    auto node = rt_.block_on(P2pNode::start(rt_.executor(), dir, std::nullopt, port));
    EXPECT_TRUE(node.has_value()) << (node ? "" : node.error().message());
    nodes_.push_back(*node);
    return *node;
  }

  // The IPv4 socket's port: the one the sync-host port applies to.
  static std::uint16_t port_of(const P2pNode& node) {
    for (const auto& s : node.endpoint().bound_sockets())
      if (s.address().is_v4()) return s.port();
    // ADD_FAILURE marks the test as failed without returning, as ASSERT cannot be used in a
    // function with a return value.
    ADD_FAILURE() << "no IPv4 socket";
    return 0;
  }

  static net::NodeAddr loopback_addr(const P2pNode& node) {
    net::NodeAddr addr;
    addr.node_id = node.node_id();
    // Only the port is taken from the bound socket: nodes bind to the unspecified address, which
    // is not one to dial.
    addr.direct_addresses = {net::SocketAddr(boost::asio::ip::make_address("127.0.0.1"), port_of(node))};
    return addr;
  }

  // This process's log, written under a directory of its own.
  logging::Logging start_logging() {
    // Tests call this before starting the nodes whose log lines they look for; a warning given
    // during an earlier start would be missed.
    auto running = logging::start(log_dir_.path(), false);
    EXPECT_TRUE(running.has_value()) << (running ? "" : running.error().message());
    return *std::move(running);
  }

  void TearDown() override {
    // A node may already have been shut down by its test, so a second shutdown has to succeed too.
    for (auto& n : nodes_) EXPECT_TRUE(rt_.block_on(n.shutdown()));
  }

  // Declared first and therefore destroyed last, so the node handles in nodes_ are released while
  // the runtime still exists.
  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 4}};
  std::vector<P2pNode> nodes_;
  TempDir dir_a_;
  TempDir dir_b_;
  TempDir log_dir_;
};

TEST_F(NodeTest, AcceptsItsSevenProtocolsInOrderAndRefusesOthers) {
  auto a = start(dir_a_.path());
  auto b = start(dir_b_.path());

  // The comparison covers the order as well, and the loop below relies on it: indexes 0 to 2 are
  // the blob, gossip and document protocols, and the services start at index 3.
  const std::vector<std::string> expected = {platform::blobs::kAlpn,
                                             std::string(platform::gossip::Gossip::kAlpn),
                                             std::string(platform::docs::Docs::kAlpn),
                                             "quor/voice/0",
                                             "quor/pair/0",
                                             "quor/friend/0",
                                             "quor/join/0"};
  EXPECT_EQ(a.router().alpns(), expected);

  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& alpn = expected[i];
    auto conn = rt_.block_on(b.endpoint().connect(loopback_addr(a), alpn));
    // The first three protocols have to connect. From index 3 on a failed dial is accepted too,
    // provided that it carries the node's own reason.
    if (i >= 3 && !conn) {
      // Services not running yet close at once, which may reach the dialler
      // before its handshake ends; the reason shows the identifier was taken.
      EXPECT_NE(conn.error().message().find("not served by this node yet"), std::string::npos)
          << alpn << ": " << conn.error().message();
      continue;
    }
    ASSERT_TRUE(conn.has_value()) << alpn << ": " << conn.error().message();
    EXPECT_EQ(conn->remote_node_id(), a.node_id());
    conn->close(0, "done");
  }
  for (const std::string alpn : {"quor/host/1", "quor/room-forward/0", "quor/standard-media/0", "other"}) {
    auto conn = rt_.block_on(b.endpoint().connect(loopback_addr(a), alpn));
    ASSERT_FALSE(conn.has_value()) << alpn;
    // The dial has to fail without the "not served" text, which tells an identifier the node does
    // not know from one it accepts and then closes.
    EXPECT_EQ(conn.error().message().find("not served"), std::string::npos) << conn.error().message();
  }
}

// Stopping the router leaves the endpoint open, so the node's own shutdown still has work to do
// and must not wait for a router that has already ended.
TEST_F(NodeTest, StoppingAfterTheRouterStoppedStillClosesTheEndpoint) {
  auto a = start(dir_a_.path());
  ASSERT_TRUE(rt_.block_on(a.router().shutdown()));
  EXPECT_FALSE(a.endpoint().is_closed());
  auto stopped = rt_.block_on(runtime::timeout(3s, a.shutdown()));
  // The first check is that shutdown ended within 3s, the next that it succeeded.
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(*stopped);
  EXPECT_TRUE(a.endpoint().is_closed());
}

TEST_F(NodeTest, WaitingForAClosedConnectionToCloseEndsAtOnceWithItsReason) {
  auto a = start(dir_a_.path());
  auto b = start(dir_b_.path());
  auto conn = rt_.block_on(b.endpoint().connect(loopback_addr(a), platform::blobs::kAlpn));
  ASSERT_TRUE(conn) << conn.error().message();
  conn->close(0, "done");
  // Even a limit already passed gives the close, not expiry: the operation
  // is asked first.
  auto waited = rt_.block_on(runtime::timeout(0s, conn->closed()));
  ASSERT_TRUE(waited);
  // The closing side is the one that waits here, so the reason is a local close rather than one
  // from the peer.
  EXPECT_EQ(waited->kind, net::CloseReason::Kind::closed_locally);
}

TEST_F(NodeTest, KeepsItsIdAndStoresAcrossStarts) {
  std::optional<core::crypto::PublicKey> id;
  // Both ids are kept outside the block so that they outlive the first node and can be compared
  // with the second.
  std::optional<platform::docs::NamespaceId> ns;
  {
    auto first = start(dir_a_.path());
    id = first.node_id();
    EXPECT_TRUE(fs::is_directory(dir_a_.path() / "blobs"));
    EXPECT_TRUE(fs::is_directory(dir_a_.path() / "docs"));
    auto doc = first.stores().first->create();
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ns = doc->id();
    ASSERT_TRUE(rt_.block_on(first.shutdown()));
    // Drops the handle kept by start(), so that nothing of the first node is left when the same
    // directory is opened again.
    nodes_.clear();
  }

  auto second = start(dir_a_.path());
  EXPECT_EQ(second.node_id(), *id);
  auto reopened = second.stores().first->open(*ns);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  // Opening can succeed and still find no document, so the inner value is checked as well as the
  // error.
  EXPECT_TRUE(reopened->has_value());
}

// The stores open while the endpoint binds; a store that cannot be opened
// still ends the start, in its own words, and the other store's file is
// left as it was.
TEST_F(NodeTest, AStoreThatCannotBeOpenedEndsTheStartWithItsError) {
  // `file` is overwritten with junk, `other` has to keep its size, and `error` is the whole chain
  // expected, from the outer context to the database's own message.
  struct Case {
    const char* file;
    const char* other;
    const char* error;
  };
  for (const Case& c : {Case{"blobs/blobs.db", "docs/docs.db", "updating blobs.db: file is not a database"},
                        Case{"docs/docs.db", "blobs/blobs.db", "opening the document store: file is not a database"}}) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    {
      // The first start creates both database files, so each round damages a store that once
      // worked.
      auto first = start(dir.path());
      ASSERT_TRUE(rt_.block_on(first.shutdown()));
      nodes_.clear();
    }
    const std::string junk(8192, 'x');
    {
      // The temporary stream is closed at the end of this statement, so the junk is on disk before
      // its size and the next start depend on it.
      std::ofstream(dir.path() / c.file, std::ios::binary | std::ios::trunc) << junk;
    }
    const auto other_size = fs::file_size(dir.path() / c.other);
    auto node = rt_.block_on(P2pNode::start(rt_.executor(), dir.path(), std::nullopt, std::nullopt));
    ASSERT_FALSE(node.has_value());
    EXPECT_EQ(node.error().chain(), c.error);
    // The damaged file still has its 8192 bytes: the failed start neither replaced nor emptied it.
    EXPECT_EQ(fs::file_size(dir.path() / c.file), junk.size());
    EXPECT_EQ(fs::file_size(dir.path() / c.other), other_size);
  }
}

TEST_F(NodeTest, TakenSyncHostPortFallsBackToAnEphemeralPortWithOneWarning) {
  auto log = start_logging();
  auto a = start(dir_a_.path());
  // Node a stays running, which keeps this port occupied while b asks for it.
  const auto taken = port_of(a);
  auto b = start(dir_b_.path(), taken);
  EXPECT_NE(port_of(b), taken);
  // Shows that b is reachable on the port it fell back to, not just that it started.
  auto conn = rt_.block_on(a.endpoint().connect(loopback_addr(b), platform::blobs::kAlpn));
  EXPECT_TRUE(conn.has_value()) << conn.error().message();

  auto text = log.tail(1 << 20);
  ASSERT_TRUE(text.has_value());
  const std::string warning = "could not bind sync-host port, using an ephemeral port";
  auto at = text->find(warning);
  ASSERT_NE(at, std::string::npos) << *text;
  // Searching again from one character past the first match finds a second warning if there is
  // one.
  EXPECT_EQ(text->find(warning, at + 1), std::string::npos) << "warned twice";
  // Cuts the text from the warning to the end of its line, so that port= and err= have to belong
  // to this warning and not to a later line.
  const std::string line = text->substr(at, text->find('\n', at) - at);
  EXPECT_NE(line.find("port=" + std::to_string(taken)), std::string::npos) << line;
  EXPECT_NE(line.find("err="), std::string::npos) << line;
}

TEST_F(NodeTest, FreeSyncHostPortIsUsedOnAllAddressesWithoutAWarning) {
  std::uint16_t free_port = 0;
  {
    // Port 0 lets the system pick a free port. The block closes the probe socket before the node
    // tries to bind the same number.
    boost::asio::io_context io;
    boost::asio::ip::udp::socket probe(io, net::SocketAddr(boost::asio::ip::udp::v4(), 0));
    free_port = probe.local_endpoint().port();
  }
  auto log = start_logging();
  auto a = start(dir_a_.path(), free_port);
  EXPECT_EQ(port_of(a), free_port);
  for (const auto& s : a.endpoint().bound_sockets()) {
    if (s.address().is_v4()) {
      // The requested port applies to all IPv4 interfaces, not to loopback alone.
      EXPECT_TRUE(s.address().is_unspecified());
    }
  }
  auto text = log.tail(1 << 20);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("could not bind sync-host port"), std::string::npos) << *text;
}

TEST_F(NodeTest, RelayUrlIsRecordedAsTheOwnRelay) {
  auto node = rt_.block_on(P2pNode::start(rt_.executor(), dir_a_.path(), "http://127.0.0.1:9", std::nullopt));
  ASSERT_TRUE(node.has_value()) << node.error().message();
  // This node did not come from start(), so it is listed by hand for TearDown.
  nodes_.push_back(*node);
  EXPECT_EQ(node->endpoint().relays(), std::vector<std::string>{"http://127.0.0.1:9"});
  // The relay record is shared with the running node and is read under its mutex. The lock ends
  // with the test body, before TearDown shuts the node down.
  std::lock_guard lock(node->relays()->mutex);
  EXPECT_EQ(node->relays()->record.custom, "http://127.0.0.1:9");
}

TEST_F(NodeTest, BlobsASecondNodeTakesWholeAreNoticedAsServedToIt) {
  auto a = start(dir_a_.path());
  auto b = start(dir_b_.path());
  // Subscribed before anything is fetched, so the notice cannot be sent before there is a
  // receiver.
  auto notices = a.serving()->subscribe();
  const Bytes content(300'000, 0x5a);
  auto hash = a.stores().second->add_bytes(content);
  ASSERT_TRUE(hash.has_value()) << hash.error().message();
  // The hash of three bytes that were not added to either store, so a has nothing to send for it.
  const auto absent = core::blake3::hash(Bytes{1, 2, 3});

  // The downloader is given node ids alone, so b's endpoint has to learn a's address first.
  b.endpoint().add_node_addr(loopback_addr(a));
  platform::blobs::Downloader downloader(b.stores().second, platform::blobs::quic_dialer(b.endpoint()), b.node_id());
  // A get of something the node does not hold is served, but not whole.
  EXPECT_FALSE(rt_.block_on(downloader.fetch(absent, {a.node_id()}, 10s)));
  auto fetched = rt_.block_on(downloader.fetch(*hash, {a.node_id()}, 10s));
  ASSERT_TRUE(fetched) << fetched.error().message();

  auto notice = rt_.block_on(runtime::timeout(10s, notices.recv()));
  ASSERT_TRUE(notice.has_value()) << "no served notice";
  ASSERT_TRUE(notice->has_value());
  // The absent blob was asked for first, so a notice for it would have arrived ahead of this one.
  // That the first notice names the stored blob shows the failed get gave none.
  EXPECT_EQ((*notice)->hash, *hash);
  EXPECT_EQ((*notice)->node, b.node_id());
}

TEST_F(NodeTest, FindsAnotherNodeOnTheLocalNetworkByItsIdAlone) {
  const net::LocalDiscoveryOptions lan;
  // The probe uses the group and port of the default discovery options. Where multicast does not
  // loop back, the test is skipped, as a failure would say nothing about the node.
  if (!quor::testing::multicast_loops_back(lan.group, lan.port))
    GTEST_SKIP() << "this machine does not deliver multicast to itself";
  auto a = start(dir_a_.path());
  auto b = start(dir_b_.path());
  // No ticket, no relay: only the local network knows where `a` is.
  auto conn = rt_.block_on(runtime::timeout(10s, b.endpoint().connect(a.node_id(), platform::blobs::kAlpn)));
  ASSERT_TRUE(conn.has_value()) << "the dial did not end";
  ASSERT_TRUE(conn->has_value()) << (*conn).error().message();
  EXPECT_EQ((*conn)->remote_node_id(), a.node_id());
  (*conn)->close(0, "done");
}

}  // namespace
}  // namespace quor::p2p
