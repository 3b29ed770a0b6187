// What the server commands read before they act: the removals that count,
// the members as the interface lists them, and account codes.
#include "src/commands/server/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/public_key.h"
#include "formats/json/value.h"
#include "platform/shell/recording.h"
#include "src/p2p/state/state.h"
#include "src/route.h"
#include "src/standard/standard.h"
#include "tests/support/commands/answer.h"
#include "tests/src/p2p/authority/authority_fixture.h"

namespace quor::commands::server {
namespace {

namespace schema = core::schema;
using p2p::authority::RemovalMap;
using p2p::authority::testing::Device;
using p2p::authority::testing::MasterKey;
using schema::MemberRole;

// A server `o` owns through its founding device `f`, with an admin `o`
// admitted directly and one admitted with a delegation link.
struct Runners {
  // Each key is generated anew for each Runners, so the ids and their sort order differ from run
  // to run. A test whose result depends on which id is greater has to work that out from the ids
  // themselves.
  MasterKey o = MasterKey::generate(), direct = MasterKey::generate(), delegated = MasterKey::generate();
  Device f, direct_device, delegated_device;
};

// Adds one ready-made cast of server runners to the authority fixture, which supplies the state,
// the namespace and the put_* writers used here.
class ServerCommandTest : public p2p::authority::testing::AuthorityFixture {
 protected:
  // Writes the members, the founder's record, the metadata and the admissions that decide who runs
  // the server. It asserts inside a void helper, so a failure ends this helper but not the test
  // that called it.
  void run_by(const Runners& r) {
    join(r.o, r.f);
    join(r.direct, r.direct_device);
    join(r.delegated, r.delegated_device);
    ASSERT_TRUE(state->remember_server(ns_text, r.f.id()));
    put_record(r.f.author, schema::kServerMetaKey, meta(r.f, r.o.account_id()));
    // Kept in a variable because the same admission is written as a record of its own and then
    // serves as the link inside the delegated one.
    const auto direct_admission = r.o.admit(ns_text, r.direct.account_id(), MemberRole::admin, 5);
    put_admission(r.f, direct_admission);
    // An admin admission carrying a delegation link, signed by the owner,
    // counts as an admission but makes no server runner.
    auto linked = r.o.admit(ns_text, r.delegated.account_id(), MemberRole::admin, 6);
    // Set after `admit` has returned, so the admission is still one the owner made. The link is
    // the one thing that sets this admin apart from the direct one.
    linked.delegated_by = direct_admission;
    put_admission(r.f, linked);
  }
};

// Follows one set of removals through the raw map, the map widened to devices, and the verdict on
// this device. The steps build on each other: later expectations count on the records written
// earlier.
TEST_F(ServerCommandTest, RemovalsCountFromTheDevicesThatRunTheServer) {
  const Runners runners;
  const Device &f = runners.f, &direct_device = runners.direct_device, &delegated_device = runners.delegated_device;
  const MasterKey a = MasterKey::generate(), b = MasterKey::generate(), c = MasterKey::generate();
  const Device a_device, b_device;
  run_by(runners);
  join(a, a_device);
  join(b, b_device);

  EXPECT_EQ(*run(effective_removals(*state, ns)), RemovalMap{});
  // The four removals differ in writer and in target: 40 from the direct admin, 50 from the
  // delegated one, one without content from the founder, and 60 from the founder naming a device
  // id instead of an account.
  put_record(direct_device.author, schema::removed_member_key(a.account_id()), schema::RemovedMember{40, "d"});
  put_record(delegated_device.author, schema::removed_member_key(b.account_id()), schema::RemovedMember{50, "x"});
  put_missing(f.author, schema::removed_member_key(c.account_id()));
  put_record(f.author, schema::removed_member_key(state->device_id()), schema::RemovedMember{60, "o"});

  // Three of the four survive. The 50 is dropped because of its writer, the one without content
  // stays with time 0, and this device appears under the id the removal named.
  auto removals = run(read_removals(*state, ns));
  ASSERT_TRUE(removals) << removals.error().display();
  EXPECT_EQ(*removals, (RemovalMap{{a.account_id(), 40}, {c.account_id(), 0}, {state->device_id(), 60}}));
  // Exactly one warning is expected because a single read has seen the delegated admin's removal
  // so far; the first read ran before it was written. Another read placed above this line could
  // change the count.
  const auto warned = log_lines("ignoring member removal by a device that does not run the server");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("node_id=" + delegated_device.id()), std::string::npos) << warned[0];

