// Three nodes on loopback share one server: owner O, members M and N. M
// writes every claim to power it can sign for itself; O and N, judging the
// synced document each on its own, believe none of it.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/schema.h"
#include "core/schema_channel.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/schema_channel.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/commands/server.h"
#include "src/logging.h"
#include "src/p2p/authority.h"
#include "src/p2p/node.h"
#include "src/p2p/state.h"
#include "tests/support/state/temp_dir.h"

namespace quor::p2p::authority {
namespace {

namespace docs = platform::docs;
namespace net = platform::net;
namespace runtime = platform::runtime;
namespace schema = core::schema;
using namespace std::chrono_literals;

// Member order matters on destruction: doc, state and node go before dir, so the directory the
// node was started on outlives them.
struct Peer {
  quor::testing::TempDir dir;
  P2pNode node;
  std::shared_ptr<state::AppState> state;
  std::optional<docs::Doc> doc;

  std::string device() const { return state->device_id(); }
  std::string account() const { return state->account_id(); }
  // Builds a loopback address for the other peers to dial, pairing the node id with the port of
  // each IPv4 socket the endpoint has bound. IPv6 sockets are skipped because the host is fixed to
  // 127.0.0.1.
  net::NodeAddr addr() const {
    net::NodeAddr a;
    a.node_id = node.node_id();
    for (const auto& s : node.endpoint().bound_sockets())
      if (s.address().is_v4()) a.direct_addresses.push_back(net::SocketAddr(boost::asio::ip::make_address("127.0.0.1"), s.port()));
    return a;
  }
  // Stores the record as JSON under this node's own author. The return type has to stay void for
  // ASSERT_TRUE, and a failed assertion leaves only this function, so the calling test runs on.
  template <class T>
  void write(std::string_view key, const T& record) {
    auto written = doc->set_bytes(node.identity().author().id(), as_bytes(key), as_bytes(formats::json::write(record)));
    ASSERT_TRUE(written) << written.error().message();
  }
  // Whether the entry `author` wrote under `key` is here with its content.
  bool holds(const std::string& author, std::string_view key) const {
    // Callers pass a device id here while write() uses the node's author id, so the lookup relies
    // on both naming the same key. Text that doesn't parse counts as not held.
    auto id = docs::AuthorId::parse(author);
    if (!id) return false;
    auto entry = doc->get_exact(*id, as_bytes(key), false);
    if (!entry || !*entry) return false;
    // An entry carries just the hash of its content, so finding the entry isn't enough: the blob
    // store must also be able to read the bytes.
    return node.stores().second->read((*entry)->entry.content_hash).has_value();
  }
};

class AuthorityEndToEnd : public ::testing::Test {
 protected:
  // Logging starts before any node, since the test counts warnings. If an assertion fails here,
  // gtest skips the test body but still runs TearDown.
  void SetUp() override {
    auto log = logging::start(log_dir.path(), false);
    ASSERT_TRUE(log) << log.error().message();
    logs.emplace(*std::move(log));
    for (Peer* p : {&o, &m, &n}) {
      auto node = rt.block_on(P2pNode::start(rt.executor(), p->dir.path(), std::nullopt, std::nullopt));
      ASSERT_TRUE(node) << node.error().message();
      p->node = *node;
      auto created = state::AppState::create(*node, p->dir.path(), {});
      ASSERT_TRUE(created) << created.error().chain();
      p->state = *created;
    }
  }
  void TearDown() override {
    for (Peer* p : {&o, &m, &n}) {
      // When SetUp stopped early, later peers still hold a default node, and those must not be
      // shut down.
      if (p->node.endpoint().valid()) {
        EXPECT_TRUE(rt.block_on(p->node.shutdown()));
      }
    }
    logs.reset();
  }

  // Polls until `want` holds; the deadline is generous for loaded machines.
  bool eventually(const std::function<bool()>& want) {
    // 1500 rounds of 20 ms give about 30 seconds of sleeping, plus the time the checks take. The
    // call after the loop catches a condition that came true during the last sleep.
    for (int i = 0; i < 1500; ++i) {
      if (want()) return true;
      rt.block_on(runtime::sleep(20ms));
    }
    return want();
  }
  // Counts occurrences in the shared log, which all three nodes write to. The result is therefore
  // useful only as a difference between two calls; an unreadable log gives 0.
  std::size_t count(std::string_view message) {
    auto text = logs->tail(1 << 22);
    std::size_t found = 0;
    for (std::size_t at = 0; text && (at = text->find(message, at)) != std::string::npos; ++at) ++found;
    return found;
  }
  template <class T>
  T run(Task<T> task) {
    return rt.block_on(std::move(task));
  }

