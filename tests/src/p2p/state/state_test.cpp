#include "src/p2p/state/state.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/public_key.h"
#include "tests/support/state/app_state.h"

namespace quor::p2p::state {
namespace {

namespace fs = std::filesystem;
using quor::testing::make_state;
using quor::testing::read_text;
using quor::testing::TempDir;
using quor::testing::write_text;

TEST(AppStateTest, FirstStart) {
  TempDir dir;
  auto state = make_state(dir.path());
  ASSERT_TRUE(state);
  EXPECT_EQ(read_text(dir / "master.key").size(), 32u);
  std::string device = state->device_id();
  ASSERT_EQ(device.size(), 64u);
  EXPECT_EQ(state->profile(), (Profile{device.substr(0, 8), {}, {}, {}}));
  EXPECT_FALSE(state->username_chosen());
  EXPECT_EQ(state->status(), MemberStatus::kOnline);
  EXPECT_TRUE(state->friends().value().empty());
  EXPECT_TRUE(state->server_records().value().empty());
  EXPECT_FALSE(state->pairing_progress());

  auto cert = state->device_cert();
  EXPECT_EQ(cert.account, state->account_id());
  EXPECT_EQ(cert.device, device);
  EXPECT_TRUE(core::schema::DeviceCert::verify(cert));
  // The same account on the next start.
  auto again = make_state(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->account_id(), state->account_id());
}

TEST(AppStateTest, ProfileFileTable) {
  struct Case {
    std::string_view name, file;
    std::optional<std::string> username;  // none: the device-id default
    bool chosen;
    std::optional<std::string> full_name;
    bool set_aside = false;
  } cases[] = {
      {"full name only", R"({"full_name":"Ana Lee"})", {}, false, "Ana Lee"},
      {"empty username", R"({"username":""})", "", true, {}},
      {"other keys", R"({"username":"ana","theme":"dark","avatar_hash":null})", "ana", true, {}},
      {"null username", R"({"username":null,"full_name":"X"})", {}, false, "X"},
      {"not json", "ana", {}, false, {}, true},
      {"wrong type", R"({"username":5})", {}, false, {}, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "profile.json", c.file);
    auto state = make_state(dir.path());
    ASSERT_TRUE(state) << c.name;
    Profile p = state->profile();
    EXPECT_EQ(p.username, c.username.value_or(state->device_id().substr(0, 8))) << c.name;
    EXPECT_EQ(state->username_chosen(), c.chosen) << c.name;
    EXPECT_EQ(p.full_name, c.full_name) << c.name;
    EXPECT_EQ(fs::exists(dir / "profile.json"), !c.set_aside) << c.name;
  }
}

TEST(AppStateTest, UnreadableRecordsFailTheStart) {
  {
    TempDir dir;
    fs::create_directory(dir / "profile.json");
    auto identity = identity::Identity::load_or_create(dir / "identity.key");
    auto state = AppState::create(P2pNode(*identity), dir.path(), {});
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message(), "reading profile.json");
  }
  {
    TempDir dir;
    write_text(dir / "master.key", std::string(31, 'k'));
    auto identity = identity::Identity::load_or_create(dir / "identity.key");
    auto state = AppState::create(P2pNode(*identity), dir.path(), {});
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message(), "master key file has unexpected length");
    EXPECT_EQ(read_text(dir / "master.key"), std::string(31, 'k'));
  }
}

TEST(AppStateTest, ProfileChangesReachTheFile) {
  TempDir dir;
  auto state = make_state(dir.path());
  ASSERT_TRUE(state->set_profile_text("ana", std::string("Ana Lee")));
  ASSERT_TRUE(state->set_avatar("hash1", "image/png"));
  ASSERT_TRUE(state->set_profile_text("ana", std::nullopt));
  EXPECT_TRUE(state->username_chosen());
  EXPECT_EQ(read_text(dir / "profile.json"),
            R"({"username":"ana","full_name":null,"avatar_hash":"hash1","avatar_mime":"image/png"})");
  auto again = make_state(dir.path());
  EXPECT_EQ(again->profile(), state->profile());
}

