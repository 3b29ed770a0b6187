// Flow control between real endpoints on loopback: the peer takes the whole
// connection window and leaves it unread, and what the sender queues next
// must still arrive once the reader gets to it.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/conn_core.h"
#include "tests/platform/net/net_fixture.h"

namespace quor::platform::net {
namespace {

using namespace std::chrono_literals;
using detail::kConnWindow;
using detail::kStreamWindow;

constexpr std::size_t kMiB = 1024 * 1024;

std::uint8_t seed_of(std::size_t i) { return static_cast<std::uint8_t>(i * 37 + 5); }

// The sizes of the streams that fill what is left of the connection window,
// each inside its own stream window.
std::vector<std::size_t> fill_sizes(std::size_t already_sent) {
  std::vector<std::size_t> out;
  for (std::size_t left = kConnWindow - already_sent; left > 0;) {
    out.push_back(std::min<std::size_t>(left, kStreamWindow));
    left -= out.back();
  }
  return out;
}

// Opens a unidirectional stream, writes `data` (no more than the send buffer,
// so writing only queues it) and keeps the stream in `open`: dropping one
// unfinished resets it, and a reset stream no longer waits for anything.
Task<Result<std::int64_t>> write_stream(Connection conn, Bytes data, bool finish, std::vector<SendStream>* open) {
  auto send = co_await conn.open_uni();
  if (!send) co_return fail(send.error());
  auto w = co_await send->write_all(data);
  if (!w) co_return fail(w.error());
  if (finish) QUOR_CO_TRY(send->finish());
  auto id = send->id();
  open->push_back(std::move(*send));
  co_return id;
}

// Streams of fill_sizes(already_sent), each acknowledged before the next:
// the peer holds the whole connection window, unread.
Task<Status> fill_window(Connection conn, std::size_t already_sent, std::vector<SendStream>* open) {
  auto sizes = fill_sizes(already_sent);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto id = co_await write_stream(conn, pattern(sizes[i], seed_of(i)), true, open);
    if (!id) co_return fail(id.error());
    auto f = co_await open->back().flushed();
    if (!f) co_return fail(f.error());
  }
  co_return ok();
}

Task<std::pair<std::int64_t, Result<Bytes>>> read_one(RecvStream recv, std::size_t limit) {
  auto id = recv.id();
  co_return std::pair{id, co_await recv.read_to_end(limit)};
}

// Accepts `count` streams and reads them all at once, as a reader with a
// task per stream would.
Task<Result<std::map<std::int64_t, Bytes>>> read_all(Connection peer, std::size_t count) {
  auto ex = co_await runtime::current_executor();
  std::vector<runtime::JoinHandle<std::pair<std::int64_t, Result<Bytes>>>> reads;
  for (std::size_t i = 0; i < count; ++i) {
    auto recv = co_await peer.accept_uni();
    if (!recv) co_return fail(recv.error());
    reads.push_back(runtime::spawn(ex, read_one(std::move(*recv), kStreamWindow + 1)));
  }
  std::map<std::int64_t, Bytes> out;
  for (auto& r : reads) {
    auto got = co_await r.join();
    if (!got) co_return fail(got.error());
    if (!got->second) co_return fail(got->second.error());
    out[got->first] = std::move(*got->second);
  }
  co_return out;
}

class FlowControlTest : public NetTest {
 protected:
  void SetUp() override { connect_pair(); }

  std::vector<SendStream> open_;
};

// Streams queued with the connection's credit spent, each well inside its
// own window, so only the connection's credit moves them: they go once the
// reader frees it.
TEST_F(FlowControlTest, StreamsWaitingForTheConnectionsCreditGoWhenTheReaderFreesIt) {
  ASSERT_TRUE(run(fill_window(conn_, 0, &open_)).has_value());
  const std::vector<Bytes> waiting = {pattern(kMiB, 1), pattern(kMiB + 7, 2)};
  std::vector<std::int64_t> ids;
  for (const auto& data : waiting) {
    auto id = run(write_stream(conn_, data, true, &open_));
    ASSERT_TRUE(id.has_value()) << id.error().message();
    ids.push_back(*id);
  }

  auto count = fill_sizes(0).size() + waiting.size();
  auto got = run(runtime::timeout(20s, read_all(peer_, count)));
  ASSERT_TRUE(got.has_value()) << "the waiting streams never came";
  ASSERT_TRUE(got->has_value()) << (*got).error().message();
  ASSERT_EQ((*got)->size(), count);
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    EXPECT_TRUE((**got)[ids[i]] == waiting[i]) << "waiting stream " << i;
  }
}

// A stream's end carries no data and needs no credit. A reader waiting for
// it before it reads the rest gets it, though data queued before the end
// waits for the connection's credit.
TEST_F(FlowControlTest, AnEndPassesDataWaitingForTheConnectionsCredit) {
  const auto word = bytes_of("the last word");
  auto last = run(write_stream(conn_, word, false, &open_));
  ASSERT_TRUE(last.has_value()) << last.error().message();
  ASSERT_TRUE(run(fill_window(conn_, word.size(), &open_)).has_value());
  auto waiting = run(write_stream(conn_, pattern(kMiB, 1), false, &open_));
  ASSERT_TRUE(waiting.has_value()) << waiting.error().message();
  ASSERT_TRUE(open_.front().finish().has_value());

  // Well inside the keep-alive, whose ping would carry the end along late.
  auto got = run(runtime::timeout(5s, [](Connection peer, std::int64_t id) -> Task<Result<Bytes>> {
    for (;;) {
      auto recv = co_await peer.accept_uni();
      if (!recv) co_return fail(recv.error());
      if (recv->id() == id) co_return co_await recv->read_to_end(100);
    }
  }(peer_, *last)));
  ASSERT_TRUE(got.has_value()) << "the end never came";
  ASSERT_TRUE(got->has_value()) << (*got).error().message();
  EXPECT_EQ(**got, word);
}

}  // namespace
}  // namespace quor::platform::net