  // A removal whose content has not arrived widens with time 0 as well.
  const Device c_device;
  // This device joins only now, after its account was removed, and must still be caught by the
  // widening. The removal of account `a` reaches `a_device` with its time 40, while `b_device`
  // stays out because the removal of `b` never counted.
  join(c, c_device);
  auto widened = run(effective_removals(*state, ns));
  ASSERT_TRUE(widened);
  EXPECT_EQ(widened->at(a_device.id()), 40u);
  EXPECT_EQ(widened->at(c_device.id()), 0u);
  EXPECT_FALSE(widened->contains(b_device.id()));

  // Two runners removing one id: the entry listed last (the greater author) wins.
  put_record(f.author, schema::removed_member_key(a.account_id()), schema::RemovedMember{70, "o"});
  // The removal times play no part in the choice. If the admin's id is the greater, 40 wins
  // although 70 is the later time. Both outcomes can occur, since the ids are random.
  const std::uint64_t last = std::max(f.id(), direct_device.id()) == f.id() ? 70 : 40;
  removals = run(read_removals(*state, ns));
  ASSERT_TRUE(removals) << removals.error().display();
  EXPECT_EQ(removals->at(a.account_id()), last);

  // The removal with time 60 named this device's id, not its account, and that alone is enough for
  // the verdict and for the refusal.
  EXPECT_TRUE(run(we_are_removed(*state, ns)));
  const auto refused = run(refuse_if_removed(*state, ns));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), error::AppError::Kind::kPermissionDenied);
  EXPECT_EQ(refused.error().display(), "permission denied: you have been removed from this server");

  // Without an owning account only the founding device runs the server.
  put_record(f.author, schema::kServerMetaKey, meta(f, std::nullopt));
  // Empties the local server records before the server is remembered again with its founder, so
  // that no owning account noted earlier can keep the admin's standing alive.
  ASSERT_TRUE(state->write_servers({}));
  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  removals = run(read_removals(*state, ns));
  ASSERT_TRUE(removals) << removals.error().display();
  // With the admin's entry out of the running, `a` is at 70 whichever id is greater, so no
  // comparison of ids is needed here.
  EXPECT_EQ(*removals, (RemovalMap{{a.account_id(), 70}, {c.account_id(), 0}, {state->device_id(), 60}}));

  // A server this device does not hold has none, and nobody is refused.
  const auto absent = platform::docs::NamespaceSecret::generate().id();
  // An unknown namespace gives an empty map, not an error. Listing its members, by contrast, fails
  // with "not found: server".
  EXPECT_EQ(*run(read_removals(*state, absent)), RemovalMap{});
  EXPECT_TRUE(run(refuse_if_removed(*state, absent)));
}

