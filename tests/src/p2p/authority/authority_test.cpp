// Server authority over a real document and blob store: members, lineage,
// admissions, metadata, removals, membership and who runs a server.
#include "src/p2p/authority/authority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/hex.h"
#include "core/public_key.h"
#include "core/signature.h"
#include "src/commands/server/server.h"
#include "src/p2p/authority/read.h"
#include "tests/src/p2p/authority/authority_fixture.h"

namespace quor::p2p::authority::testing {
namespace {

namespace schema = core::schema;
namespace server = commands::server;
using schema::Admission;

using AuthorityTest = AuthorityFixture;

// A device speaks for one account at a time, the one in its newest member entry whose certificate
// holds. The three devices show a newer claim winning, a newer claim failing and a claim whose
// content has not arrived.
TEST_F(AuthorityTest, MembersTakeTheNewestCertifiedClaimThatHolds) {
  const MasterKey a = MasterKey::generate();
  const MasterKey b = MasterKey::generate();
  const Device moved, forged, waiting;
  put_record(moved.author, schema::member_key(a.account_id()), member_entry(a, moved), 10);
  // This device claimed A at 10 and B at 20, so it counts for B and must no longer appear among
  // A's devices.
  put_record(moved.author, schema::member_key(b.account_id()), member_entry(b, moved), 20);
  // Claims B, but certified by A: only the older claim holds.
  put_record(forged.author, schema::member_key(a.account_id()), member_entry(a, forged), 10);
  // The key names B but the certificate inside is A's, so the entry at 20 is passed over and the
  // one at 10 decides.
  put_record(forged.author, schema::member_key(b.account_id()), member_entry(a, forged), 20);
  // An entry that cannot be read proves nothing, so this device is expected neither in the map nor
  // among A's devices.
  put_missing(waiting.author, schema::member_key(a.account_id()));

  const MemberMap map = run(members(stores, ns));
  EXPECT_EQ(map, (MemberMap{{moved.id(), b.account_id()}, {forged.id(), a.account_id()}}));
  EXPECT_EQ(run(devices_of(stores, ns, a.account_id())), DeviceSet{forged.id()});
  EXPECT_EQ(run(devices_of(stores, ns, b.account_id())), DeviceSet{moved.id()});
  EXPECT_EQ(run(member_devices(stores, ns)), map);
}

// The readings list a prefix in key order and sort it after; what they give
// must be what the store's author order gives, also past its first page.
TEST_F(AuthorityTest, PrefixListingsStandInTheStoresAuthorOrder) {
  const Device a, b, c;
  // 110 keys for each of 3 authors make the 330 entries expected below. The keys sort as text, k10
  // before k2, so the order of writing is not the key order either.
  for (int i = 0; i < 110; ++i)
    for (const Device* d : {&a, &b, &c}) put(d->author, "member/k" + std::to_string(i), "{}");
  // Shares the letters "member" but not the slash, so a listing of "member/" must leave it out.
  put(a.author, "membership/outside", "{}");
  // Written and then deleted: the key lies inside the prefix, but neither the query nor the
  // listing may return it, or the count would be 331.
  put(b.author, "member/emptied", "{}");
  ASSERT_TRUE(doc->delete_key(b.author.id(), as_bytes(std::string_view("member/emptied"))));

  auto stream = doc->query(read::prefix("member/"));
  ASSERT_TRUE(stream);
  auto expected = stream->collect();
  ASSERT_TRUE(expected) << expected.error().message();
  ASSERT_EQ(expected->size(), 330u);
  const read::Listing listed = read::listing(OpenDoc(*doc), read::prefix("member/"));
  // A listing that did not start or broke off could be short, so both flags are checked before its
  // entries are compared.
  EXPECT_FALSE(listed.unstarted);
  EXPECT_FALSE(listed.broken);
  ASSERT_EQ(listed.entries.size(), expected->size());
  for (std::size_t i = 0; i < listed.entries.size(); ++i) {
    EXPECT_EQ(listed.entries[i].author, (*expected)[i].entry.author) << i;
    EXPECT_EQ(listed.entries[i].key, (*expected)[i].entry.key) << i;
  }
}

TEST_F(AuthorityTest, LineageStartsFromTheFoundingDeviceAndSurvivesItsMigration) {
  const MasterKey r = MasterKey::generate();
  const MasterKey r2 = MasterKey::generate();
  const MasterKey m = MasterKey::generate();
  const Device founding, stranger;
  join(r, founding);
  join(m, stranger);
  // A member's hand-over of "its" ownership to the owner gives it nothing.
  hand_over(m, stranger, r.account_id(), 10);
  // M's hand-over is properly signed, but M is not tied to the founding device, so the lineage
  // stays at R alone.
  EXPECT_EQ(run(owner_lineage(stores, ns, r.account_id(), founding.id())), std::vector{r.account_id()});

  // The founder's account migrates: its member entry for R goes, and the
  // founding device writes R's hand-over to R2.
  ASSERT_TRUE(doc->delete_prefix(founding.author.id(), as_bytes(schema::member_key(r.account_id()))));
  hand_over(r, founding, r2.account_id(), 20);
  // The list runs from the present owner back to earlier ones. R's member entry has been deleted
  // by now, so it is the hand-over written by the founding device that still ties R to the root.
  EXPECT_EQ(run(owner_lineage(stores, ns, r2.account_id(), founding.id())),
            (std::vector{r2.account_id(), r.account_id()}));
  // A device that wrote nothing roots nothing.
  EXPECT_EQ(run(owner_lineage(stores, ns, r2.account_id(), Device().id())), std::vector{r2.account_id()});
}

// An owner O (founding device F), a delegate admin D admitted at 5, and
// admissions of new accounts written by D's device.
struct Admissions {
  MasterKey owner = MasterKey::generate();
  MasterKey delegate = MasterKey::generate();
  Device founding, delegate_device;
};

TEST_F(AuthorityTest, EachRefusedAdmissionIsLoggedWithItsServerAndAccount) {
  Admissions s;
  join(s.owner, s.founding);
  const Admission delegation = s.owner.admit(ns_text, s.delegate.account_id(), MemberRole::admin, 5);
  put_admission(s.founding, delegation);
  // Never admitted by the owner, so what this account signs carries no weight of its own. It signs
  // the three admissions that must be refused, each for a different reason.
  const MasterKey stranger = MasterKey::generate();
  const std::string at_admin = MasterKey::generate().account_id();
  const std::string unentitled = MasterKey::generate().account_id();
  const std::string forged = MasterKey::generate().account_id();
  const std::string owned = MasterKey::generate().account_id();
  // Admission at admin without a delegation is refused for its role. The next one asks for member
  // alone and is refused because its signer has no standing.
  put_admission(s.delegate_device, stranger.admit(ns_text, at_admin, MemberRole::admin, 10));
  put_admission(s.delegate_device, stranger.admit(ns_text, unentitled, MemberRole::member, 10));
  Admission by_stranger = stranger.admit(ns_text, forged, MemberRole::member, 10);
  // The link is a genuine delegation to the delegate account, but the signature over the admission
  // is the stranger's. The date 10 lies after the delegation at 5, so time is not the reason for
  // the refusal.
  by_stranger.delegated_by = delegation;
  put_admission(s.delegate_device, by_stranger);
  // The owner's admission at 10 beats a delegated one at 20, silently.
  put_admission(s.founding, s.owner.admit(ns_text, owned, MemberRole::member, 10));
  // A valid delegated admission of the same account, with a later date. It loses to the owner's
  // own, so the map must show 10 and not 20.
  Admission delegated = s.delegate.admit(ns_text, owned, MemberRole::member, 20);
  delegated.delegated_by = delegation;
  put_admission(s.delegate_device, delegated);

  const AdmissionMap map = run(admissions(stores, ns, s.owner.account_id(), s.founding.id()));
  // The two are the delegate, admitted by the owner at 5, and `owned`. The three refused accounts
  // must be missing.
  EXPECT_EQ(map.size(), 2u);
  ASSERT_TRUE(map.contains(owned));
  EXPECT_EQ(map.at(owned).issued_at, 10u);

  const std::vector<std::pair<std::string, std::string>> warned = {
      {"ignoring an admission at a role only the owner may give", at_admin},
      {"ignoring an admission nobody here was entitled to sign", unentitled},
      {"ignoring an admission not signed by the admin it names", forged},
  };
  for (const auto& [message, account] : warned) {
    const auto lines = log_lines(message);
    // The admissions were read once, so each refusal must have left one line and not several.
    ASSERT_EQ(lines.size(), 1u) << message;
    EXPECT_NE(lines[0].find("ns=" + ns_text), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("account=" + account), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
  }
  auto text = logs->tail(1 << 22);
  ASSERT_TRUE(text);
  // Losing to a better admission is no refusal, so the log must not name this account at all.
  EXPECT_EQ(text->find("account=" + owned), std::string::npos) << *text;
}

// A host key may sign admissions for the owner while a binding is in force. The binding counts
// from its start up to, but not including, its end, and a later binding can bring that end
// forward.
TEST_F(AuthorityTest, HostedAdmissionsHoldFromTheBindingToItsEnd) {
  Admissions s;
  join(s.owner, s.founding);
  const core::crypto::SigningKey host = core::crypto::SigningKey::generate();
  const std::string host_id = core::public_key_text(host.public_key());
  auto bind = [&](std::uint64_t bound_at, std::optional<std::uint64_t> unbound_at) {
    auto b = core::host::HostBinding::create(ns_text, host_id, "203.0.113.7:4433", s.owner.account_id(), bound_at);
    // The end is filled in before the owner and then the host sign, so both signatures are made
    // with the final fields in place.
    b.unbound_at = unbound_at;
    b = s.owner.sign_host_binding(b);
    b.host_signature = core::sign_text(host, b.host_bytes());
    return b;
  };
  schema::InviteRecord invite;
  invite.namespace_id = ns_text;
  invite.id = "0123456789abcdef0123456789abcdef";
  invite.secret_hash = std::string(64, 'f');
  invite.approval = schema::InviteApproval::automatic;
  invite.issued_at = 50;
  // The owner signs the invite, dated 50. The same invite is used for each hosted admission below,
  // so the cases differ in their binding and their date alone.
  invite = s.owner.sign_invite(invite);
  // Builds an admission signed with the host's key instead of an account's. The binding and the
  // invite travel inside it, so a reader finds there on what grounds the host signed.
  auto hosted = [&](const core::host::HostBinding& binding, std::uint64_t at) {
    Admission a;
    a.namespace_id = ns_text;
    a.account = MasterKey::generate().account_id();
    a.issued_at = at;
    a.signature = core::sign_text(host, Admission::signing_bytes(ns_text, a.account, a.role, at));
    a.hosted_by = core::host::HostGrant{binding, invite};
    return a;
  };

  // In force from 100 to 300: an admission dated 100 must count, and one dated 300 is already too
  // late.
  const auto first = bind(100, 300);
  const Device host_device;
  put_record(s.founding.author, schema::kServerHostKey, first);
  const Admission at_bound = hosted(first, 100);
  const Admission at_unbound = hosted(first, 300);
  put_admission(host_device, at_bound);
  put_admission(host_device, at_unbound);
  // A later binding ends an open one at its own bound time.
  const auto open = bind(400, std::nullopt);
  const Device other_founding_writer;
  // Taken alone, the binding opened at 400 has no end and would cover 500. The binding of 500
  // written next closes it at that moment, and since the end itself is excluded, this admission is
  // refused.
  const Admission at_rebound = hosted(open, 500);
  put_admission(host_device, at_rebound);
  // Another author writes this one, so it stands beside the founding device's entry under the same
  // key instead of replacing it.
  put_record(other_founding_writer.author, schema::kServerHostKey, bind(500, std::nullopt));

  const AdmissionMap map = run(admissions(stores, ns, s.owner.account_id(), s.founding.id()));
  EXPECT_TRUE(map.contains(at_bound.account));
  EXPECT_FALSE(map.contains(at_unbound.account));
  EXPECT_FALSE(map.contains(at_rebound.account));
  const auto lines = log_lines("ignoring an admission a VPS had no standing to sign");
  // One line for each of the two refused admissions. The accounts are random and the order of the
  // lines is not fixed, so the loop looks for each account in either line.
  ASSERT_EQ(lines.size(), 2u);
  for (const Admission* refused : {&at_unbound, &at_rebound}) {
    const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find("account=" + refused->account) != std::string::npos;
    });
    EXPECT_TRUE(named) << refused->account;
  }
}

// Accepting metadata: each case from a fresh servers.json, with what it
// records and the warning it draws.
struct MetaCase {
  std::string name;
  bool pin_founding;            // F pinned as the founding device
  bool pin_owner;               // O pinned as the owning account
  std::function<schema::ServerMeta(const schema::ServerMeta& base)> entry;  // base names F and O
  std::string author;           // "F", "O'" (a device of O), "A" (a direct admin's), "X"
  bool accepted;
  std::string warning;          // empty: none
  std::string pinned_after;     // "O", "O2" or "" (none)
  std::uint64_t dated = 40;     // the entry's date; the admin is removed at 50
};

TEST_F(AuthorityTest, AcceptServerMetaDecidesEachCase) {
  const MasterKey o = MasterKey::generate();
  const MasterKey o2 = MasterKey::generate();
  const MasterKey former = MasterKey::generate();
  const MasterKey admin = MasterKey::generate();
  const Device f, o_device, admin_device, x;
  join(o, f);
  join(o, o_device);
  join(admin, admin_device);
  // The admin's standing lasts from 5 until its removal at 50. A row dated 40, the default, falls
  // inside that span, and the row dated 50 shows that the moment of removal no longer counts.
  put_admission(f, o.admit(ns_text, admin.account_id(), MemberRole::admin, 5));
  put_record(f.author, schema::removed_member_key(admin.account_id()), schema::RemovedMember{50, o.account_id()});
  // O took the server over from `former`, which the founding device held first.
  join(former, f);
  hand_over(former, f, o.account_id(), 3);

  // These helpers each copy the base metadata and change one field, so a row differs from good
  // metadata just in what its name says.
  auto no_owner = [](const schema::ServerMeta& m) {
    auto c = m;
    c.owner_account.reset();
    return c;
  };
  auto named = [](std::string account) {
    // The account is captured by value, because the returned function is called long after `named`
    // has returned.
    return [account](const schema::ServerMeta& m) {
      auto c = m;
      c.owner_account = account;
      return c;
    };
  };
  auto same = [](const schema::ServerMeta& m) { return m; };
  auto renamed_node = [&](const schema::ServerMeta& m) {
    auto c = m;
    c.owner_node_id = x.id();
    return c;
  };
  // Rows marked A have no owning account pinned, rows marked B have O pinned. The number tells
  // what the metadata says: 1 names no owning account, 2 names one (under B the pinned one), and 3
  // names an account other than the pinned one. A2 naming a former owner shows that the account
  // recorded is the end of the hand-overs, O, and not the one in the metadata.
  const std::vector<MetaCase> cases = {
      {"A1 by the founding device it names", false, false, no_owner, "F", true, "", ""},
      {"A1 by another device", false, false, no_owner, "X", false,
       "ignoring server metadata not signed by the owner it names", ""},
      {"A1 naming another founding device than the pinned one", true, false,
       [&](const schema::ServerMeta& m) { return renamed_node(no_owner(m)); }, "X", false,
       "ignoring server metadata claiming an owner other than the pinned one", ""},
      {"A2 by the founding device", true, false, same, "F", true, "", "O"},
      {"A2 for a server no longer held records nothing", false, false, same, "F", true, "", ""},
      {"A2 naming a former owner records the present one", true, false, named(former.account_id()), "F", true, "",
       "O"},
      {"A2 by another device", true, false, same, "X", false,
       "ignoring an owning account not established by the founding device", ""},
      {"B1", true, true, no_owner, "F", false, "ignoring server metadata that drops the owning account", "O"},
      {"B2 by a device of the owner", true, true, renamed_node, "O'", true, "", "O"},
      {"B2 by a direct admin", true, true, same, "A", true, "", "O"},
      {"B2 by a direct admin removed before", true, true, same, "A", false,
       "ignoring server metadata not signed by a device of the owning account", "O", 50},
      {"B2 by a direct admin, founding device changed", true, true, renamed_node, "A", false,
       "ignoring server metadata not signed by a device of the owning account", "O"},
      // A join by invite pins the owning account before any founding device.
      {"B2 by a device of the owner, no founding device pinned", false, true, renamed_node, "O'", true, "", "O"},
      {"B2 by a direct admin, no founding device pinned", false, true, same, "A", false,
       "ignoring server metadata not signed by a device of the owning account", "O"},
      {"B2 by a stranger", true, true, same, "X", false,
       "ignoring server metadata not signed by a device of the owning account", "O"},
      {"B3 a former owner's metadata", true, true, named(former.account_id()), "O'", false, "", "O"},
      {"B3 by a device of the owner", true, true, named(o2.account_id()), "O'", true, "", "O2"},
      {"B3 by an admin", true, true, named(o2.account_id()), "A", false,
       "ignoring a handover not signed by the account that owns the server", "O"},
  };
  const std::map<std::string, std::string> authors = {
      {"F", f.id()}, {"O'", o_device.id()}, {"A", admin_device.id()}, {"X", x.id()}};
  const std::map<std::string, std::string> accounts = {{"O", o.account_id()}, {"O2", o2.account_id()}};
  const auto servers_json = dir.path() / "servers.json";
  const auto base = meta(f, o.account_id());
  for (const MetaCase& c : cases) {
    std::filesystem::remove(servers_json);
    if (c.pin_founding) {
      ASSERT_TRUE(state->remember_server(ns_text, f.id()));
    }
    if (c.pin_owner) {
      ASSERT_TRUE(state->remember_invited_server(ns_text, o.account_id()));
    }
    // Taken after the pins are set, so the file's change by them is not counted. Where no file
    // exists the default time stands in, and a file created by the call would still show as
    // rewritten.
    const auto before = std::filesystem::exists(servers_json) ? std::filesystem::last_write_time(servers_json)
                                                              : std::filesystem::file_time_type{};
    // The log keeps growing over the rows and several rows draw the same warning, so what counts
    // is one line more than before.
    const std::size_t warned = c.warning.empty() ? 0 : log_lines(c.warning).size();
    EXPECT_EQ(run(accept_server_meta(*state, ns, c.entry(base), authors.at(c.author), c.dated)), c.accepted) << c.name;
    if (!c.warning.empty()) {
      const auto lines = log_lines(c.warning);
      ASSERT_EQ(lines.size(), warned + 1) << c.name;
      EXPECT_NE(lines.back().find("ns=" + ns_text), std::string::npos) << c.name;
    }
    const auto pinned = state->pinned_owner_account(ns_text);
    // The empty name stands for no pin and is not in the map, so it has to be sorted out before
    // at(), which would throw on it.
    EXPECT_EQ(pinned.value_or(""), c.pinned_after.empty() ? "" : accounts.at(c.pinned_after)) << c.name;
    // servers.json is rewritten only where an owning account is recorded.
    const bool records = c.name.starts_with("A2 by the founding") || c.name.starts_with("A2 naming") ||
                         c.name == "B3 by a device of the owner";
    const bool rewritten = std::filesystem::exists(servers_json) &&
                           std::filesystem::last_write_time(servers_json) != before;
    // The three rows that record are picked by their names above, so renaming one of them changes
    // what is expected here.
    EXPECT_EQ(rewritten, records) << c.name;
  }
}

// Metadata whose owner cannot be recorded is refused as a whole, not accepted without a pin.
// Questions of belonging are answered with no when the file cannot be read, whereas a claim about
// a server that is simply not held passes.
TEST_F(AuthorityTest, AFailedRecordingIgnoresTheEntryWithTheError) {
  const MasterKey o = MasterKey::generate();
  const Device f;
  // servers.json cannot be read or written.
  std::filesystem::create_directory(dir.path() / "servers.json");
  EXPECT_FALSE(run(accept_server_meta(*state, ns, meta(f, o.account_id()), f.id(), 1)));
  const auto lines = log_lines("could not record the owning account");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("err="), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("ns=" + ns_text), std::string::npos) << lines[0];
  // Nor can a presence claimant be judged: it does not belong.
  EXPECT_FALSE(run(claimant_belongs(*state, ns_text, o.account_id(), f.id())));
  EXPECT_FALSE(run(device_belongs(*state, ns_text, f.id())));
}

