// Which channels a server has: descriptions and deletions written into one
// node's server document by devices of an owner O, an admin A and a member.
#include "src/commands/channel.h"

#include <gtest/gtest.h>

#include "core/public_key.h"
#include "formats/groupkey.h"
#include "formats/schema_channel.h"
#include "tests/src/p2p/authority/authority_fixture.h"

namespace quor::commands::channel {
namespace {

namespace schema = core::schema;
using p2p::authority::testing::Device;
using p2p::authority::testing::MasterKey;
using schema::MemberRole;

// Calls the reader functions directly, with no dispatcher and no sync. Each test writes entries
// under the author it chooses, so who wrote an entry, and at which epoch and time, is under its
// control.
class ChannelReaders : public p2p::authority::testing::AuthorityFixture {
 protected:
  // The admin's admission goes in here, but the server metadata is left out on purpose: tests call
  // with_server_meta at the point where roles should begin to count.
  void SetUp() override {
    AuthorityFixture::SetUp();
    join(owner, founding);
    join(admin, admin_device);
    join(member, member_device);
    ASSERT_TRUE(state->remember_server(ns_text, founding.id()));
    put_admission(founding, owner.admit(ns_text, admin.account_id(), MemberRole::admin, 5));
  }
  void with_server_meta() { put_record(founding.author, schema::kServerMetaKey, meta(founding, owner.account_id())); }

  // created_by names the founding device even when another device writes the entry, so it says
  // nothing about the real writer. The member's entry for c1 carries it too and is still ignored.
  schema::ChannelMeta channel(std::string name, std::uint32_t epoch = 0, std::uint32_t position = 0) {
    schema::ChannelMeta c;
    c.name = std::move(name);
    c.created_at = 10;
    c.created_by = founding.id();
    c.position = position;
    c.epoch = epoch;
    return c;
  }
  // Sorted by name, so tests compare which channels are there and not their order. If the listing
  // fails, the test is marked failed and the result is empty.
  std::vector<std::string> names() {
    auto listed = run(list_channels_internal(*state, ns));
    EXPECT_TRUE(listed) << listed.error().display();
    std::vector<std::string> out;
    if (listed)
      for (const auto& view : *listed) out.push_back(view.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  MasterKey owner = MasterKey::generate(), admin = MasterKey::generate(), member = MasterKey::generate();
  Device founding, admin_device, member_device;
};

TEST_F(ChannelReaders, TheHighestEpochOfAWriterThatRunsTheServerWins) {
  with_server_meta();
  put_record(founding.author, schema::channel_meta_key("c1"), channel("old", 1), 100);
  // An admin's later entry at a higher epoch, proven by its admission.
  schema::ChannelMeta by_admin = channel("by admin", 2);
  by_admin.delegated_by = owner.admit(ns_text, admin.account_id(), MemberRole::admin, 5);
  // Written at time 50, before the owner's entry at 100, so it wins by epoch 2 over 1 and not by
  // time. The member's entry has both the highest epoch, 9, and the latest time, 200, and would
  // win if writers were not checked.
  put_record(admin_device.author, schema::channel_meta_key("c1"), by_admin, 50);
  // A member's entry never counts, whatever its epoch.
  put_record(member_device.author, schema::channel_meta_key("c1"), channel("by member", 9), 200);
  auto meta = run(channel_meta(*state, ns, "c1"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->name, "by admin");

  // At equal epochs the later entry wins.
  put_record(founding.author, schema::channel_meta_key("c2"), channel("earlier", 1), 100);
  // A copy of the admin's entry, so it keeps the admission; only the name and epoch change. Both
  // entries are at epoch 1, so time 150 beats 100.
  put_record(admin_device.author, schema::channel_meta_key("c2"),
             [&] { auto c = by_admin; c.name = "later"; c.epoch = 1; return c; }(), 150);
  EXPECT_EQ(run(channel_meta(*state, ns, "c2"))->name, "later");
  EXPECT_EQ(run(channel_meta(*state, ns, "none")), std::nullopt);
}

TEST_F(ChannelReaders, OnlyAnOwnersOrAdminsDeletionTakesAChannelAway) {
  for (const char* id : {"kept", "by-member", "by-admin", "by-owner"})
    put_record(founding.author, schema::channel_meta_key(id), channel(id));
  // Legacy message keys under "channel/" name no channel.
  put(founding.author, schema::legacy_message_prefix("ghost") + "00000000000000000001/dev/m", "x");
  put(member_device.author, schema::channel_deletion_key("by-member"), "\x01");
  put(admin_device.author, schema::channel_deletion_key("by-admin"), "\x01");
  put(founding.author, schema::channel_deletion_key("by-owner"), "\x01");

  // Before the server's metadata no deletion counts.
  EXPECT_EQ(names(), (std::vector<std::string>{"by-admin", "by-member", "by-owner", "kept"}));
  // The markers are not written again: those already in the document start to count once the
  // metadata shows who runs the server. The member's marker still does not.
  with_server_meta();
  EXPECT_EQ(names(), (std::vector<std::string>{"by-member", "kept"}));
}

TEST_F(ChannelReaders, APrivateChannelIsReadableOnlyWithItsKey) {
  with_server_meta();
  // The channel is at epoch 1, and the key record below must name the same epoch to open it.
  schema::ChannelMeta secret = channel("secret", 1);
  secret.is_private = true;
  put_record(founding.author, schema::channel_meta_key("secret"), secret);
  auto listed = run(list_channels_internal(*state, ns));
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_TRUE((*listed)[0].is_private);
  // Without the key the channel is still listed with its name, only marked as not readable.
  EXPECT_FALSE((*listed)[0].readable);

  auto me = core::parse_public_key(state->account_id());
  ASSERT_TRUE(me);
  // Sealed to this node's own account, the one whose state does the reading; a copy sealed to
  // another account could not be opened here.
  auto sealed = owner.seal_channel_key(*me, core::groupkey::new_key());
  ASSERT_TRUE(sealed);
  put_record(founding.author, schema::channel_key_key("secret", 1, state->account_id()), *sealed);
  // The same call now gives another answer, so the earlier unreadable result is not held on to.
  listed = run(list_channels_internal(*state, ns));
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_TRUE((*listed)[0].readable);
}

TEST_F(ChannelReaders, BeforeTheServerMetadataDescriptionsAreTakenAsWritten) {
  put_record(member_device.author, schema::channel_meta_key("any"), channel("any writer"));
  put(founding.author, schema::channel_meta_key("junk"), "not a channel");
  // An entry whose content has not arrived is skipped like the junk one, but logged with its own
  // message, so the two cases can be told apart.
  put_missing(founding.author, schema::channel_meta_key("coming"));
  EXPECT_EQ(names(), std::vector<std::string>{"any writer"});
  // Each count is 1 because names() has listed the channels once; keep further listings below
  // these checks.
  EXPECT_EQ(log_lines("skipping undecodable channel meta").size(), 1u);
  EXPECT_EQ(log_lines("channel meta not downloaded yet, skipping").size(), 1u);
  // Nothing here is the server's yet.
  EXPECT_EQ(run(channel_meta(*state, ns, "any")), std::nullopt);
}

}  // namespace
}  // namespace quor::commands::channel