// A send asks whether this device is removed by reading its own two removal
// keys only; the answer must be the one the whole set of removals gives.
TEST_F(ServerCommandTest, OurRemovalIsJudgedAsTheRemovalSetJudgesIt) {
  // The cast gives one writer of each standing: the founder, an admin admitted directly, an admin
  // with a link and, added below, a plain member.
  const Runners r;
  const MasterKey member = MasterKey::generate(), other = MasterKey::generate();
  const Device member_device;
  run_by(r);
  join(member, member_device);

  // `counts` is the expected verdict after this row and all the rows above it have been written,
  // not the effect of this row alone. The writers are pointers to devices that outlive the table.
  struct Case {
    const char* what;
    const Device* writer;
    std::string removed;
    bool counts;
  };
  // In this order: a removal that counts stays.
  const Case cases[] = {
      {"another account, by the founding device", &r.f, other.account_id(), false},
      {"our account, by a plain member", &member_device, state->account_id(), false},
      {"our device, by an admin admitted through a delegation", &r.delegated_device, state->device_id(), false},
      {"our account, by an admin the owner admitted", &r.direct_device, state->account_id(), true},
  };
  // Nothing is cleared between rows. The first row's removal does enter the full set but names
  // someone else, so the verdict stays false. The second and fourth rows use the same key under
  // different authors, and only the admin's entry turns the verdict. A row that counts must
  // therefore stay last.
  for (const Case& c : cases) {
    put_record(c.writer->author, schema::removed_member_key(c.removed), schema::RemovedMember{10, "x"});
    const auto removals = run(read_removals(*state, ns));
    ASSERT_TRUE(removals) << removals.error().display();
    // The full set is reduced to the two ids that stand for us, account and device, and compared
    // with the same expectation as the short check below. If the two ways of judging drift apart,
    // one of these lines fails.
    EXPECT_EQ(removals->contains(state->account_id()) || removals->contains(state->device_id()), c.counts) << c.what;
    EXPECT_EQ(run(we_are_removed(*state, ns)), c.counts) << c.what;
  }
}

// One account, `two`, has entries from two devices that disagree in name, joining time and voice
// channel. The other accounts cover the owner, a removed member and a member without an admission.
TEST_F(ServerCommandTest, MembersAreMergedPerAccount) {
  const MasterKey o = MasterKey::generate();
  const MasterKey two = MasterKey::generate();
  const MasterKey gone = MasterKey::generate();
  const MasterKey unadmitted = MasterKey::generate();
  const Device f, laptop, phone, gone_device, unadmitted_device, stranger;
  join(o, f);
  auto entry = [&](const MasterKey& account, const Device& device, std::string name, std::uint64_t joined,
                   std::optional<std::string> voice) {
    auto e = member_entry(account, device);
    e.username = std::move(name);
    e.joined_at = joined;
    e.voice_channel = std::move(voice);
    return e;
  };
  // The two copies are made to disagree so that each merged field shows its source: the laptop has
  // the earlier joining time and the voice channel, the phone has the newer copy and the newer
  // name.
  put_record(laptop.author, schema::member_key(two.account_id()), entry(two, laptop, "old", 5, "lobby"), 100);
  put_record(phone.author, schema::member_key(two.account_id()), entry(two, phone, "new", 9, std::nullopt), 200);
  join(gone, gone_device);
  join(unadmitted, unadmitted_device);
  // A copy by a device the member map gives to another account.
  put_record(stranger.author, schema::member_key(two.account_id()), entry(o, stranger, "forged", 1, std::nullopt));
  put_record(f.author, schema::removed_member_key(gone.account_id()), schema::RemovedMember{1, "o"});
  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  auto server = meta(f, o.account_id());
  put_record(f.author, schema::kServerMetaKey, server);
  put_admission(f, o.admit(ns_text, two.account_id(), MemberRole::admin, 3));

  // `emplace` keeps the first view of an account, so the sizes checked below count distinct
  // accounts.
  auto by_account = [](const std::vector<schema::dto::MemberView>& list) {
    std::map<std::string, schema::dto::MemberView> out;
    for (const auto& v : list) out.emplace(v.account_id, v);
    return out;
  };
  // The metadata is passed in as an argument, which lets the test change its own copy of `server`
  // further down without writing a new record.
  auto listed = run(list_members_inner(*state, ns, server));
  ASSERT_TRUE(listed) << listed.error().display();
  auto views = by_account(*listed);
  EXPECT_EQ(views.size(), 3u);  // the owner, `two` and the open server's unadmitted member
  ASSERT_TRUE(views.contains(two.account_id()));
  // This refers into `views`, which is assigned again below; it must not be used after that point.
  const auto& merged = views.at(two.account_id());
  auto devices = merged.devices;
  // The order of the devices is not part of what is tested, so both lists are sorted before they
  // are compared.
  std::sort(devices.begin(), devices.end());
  auto expected = std::vector{laptop.id(), phone.id()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(devices, expected);
  // No single copy supplies the whole view. The name comes from the phone's newer copy, the
  // joining time is the smaller of 5 and 9, and the voice channel comes from the laptop even
  // though its copy is the older.
  EXPECT_EQ(merged.username, "new");
  EXPECT_EQ(merged.joined_at, 5u);
  EXPECT_EQ(merged.voice_channel, "lobby");
  EXPECT_EQ(merged.node_id, laptop.id());  // the device whose entry names the voice channel
  EXPECT_EQ(merged.role, MemberRole::admin);
  EXPECT_EQ(views.at(o.account_id()).role, MemberRole::owner);
  EXPECT_EQ(views.at(unadmitted.account_id()).role, MemberRole::member);
  EXPECT_FALSE(views.contains(gone.account_id()));

  // A fresh presence claim outranks the entries: away, and in no voice
  // channel, whatever the entries last said.
  core::claim::Claim claim;
  claim.namespace_id = ns_text;
  claim.account = two.account_id();
  claim.status = schema::MemberStatus::kAway;
  // The current time is what makes the claim fresh. It names no voice channel, and that absence
  // must override the "lobby" in the laptop's entry.
  claim.issued_at = schema::now_millis();
  claim.device_cert = two.certify(phone.id(), "phone", 1);
  state->remember_presence(ns_text, claim);
  listed = run(list_members_inner(*state, ns, server));
  ASSERT_TRUE(listed);
  views = by_account(*listed);
  EXPECT_EQ(views.at(two.account_id()).status, schema::MemberStatus::kAway);
  EXPECT_EQ(views.at(two.account_id()).voice_channel, std::nullopt);
  // The owner has no claim, so the status from the entry stands; one account's claim does not
  // touch another's.
  EXPECT_EQ(views.at(o.account_id()).status, schema::MemberStatus::kOnline);

  // Changed only in the copy handed to the listing. In a gated server an entry without an
  // admission is not enough: `unadmitted` drops out while `two`, admitted as admin, stays.
  server.gated = true;
  listed = run(list_members_inner(*state, ns, server));
  ASSERT_TRUE(listed);
  views = by_account(*listed);
  EXPECT_FALSE(views.contains(unadmitted.account_id()));
  EXPECT_TRUE(views.contains(two.account_id()));

  const auto absent = platform::docs::NamespaceSecret::generate().id();
  const auto none = run(list_members_inner(*state, absent, server));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "not found: server");
}

