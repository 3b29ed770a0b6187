// One real node whose application state owns a server with an open channel
// "pub" and a private channel "sec" (its epoch-0 key held here), and whose
// shell answers the page's calls; other devices' entries are written into
// its documents as if they had synced.
#pragma once

#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/schema_keys.h"
#include "formats/schema_channel.h"
#include "platform/shell/recording.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "tests/src/p2p/authority/authority_fixture.h"
#include "tests/support/commands/answer.h"

namespace quor::commands::testing {

class OwnedServer : public p2p::authority::testing::AuthorityFixture {
 protected:
  void SetUp() override {
    AuthorityFixture::SetUp();
    shell->data_root = dir.path() / "app";
    shell->state().manage(state);
    ASSERT_TRUE(state->remember_server(ns_text, state->device_id()));
    join_here();
    server.name = "home";
    server.owner_node_id = state->device_id();
    server.owner_account = state->account_id();
    server.created_at = 1;
    ASSERT_TRUE(run(p2p::authority::write_server_meta(*state, ns, server, state->account_id())));
    describe("pub", false, 0);
    describe("sec", true, 0);
    ASSERT_TRUE(run(p2p::channelkeys::issue(*state, ns, "sec", 0, {state->account_id()})));
  }

  void describe(const std::string& id, bool is_private, std::uint32_t epoch) {
    core::schema::ChannelMeta c;
    c.name = id;
    c.created_at = 1;
    c.created_by = state->device_id();
    c.is_private = is_private;
    c.epoch = epoch;
    put_record(node.identity().author(), core::schema::channel_meta_key(id), c);
  }

  // The reply's JSON text, or the rejection's text after "rejected: ".
  std::string call(const std::string& name, const std::string& args) {
    auto answer = quor::commands::testing::await_answer(*shell, {.command = name, .args_json = args, .window = "main"});
    if (!answer) return "<no answer>";
    return *answer ? **answer : "rejected: " + answer->error().message();
  }
  // The server and channel named, then `rest` (starting with ",").
  std::string args(const std::string& rest, const std::string& channel = "pub") {
    return fmt::format(R"({{"namespaceId":"{}","channelId":"{}"{}}})", ns_text, channel, rest);
  }

  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();
  core::schema::ServerMeta server;
};

}  // namespace quor::commands::testing