TEST(AppStateTest, ReplaceMaster) {
  TempDir dir;
  auto state = make_state(dir.path());
  std::string old_account = state->account_id();
  std::string old_key = read_text(dir / "master.key");
  auto fresh = core::master::MasterKey::generate();
  std::string fresh_account = fresh.account_id();
  auto previous = state->replace_master(std::move(fresh));
  ASSERT_TRUE(previous);
  EXPECT_EQ(*previous, old_account);
  EXPECT_EQ(state->account_id(), fresh_account);
  auto cert = state->device_cert();
  EXPECT_EQ(cert.account, fresh_account);
  EXPECT_EQ(cert.device, state->device_id());
  EXPECT_TRUE(core::schema::DeviceCert::verify(cert));
  EXPECT_EQ(read_text(dir / "master.key.prev"), old_key);
}

TEST(AppStateTest, ReplaceMasterFailureChangesNothing) {
  TempDir dir;
  auto state = make_state(dir.path());
  std::string account = state->account_id();
  auto cert = state->device_cert();
  fs::create_directory(dir / "master.key.prev");  // the replaced key cannot be kept
  auto previous = state->replace_master(core::master::MasterKey::generate());
  ASSERT_FALSE(previous);
  EXPECT_EQ(previous.error().message(), "writing master key");
  EXPECT_EQ(state->account_id(), account);
  EXPECT_EQ(state->device_cert(), cert);
}

TEST(AppStateTest, StandInHost) {
  std::vector<std::string> ab{"a", "b"};
  EXPECT_EQ(stand_in_host("b", ab), "b");
  EXPECT_EQ(stand_in_host("c", ab), "a");
  EXPECT_EQ(stand_in_host("a", {}), std::nullopt);
}

TEST(AppStateTest, Status) {
  TempDir dir;
  auto state = make_state(dir.path());
  EXPECT_EQ(state->set_idle(true), MemberStatus::kAway);
  EXPECT_EQ(state->set_idle(false), MemberStatus::kOnline);
  state->set_idle(true);
  EXPECT_EQ(state->set_chosen_status(MemberStatus::kOnline), MemberStatus::kOnline);
  EXPECT_EQ(state->status(), MemberStatus::kOnline);  // choosing clears idleness
  state->set_chosen_status(MemberStatus::kBusy);
  EXPECT_EQ(state->set_idle(true), MemberStatus::kBusy);
  state->set_chosen_status(MemberStatus::kAway);
  EXPECT_EQ(state->set_idle(true), MemberStatus::kAway);
}

TEST(AppStateTest, ChannelKeysAndPairingProgress) {
  TempDir dir;
  auto state = make_state(dir.path());
  ChannelKey key{};
  key[0] = 7;
  state->cache_channel_key("server", "chan", 2, key);
  EXPECT_EQ(state->cached_channel_key("server", "chan", 2), key);
  EXPECT_EQ(state->cached_channel_key("server", "chan", 3), std::nullopt);
  EXPECT_EQ(state->cached_channel_key("server", "other", 2), std::nullopt);

  state->set_pairing_progress({"connecting", "", 0, 3});
  state->set_pairing_progress({"copying", "servers", 1, 3});
  EXPECT_EQ(state->pairing_progress(), (Progress{"copying", "servers", 1, 3}));
}

}  // namespace
}  // namespace quor::p2p::state

namespace quor::p2p::state {
namespace {

TEST(AppStateTest, AccountKeyOperations) {
  TempDir a_dir, b_dir;
  auto a = make_state(a_dir.path());
  auto b = make_state(b_dir.path());
  std::string phrase = a->master_phrase();
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 23);

  auto admission = a->sign_admission("ns", b->account_id(), core::schema::MemberRole::member);
  EXPECT_EQ(admission.account, b->account_id());
  EXPECT_TRUE(admission.verify("ns", a->account_id()));
  EXPECT_FALSE(admission.verify("ns", b->account_id()));
  EXPECT_TRUE(a->sign_handover("ns", b->account_id()).verify("ns"));

  auto a_key = core::parse_public_key(a->account_id()).value();
  auto b_key = core::parse_public_key(b->account_id()).value();
  EXPECT_EQ(a->conversation_key(b_key), b->conversation_key(a_key));
  EXPECT_NE(a->master_dm_doc_seed(b->account_id()), b->master_dm_doc_seed(a->account_id()));

  ChannelKey key = core::groupkey::new_key();
  auto sealed = a->seal_channel_key(b_key, key);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(b->open_channel_key(*sealed).value(), key);
}

}  // namespace
}  // namespace quor::p2p::state