// Sets up five kinds of entry that must not show up or must not influence a view: a self-named
// device, a removed device, a copied entry, a broken certificate and an outdated identity beside a
// certified one.
TEST_F(ServerCommandTest, CopiesWithoutStandingAreLeftOutOfTheMemberList) {
  const MasterKey o = MasterKey::generate();
  const MasterKey upgraded = MasterKey::generate();
  const MasterKey two = MasterKey::generate();
  const Device f, legacy, laptop, phone;
  join(o, f);
  // A device of the time before accounts named itself as the member; later
  // it was certified for a real account and wrote that account's entry too.
  schema::MemberEntry self_named;
  // This entry carries no certificate and is filed under the device's own id, so it would appear
  // as a separate member if the listing took it at face value.
  self_named.username = "device-name";
  self_named.joined_at = 2;
  put_record(legacy.author, schema::member_key(legacy.id()), self_named, 100);
  auto certified = member_entry(upgraded, legacy);
  certified.username = "account-name";
  put_record(legacy.author, schema::member_key(upgraded.account_id()), certified, 200);
  // A member with two devices, the newer of which was removed on its own.
  auto from_laptop = member_entry(two, laptop);
  from_laptop.username = "laptop-copy";
  put_record(laptop.author, schema::member_key(two.account_id()), from_laptop, 100);
  auto from_phone = member_entry(two, phone);
  from_phone.username = "phone-copy";
  from_phone.voice_channel = "lobby";
  put_record(phone.author, schema::member_key(two.account_id()), from_phone, 200);
  // Names the phone, not the account. The account stays listed, but the phone's copy goes with
  // everything in it: the newer name and the "lobby" channel.
  put_record(f.author, schema::removed_member_key(phone.id()), schema::RemovedMember{1, "o"});
  // The listing takes the contents the member map read and checked: a copy
  // of a certified entry by another device, and a certificate whose
  // signature does not hold, still count for nothing.
  const Device copier, forger;
  // The content is the laptop's, certificate included, but the author is another device. Written
  // with 300, it would be the newest copy of `two` if it were accepted.
  put_record(copier.author, schema::member_key(two.account_id()), from_laptop, 300);
  const MasterKey forged = MasterKey::generate();
  auto bad = member_entry(forged, forger);
  // The device name is covered by the signature, so changing it after certification makes the
  // certificate fail.
  bad.device_cert->device_name = "renamed after signing";
  put_record(forger.author, schema::member_key(forged.account_id()), bad, 100);
  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  const auto server = meta(f, o.account_id());
  put_record(f.author, schema::kServerMetaKey, server);

  const auto listed = run(list_members_inner(*state, ns, server));
  ASSERT_TRUE(listed) << listed.error().display();
  std::map<std::string, schema::dto::MemberView> views;
  for (const auto& v : *listed) views.emplace(v.account_id, v);
  EXPECT_FALSE(views.contains(legacy.id()));
  ASSERT_TRUE(views.contains(upgraded.account_id()));
  EXPECT_EQ(views.at(upgraded.account_id()).username, "account-name");
  EXPECT_EQ(views.at(upgraded.account_id()).devices, std::vector{legacy.id()});
  ASSERT_TRUE(views.contains(two.account_id()));
  const auto& kept = views.at(two.account_id());
  EXPECT_EQ(kept.devices, std::vector{laptop.id()});
  EXPECT_EQ(kept.username, "laptop-copy");
  EXPECT_EQ(kept.node_id, laptop.id());
  EXPECT_EQ(kept.voice_channel, std::nullopt);
  // The owner, `upgraded` and `two` remain. The legacy device's id and the forged account have no
  // view of their own.
  EXPECT_EQ(views.size(), 3u);
}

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
  // Only the owner is left. One unreadable entry costs that member its place but does not fail the
  // listing.
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(log_lines("member content unavailable, skipping").size(), 1u);
  const auto fetch = log_lines("member entry content");
  ASSERT_EQ(fetch.size(), 1u);
  EXPECT_NE(fetch[0].find("node_id=" + waiting.account_id()), std::string::npos) << fetch[0];
}