TEST_F(AuthorityTest, MetadataIsReadNewestFirstWithTiesInAuthorOrder) {
  const MasterKey o = MasterKey::generate();
  Device f, d1, d2;
  // Ids are random, so the two are put in order here: d1 must have the smaller id to win the tie
  // at 200.
  if (d2.id() < d1.id()) std::swap(d1, d2);
  join(o, f);
  join(o, d1);
  join(o, d2);
  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  ASSERT_TRUE(state->set_pinned_owner_account(ns_text, o.account_id()));
  put_record(f.author, schema::kServerMetaKey, meta(f, o.account_id(), "oldest"), 100);
  // The loser of the tie is written first, so the two entries are not simply read in the order
  // opposite to the expected one by chance of the ids.
  put_record(d2.author, schema::kServerMetaKey, meta(f, o.account_id(), "second"), 200);
  put_record(d1.author, schema::kServerMetaKey, meta(f, o.account_id(), "first"), 200);
  auto read = run(server::read_server_meta(*state, ns));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->name, "first");

  // A newer entry from a stranger is passed over.
  const Device x;
  // At 300 this is the newest entry, but its writer has no member entry for O. The reading must go
  // on to the next entry instead of stopping or failing.
  put_record(x.author, schema::kServerMetaKey, meta(f, o.account_id(), "stranger's"), 300);
  read = run(server::read_server_meta(*state, ns));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->name, "first");
}

