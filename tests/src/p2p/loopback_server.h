// Three real nodes on loopback, owner O and members M and N, each with its own
// application state and a recording shell that holds it. O founds a server
// (its document, metadata, pinned owner and member entry); members take it
// up by ticket and write their own member entries.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/schema.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/recording.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "tests/support/net/loopback_addr.h"
#include "tests/src/p2p/peers_fixture.h"
#include "tests/support/state/temp_dir.h"

namespace quor::p2p::testing {

namespace docs = platform::docs;
namespace net = platform::net;
namespace runtime = platform::runtime;
namespace schema = core::schema;
using namespace std::chrono_literals;

// The neighbours that came up on a document's live sync: entries written
// before the first one is up are pushed to nobody and wait for a later round.
class Neighbours {
 public:
  Neighbours(const runtime::Runtime& rt, const docs::Doc& doc) {
    auto events = doc.subscribe();
    EXPECT_TRUE(events);
    if (events) task_ = rt.spawn(watch(std::move(*events), up_));
  }
  ~Neighbours() { task_.abort(); }
  int up() const { return up_->load(); }

 private:
  static runtime::Task<void> watch(runtime::Receiver<docs::LiveEvent> events, std::shared_ptr<std::atomic<int>> up) {
    while (auto e = co_await events.recv())
      if (e->kind == docs::LiveEvent::Kind::kNeighborUp) ++*up;
  }
  std::shared_ptr<std::atomic<int>> up_ = std::make_shared<std::atomic<int>>(0);
  runtime::JoinHandle<void> task_;
};

class LoopbackServer : public PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    for (Peer* p : {&o, &m, &n}) start(*p);
  }

  // O creates the server document, writes its metadata naming O's account
  // as owner and its own member entry.
  void found() {
    auto created = o.docs()->create();
    ASSERT_TRUE(created) << created.error().message();
    o.server = *created;
    ns = o.server->id();
    ns_text = ns.to_string();
    ASSERT_TRUE(o.state->remember_server(ns_text, o.device()));
    meta.name = "home";
    meta.owner_node_id = o.device();
    meta.owner_account = o.account();
    meta.created_at = schema::now_millis();
    ASSERT_TRUE(run(authority::write_server_meta(*o.state, ns, meta, o.account())));
    o.write_record(schema::member_key(o.account()), member_entry(o));
  }

  // The member takes the server up from a ticket of O's, for writing or
  // only for reading, and (when it may write and `join`) writes its member
  // entry.
  void take_up(Peer& p, docs::CapabilityKind mode = docs::CapabilityKind::kWrite, bool join = true) {
    auto ticket = o.server->share(mode, docs::AddrInfoOptions::kId);
    ASSERT_TRUE(ticket) << ticket.error().message();
    auto joined = p.docs()->import_capability(ticket->capability);
    ASSERT_TRUE(joined) << joined.error().message();
    p.server = *joined;
    ASSERT_TRUE(p.state->remember_server(ns_text, o.device()));
    if (join && mode == docs::CapabilityKind::kWrite) p.write_record(schema::member_key(p.account()), member_entry(p));
  }

  // M and N take the server up and sync with O, which syncs with both; each
  // writes its member entry, and every one of the three holds O's metadata
  // and all three member entries before this returns (a claim judged before
  // its sender's entry arrived would be dropped).
  void join_members() {
    Neighbours of_o(rt, *o.server);
    for (Peer* p : {&m, &n}) {
      take_up(*p, docs::CapabilityKind::kWrite, false);
      ASSERT_TRUE(run(p->server->start_sync({o.addr()})));
    }
    ASSERT_TRUE(run(o.server->start_sync({m.addr(), n.addr()})));
    for (Peer* p : {&m, &n}) {
      p->write_record(schema::member_key(p->account()), member_entry(*p));
      ASSERT_TRUE(eventually([&] {
        return p->holds(*p->server, o.author(), schema::kServerMetaKey) &&
               p->holds(*p->server, o.author(), schema::member_key(o.account()));
      }));
    }
    for (Peer* p : {&o, &m, &n}) {
      for (Peer* member : {&o, &m, &n}) {
        ASSERT_TRUE(eventually(
            [&] { return p->holds(*p->server, member->author(), schema::member_key(member->account())); }));
      }
    }
    ASSERT_TRUE(eventually([&] { return of_o.up() >= 2; }));
  }

  schema::MemberEntry member_entry(const Peer& p) const {
    schema::MemberEntry e;
    e.username = "someone";
    e.joined_at = 1;
    e.device_cert = p.state->device_cert();
    return e;
  }

  template <class T>
  T run(runtime::Task<T> task) {
    return rt.block_on(std::move(task));
  }

  Peer o, m, n;
  docs::NamespaceId ns;
  std::string ns_text;
  schema::ServerMeta meta;
};

}  // namespace quor::p2p::testing
