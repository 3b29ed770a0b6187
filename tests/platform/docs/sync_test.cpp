#include "platform/docs/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "platform/runtime/channel.h"
#include "platform/runtime/runtime.h"
#include "tests/support/gossip/loopback.h"

namespace quor::platform::docs {
namespace {

namespace fs = std::filesystem;

// Rounds between two stores over real QUIC endpoints on loopback: the asking
// side dials, the answering side serves the round.
class SyncRoundTest : public ::testing::Test {
 protected:
  explicit SyncRoundTest(std::size_t threads = 2) : rt_(runtime::RuntimeOptions{.worker_threads = threads}) {
    root_ = fs::temp_directory_path() / ("quor-sync-round-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  ~SyncRoundTest() override {
    net_.close_all();
    rt_.shutdown();
    fs::remove_all(root_);
  }

  std::shared_ptr<Store> open_store(const std::string& name, const NamespaceSecret& ns) {
    auto opened = Store::open(root_ / (name + ".db"));
    EXPECT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE((*opened)->import_namespace(ns));
    EXPECT_TRUE((*opened)->import_author(alice_));
    EXPECT_TRUE((*opened)->import_author(bob_));
    return *opened;
  }

  // `count` entries by alice and bob in turn under "k/<i>", every fifth of
  // alice's emptied afterwards (an empty entry is synced like any other).
  static void fill(Store& store, const NamespaceId& ns, std::size_t count, const std::string& tag) {
    for (const Author* author : {&alice_, &bob_}) {
      std::vector<std::string> keys;
      for (std::size_t i = author == &alice_ ? 0 : 1; i < count; i += 2) keys.push_back("k/" + std::to_string(i));
      std::vector<ContentHash> hashes;
      for (const std::string& k : keys) hashes.push_back(core::blake3::hash(as_bytes(k + tag)));
      std::vector<LocalWrite> writes;
      for (std::size_t i = 0; i < keys.size(); ++i) writes.push_back({as_bytes(keys[i]), hashes[i], keys[i].size()});
      if (writes.empty()) continue;
      auto written = store.write_many(ns, author->id(), writes);
      ASSERT_TRUE(written) << written.error().message();
    }
    for (std::size_t i = 0; i < count; i += 10) {
      auto emptied = store.write(ns, alice_.id(), as_bytes("k/" + std::to_string(i)), core::blake3::empty_hash(), 0);
      ASSERT_TRUE(emptied) << emptied.error().message();
    }
  }

  static std::vector<SignedEntry> everything(Store& store, const NamespaceId& ns) {
    auto stream = store.query(ns, Query::all().with_empty());
    EXPECT_TRUE(stream) << stream.error().message();
    auto all = stream->collect();
    EXPECT_TRUE(all) << all.error().message();
    return *all;
  }

  // Each side's link, as the round sees it: the test may watch it.
  using Wrap = std::function<std::unique_ptr<gossip::Link>(std::unique_ptr<gossip::Link>)>;

  // One round started by `asking` with `answering`; gives the asking side's
  // outcome and, once both are over, the answering side's.
  std::pair<Status, Result<NamespaceId>> round(std::shared_ptr<Store> asking, std::shared_ptr<Store> answering,
                                               const NamespaceId& ns, Wrap wrap_asking = {},
                                               Wrap wrap_answering = {},
                                               std::function<runtime::Task<bool>(const NamespaceId&)> before_turns = {}) {
    auto [answered, answer] = runtime::channel<Result<NamespaceId>>(1);
    auto ex = rt_.executor();
    auto serve = [answering, answered, ex, wrap_answering, before_turns](std::unique_ptr<gossip::Link> incoming) {
      std::shared_ptr<gossip::Link> link(wrap_answering ? wrap_answering(std::move(incoming)) : std::move(incoming));
      boost::asio::co_spawn(
          ex,
          [answering, answered, link, before_turns]() mutable -> runtime::Task<void> {
            std::function<sync::OnInsert(const NamespaceId&)> none = [](const NamespaceId&) { return sync::OnInsert(); };
            auto outcome = co_await sync::respond(answering, *link, none, {}, before_turns);
            // Told before the stream is closed: the round is over by then.
            (void)answered.try_send(std::move(outcome));
            co_await link->finish();
          },
          boost::asio::detached);
    };
    const std::string alpn = "quor/test-sync";
    auto server_key = core::crypto::SigningKey::generate();
    net_.open(server_key, {{alpn, serve}});
    auto client = net_.open(core::crypto::SigningKey::generate(), {});
    return rt_.block_on([&]() -> runtime::Task<std::pair<Status, Result<NamespaceId>>> {
      gossip::QuicDialer dialer(client);
      auto dialed = co_await dialer.dial(server_key.public_key(), alpn);
      if (!dialed) co_return std::pair<Status, Result<NamespaceId>>{fail(dialed.error()), fail("not served")};
      if (wrap_asking) *dialed = wrap_asking(std::move(*dialed));
      auto asked = co_await sync::initiate(asking, ns, **dialed, {});
      auto outcome = co_await answer.recv();
      // Both sides are done: nothing is left on the stream worth waiting for.
      (*dialed)->close();
      if (!outcome) co_return std::pair<Status, Result<NamespaceId>>{asked, fail("not served")};
      co_return std::pair<Status, Result<NamespaceId>>{asked, std::move(*outcome)};
    }());
  }

  runtime::Runtime rt_;
  fs::path root_;
  testing::gossip::Loopback net_{rt_};
  static inline const Author alice_ = Author::generate();
  static inline const Author bob_ = Author::generate();
};

// A replica that holds nothing is answered with every entry as it is read,
// in messages of a bounded size, so sizes around a message's are the edges;
// a replica that holds some entries, older and newer, goes through the
// comparison of ranges. Either way both sides end with the same entries.
TEST_F(SyncRoundTest, BothSidesEndWithEveryEntry) {
  struct Case {
    std::string name;
    std::size_t answering;
    std::size_t asking;
  };
  for (const Case& c : {Case{"nothing on either side", 0, 0}, Case{"one entry", 1, 0},
                        Case{"one message exactly", 256, 0}, Case{"one entry past a message", 257, 0},
                        Case{"several messages", 1000, 0}, Case{"both hold entries", 600, 90},
                        Case{"only the asking side holds entries", 0, 300}}) {
    SCOPED_TRACE(c.name);
    const NamespaceSecret ns = NamespaceSecret::generate();
    auto answering = open_store(c.name + "-answering", ns);
    auto asking = open_store(c.name + "-asking", ns);
    fill(*answering, ns.id(), c.answering, "answering");
    // Written later: where both sides hold a record, the asking side's wins.
    fill(*asking, ns.id(), c.asking, "asking");
    auto [asked, answered] = round(asking, answering, ns.id());
    ASSERT_TRUE(asked) << asked.error().message();
    ASSERT_TRUE(answered) << answered.error().message();
    EXPECT_EQ(*answered, ns.id());
    auto held = everything(*asking, ns.id());
    EXPECT_EQ(held.size(), std::max(c.answering, c.asking));
    EXPECT_EQ(held, everything(*answering, ns.id()));
    for (const SignedEntry& e : held) {
      const std::string key(e.entry.key.begin(), e.entry.key.end());
      const std::size_t i = std::stoul(key.substr(2));
      const std::string tag = i < c.asking ? "asking" : "answering";
      if (!e.entry.is_empty()) {
        EXPECT_EQ(e.entry.content_hash, core::blake3::hash(as_bytes(key + tag))) << key;
      }
    }
  }
}

// Counts the frames sent through a link, and notes how many the other side
// had sent when this side first heard from it.
class CountingLink : public gossip::Link {
 public:
  struct Tally {
    std::atomic<std::size_t> answered{0};
    std::atomic<std::size_t> answered_bytes{0};
    std::atomic<std::size_t> answered_when_first_heard{0};
    std::atomic<bool> heard{false};
  };
  CountingLink(std::unique_ptr<gossip::Link> inner, std::shared_ptr<Tally> tally, bool answering)
      : inner_(std::move(inner)), tally_(std::move(tally)), answering_(answering) {}
  const gossip::NodeId& peer() const override { return inner_->peer(); }
  runtime::Task<Result<std::optional<Bytes>>> recv(std::size_t max_len) override {
    auto frame = co_await inner_->recv(max_len);
    if (!answering_ && !tally_->heard.exchange(true)) tally_->answered_when_first_heard = tally_->answered.load();
    co_return frame;
  }
  runtime::Task<Status> send(ByteView frame) override {
    auto sent = co_await inner_->send(frame);
    if (answering_) ++tally_->answered, tally_->answered_bytes += frame.size();
    co_return sent;
  }
  runtime::Task<void> finish() override { co_await inner_->finish(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<gossip::Link> inner_;
  std::shared_ptr<Tally> tally_;
  bool answering_;
};

// A round a peer opened that waited for one of ours finds the peer's
// opening turn, said before the wait, maybe out of date: a peer that said
// it held nothing and was brought everything meanwhile is asked again
// rather than sent the whole document a second time, and one that still
// holds nothing gets it all a round trip later.
TEST_F(SyncRoundTest, APeerBroughtEverythingWhileItsRoundWaitedIsNotSentItAgain) {
  constexpr std::size_t kEntries = 600;
  for (const bool brought : {true, false}) {
    SCOPED_TRACE(brought ? "brought everything meanwhile" : "still holding nothing");
    const NamespaceSecret ns = NamespaceSecret::generate();
    auto answering = open_store(std::string("answering-") + (brought ? "1" : "0"), ns);
    auto asking = open_store(std::string("asking-") + (brought ? "1" : "0"), ns);
    fill(*answering, ns.id(), kEntries, "answering");
    const std::vector<SignedEntry> all = everything(*answering, ns.id());
    auto tally = std::make_shared<CountingLink::Tally>();
    // What the round waited for: another that brought the asking side all.
    std::function<runtime::Task<bool>(const NamespaceId&)> wait = [&](const NamespaceId&) -> runtime::Task<bool> {
      if (brought) {
        EXPECT_TRUE(asking->insert_checked(all).stopped);
      }
      co_return true;
    };
    auto [asked, answered] = round(
        asking, answering, ns.id(), {},
        [tally](std::unique_ptr<gossip::Link> l) { return std::make_unique<CountingLink>(std::move(l), tally, true); },
        wait);
    ASSERT_TRUE(asked) << asked.error().message();
    ASSERT_TRUE(answered) << answered.error().message();
    EXPECT_EQ(everything(*asking, ns.id()), all);
    // An entry's frame alone is larger than the fingerprints asked again.
    if (brought) {
      EXPECT_LT(tally->answered_bytes.load(), 1000u);
    } else {
      EXPECT_GT(tally->answered_bytes.load(), kEntries * 100);
    }
  }
}

class SyncOnOneThreadTest : public SyncRoundTest {
 protected:
  SyncOnOneThreadTest() : SyncRoundTest(1) {}
};

// Every message of an answer fits the stream's buffer, so sending never has
// to wait: on a runtime of one thread, shared by both sides as by a node's
// own tasks, the asking side still hears the first message before the
// answer is over, and starts checking entries while the rest are read.
TEST_F(SyncOnOneThreadTest, AnAnswerLetsTheAskingSideReadBeforeItEnds) {
  constexpr std::size_t kEntries = 2000;  // 8 messages of 256
  const NamespaceSecret ns = NamespaceSecret::generate();
  auto answering = open_store("answering", ns);
  auto asking = open_store("asking", ns);
  fill(*answering, ns.id(), kEntries, "answering");
  auto tally = std::make_shared<CountingLink::Tally>();
  auto [asked, answered] = round(
      asking, answering, ns.id(),
      [tally](std::unique_ptr<gossip::Link> l) { return std::make_unique<CountingLink>(std::move(l), tally, false); },
      [tally](std::unique_ptr<gossip::Link> l) { return std::make_unique<CountingLink>(std::move(l), tally, true); });
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(everything(*asking, ns.id()).size(), kEntries);
  EXPECT_TRUE(tally->heard);
  EXPECT_LT(tally->answered_when_first_heard, kEntries / 256) << "of " << tally->answered << " frames";
}

}  // namespace
}  // namespace quor::platform::docs