// A join by invite has pinned O's account alone, and only the forger X's
// entries have arrived: its metadata naming O's account on X's device, with
// a hand-over of X's account to O and X's own admission at admin, would
// make X an earlier owner or an admin if X's device were the founding one.
TEST_F(AuthorityTest, NoForgedMetadataIsBelievedWhileOnlyTheOwningAccountIsPinned) {
  const MasterKey o = MasterKey::generate();
  const MasterKey forger = MasterKey::generate();
  const Device f, x;
  join(forger, x);
  hand_over(forger, x, o.account_id(), 10);
  put_admission(x, forger.admit(ns_text, forger.account_id(), MemberRole::admin, 10));
  // Written without a date, so it carries the present time and is newer than the real metadata
  // added later.
  put_record(x.author, schema::kServerMetaKey, meta(x, o.account_id(), "forged"));
  ASSERT_TRUE(state->remember_invited_server(ns_text, o.account_id()));
  auto read = run(server::read_server_meta(*state, ns));
  // The reading itself succeeds and yields no value: metadata that nobody believes is not an
  // error.
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::nullopt);
  // The refused metadata names X's device as the founding one. Reading must not pin it, or later
  // judgements would start from the forger.
  EXPECT_EQ(state->pinned_owner(ns_text), std::nullopt);

  // Once O's own device has written, that is what counts.
  join(o, f);
  // Dated 1, far older than the forged entry, yet it is the one returned: an entry's age matters
  // only among entries that are believed.
  put_record(f.author, schema::kServerMetaKey, meta(f, o.account_id(), "real"), 1);
  read = run(server::read_server_meta(*state, ns));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->name, "real");
  EXPECT_EQ((*read)->owner_node_id, f.id());
}

