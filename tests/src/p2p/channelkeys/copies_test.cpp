// Which sealed copy of a channel key this device takes: copies written into
// one node's server document by devices of an owner O, an admin A and
// strangers, all sealed to this node's account.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/groupkey.h"
#include "core/public_key.h"
#include "formats/groupkey.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "tests/src/p2p/authority/authority_fixture.h"

namespace quor::p2p::channelkeys {
namespace {

using authority::testing::AuthorityFixture;
using authority::testing::Device;
using core::groupkey::SealedKey;
using core::master::MasterKey;
namespace schema = core::schema;

// The base server every test starts from: O's founding device and A's device have joined, O has
// admitted A as admin at time 5, and this node remembers the founding device as the server's
// origin. Tests add sealed copies with put_copy and ask for the outcome with key_of.
class ChannelKeyCopies : public AuthorityFixture {
 protected:
  void SetUp() override {
    AuthorityFixture::SetUp();
    join(owner, founding);
    join(admin, admin_device);
    put_admission(founding, owner.admit(ns_text, admin.account_id(), schema::MemberRole::admin, 5));
    ASSERT_TRUE(state->remember_server(ns_text, founding.id()));
    server = meta(founding, owner.account_id());
  }

  // A copy of `key` sealed by `sealer` to this node's account, written by `writer`.
  void put_copy(const Device& writer, const MasterKey& sealer, std::string_view channel, std::uint32_t epoch,
                const ChannelKey& key, std::optional<schema::Admission> proof = std::nullopt,
                std::uint64_t issued_at = 0) {
    auto me = core::parse_public_key(state->account_id());
    ASSERT_TRUE(me);
    auto sealed = sealer.seal_channel_key(*me, key);
    ASSERT_TRUE(sealed);
    // Without a proof the copy carries neither an admission nor a sealing time, so it can only
    // stand on the role its sealer has when it is read.
    if (proof) {
      sealed->delegated_by = *proof;
      sealed->issued_at = issued_at;
    }
    // The record key names channel, epoch and receiving account but not the writer, so copies by
    // different authors sit side by side under one key.
    put_record(writer.author, schema::channel_key_key(channel, epoch, state->account_id()), *sealed);
  }
  // Judged against the fixture's `server` metadata as it is at the call, so a test can change that
  // first.
  std::optional<ChannelKey> key_of(std::string_view channel, std::uint32_t epoch = 0) {
    return run(channel_key(*state, ns, server, channel, epoch));
  }

  MasterKey owner = MasterKey::generate();
  MasterKey admin = MasterKey::generate();
  Device founding, admin_device;
  schema::ServerMeta server;
};

TEST_F(ChannelKeyCopies, TheOwnersCopyBeatsAnAdminsWhicheverComesFirst) {
  Device a, b;
  if (b.id() < a.id()) std::swap(a, b);  // the store yields a's entries first
  for (const bool owner_first : {true, false}) {
    // Each round needs its own channel: a key once opened is kept, and the first round's key would
    // answer for the second.
    const std::string channel = owner_first ? "owner-first" : "admin-first";
    const ChannelKey from_owner = core::groupkey::new_key(), from_admin = core::groupkey::new_key();
    // Neither a nor b has joined the server. What ranks a copy is the account that sealed it, not
    // the device that wrote it.
    put_copy(owner_first ? a : b, owner, channel, 0, from_owner);
    // In the second round the admin's copy is a's and is yielded first, so a reader that stopped
    // at the first good copy would return from_admin.
    put_copy(owner_first ? b : a, admin, channel, 0, from_admin);
    EXPECT_EQ(key_of(channel), from_owner) << channel;
  }
  // Between copies of one ground the first yielded stays.
  const ChannelKey first = core::groupkey::new_key(), second = core::groupkey::new_key();
  put_copy(a, admin, "two-admins", 0, first);
  put_copy(b, admin, "two-admins", 0, second);
  EXPECT_EQ(key_of("two-admins"), first);
}

TEST_F(ChannelKeyCopies, ADemotedAdminsCopyCountsOnlyWithTheAdmissionItWasSealedUnder) {
  const schema::Admission grant = owner.admit(ns_text, admin.account_id(), schema::MemberRole::admin, 5);
  const ChannelKey proven = core::groupkey::new_key(), bare = core::groupkey::new_key();
  // Sealed at 7, after the grant at 5 and before the demotion at 10, so the attached grant was in
  // force at the time.
  put_copy(admin_device, admin, "proven", 0, proven, grant, 7);
  put_copy(admin_device, admin, "bare", 0, bare);
  // O demotes A at 10.
  put_admission(founding, owner.admit(ns_text, admin.account_id(), schema::MemberRole::member, 10));
  // Neither channel is read before the demotion, because a key opened while A was still admin
  // would be kept and "bare" would go on giving it.
  EXPECT_EQ(key_of("proven"), proven);
  EXPECT_EQ(key_of("bare"), std::nullopt);
}

TEST_F(ChannelKeyCopies, CopiesFromStrangersJunkAndMissingContentOpenNothing) {
  const MasterKey stranger = MasterKey::generate();
  const Device device;
  put_copy(device, stranger, "stranger", 0, core::groupkey::new_key());
  put(device.author, schema::channel_key_key("junk", 0, state->account_id()), "not a sealed key");
  put_missing(device.author, schema::channel_key_key("missing", 0, state->account_id()));
  for (const char* channel : {"stranger", "junk", "missing"}) EXPECT_EQ(key_of(channel), std::nullopt) << channel;

  // Without an owning account in the metadata nobody's copy counts.
  const ChannelKey key = core::groupkey::new_key();
  // The owner seals this one, so the missing owner account is the only reason left for refusing
  // it. It is not read before the reset, or the kept key would answer.
  put_copy(device, owner, "ownerless", 0, key);
  server.owner_account.reset();
  EXPECT_EQ(key_of("ownerless"), std::nullopt);
}

TEST_F(ChannelKeyCopies, AKeyOnceOpenedIsKeptWhenItsCopyGoes) {
  const ChannelKey key = core::groupkey::new_key();
  put_copy(founding, owner, "c1", 3, key);
  ASSERT_EQ(key_of("c1", 3), key);
  // The empty account makes a prefix that covers this author's copies of epoch 3 for every
  // account.
  ASSERT_TRUE(doc->delete_prefix(founding.author.id(), as_bytes(schema::channel_key_key("c1", 3, ""))));
  EXPECT_EQ(key_of("c1", 3), key);
  // Keys are kept per epoch: the one held for epoch 3 must not answer for epoch 2.
  EXPECT_EQ(key_of("c1", 2), std::nullopt);
}

}  // namespace
}  // namespace quor::p2p::channelkeys
