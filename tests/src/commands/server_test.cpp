// What the server commands read before they act: the removals that count,
// the members as the interface lists them, and account codes.
#include "src/commands/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/public_key.h"
#include "formats/json/value.h"
#include "platform/shell/recording.h"
#include "tests/support/commands/answer.h"
#include "tests/src/p2p/authority_fixture.h"

namespace quor::commands::server {
namespace {

namespace schema = core::schema;
using p2p::authority::RemovalMap;
using p2p::authority::testing::Device;
using p2p::authority::testing::MasterKey;
using schema::MemberRole;

using ServerCommandTest = p2p::authority::testing::AuthorityFixture;

// The records below have the same shape, so what decides whether a removal counts is the device
// that wrote it. The founding device f and the device of a directly admitted admin count, the
// device of the delegated admin does not. The last part takes the owning account out of the
// metadata and shows that the admin's removal then stops counting too.
TEST_F(ServerCommandTest, RemovalsCountFromTheDevicesThatRunTheServer) {
  const MasterKey o = MasterKey::generate();
  const MasterKey direct = MasterKey::generate();
  const MasterKey delegated = MasterKey::generate();
  const MasterKey a = MasterKey::generate(), b = MasterKey::generate(), c = MasterKey::generate();
  const Device f, direct_device, delegated_device, a_device, b_device;
  join(o, f);
  join(direct, direct_device);
  join(delegated, delegated_device);
  join(a, a_device);
  join(b, b_device);
  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  put_record(f.author, schema::kServerMetaKey, meta(f, o.account_id()));
  const auto direct_admission = o.admit(ns_text, direct.account_id(), MemberRole::admin, 5);
  put_admission(f, direct_admission);
  // An admin admission carrying a delegation link, signed by the owner, counts
  // as an admission but makes no server runner.
  auto linked = o.admit(ns_text, delegated.account_id(), MemberRole::admin, 6);
  linked.delegated_by = direct_admission;
  put_admission(f, linked);

  // Baseline before a removal is written: admissions and joins alone put nothing in the map.
  EXPECT_EQ(*run(effective_removals(*state, ns)), RemovalMap{});
  put_record(direct_device.author, schema::removed_member_key(a.account_id()), schema::RemovedMember{40, "d"});
  put_record(delegated_device.author, schema::removed_member_key(b.account_id()), schema::RemovedMember{50, "x"});
  // The key names c but the content cannot be read. Such a removal must still hold, so it is
  // expected in the map with 0 in place of a time rather than being dropped.
  put_missing(f.author, schema::removed_member_key(c.account_id()));
  // Keyed by this device's own id, which is what makes we_are_removed true further down.
  put_record(f.author, schema::removed_member_key(state->device_id()), schema::RemovedMember{60, "o"});

  auto removals = run(read_removals(*state, ns));
  ASSERT_TRUE(removals) << removals.error().display();
  // Of the four records three remain: a at 40 from the admin's device, c at 0 from the record
  // without content, and this device at 60. The removal of b at 50 is left out because the
  // delegated device wrote it.
  EXPECT_EQ(*removals, (RemovalMap{{a.account_id(), 40}, {c.account_id(), 0}, {state->device_id(), 60}}));
  // Exactly one warning: the record without content is accepted and must not be reported as
  // ignored.
  const auto warned = log_lines("ignoring member removal by a device that does not run the server");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("node_id=" + b.account_id()), std::string::npos) << warned[0];

  // read_removals answers by the ids in the record keys, while effective_removals also covers the
  // devices that joined for a removed account. No record names a_device, yet it gets the 40 of its
  // account. b_device stays out because the removal of b did not count.
  auto widened = run(effective_removals(*state, ns));
  ASSERT_TRUE(widened);
  EXPECT_EQ(widened->at(a_device.id()), 40u);
  EXPECT_FALSE(widened->contains(b_device.id()));

  EXPECT_TRUE(run(we_are_removed(*state, ns)));
  const auto refused = run(refuse_if_removed(*state, ns));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), error::AppError::Kind::kPermissionDenied);
  EXPECT_EQ(refused.error().display(), "permission denied: you have been removed from this server");

  // Without an owning account only the founding device runs the server.
  put_record(f.author, schema::kServerMetaKey, meta(f, std::nullopt));
  // Emptying the list drops the entry made while the metadata named an owner, so the next read
  // works with a newly remembered one.
  ASSERT_TRUE(state->write_servers({}));
  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  removals = run(read_removals(*state, ns));
  ASSERT_TRUE(removals) << removals.error().display();
  // The 40 for a is gone, since its writer ran the server only through the owner's admission. The
  // two records written by f stay.
  EXPECT_EQ(*removals, (RemovalMap{{c.account_id(), 0}, {state->device_id(), 60}}));

  // A server this device does not hold has none, and nobody is refused.
  const auto absent = platform::docs::NamespaceSecret::generate().id();
  EXPECT_EQ(*run(read_removals(*state, absent)), RemovalMap{});
  EXPECT_TRUE(run(refuse_if_removed(*state, absent)));
}