TEST_F(AuthorityTest, AServerHandedToThisAccountIsTakenOverOnce) {
  const MasterKey old_owner = MasterKey::generate();
  const Device f;
  join(old_owner, f);
  // This node's device must speak for its own account in the document before metadata it writes
  // can count as the owner's.
  join_here();
  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  ASSERT_TRUE(state->set_pinned_owner_account(ns_text, old_owner.account_id()));
  // Both halves of the transfer come from the old owner's device: the signed hand-over at 10 and
  // metadata that names this node's account as owner.
  hand_over(old_owner, f, state->account_id(), 10);
  put_record(f.author, schema::kServerMetaKey, meta(f, state->account_id(), "handed"));

  auto read = run(server::read_server_meta(*state, ns));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->name, "handed");
  // Reading has a side effect here: it moves the pin from the old owner to this account and writes
  // the metadata again under this node's own author, which the lookup below finds.
  EXPECT_EQ(state->pinned_owner_account(ns_text), state->account_id());
  auto ours = doc->get_exact(node.identity().author().id(), as_bytes(schema::kServerMetaKey), false);
  ASSERT_TRUE(ours && *ours);
  const auto written_at = (*ours)->entry.timestamp;

  // Our own entry counts from now on and is not written again.
  read = run(server::read_server_meta(*state, ns));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->name, "handed");
  ours = doc->get_exact(node.identity().author().id(), as_bytes(schema::kServerMetaKey), false);
  ASSERT_TRUE(ours && *ours);
  // The same timestamp shows that the second reading wrote nothing; otherwise each reading would
  // produce a new entry.
  EXPECT_EQ((*ours)->entry.timestamp, written_at);
}