  // Declared first so that it is destroyed last, after the peers whose work runs on its executor.
  runtime::Runtime rt{runtime::RuntimeOptions{.worker_threads = 4}};
  quor::testing::TempDir log_dir;
  std::optional<logging::Logging> logs;
  Peer o, m, n;
};

TEST_F(AuthorityEndToEnd, AMemberCannotMakeItselfOwnerOrAdmin) {
  // O founds the server and joins it.
  auto created = o.node.stores().first->create();
  ASSERT_TRUE(created) << created.error().message();
  o.doc = *created;
  const NamespaceId ns = o.doc->id();
  const std::string ns_text = ns.to_string();
  // Whoever imports this secret can write to the document. M's claims below are thus stored and
  // synced like any other entry, and refusing them is left to whoever reads them.
  auto secret = o.doc->secret();
  ASSERT_TRUE(secret && *secret);
  schema::ServerMeta meta;
  meta.name = "original";
  meta.owner_node_id = o.device();
  meta.created_at = 1;
  ASSERT_TRUE(o.state->remember_server(ns_text, o.device()));
  ASSERT_TRUE(run(write_server_meta(*o.state, ns, meta, o.account())));
  auto member = [](const Peer& p) {
    schema::MemberEntry e;
    e.username = "someone";
    e.joined_at = 1;
    e.device_cert = p.state->device_cert();
    return e;
  };
  o.write(schema::member_key(o.account()), member(o));

  // M and N join and sync with O; each reads and pins O's metadata.
  for (Peer* p : {&m, &n}) {
    auto joined = p->node.stores().first->import_namespace(**secret);
    ASSERT_TRUE(joined) << joined.error().message();
    p->doc = *joined;
    ASSERT_TRUE(p->state->remember_server(ns_text, o.device()));
    ASSERT_TRUE(rt.block_on(p->doc->start_sync({o.addr()})));
  }
  // Runs after the loop because both other nodes must have opened the document before O syncs with
  // them.
  ASSERT_TRUE(rt.block_on(o.doc->start_sync({m.addr(), n.addr()})));
  for (Peer* p : {&m, &n}) {
    p->write(schema::member_key(p->account()), member(*p));
    ASSERT_TRUE(eventually([&] {
      return p->holds(o.device(), schema::kServerMetaKey) && p->holds(o.device(), schema::member_key(o.account()));
    }));
    // This read must come before M writes anything, so that the account pinned for the server is
    // O's. The last check of the test compares against that pin.
    auto read = run(commands::server::read_server_meta(*p->state, ns));
    ASSERT_TRUE(read && *read);
    ASSERT_EQ(p->state->pinned_owner_account(ns_text), o.account());
  }

  // M claims power: a hand-over of "its" server to O, an admission of itself
  // at admin, a rename that keeps O as owner, a channel and O's removal.
  const std::string handover_key = schema::handover_key(m.account());
  const std::string admit_key = schema::admit_key(m.account());
  const std::string channel_key = schema::channel_meta_key("c1");
  const std::string removal_key = schema::removed_member_key(o.account());
  m.write(handover_key, m.state->sign_handover(ns_text, o.account()));
  m.write(admit_key, m.state->sign_admission(ns_text, m.account(), schema::MemberRole::admin));
  schema::ServerMeta renamed = meta;
  renamed.name = "renamed by M";
  // The account was handed to write_server_meta as a separate argument and not set on meta here,
  // so the copy needs it filled in. The claim then names the rightful owner and is wrong only in
  // who signed it.
  renamed.owner_account = o.account();
  m.write(schema::kServerMetaKey, renamed);
  schema::ChannelMeta channel;
  channel.name = "m's";
  channel.created_at = schema::now_millis();
  channel.created_by = m.device();
  m.write(channel_key, channel);
  m.write(removal_key, schema::RemovedMember{schema::now_millis(), m.account()});

  for (Peer* judge : {&o, &n}) {
    // Waiting for all six entries keeps the checks below from passing merely because a claim had
    // not arrived yet.
    ASSERT_TRUE(eventually([&] {
      for (const std::string& key : {handover_key, admit_key, channel_key, removal_key,
                                     std::string(schema::kServerMetaKey), schema::member_key(m.account())})
        if (!judge->holds(m.device(), key)) return false;
      return true;
    })) << "M's entries did not reach " << judge->device();
    auto& state = *judge->state;
    const std::string founding = state.pinned_owner(ns_text).value_or("");
    ASSERT_EQ(founding, o.device());

    const auto lineage = run(owner_lineage(Stores::of(judge->node), ns, o.account(), founding));
    // Exactly one account: M's hand-over, though it names O as receiver, must not place M in the
    // line of owners.
    EXPECT_EQ(lineage, std::vector{o.account()});

    // The baseline is taken anew for each judge, as the log already holds the warnings from O's
    // turn when N's begins. M wrote one admission, so one call to admissions() must add exactly
    // one warning.
    const std::size_t refused = count("ignoring an admission at a role only the owner may give");
    const AdmissionMap admitted = run(admissions(state, ns, o.account(), founding));
    EXPECT_FALSE(admitted.contains(m.account()));
    EXPECT_EQ(count("ignoring an admission at a role only the owner may give"), refused + 1);

    const std::size_t ignored = count("ignoring server metadata not signed by a device of the owning account");
    auto read = run(commands::server::read_server_meta(state, ns));
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->name, "original");
    // Only an increase is required, unlike the exact count above, so reading the metadata may log
    // the warning more than once.
    EXPECT_GT(count("ignoring server metadata not signed by a device of the owning account"), ignored);

    // The channel passed in is M's own, with M's device as creator, and even that gives M no say
    // over the server.
    EXPECT_FALSE(run(runs_server(state, ns, **read, m.device(), channel)));
    // O stays a member although a removal entry signed by M exists for its account.
    EXPECT_TRUE(run(is_member(state, ns, o.device())));
    // Refusing the admin admission must not cost M the plain membership it got by joining.
    EXPECT_TRUE(run(is_member(state, ns, m.device())));
    EXPECT_EQ(state.pinned_owner_account(ns_text), o.account());
  }
}

}  // namespace
}  // namespace quor::p2p::authority
