// Three installations on loopback, each a real node with its own state and a
// recording shell: the owner O founds a server, members M and N import it by
// ticket and join it, and each runs the server's sync task.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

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
#include "platform/runtime/timeout.h"
#include "platform/shell/recording.h"
#include "src/logging.h"
#include "src/p2p/node.h"
#include "src/p2p/state.h"
#include "src/p2p/sync/task.h"
#include "tests/support/state/temp_dir.h"

namespace quor::p2p::sync::testing {

namespace docs = platform::docs;
namespace net = platform::net;
namespace runtime = platform::runtime;
using namespace std::chrono_literals;

// Short enough that the backlog is retried often, long enough to stay out of
// the way; no test waits for a timer to pass.
inline Timers test_timers() {
  Timers t;
  t.tick = 200ms;
  t.host_follow_up = 10ms;
  t.first_key_repair = 1h;
  t.key_repair_debounce = 1h;
  return t;
}

struct Installation {
  quor::testing::TempDir dir;
  P2pNode node;
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();
  std::optional<docs::Doc> doc;
  Context ctx;

  std::string device() const { return state->device_id(); }
  std::string account() const { return state->account_id(); }
  net::NodeAddr addr() const {
    net::NodeAddr a;
    a.node_id = node.node_id();
    for (const auto& s : node.endpoint().bound_sockets())
      if (s.address().is_v4())
        a.direct_addresses.push_back(net::SocketAddr(boost::asio::ip::make_address("127.0.0.1"), s.port()));
    return a;
  }
  template <class T>
  void write(std::string_view key, const T& record) {
    auto written = doc->set_bytes(node.identity().author().id(), as_bytes(key), as_bytes(formats::json::write(record)));
    ASSERT_TRUE(written) << written.error().message();
  }
  void join() {
    core::schema::MemberEntry e;
    e.username = "someone";
    e.joined_at = 1;
    e.device_cert = state->device_cert();
    write(core::schema::member_key(account()), e);
  }
  // Payloads of the events of one name, in order.
  std::vector<std::string> events(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : shell->emitted())
      if (event == name) out.push_back(payload);
    return out;
  }
};

class ThreeNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto log = logging::start(log_dir.path(), false);
    ASSERT_TRUE(log) << log.error().message();
    logs.emplace(*std::move(log));
    for (Installation* i : {&o, &m, &n}) {
      auto node = rt.block_on(P2pNode::start(rt.executor(), i->dir.path(), std::nullopt, std::nullopt));
      ASSERT_TRUE(node) << node.error().message();
      i->node = *node;
      auto created = state::AppState::create(*node, i->dir.path(), {});
      ASSERT_TRUE(created) << created.error().chain();
      i->state = *created;
      i->shell->state().manage(i->state);
      i->ctx = Context{i->shell, i->state, rt.executor(), test_timers()};
    }
  }
  void TearDown() override {
    for (Installation* i : {&o, &m, &n})
      if (i->node.endpoint().valid()) EXPECT_TRUE(rt.block_on(i->node.shutdown()));
    rt.shutdown();
    logs.reset();
  }

  // O founds the server: its metadata and member entry, its record here.
  void found() {
    auto created = o.node.stores().first->create();
    ASSERT_TRUE(created) << created.error().message();
    o.doc = *created;
    ns = o.doc->id();
    ns_text = ns.to_string();
    core::schema::ServerMeta meta;
    meta.name = "garden";
    meta.owner_node_id = o.device();
    meta.owner_account = o.account();
    meta.created_at = core::schema::now_millis();
    o.write(core::schema::kServerMetaKey, meta);
    o.join();
    ASSERT_TRUE(o.state->remember_server(ns_text, o.device()));
  }
  // The member takes the server up from O's ticket, joins it and starts its
  // sync with O; O's task runs from the start.
  void admit(Installation& member) {
    auto ticket = o.doc->share(docs::CapabilityKind::kWrite, docs::AddrInfoOptions::kId);
    ASSERT_TRUE(ticket) << ticket.error().message();
    auto parsed = docs::DocTicket::parse(ticket->to_string());
    ASSERT_TRUE(parsed) << parsed.error().message();
    auto imported = member.node.stores().first->import_capability(parsed->capability);
    ASSERT_TRUE(imported) << imported.error().message();
    member.doc = *imported;
    ASSERT_TRUE(member.state->remember_server(ns_text, o.device()));
    member.join();
    spawn_message_sync_task(member.ctx, ns, {o.addr()});
  }
  void start_owner() { spawn_message_sync_task(o.ctx, ns, {}); }

  // Polls until `want` holds; the deadline is generous for loaded machines.
  bool eventually(const std::function<bool()>& want) {
    for (int i = 0; i < 1500; ++i) {
      if (want()) return true;
      rt.block_on(runtime::sleep(20ms));
    }
    return want();
  }
  std::size_t count(std::string_view message) {
    auto text = logs->tail(1 << 22);
    std::size_t found = 0;
    for (std::size_t at = 0; text && (at = text->find(message, at)) != std::string::npos; ++at) ++found;
    return found;
  }

  runtime::Runtime rt{runtime::RuntimeOptions{.worker_threads = 4}};
  quor::testing::TempDir log_dir;
  std::optional<logging::Logging> logs;
  Installation o, m, n;
  docs::NamespaceId ns;
  std::string ns_text;
};

}  // namespace quor::p2p::sync::testing