TEST_F(AuthorityTest, WritingMetadataOfAnAbsentServerFails) {
  const Device f;
  const auto absent = docs::NamespaceSecret::generate().id();
  // The server is on record although no document with its id exists here. The write gets as far as
  // looking for the document, and the missing pin afterwards shows that a failed write records no
  // owner.
  ASSERT_TRUE(state->remember_server(absent.to_string(), f.id()));
  auto written = run(write_server_meta(*state, absent, meta(f, std::nullopt), state->account_id()));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "not found: server");
  EXPECT_EQ(state->pinned_owner_account(absent.to_string()), std::nullopt);

  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  // The metadata names "someone else", but the account that ends up pinned is the one passed as
  // the last argument.
  ASSERT_TRUE(run(write_server_meta(*state, ns, meta(f, "someone else"), state->account_id())));
  EXPECT_EQ(state->pinned_owner_account(ns_text), state->account_id());
}

// Five removals are written and two count. Dropped are the one from a device that does not run the
// server and the two aimed at the owner, one by account and one by the founding device's id.
TEST_F(AuthorityTest, RemovalsCountOnlyFromRunningDevicesAndNeverOfTheOwner) {
  const MasterKey o = MasterKey::generate();
  const MasterKey gone = MasterKey::generate();
  const MasterKey stays = MasterKey::generate();
  const MasterKey waiting = MasterKey::generate();
  const Device f, gone_device, stays_device, x;
  join(o, f);
  join(gone, gone_device);
  join(stays, stays_device);
  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  put_record(f.author, schema::kServerMetaKey, meta(f, o.account_id()));
  put_record(f.author, schema::removed_member_key(gone.account_id()), schema::RemovedMember{70, "o"});
  put_record(x.author, schema::removed_member_key(stays.account_id()), schema::RemovedMember{80, "x"});
  put_record(f.author, schema::removed_member_key(o.account_id()), schema::RemovedMember{90, "o"});
  put_record(f.author, schema::removed_member_key(f.id()), schema::RemovedMember{90, "o"});
  // The content of this removal never arrives. The entry still counts because a running device
  // wrote it, and it is listed with time 0, since its real time cannot be read.
  put_missing(f.author, schema::removed_member_key(waiting.account_id()));

  auto removed = run(server::read_removals(*state, ns));
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_EQ(*removed, (RemovalMap{{gone.account_id(), 70}, {waiting.account_id(), 0}}));
  const auto lines = log_lines("ignoring member removal by a device that does not run the server");
  // The owner's two removals come from a device that does run the server, so they are dropped
  // without this warning; the single line is about x.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("node_id=" + x.id()), std::string::npos) << lines[0];

  EXPECT_FALSE(run(is_member(*state, ns, gone_device.id())));
  EXPECT_TRUE(run(is_member(*state, ns, stays_device.id())));
  EXPECT_TRUE(run(is_member(*state, ns, f.id())));
  EXPECT_FALSE(run(is_member(*state, ns, x.id())));
  // A device with no member entry of its own belongs through its account.
  EXPECT_TRUE(run(device_is_member(*state, ns, stays.account_id(), x.id())));
  // This device has a member entry of its own, for the removed account. That entry decides, and
  // naming an account in good standing does not help.
  EXPECT_FALSE(run(device_is_member(*state, ns, stays.account_id(), gone_device.id())));
  EXPECT_FALSE(run(server::we_are_removed(*state, ns)));
  // Claims about servers this device does not hold are not judged.
  EXPECT_TRUE(run(claimant_belongs(*state, docs::NamespaceSecret::generate().id().to_string(), "a", "b")));
  EXPECT_TRUE(run(claimant_belongs(*state, "not an id", "a", "b")));
  // A record naming an id of the right form that is no key: no document can
  // have it, so nobody is found in it.
  const std::string no_key(64, 'f');
  // Guards the premise of the case: the id is well-formed hex of 32 bytes, but not a valid public
  // key.
  ASSERT_FALSE(core::crypto::is_valid_point(*core::hex_decode_array<32>(no_key)));
  // Put on record so that the claim is judged, unlike the two about servers not held, which pass
  // unjudged.
  ASSERT_TRUE(state->remember_server(no_key, std::nullopt));
  EXPECT_FALSE(run(claimant_belongs(*state, no_key, stays.account_id(), x.id())));
}