// Two devices of one account have to come out as one member, with each field taken from the entry
// that wins for it. The other accounts cover the owner, a removed member, and one without an
// admission, whose place in the list depends on the gated flag.
TEST_F(ServerCommandTest, MembersAreMergedPerAccount) {
  const MasterKey o = MasterKey::generate();
  const MasterKey two = MasterKey::generate();
  const MasterKey gone = MasterKey::generate();
  const MasterKey unadmitted = MasterKey::generate();
  const Device f, laptop, phone, gone_device, unadmitted_device, stranger;
  join(o, f);
  // Starts from the fixture's valid entry and overrides only the fields whose merging is checked.
  auto entry = [&](const MasterKey& account, const Device& device, std::string name, std::uint64_t joined,
                   std::optional<std::string> voice) {
    auto e = member_entry(account, device);
    e.username = std::move(name);
    e.joined_at = joined;
    e.voice_channel = std::move(voice);
    return e;
  };
  // The two entries differ in name, join time and voice channel, so each expectation below can be
  // met by one of them only.
  put_record(laptop.author, schema::member_key(two.account_id()), entry(two, laptop, "old", 5, "lobby"), 100);
  put_record(phone.author, schema::member_key(two.account_id()), entry(two, phone, "new", 9, std::nullopt), 200);
  join(gone, gone_device);
  join(unadmitted, unadmitted_device);
  // A copy by a device the member map gives to another account.
  put_record(stranger.author, schema::member_key(two.account_id()), entry(o, stranger, "forged", 1, std::nullopt));
  // Written by the founding device, so the removal counts and the account must vanish from the
  // list although its device has joined.
  put_record(f.author, schema::removed_member_key(gone.account_id()), schema::RemovedMember{1, "o"});
  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  // Kept in a variable because list_members_inner takes the metadata as an argument. The gated
  // flag is changed later in this copy alone, not in the stored record.
  auto server = meta(f, o.account_id());
  put_record(f.author, schema::kServerMetaKey, server);
  put_admission(f, o.admit(ns_text, two.account_id(), MemberRole::admin, 3));

  // Views are looked up by account id, so the test does not depend on the order of the listing.
  auto by_account = [](const std::vector<schema::dto::MemberView>& list) {
    std::map<std::string, schema::dto::MemberView> out;
    for (const auto& v : list) out.emplace(v.account_id, v);
    return out;
  };
  auto listed = run(list_members_inner(*state, ns, server));
  ASSERT_TRUE(listed) << listed.error().display();
  auto views = by_account(*listed);
  EXPECT_EQ(views.size(), 3u);  // the owner, `two` and the open server's unadmitted member
  ASSERT_TRUE(views.contains(two.account_id()));
  const auto& merged = views.at(two.account_id());
  auto devices = merged.devices;
  // Both device lists are sorted before the comparison, as their order is not what is tested.
  std::sort(devices.begin(), devices.end());
  auto expected = std::vector{laptop.id(), phone.id()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(devices, expected);
  EXPECT_EQ(merged.username, "new");
  // The earliest of the accepted join times, min(5, 9) = 5. The stranger's copy says 1, so
  // counting it would show up here.
  EXPECT_EQ(merged.joined_at, 5u);
  EXPECT_EQ(merged.voice_channel, "lobby");
  EXPECT_EQ(merged.node_id, laptop.id());  // the device whose entry names the voice channel
  EXPECT_EQ(merged.role, MemberRole::admin);
  // No admission was stored for o: the owner role follows from the account named in the metadata.
  // The unadmitted account falls back to plain member.
  EXPECT_EQ(views.at(o.account_id()).role, MemberRole::owner);
  EXPECT_EQ(views.at(unadmitted.account_id()).role, MemberRole::member);
  EXPECT_FALSE(views.contains(gone.account_id()));

  // With the flag set an admission is needed to be listed, so only the account that joined without
  // one drops out.
  server.gated = true;
  listed = run(list_members_inner(*state, ns, server));
  ASSERT_TRUE(listed);
  views = by_account(*listed);
  EXPECT_FALSE(views.contains(unadmitted.account_id()));
  EXPECT_TRUE(views.contains(two.account_id()));

  // Unlike read_removals, which answers an unknown server with an empty map, the listing fails.
  const auto absent = platform::docs::NamespaceSecret::generate().id();
  const auto none = run(list_members_inner(*state, absent, server));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "not found: server");
}

