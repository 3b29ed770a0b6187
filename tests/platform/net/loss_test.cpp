#include <gtest/gtest.h>

#include "tests/platform/net/net_fixture.h"
#include "tests/support/net/lossy_udp.h"

namespace quor::platform::net {
namespace {

// Reads one unidirectional stream to its end on the accepting side, and
// keeps the connection open until the sender has heard every acknowledgement.
Task<Result<Bytes>> receive_one(Endpoint server, std::shared_ptr<runtime::Notify> sender_done) {
  auto incoming = co_await server.accept();
  if (!incoming) co_return fail("no connection");
  auto recv = co_await incoming->connection.accept_uni();
  if (!recv) co_return fail(recv.error());
  auto data = co_await recv->read_to_end(64 * 1024 * 1024);
  co_await sender_done->notified();
  co_return data;
}

TEST_F(NetTest, StreamsDeliverEveryByteInOrderOverALossyReorderingPath) {
  auto server = bind_endpoint();
  server.set_alpns({kEcho});
  auto client = bind_endpoint();
  auto shim = testing::LossyUdp::start(rt_.executor(), server.bound_sockets().front(),
                                       testing::LossyPath{.loss = 0.1, .delay_share = 0.1});
  NodeAddr via_shim;
  via_shim.node_id = server.node_id();
  via_shim.direct_addresses = {shim->local_addr()};

  auto sender_done = std::make_shared<runtime::Notify>();
  auto received = rt_.spawn(receive_one(server, sender_done));
  auto conn = run(client.connect(via_shim, kEcho));
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  auto data = pattern(3 * 1024 * 1024 + 11, 42);
  auto sent = run([](Connection conn, Bytes data) -> Task<Status> {
    auto send = co_await conn.open_uni();
    if (!send) co_return fail(send.error());
    auto w = co_await send->write_all(data);
    if (!w) co_return w;
    if (auto f = send->finish(); !f) co_return f;
    co_return co_await send->flushed();
  }(*conn, data));
  sender_done->notify_one();
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  auto got = run(received.join());
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value()) << (*got).error().message();
  EXPECT_TRUE(**got == data);
  EXPECT_GT(shim->dropped(), 0u);
  EXPECT_GT(shim->delayed(), 0u);
  // The loss was seen and repaired by the sender.
  EXPECT_GT(conn->stats().packets_lost, 0u);
}

}  // namespace
}  // namespace quor::platform::net