// Answers about a single account or device are read on their own and compared with the full maps
// over the same document. Both ways must agree for owners, admins, delegated members, refused
// accounts and removed ones.
TEST_F(AuthorityTest, OneAccountsReadingsAgreeWithTheWholeLists) {
  const MasterKey o = MasterKey::generate(), e = MasterKey::generate(), late = MasterKey::generate();
  const MasterKey m = MasterKey::generate(), p = MasterKey::generate(), q = MasterKey::generate();
  const MasterKey r = MasterKey::generate(), gone = MasterKey::generate();
  const Device f, e_device, late_device, m_device, p_device, q_device, r_device, gone_device, other, nobody;
  for (const auto& [account, device] : std::vector<std::pair<const MasterKey*, const Device*>>{
           {&o, &f}, {&e, &e_device}, {&late, &late_device}, {&m, &m_device}, {&p, &p_device},
           {&q, &q_device}, {&r, &r_device}, {&gone, &gone_device}})
    join(*account, *device);
  // `other` wrote an entry for r, then a newer one for p: it speaks for p.
  put_record(other.author, schema::member_key(r.account_id()), member_entry(r, other), 10);
  put_record(other.author, schema::member_key(p.account_id()), member_entry(p, other), 20);
  ASSERT_TRUE(state->remember_server(ns_text, f.id()));
  auto gated = meta(f, o.account_id());
  // On a gated server a member entry is not enough and an admission is needed, which is what makes
  // the cases of q and r fail below.
  gated.gated = true;
  put_record(f.author, schema::kServerMetaKey, gated);

  const Admission e_admin = o.admit(ns_text, e.account_id(), MemberRole::admin, 5);
  put_admission(f, e_admin);
  // An admin later made a member: what it signs from then on leans on nothing.
  const Admission late_admin = o.admit(ns_text, late.account_id(), MemberRole::admin, 5);
  put_admission(f, late_admin);
  put_admission(f, o.admit(ns_text, late.account_id(), MemberRole::member, 9));
  Admission by_e = e.admit(ns_text, m.account_id(), MemberRole::member, 7);
  by_e.delegated_by = e_admin;
  put_admission(e_device, by_e);
  // Signed at 11, after the owner made `late` a member at 9. The attached admin admission of 5 is
  // genuine but no longer stands, so q is not admitted.
  Admission by_late = late.admit(ns_text, q.account_id(), MemberRole::member, 11);
  by_late.delegated_by = late_admin;
  put_admission(late_device, by_late);
  put_admission(f, o.admit(ns_text, p.account_id(), MemberRole::member, 3));
  put_admission(f, o.admit(ns_text, gone.account_id(), MemberRole::member, 3));
  // Removals count from an admin's device, not from a member's.
  put_record(e_device.author, schema::removed_member_key(gone.account_id()), schema::RemovedMember{70, "e"});
  put_record(p_device.author, schema::removed_member_key(m.account_id()), schema::RemovedMember{70, "p"});

  const auto whole_members = run(members(stores, ns));
  Reading whole(stores, ns);
  const AdmissionMap admitted = *run(whole.admissions(o.account_id(), f.id()));
  for (const MasterKey* account : {&o, &e, &late, &m, &p, &q, &r, &gone}) {
    const std::string id = account->account_id();
    // A new Reading for each account, so that no answer can lean on something read for an earlier
    // one.
    Reading one(stores, ns);
    const auto found = admitted.find(id);
    const auto alone = run(one.admission_of(o.account_id(), f.id(), id));
    // Both ways must agree on absence too: for an account without a valid admission the single
    // reading gives no value and the map has no key.
    ASSERT_EQ(alone.has_value(), found != admitted.end()) << id;
    if (alone) {
      EXPECT_EQ(*alone, found->second) << id;
    }
    EXPECT_EQ(*run(one.devices_of(id)), run(claimed_devices(stores, ns, id, whole_members))) << id;
  }
  for (const Device* device : {&f, &e_device, &m_device, &p_device, &r_device, &other}) {
    Reading one(stores, ns);
    const auto found = whole_members.find(device->id());
    // A device missing from the whole map must give no account, not an empty string. `other` must
    // come out as p's, because its entry for p at 20 is newer than that for r at 10.
    EXPECT_EQ(run(one.account_of(device->id())),
              found == whole_members.end() ? std::nullopt : std::optional<std::string>(found->second));
  }
  EXPECT_EQ(admitted.count(m.account_id()), 1u);  // delegated by a standing admin
  EXPECT_EQ(admitted.count(q.account_id()), 0u);  // signed after its admin became a member

  struct Case {
    std::string name;
    const MasterKey* account;
    const Device* device;
    bool belongs;
  };
  // `other` claims r, which is not admitted, yet belongs, because its own newer entry speaks for
  // p, admitted at 3. `nobody` wrote no entry, so the account it claims decides: p passes and r
  // does not.
  const std::vector<Case> cases = {
      {"the owner", &o, &f, true},
      {"a directly admitted admin", &e, &e_device, true},
      {"admitted by an admin", &m, &m_device, true},  // a member's removal does not count
      {"admitted by an admin no longer standing", &q, &q_device, false},
      {"not admitted to a gated server", &r, &r_device, false},
      {"removed by an admin's device", &gone, &gone_device, false},
      {"a device speaking for its newer account", &p, &other, true},
      {"a device belongs through its own entry, whatever the claim names", &r, &other, true},
      {"a device without an entry, for an admitted account", &p, &nobody, true},
      {"a device without an entry, for an account not admitted", &r, &nobody, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(claimant_belongs(*state, ns_text, c.account->account_id(), c.device->id())), c.belongs) << c.name;
}

TEST_F(AuthorityTest, RunsServerFollowsTheDelegationAChannelCarries) {
  const MasterKey o = MasterKey::generate();
  const MasterKey e = MasterKey::generate();
  const MasterKey member = MasterKey::generate();
  const MasterKey g = MasterKey::generate();
  const Device f, e_device, member_device, g_device;
  join(o, f);
  join(e, e_device);
  join(member, member_device);
  join(g, g_device);
  const Admission as_admin = o.admit(ns_text, e.account_id(), MemberRole::admin, 5);
  // The member admission at 9 has the same writer and key and so takes this one's place in the
  // document. The copy a channel carries is then what shows that E was an admin from 5 until 9.
  put_admission(f, as_admin);
  put_admission(f, o.admit(ns_text, e.account_id(), MemberRole::member, 9));
  // G runs the server as a direct admin until its removal at 20.
  put_admission(f, o.admit(ns_text, g.account_id(), MemberRole::admin, 5));
  put_record(f.author, schema::removed_member_key(g.account_id()), schema::RemovedMember{20, o.account_id()});
  const auto server_meta = meta(f, o.account_id());

  struct Case {
    std::string name;
    std::uint64_t created_at;
    bool delegated;
    const Device* writer;
    bool runs;
  };
  // With the delegation attached, E's device runs the server at 7 but not at 4, before the
  // admission, nor at 9, when the new role begins. G needs no delegation, as its admin admission
  // is still in the document: 19 passes, and 20, the time of its removal, does not. The founding
  // device passes without any admission.
  const std::vector<Case> cases = {
      {"while an admin", 7, true, &e_device, true},
      {"from the re-admission on", 9, true, &e_device, false},
      {"before the admin admission", 4, true, &e_device, false},
      {"without a delegation", 7, false, &e_device, false},
      {"a member", 7, false, &member_device, false},
      {"the founding device", 1, false, &f, true},
      {"a direct admin", 19, false, &g_device, true},
      {"a direct admin from its removal on", 20, false, &g_device, false},
  };
  for (const Case& c : cases) {
    schema::ChannelMeta channel;
    channel.name = "general";
    channel.created_at = c.created_at;
    if (c.delegated) channel.delegated_by = as_admin;
    // The creation time goes in twice, inside the channel and as the date at which the writer's
    // standing is judged.
    EXPECT_EQ(run(runs_server(stores, ns, server_meta, f.id(), c.writer->id(), channel, c.created_at)), c.runs)
        << c.name;
  }

  // A server that is not gated gives no value, which is different from an empty set of devices.
  EXPECT_EQ(run(staff_devices(stores, ns, server_meta, f.id())), std::nullopt);
  auto gated = server_meta;
  gated.gated = true;
  // Once gated, the set holds the devices of the owner and of admitted accounts: E's although it
  // is a plain member by now, and G's although a removal is on record. The device of `member` has
  // a member entry but no admission and stays out.
  EXPECT_EQ(run(staff_devices(stores, ns, gated, f.id())), (DeviceSet{f.id(), e_device.id(), g_device.id()}));
}

// Two questions are asked about this node's own account. Standing is held by the owner or by an
// admin whose admission comes straight from the owner; administering is open to an admin with a
// delegation link as well.
TEST_F(AuthorityTest, StandingIsOwnerOrADirectlyAdmittedAdmin) {
  const MasterKey o = MasterKey::generate();
  const Device f;
  join(o, f);
  const std::string us = state->account_id();
  const Admission direct = o.admit(ns_text, us, MemberRole::admin, 5);
  // Signed by the owner like the direct one, but with a link attached. That alone takes away the
  // standing while leaving the right to administer.
  Admission linked = o.admit(ns_text, us, MemberRole::admin, 6);
  linked.delegated_by = direct;
  struct Case {
    std::string name;
    schema::ServerMeta meta;
    std::optional<Admission> ours;  // the owner's latest admission of this account
    std::optional<bool> standing;   // none: no standing; else whether it is the owner's
    bool administers;
    bool removed = false;  // the owner removes this account first
  };
  schema::ServerMeta founded_here = meta(f, std::nullopt);
  // With no owning account named, the founding device stands for the owner, so naming this node's
  // device makes this account the owner.
  founded_here.owner_node_id = state->device_id();
  // The rows share one document and must keep their order. The dates of the admissions rise from 5
  // to 9, so each new one takes over from the last, and the removal comes in the final row because
  // it stays in the document afterwards.
  const std::vector<Case> cases = {
      {"owning account", meta(f, us), std::nullopt, true, true},
      {"founding device without an owning account", founded_here, std::nullopt, true, true},
      {"another founding device without an owning account", meta(f, std::nullopt), direct, std::nullopt, false},
      {"admitted directly at admin", meta(f, o.account_id()), direct, false, true},
      {"admin with a delegation link", meta(f, o.account_id()), linked, std::nullopt, true},
      {"member", meta(f, o.account_id()), o.admit(ns_text, us, MemberRole::member, 7), std::nullopt, false},
      {"owner role while another owns it", meta(f, o.account_id()), o.admit(ns_text, us, MemberRole::owner, 8),
       std::nullopt, false},
      {"a removed admin", meta(f, o.account_id()), o.admit(ns_text, us, MemberRole::admin, 9), std::nullopt, false,
       true},
  };
  for (const Case& c : cases) {
    if (c.ours) put_admission(f, *c.ours);
    // The removal carries the present time, far later than the admission at 9, so the admin role
    // is over when the row is judged.
    if (c.removed)
      put_record(f.author, schema::removed_member_key(us), schema::RemovedMember{schema::now_millis(), o.account_id()});
    const auto standing = run(our_standing(*state, ns, c.meta));
    ASSERT_EQ(standing.has_value(), c.standing.has_value()) << c.name;
    if (standing) {
      EXPECT_EQ(standing->is_owner(), *c.standing) << c.name;
      if (!standing->is_owner()) {
        // The grant is the owner's admission of this account, returned unchanged. Asking twice
        // checks that reading it does not use it up.
        const auto first = standing->grant();
        const auto second = standing->grant();
        ASSERT_TRUE(first && second) << c.name;
        EXPECT_EQ(*first, *c.ours) << c.name;
        EXPECT_EQ(*first, *second) << c.name;
      } else {
        // An owner's standing rests on no admission, so there is no grant to give.
        EXPECT_EQ(standing->grant(), std::nullopt) << c.name;
      }
    }
    EXPECT_EQ(run(may_administer(*state, ns, c.meta)), c.administers) << c.name;
  }
}

}  // namespace
}  // namespace quor::p2p::authority::testing
