// Real nodes on loopback, each with its own application state and a
// recording shell that holds it, and the tools their tests share: contexts
// with short timers and recording neighbours, polling, the log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/json/record.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/recording.h"
#include "src/logging.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/context.h"
#include "tests/src/p2p/recording_neighbours.h"
#include "tests/support/commands/command_tasks.h"
#include "tests/support/net/loopback_addr.h"
#include "tests/support/state/temp_dir.h"

namespace quor::p2p::testing {

struct Peer {
  quor::testing::TempDir dir;
  P2pNode node;
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<platform::shell::RecordingShell> shell;
  std::optional<platform::docs::Doc> server;

  std::string device() const { return state->device_id(); }
  std::string account() const { return state->account_id(); }
  platform::docs::AuthorId author() const { return node.identity().author().id(); }
  std::shared_ptr<platform::docs::Docs> docs() const { return node.stores().first; }
  platform::net::NodeAddr addr() const { return quor::testing::loopback_addr(node.endpoint()); }
  void write(const platform::docs::Doc& doc, std::string_view key, std::string_view bytes) {
    auto written = doc.set_bytes(author(), as_bytes(key), as_bytes(bytes));
    ASSERT_TRUE(written) << written.error().message();
  }
  template <class T>
  void write_record(std::string_view key, const T& record) {
    write(*server, key, formats::json::write(record));
  }
  // Whether `doc` holds `author`'s entry at `key` with its content.
  bool holds(const platform::docs::Doc& doc, const platform::docs::AuthorId& by, std::string_view key) const {
    auto entry = doc.get_exact(by, as_bytes(key), false);
    if (!entry || !*entry) return false;
    return node.stores().second->read((*entry)->entry.content_hash).has_value();
  }
  // The events of one name the shell sent, payloads in order.
  std::vector<std::string> emitted(std::string_view name) const {
    std::vector<std::string> out;
    for (auto& [event, payload] : shell->emitted())
      if (event == name) out.push_back(payload);
    return out;
  }
};

class PeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto log = logging::start(log_dir.path(), false);
    ASSERT_TRUE(log) << log.error().message();
    logs.emplace(*std::move(log));
  }
  void TearDown() override {
    commands::testing::end_command_tasks();
    for (Peer* p : started) {
      p->node.stores().first->shutdown();
      EXPECT_TRUE(rt.block_on(p->node.shutdown()));
    }
    // Detached tasks hold the peers' states too: they end before the peers
    // go, so no state is destroyed in a task frame the run time tears down.
    rt.shutdown();
    logs.reset();
  }
  // Starts the peer's node and state; with `account_of`, as another device
  // of that peer's account (the same master key).
  void start(Peer& p, const Peer* account_of = nullptr) {
    if (account_of) std::filesystem::copy_file(account_of->dir / "master.key", p.dir / "master.key");
    auto node = rt.block_on(P2pNode::start(rt.executor(), p.dir.path(), std::nullopt, std::nullopt));
    ASSERT_TRUE(node) << node.error().message();
    p.node = *node;
    started.push_back(&p);
    auto created = state::AppState::create(*node, p.dir.path(), {});
    ASSERT_TRUE(created) << created.error().chain();
    p.state = *created;
    p.shell = std::make_shared<platform::shell::RecordingShell>();
    p.shell->state().manage(p.state);
  }
  sync::Context ctx(const Peer& p) {
    sync::Context c{p.shell, p.state, rt.executor(), {}};
    c.timers.presence_retry = std::chrono::milliseconds(1);
    c.timers.round_retry_after = std::chrono::milliseconds(0);
    c.timers.round_retry_spread = std::chrono::milliseconds(20);
    c.neighbours = neighbours;
    return c;
  }
  // Polls until `want` holds; the deadline is generous for loaded machines.
  bool eventually(const std::function<bool()>& want) {
    for (int i = 0; i < 1500; ++i) {
      if (want()) return true;
      rt.block_on(platform::runtime::sleep(std::chrono::milliseconds(20)));
    }
    return want();
  }
  std::size_t count(std::string_view message) {
    auto text = logs->tail(1 << 22);
    std::size_t found = 0;
    for (std::size_t at = 0; text && (at = text->find(message, at)) != std::string::npos; ++at) ++found;
    return found;
  }
  // The events of one name whose payload holds `part`.
  static std::size_t count_of(const Peer& p, std::string_view event, std::string_view part) {
    std::size_t n = 0;
    for (const auto& payload : p.emitted(event)) n += payload.find(part) != std::string::npos;
    return n;
  }

  static constexpr std::size_t kWorkers = 4;
  platform::runtime::Runtime rt{platform::runtime::RuntimeOptions{.worker_threads = kWorkers}};
  quor::testing::TempDir log_dir;
  std::optional<logging::Logging> logs;
  std::shared_ptr<RecordingNeighbours> neighbours = std::make_shared<RecordingNeighbours>();
  std::vector<Peer*> started;
};

}  // namespace quor::p2p::testing