// Goes through the shell as the page does, so it also covers the parsing of arguments, the JSON
// that comes back and the wording of refusals.
TEST_F(ServerCommandTest, ListMembersAnswersThePageWithTheMemberList) {
  auto shell = std::make_shared<platform::shell::RecordingShell>();
  shell->state().manage(state);
  // Folds three outcomes into one string: no answer at all, the answer's JSON, or the error
  // message behind "rejected: ". Tests can then compare plain text.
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
    roles[std::string(member.find("accountId")->as_string())] = member.find("role")->as_string();
  EXPECT_EQ(roles, (std::map<std::string, std::string>{{o.account_id(), "owner"}, {two.account_id(), "admin"}}));

  // A malformed id has a fixed wording and is compared in full. For the absent argument only the
  // start of the text is checked, so the rest may change freely.
  EXPECT_EQ(call("{\"namespaceId\":\"not-a-server\"}"), "rejected: invalid server id");
  EXPECT_EQ(call("{}").rfind("rejected: ", 0), 0u);
  // `call` holds `shell` by reference, so it must not be used from here on.
  shell.reset();
}

// Covers each source a listed name can come from: a placeholder, the local record, the server's
// metadata and the address of an instance.
TEST_F(ServerCommandTest, ListServersAnswersFromLocalRecordsAndPromotesOurOldServer) {
  EXPECT_EQ(run(list_servers(*state))->size(), 0u);

  const auto waiting = platform::docs::NamespaceSecret::generate().id().to_string();
  const auto named = platform::docs::NamespaceSecret::generate().id().to_string();
  p2p::state::ServerRecord malformed;
  malformed.namespace_id = "not a namespace";
  // Must come before the calls to `remember_server`, because it replaces the whole list. The
  // malformed record is passed over: five records and instances go in, four views come out.
  ASSERT_TRUE(state->write_servers({malformed}));
  ASSERT_TRUE(state->remember_server(waiting, std::nullopt));
  ASSERT_TRUE(state->remember_server(named, std::nullopt));
  ASSERT_TRUE(state->remember_server_name(named, "Book club"));
  // Founded here before owning accounts existed; this device is certified here.
  ASSERT_TRUE(state->remember_server(ns_text, std::nullopt));
  // The throwaway device only fills the parameter; the next line puts this device in as founder,
  // which is what makes the server ours.
  auto old = meta(Device{}, std::nullopt, "Lab");
  old.owner_node_id = state->device_id();
  put_record(node.identity().author(), schema::kServerMetaKey, old);
  join_here();
  state->standard().registry().add_server(*core::standard::ServerId::from_str("std-" + std::string(32, 'a')),
                                          "https://chat.example.org");

  auto listed = run(list_servers(*state));
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 4u);
  // The views follow the order in which the servers were remembered, with the instance last, so
  // the indexes below depend on the setup above.
  const auto& syncing = (*listed)[0];
  EXPECT_EQ(syncing.namespace_id, waiting);
  EXPECT_EQ(syncing.name, "Syncing\u2026");
  EXPECT_EQ(syncing.owner_node_id, "");
  EXPECT_EQ(syncing.owner_account, std::nullopt);
  EXPECT_EQ(syncing.created_at, 0u);
  EXPECT_EQ((*listed)[1].name, "Book club");
  const auto& ours = (*listed)[2];
  EXPECT_EQ(ours.name, "Lab");
  EXPECT_EQ(ours.owner_account, std::nullopt);  // as read; the promotion shows next time
  // Listing has a side effect: the name read from the metadata is now in the local record too.
  EXPECT_EQ(state->server_name(ns_text), "Lab");
  const auto& standard = (*listed)[3];
  EXPECT_EQ(standard.name, "chat.example.org");
  // An instance's server has an empty string as owner account, while a server whose owner is not
  // known has no value at all.
  EXPECT_EQ(standard.owner_account, "");
  EXPECT_EQ(standard.created_at, 0u);
  EXPECT_EQ(standard.instance, "https://chat.example.org");

  listed = run(list_servers(*state));
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ((*listed)[2].owner_account, state->account_id());
  EXPECT_EQ(state->pinned_owner_account(ns_text), state->account_id());
  EXPECT_TRUE(log_lines("could not record this account as the server's owner").empty());
}