// One unreadable entry must not fail the whole listing. The failed fetch logs one warning and the
// listing that skips the entry logs another.
TEST_F(ServerCommandTest, MemberContentThatNeverArrivesIsSkippedWithTwoWarnings) {
  const MasterKey o = MasterKey::generate();
  const MasterKey waiting = MasterKey::generate();
  const Device f, waiting_device;
  join(o, f);
  // The account's own entry, whose content is nowhere: the member map takes
  // a self-claim without reading it, the listing cannot.
  const auto self = platform::docs::Author::from_bytes(waiting.secret());
  put_missing(self, schema::member_key(waiting.account_id()));
  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  const auto server = meta(f, o.account_id());
  put_record(f.author, schema::kServerMetaKey, server);

  auto listed = run(list_members_inner(*state, ns, server));
  ASSERT_TRUE(listed) << listed.error().display();
  // Only the owner is left, as the waiting account has no readable entry to build a view from.
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(log_lines("member content unavailable, skipping").size(), 1u);
  const auto fetch = log_lines("member entry content");
  ASSERT_EQ(fetch.size(), 1u);
  EXPECT_NE(fetch[0].find("node_id=" + waiting.account_id()), std::string::npos) << fetch[0];
}

TEST_F(ServerCommandTest, ListMembersAnswersThePageWithTheMemberList) {
  auto shell = std::make_shared<platform::shell::RecordingShell>();
  // Hands the state to the shell, where the command handlers look it up.
  shell->state().manage(state);
  // Folds the outcomes into one string, so that a missing answer, a rejection and a JSON reply can
  // all be compared directly.
  auto call = [&](const std::string& args) {
    auto answer = testing::await_answer(*shell, {.command = "list_members", .args_json = args, .window = "main"});
    if (!answer) return std::string("<no answer>");
    return *answer ? **answer : "rejected: " + answer->error().message();
  };
  const auto args = "{\"namespaceId\":\"" + ns_text + "\"}";

  // Before the server's metadata is here there is nobody to list.
  EXPECT_EQ(call(args), "[]");

  const MasterKey o = MasterKey::generate();
  const MasterKey two = MasterKey::generate();
  const Device f, laptop;
  join(o, f);
  put_record(laptop.author, schema::member_key(two.account_id()), member_entry(two, laptop), 100);
  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  put_record(f.author, schema::kServerMetaKey, meta(f, o.account_id()));
  put_admission(f, o.admit(ns_text, two.account_id(), MemberRole::admin, 3));

  auto listed = formats::json::parse(call(args));
  ASSERT_TRUE(listed && listed->kind() == formats::json::Kind::array) << call(args);
  std::map<std::string, std::string> roles;
  for (const auto& member : listed->as_array())
    roles[member.find("accountId")->as_string()] = member.find("role")->as_string();
  EXPECT_EQ(roles, (std::map<std::string, std::string>{{o.account_id(), "owner"}, {two.account_id(), "admin"}}));

  EXPECT_EQ(call("{\"namespaceId\":\"not-a-server\"}"), "rejected: invalid server id");
  // rfind with position 0 is a prefix test. The rest of the message is left open here.
  EXPECT_EQ(call("{}").rfind("rejected: ", 0), 0u);
  // Lets go of the shell, which was given the state, before the devices and keys declared after it
  // are destroyed.
  shell.reset();
}

TEST(AccountCode, NamesAnAccountByItsIdOrAFriendCode) {
  const std::string account = MasterKey::generate().account_id();
  // Has the same form as an account id, so taking the wrong half of a friend code would yield a
  // plausible value that fails the comparison.
  const std::string device = MasterKey::generate().account_id();
  struct Case {
    std::string text;
    bool parses;
  };
  // Surrounding whitespace is dropped, the device part is optional and does not affect the result,
  // the prefix is case-sensitive, and the part after it has to be a key.
  const std::vector<Case> cases = {
      {account, true},
      {"  " + account + "\n", true},
      {"quor:id/" + account + "/" + device, true},
      {"quor:id/" + account, true},
      {" quor:id/" + account + "/" + device + "\r\n", true},
      {"QUOR:ID/" + account + "/" + device, false},
      {"quor:id/not-a-key/" + device, false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_account_code(c.text);
    // Fatal on a mismatch, because the branches below read either the value or the error.
    ASSERT_EQ(parsed.has_value(), c.parses) << c.text;
    if (parsed)
      EXPECT_EQ(*parsed, account) << c.text;
    else
      EXPECT_EQ(parsed.error().message(), "that is not an account code") << c.text;
  }
}

}  // namespace
}  // namespace quor::commands::server
