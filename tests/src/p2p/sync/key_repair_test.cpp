// An admission makes the server's owner issue its private channels' keys to
// the newly admitted, shortly after.
#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/timeout.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "tests/src/p2p/sync/handler_fixture.h"

namespace quor::p2p::sync::testing {
namespace {

namespace schema = core::schema;
using namespace std::chrono_literals;

// Checks that handling an admission leads to private channel keys being written for the admitted
// account. The set-up makes this node the owner of a server with private channel "p" and issues
// that channel's key to its own account only. The test then hands in two admissions and polls the
// document, because the handler answers before the copies are written.
class KeyRepairTest : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    // This has to follow the base set-up, which assigns ctx afresh and would discard the shorter
    // delay.
    ctx.timers.key_repair_debounce = 50ms;
    // This device founds and owns the server, with one private channel.
    join_here();
    ASSERT_TRUE(state->remember_server(ns_text, state->device_id()));
    schema::ServerMeta m;
    m.name = "s";
    m.owner_node_id = state->device_id();
    m.owner_account = state->account_id();
    m.created_at = 1;
    put_record(node.identity().author(), schema::kServerMetaKey, m);
    schema::ChannelMeta secret;
    secret.name = "secret";
    secret.created_by = state->device_id();
    secret.is_private = true;
    put_record(node.identity().author(), schema::channel_meta_key("p"), secret);
    // Only this node's own account gets a copy here, so copies for other accounts found later stem
    // from the admissions.
    ASSERT_TRUE(run(channelkeys::issue(*state, ns, "p", 0, {state->account_id()})));
  }
  bool holds_copy(const MasterKey& account) {
    // Looks only under this node's author, and the false leaves out emptied entries, so a deleted
    // copy does not count.
    auto e = doc->get_exact(node.identity().author().id(),
                            as_bytes(schema::channel_key_key("p", 0, account.account_id())), false);
    return e && *e;
  }
  // Polls up to 1500 times, 20 ms apart, so a failure shows after about 30 seconds. The last check
  // covers a change during the final sleep.
  bool eventually(const std::function<bool()>& want) {
    for (int i = 0; i < 1500; ++i) {
      if (want()) return true;
      rt.block_on(platform::runtime::sleep(20ms));
    }
    return want();
  }
};

TEST_F(KeyRepairTest, AdmissionsHaveTheOwnerIssueThePrivateChannelsKeysShortlyAfter) {
  const MasterKey x = MasterKey::generate();
  const MasterKey y = MasterKey::generate();
  const Device a, b;
  join(x, a);
  join(y, b);
  // Both admissions are handled before any waiting, so one that comes during the other's delay
  // must still get its copy.
  for (const MasterKey* account : {&x, &y}) {
    const std::string key = schema::admit_key(account->account_id());
    put_record(node.identity().author(), key,
               state->sign_admission(ns_text, account->account_id(), schema::MemberRole::member));
    EXPECT_TRUE(handle(node.identity().author(), key));
  }
  ASSERT_TRUE(eventually([&] { return holds_copy(x) && holds_copy(y); }));
  EXPECT_TRUE(shell->emitted().empty());
}

}  // namespace
}  // namespace quor::p2p::sync::testing