TEST_F(ServerCommandTest, OldServerIsNotPromotedBeforeThisDeviceIsCertified) {
  ASSERT_TRUE(state->remember_server(ns_text, std::nullopt));
  auto old = meta(Device{}, std::nullopt, "Lab");
  old.owner_node_id = state->device_id();
  put_record(node.identity().author(), schema::kServerMetaKey, old);
  // Two rounds are needed because a promotion shows only in the listing after the one that made
  // it. A single round would pass even if the server had been promoted.
  for (int i = 0; i < 2; ++i) {
    auto listed = run(list_servers(*state));
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().owner_account, std::nullopt);
  }
  // No failure is logged either: a device without a certificate leaves the old server alone
  // quietly.
  EXPECT_TRUE(log_lines("could not record this account as the server's owner").empty());
}

TEST_F(ServerCommandTest, CreateServerFoundsAServerOwnedHere) {
  const auto app = std::make_shared<platform::shell::RecordingShell>();  // holds no state: no sync task starts
  struct Case {
    std::string name;
    bool idle;
    std::optional<std::string> recorded;
    schema::MemberStatus status;
  };
  // The name is kept as typed, spaces included, in the answer and in the metadata. The local
  // record differs for a blank name: "   " founds a server but leaves no recorded name.
  const std::vector<Case> cases = {
      {"  Lab  ", false, "  Lab  ", schema::MemberStatus::kOnline},
      {"   ", false, std::nullopt, schema::MemberStatus::kOnline},
      {"Idle", true, "Idle", schema::MemberStatus::kAway},
  };
  for (const Case& c : cases) {
    // Set before the server is founded, because the founder's listed status has to reflect it.
    state->set_idle(c.idle);
    auto created = run(create_server(*app, *state, c.name, std::nullopt));
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_EQ(created->name, c.name);
    EXPECT_EQ(created->owner_node_id, state->device_id());
    EXPECT_EQ(created->owner_account, state->account_id());
    EXPECT_FALSE(created->gated);
    EXPECT_FALSE(created->removed);
    EXPECT_EQ(created->icon_hash, std::nullopt);
    EXPECT_EQ(created->host, std::nullopt);
    EXPECT_EQ(created->instance, std::nullopt);

    const auto ns_id = *platform::docs::NamespaceId::parse(created->namespace_id);
    auto opened = stores.docs->open(ns_id);
    ASSERT_TRUE(opened && *opened);
    std::map<std::string, std::string> entries;  // key to author
    // An empty prefix matches every key, so the comparison below shows that founding writes
    // exactly two entries, the metadata and the founder's member entry, both authored by this
    // device.
    auto stream = (**opened).query(platform::docs::Query::key_prefix({}));
    ASSERT_TRUE(stream);
    while (auto item = stream->next()) {
      ASSERT_TRUE(*item);
      const auto& e = (*item)->entry;
      entries[std::string(e.key.begin(), e.key.end())] = e.author.to_string();
    }
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{std::string(schema::kServerMetaKey), state->device_id()},
                                                           {schema::member_key(state->account_id()), state->device_id()}}));
    const auto read = run(read_server_meta(*state, ns_id));
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->name, c.name);
    EXPECT_EQ((*read)->created_at, created->created_at);
    auto members = run(list_members_inner(*state, ns_id, **read));
    ASSERT_TRUE(members) << members.error().display();
    ASSERT_EQ(members->size(), 1u);
    // The answer, the metadata and the founder's entry share one moment; reading the clock
    // separately for each could make them differ.
    EXPECT_EQ(members->front().joined_at, created->created_at);
    EXPECT_EQ(members->front().role, MemberRole::owner);
    EXPECT_EQ(members->front().status, c.status);

    EXPECT_EQ(state->server_name(created->namespace_id), c.recorded);
    auto records = state->server_records();
    ASSERT_TRUE(records);
    // The state is shared by all rounds and its records pile up, so the new one is looked up by id
    // and not by position.
    const auto record = std::find_if(records->begin(), records->end(),
                                     [&](const auto& r) { return r.namespace_id == created->namespace_id; });
    ASSERT_NE(record, records->end());
    EXPECT_EQ(record->owner_node_id, state->device_id());
    EXPECT_TRUE(record->shared_with_friends);
  }

  // An instance is asked to make the server; none listens here.
  const auto standard = run(create_server(*app, *state, "Team", "http://127.0.0.1:1"));
  ASSERT_FALSE(standard);
  EXPECT_EQ(standard.error().display(), "127.0.0.1:1 could not be reached (nothing answered)");
}

// Needs no state, hence no fixture. The second key merely supplies a well-formed device id.
TEST(AccountCode, NamesAnAccountByItsIdOrAFriendCode) {
  const std::string account = MasterKey::generate().account_id();
  const std::string device = MasterKey::generate().account_id();
  struct Case {
    std::string text;
    bool parses;
  };
  // White space around the code is ignored and the device part may be left out, but the prefix
  // must be in lower case and the account part must be a real key.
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
    // Asserted first, so that the value and the error below are read only in the case that has
    // them.
    ASSERT_EQ(parsed.has_value(), c.parses) << c.text;
    if (parsed)
      EXPECT_EQ(*parsed, account) << c.text;
    else
      EXPECT_EQ(parsed.error().message(), "that is not an account code") << c.text;
  }
}

}  // namespace
}  // namespace quor::commands::server
