// A server document in a real node's stores, written by several devices
// (document authors) for several accounts (master keys), and judged by the
// node's own application state.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/master.h"
#include "core/schema.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "tests/support/commands/command_tasks.h"
#include "tests/support/state/temp_dir.h"

namespace quor::p2p::authority::testing {

namespace docs = platform::docs;
using core::master::MasterKey;
using core::schema::MemberRole;

// A device that writes under its own author, certified for an account.
struct Device {
  docs::Author author = docs::Author::generate();
  std::string id() const { return author.id().to_string(); }
};

// SetUp starts a node, builds the application state on it and creates one empty server document. A
// test then makes accounts and devices, writes entries under the devices' authors with the helpers
// below, and hands the authority functions to run(), which blocks until they finish.
class AuthorityFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = rt.block_on(P2pNode::start(rt.executor(), dir.path(), std::nullopt, std::nullopt));
    ASSERT_TRUE(started) << started.error().message();
    node = *started;
    auto created = state::AppState::create(node, dir.path(), {});
    ASSERT_TRUE(created) << created.error().chain();
    state = *created;
    stores = Stores::of(node);
    auto made = stores.docs->create();
    ASSERT_TRUE(made) << made.error().message();
    doc = *made;
    ns = doc->id();
    ns_text = ns.to_string();
    auto log = logging::start(log_dir.path(), false);
    ASSERT_TRUE(log) << log.error().message();
    logs.emplace(*std::move(log));
  }

  void TearDown() override {
    // Command tasks end first, while the logs, the node and the state still exist.
    commands::testing::end_command_tasks();
    logs.reset();
    // gtest calls TearDown even when SetUp failed, so the node may never have started.
    if (node.endpoint().valid()) {
      EXPECT_TRUE(rt.block_on(node.shutdown()));
    }
    state.reset();
  }

  template <class T>
  T run(Task<T> task) {
    return rt.block_on(std::move(task));
  }

  // Puts the bytes in the blob store and the entry in the document; with a
  // time the entry carries it, as if a peer had written it then.
  void put(const docs::Author& author, std::string_view key, std::string_view bytes,
           std::optional<std::uint64_t> micros = std::nullopt) {
    // set_bytes names the author by id alone, so the store has to hold its key first.
    ASSERT_TRUE(stores.docs->import_author(author));
    if (!micros) {
      auto written = doc->set_bytes(author.id(), as_bytes(key), as_bytes(bytes));
      ASSERT_TRUE(written) << written.error().message();
      return;
    }
    // The entry carries just a hash and a length, so the bytes go into the blob store separately.
    // It is then signed with the document's secret and the author's key. The time is the entry's
    // own and is independent of dates inside the record.
    auto hash = stores.blobs->add_bytes(as_bytes(bytes));
    ASSERT_TRUE(hash);
    auto secret = doc->secret();
    ASSERT_TRUE(secret && *secret);
    docs::Entry e{ns, author.id(), Bytes(key.begin(), key.end()), *micros, *hash, bytes.size()};
    auto inserted = stores.docs->store()->insert(docs::SignedEntry::sign(e, **secret, author));
    ASSERT_TRUE(inserted) << inserted.error().message();
  }
  template <class T>
  void put_record(const docs::Author& author, std::string_view key, const T& record,
                  std::optional<std::uint64_t> micros = std::nullopt) {
    put(author, key, formats::json::write(record), micros);
  }
  // An entry whose content never arrives here.
  void put_missing(const docs::Author& author, std::string_view key) {
    auto secret = doc->secret();
    ASSERT_TRUE(secret && *secret);
    const std::string bytes = "{\"never\":\"here\"}";
    // The hash and length belong to a text that is never added to the blob store, so the entry is
    // properly signed but its content cannot be read.
    docs::Entry e{ns, author.id(), Bytes(key.begin(), key.end()), 1, core::blake3::hash(as_bytes(bytes)),
                  bytes.size()};
    ASSERT_TRUE(stores.docs->store()->insert(docs::SignedEntry::sign(e, **secret, author)));
  }

  // The certificate names the account given here. A test forges a claim by storing the result
  // under another account's key.
  core::schema::MemberEntry member_entry(const MasterKey& account, const Device& device) {
    core::schema::MemberEntry m;
    m.username = "someone";
    m.joined_at = 1;
    m.device_cert = account.certify(device.id(), "laptop", 1);
    return m;
  }
  // The device speaks for the account in this server.
  void join(const MasterKey& account, const Device& device) {
    put_record(device.author, core::schema::member_key(account.account_id()), member_entry(account, device));
  }
  // This node's own device speaks for this node's account.
  void join_here() {
    core::schema::MemberEntry m;
    m.username = "me";
    m.joined_at = 1;
    m.device_cert = state->device_cert();
    put_record(node.identity().author(), core::schema::member_key(state->account_id()), m);
  }
  // The writer need not be the signer. The key names the admitted account, so a second admission
  // of it by the same writer takes the place of the first.
  void put_admission(const Device& writer, const core::schema::Admission& admission) {
    put_record(writer.author, core::schema::admit_key(admission.account), admission);
  }
  void hand_over(const MasterKey& from, const Device& writer, const std::string& to, std::uint64_t at) {
    put_record(writer.author, core::schema::handover_key(from.account_id()), from.hand_over(ns_text, to, at));
  }
  // The record has no signature of its own here; what it is worth depends on who writes the entry.
  core::schema::ServerMeta meta(const Device& founding, std::optional<std::string> owner, std::string name = "s") {
    core::schema::ServerMeta m;
    m.name = std::move(name);
    m.owner_node_id = founding.id();
    m.owner_account = std::move(owner);
    m.created_at = 1;
    return m;
  }

  // The log lines that carry `message`.
  std::vector<std::string> log_lines(std::string_view message) {
    std::vector<std::string> out;
    auto text = logs->tail(1 << 22);
    if (!text) return out;
    std::size_t at = 0;
    while ((at = text->find(message, at)) != std::string::npos) {
      // On the first line rfind gives npos, and npos + 1 wraps to 0, the start of the text.
      const std::size_t start = text->rfind('\n', at) + 1;
      const std::size_t end = text->find('\n', at);
      out.push_back(text->substr(start, end - start));
      // Going on from the line's end lists a line once even if it carries the message twice. For a
      // last line without a newline, end is npos and the next find ends the loop.
      at = end;
    }
    return out;
  }

  // Declared first and so destroyed last, after the node and state that run on it.
  platform::runtime::Runtime rt{platform::runtime::RuntimeOptions{.worker_threads = 2}};
  quor::testing::TempDir dir;
  quor::testing::TempDir log_dir;
  P2pNode node;
  std::shared_ptr<state::AppState> state;
  Stores stores;
  std::optional<docs::Doc> doc;
  NamespaceId ns;
  std::string ns_text;
  std::optional<logging::Logging> logs;
};

}  // namespace quor::p2p::authority::testing
