// The pure authority rules: following hand-overs forward from the roots the
// founding device vouches for, widening removals, and deciding admissions.
#include "core/authority.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/master.h"

namespace quor::core::authority {
namespace {

using master::MasterKey;
using schema::Admission;
using schema::MemberRole;

// This one id is signed into each hand-over and admission below and is also handed to
// split_admissions and decide_admissions, so no case here fails because its namespace differs.
const std::string kNs = std::string(64, 'c');

// Accounts by letter, so a case reads like its hand-overs.
struct Accounts {
  std::map<std::string, MasterKey> keys;
  // A letter keeps the key it got first. The argument generates a new key on each call, but
  // try_emplace drops it when the name is already there. The returned reference stays good while
  // other names are added, because std::map does not move its nodes; the hand-over loop relies on
  // that when it asks for a second account in the same expression.
  const MasterKey& key(const std::string& name) { return keys.try_emplace(name, MasterKey::generate()).first->second; }
  std::string id(const std::string& name) { return key(name).account_id(); }
};

// One hand-over: `from` signs ownership over to `to`, issued at `at`.
struct Step {
  std::string from;
  std::string to;
  std::uint64_t at;
};

// Each case checks two directions on one map: follow() from `follow_from` must end at
// `follows_to`, and lineage() of `lineage_of` must give `lineage`, the account asked about first
// and its predecessors after it, back to a root.
struct LineageCase {
  std::string name;
  std::vector<std::string> roots;
  std::vector<Step> handovers;
  std::string follow_from;
  std::string follows_to;
  std::string lineage_of;
  std::vector<std::string> lineage;
};

// With A as root, A to B at 10 and A to Y at 20, following A ends at B and the lineage of B is B,
// A. Y is never reached going forward, so its lineage is Y alone, although a hand-over signed by A
// names it. The same answer, the account by itself, comes back for whoever is not reached from a
// root.
TEST(OwnerLineage, IsDerivedForwardFromTheRoots) {
  const std::vector<LineageCase> cases = {
      {"no hand-overs", {"A"}, {}, "A", "A", "A", {"A"}},
      {"a later second hand-over of A is void", {"A"}, {{"A", "B", 10}, {"A", "Y", 20}}, "A", "B", "Y", {"Y"}},
      {"the first hand-over owns", {"A"}, {{"A", "B", 10}, {"A", "Y", 20}}, "A", "B", "B", {"B", "A"}},
      {"a hand-over older than the one that led there is not taken",
       {"A"}, {{"A", "B", 10}, {"B", "C", 5}}, "A", "B", "C", {"C"}},
      {"handed back", {"A"}, {{"A", "B", 10}, {"B", "A", 20}}, "A", "A", "A", {"A", "B"}},
      {"from the middle", {"A"}, {{"A", "B", 10}, {"B", "C", 20}}, "B", "C", "C", {"C", "B", "A"}},
      {"issued at 0 is never taken", {"A"}, {{"A", "B", 0}}, "A", "A", "B", {"B"}},
      // A member hands "its" ownership to the owner: nobody walks through M.
      {"a stranger's hand-over to the owner", {"O"}, {{"M", "O", 10}}, "O", "O", "O", {"O"}},
      {"no roots", {}, {{"A", "B", 10}}, "A", "B", "B", {"B"}},
  };
  for (const LineageCase& c : cases) {
    // New keys for each case: the letter A in one case is a different account from A in the next.
    Accounts accounts;
    HandoverMap map;
    for (const auto& r : c.roots) map.add_root(accounts.id(r));
    for (const Step& s : c.handovers) map.add(accounts.key(s.from).hand_over(kNs, accounts.id(s.to), s.at));
    EXPECT_EQ(follow(map, accounts.id(c.follow_from)), accounts.id(c.follows_to)) << c.name;
    std::vector<std::string> expected;
    for (const auto& a : c.lineage) expected.push_back(accounts.id(a));
    EXPECT_EQ(lineage(map, accounts.id(c.lineage_of)), expected) << c.name;
  }
}

// The chain has 65 hand-overs, A0 to A65, one more than follow() will walk. It therefore ends at
// A64, whose lineage counts 65 accounts, A64 back to A0. A65 lies past the limit and is treated
// like an account that no root leads to.
TEST(OwnerLineage, FollowStopsAfterSixtyFourSteps) {
  Accounts accounts;
  HandoverMap map;
  map.add_root(accounts.id("A0"));
  // Issue times rise from 10 to 74 along the chain, so no hand-over is passed over for being older
  // than the one before it and only the step limit can end the walk.
  for (int i = 0; i < 65; ++i)
    map.add(accounts.key(fmt::format("A{}", i)).hand_over(kNs, accounts.id(fmt::format("A{}", i + 1)), 10 + i));
  EXPECT_EQ(follow(map, accounts.id("A0")), accounts.id("A64"));
  EXPECT_EQ(lineage(map, accounts.id("A64")).size(), 65u);
  EXPECT_EQ(lineage(map, accounts.id("A65")), std::vector<std::string>{accounts.id("A65")});
}

// Members map a device to its account, and a device takes over its account's removal time when
// that is earlier than its own or it has none. Device x removed at 100 with account a removed at
// 50 ends at 50; with a at 200 it stays at 100. In the last case d1 gains time 5 from a, but d2,
// listed under d1, gains nothing from that new entry.
TEST(ExpandRemovals, TakesOneStepAndKeepsTheEarlierTime) {
  struct Case {
    std::string name;
    RemovalMap removals;
    MemberMap members;
    RemovalMap widened;
  };
  const std::vector<Case> cases = {
      {"nothing removed", {}, {{"d1", "a"}}, {}},
      {"a device of a removed account", {{"a", 7}}, {{"d1", "a"}, {"d2", "b"}}, {{"a", 7}, {"d1", 7}}},
      {"an earlier removal of the device's account wins", {{"x", 100}, {"a", 50}}, {{"x", "a"}}, {{"x", 50}, {"a", 50}}},
      {"a later one does not", {{"x", 100}, {"a", 200}}, {{"x", "a"}}, {{"x", 100}, {"a", 200}}},
      {"no chains", {{"a", 5}}, {{"d1", "a"}, {"d2", "d1"}}, {{"a", 5}, {"d1", 5}}},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_removals(c.removals, c.members), c.widened) << c.name;
}

// The bound is exclusive: with a removal at 10, time 9 still stands and time 10 does not. An id
// without a removal stands at whatever time is asked.
TEST(StoodAt, StandingEndsAtTheRemovalTime) {
  const RemovalMap removed = {{"a", 10}};
  EXPECT_TRUE(stood_at(removed, "a", 9));
  EXPECT_FALSE(stood_at(removed, "a", 10));
  EXPECT_FALSE(stood_at(removed, "a", 11));
  EXPECT_TRUE(stood_at(removed, "b", 100));
}

// Removals by letter: O's founding device F, admin devices M and N (of
// accounts m and n), member X; each entry names who, by whom, dated when and
// counting from when.
TEST(DecideRemovals, ARemovedWriterRemovesNobodyFromItsRemovalOn) {
  // Only these devices may remove. An entry written by X is refused even though X is a member.
  const DeviceSet running = {"F", "M", "N"};
  const MemberMap members = {{"F", "o"}, {"M", "m"}, {"N", "n"}, {"X", "x"}};
  // Both the founding device and its account are listed, since a removal may name either one.
  // Entries against them are dropped without naming the writer as refused.
  const std::vector<std::string> kept = {"F", "o"};
  // `refused` names the writers whose entries were turned down, not the ids they tried to remove.
  struct Case {
    std::string name;
    std::vector<RemovalEntry> entries;
    RemovalMap removals;
    std::vector<std::string> refused;
  };
  // An entry is judged by its date, the third value, while the fourth is what lands in the map: x
  // dated 10 and counting from 0 is stored as 0. M falls with its account m, so after m is removed
  // at 10 its entry dated 20 or 10 is refused and one dated 5 stays, wherever they are listed.
  // Between two admins, M's removal of n at 10 voids N's removal of m at 20.
  const std::vector<Case> cases = {
      {"the owner removes an admin", {{"m", "F", 10, 10}}, {{"m", 10}}, {}},
      {"by a device that does not run the server", {{"m", "X", 10, 10}}, {}, {"X"}},
      {"a removed admin's later removal", {{"m", "F", 10, 10}, {"x", "M", 20, 20}}, {{"m", 10}}, {"M"}},
      {"listed before the removal that ends it", {{"x", "M", 20, 20}, {"m", "F", 10, 10}}, {{"m", 10}}, {"M"}},
      {"dated at the removal", {{"m", "F", 10, 10}, {"x", "M", 10, 10}}, {{"m", 10}}, {"M"}},
      {"what it removed before stays", {{"x", "M", 5, 5}, {"m", "F", 10, 10}}, {{"x", 5}, {"m", 10}}, {}},
      {"its device removed alone", {{"M", "F", 10, 10}, {"x", "M", 20, 20}}, {{"M", 10}}, {"M"}},
      {"two admins: the first removal wins",
       {{"n", "M", 10, 10}, {"m", "N", 20, 20}}, {{"n", 10}}, {"N"}},
      {"the owner is never removed, silently", {{"o", "M", 10, 10}, {"F", "N", 10, 10}}, {}, {}},
      {"content not here: from time 0", {{"x", "F", 10, 0}}, {{"x", 0}}, {}},
      {"two removals of one id: the one listed last sets the time", {{"x", "F", 10, 10}, {"x", "N", 5, 30}},
       {{"x", 30}}, {}},
  };
  for (const Case& c : cases) {
    const RemovalDecision out = decide_removals(c.entries, running, members, kept);
    EXPECT_EQ(out.removals, c.removals) << c.name;
    EXPECT_EQ(out.refused, c.refused) << c.name;
  }
}

// An owner O, an admin D delegated at 5 and members they admit.
struct Delegation {
  MasterKey owner = MasterKey::generate();
  MasterKey delegate = MasterKey::generate();
  // Must stay below `owner`: members are initialised in the order of their declaration, and this
  // one reads the owner's account id.
  std::vector<std::string> lineage{owner.account_id()};
  // Order matters: the tests compare refusals in the order of these entries, and ties go to the
  // first listed.
  std::vector<AdmissionEntry> entries;

  // Signs with whichever key is given and checks no right to do so, which lets the tests build
  // admissions by strangers.
  Admission admit(const MasterKey& by, const std::string& account, MemberRole role, std::uint64_t at) {
    return by.admit(kNs, account, role, at);
  }
  // A braced list is evaluated from left to right, so the account is read before the admission is
  // moved from.
  void add(Admission a) { entries.push_back({a.account, std::move(a)}); }
  // Signed by the delegate and carrying the owner's admission of that delegate as admin at 5. The
  // carried admission is not an entry of its own, so a test that wants the delegate itself
  // admitted must add that separately.
  Admission delegated(const std::string& account, std::uint64_t at, MemberRole role = MemberRole::member) {
    Admission a = admit(delegate, account, role, at);
    a.delegated_by = admit(owner, delegate.account_id(), MemberRole::admin, 5);
    return a;
  }
  AdmissionDecision decide(const RemovalMap& removed = {}) {
    return decide_admissions(split_admissions(entries, kNs, lineage), kNs, lineage, {}, removed);
  }
};

// The delegation carried inside each admission says admin from 5, and the owner's listed
// admissions can end it. Re-admitted as member at 9, the delegate's admission at 7 holds but the
// one at 9 does not, so the change counts from its own time on. Admin again at 12 takes nothing
// away from 7 and 9. The admission at 4 predates the delegation and fails in each case.
TEST(DecideAdmissions, FollowsTheDelegationTimeline) {
  const std::string e7 = MasterKey::generate().account_id();
  const std::string e9 = MasterKey::generate().account_id();
  const std::string e4 = MasterKey::generate().account_id();
  struct Case {
    std::string name;
    std::vector<std::pair<MemberRole, std::uint64_t>> delegate_admissions;  // by the owner
    bool e7_holds;
    bool e9_holds;
  };
  const std::vector<Case> cases = {
      {"admin from 5", {{MemberRole::admin, 5}}, true, true},
      {"re-admitted as member at 9", {{MemberRole::member, 9}}, true, false},
      {"admin again at 12", {{MemberRole::admin, 12}}, true, true},
  };
  for (const Case& c : cases) {
    Delegation d;
    for (auto [role, at] : c.delegate_admissions) d.add(d.admit(d.owner, d.delegate.account_id(), role, at));
    d.add(d.delegated(e7, 7));
    d.add(d.delegated(e9, 9));
    d.add(d.delegated(e4, 4));  // before its delegation
    const AdmissionDecision out = d.decide();
    EXPECT_EQ(out.admitted.contains(e7), c.e7_holds) << c.name;
    EXPECT_EQ(out.admitted.contains(e9), c.e9_holds) << c.name;
    EXPECT_FALSE(out.admitted.contains(e4)) << c.name;
    const auto refused_e4 = std::pair{e4, Refusal::kNobodyEntitled};
    // Searched for rather than compared as a whole list, because the second case turns e9 down as
    // well.
    EXPECT_NE(std::find(out.refused.begin(), out.refused.end(), refused_e4), out.refused.end()) << c.name;
  }
}

TEST(DecideAdmissions, AnAdminsAdmissionsStandOnlyWhenIssuedBeforeItsRemoval) {
  const std::string before = MasterKey::generate().account_id();
  const std::string at = MasterKey::generate().account_id();
  const std::string after = MasterKey::generate().account_id();
  Delegation d;
  d.add(d.admit(d.owner, d.delegate.account_id(), MemberRole::admin, 5));
  d.add(d.delegated(before, 7));
  d.add(d.delegated(at, 10));
  d.add(d.delegated(after, 12));
  // The delegate's account is removed at 10. As with stood_at, an admission issued at exactly 10
  // already comes too late.
  const AdmissionDecision out = d.decide({{d.delegate.account_id(), 10}});
  EXPECT_TRUE(out.admitted.contains(before));
  EXPECT_FALSE(out.admitted.contains(at));
  EXPECT_FALSE(out.admitted.contains(after));
  // The owner's own admission of the removed admin is not the removal's to judge.
  EXPECT_TRUE(out.admitted.contains(d.delegate.account_id()));
  const std::vector<std::pair<std::string, Refusal>> expected = {{at, Refusal::kNobodyEntitled},
                                                                 {after, Refusal::kNobodyEntitled}};
  EXPECT_EQ(out.refused, expected);
}

TEST(DecideAdmissions, RefusesEachWayAndLetsTheOwnerWinSilently) {
  Delegation d;
  d.add(d.admit(d.owner, d.delegate.account_id(), MemberRole::admin, 5));
  const MasterKey stranger = MasterKey::generate();
  const std::string a = MasterKey::generate().account_id();
  const std::string b = MasterKey::generate().account_id();
  const std::string c = MasterKey::generate().account_id();
  const std::string e = MasterKey::generate().account_id();
  const std::string owned = MasterKey::generate().account_id();
  d.add(d.admit(stranger, a, MemberRole::admin, 10));   // a role only the owner gives
  d.add(d.admit(stranger, b, MemberRole::member, 10));  // nobody entitled
  // The delegation inside is genuinely the owner's, but the outer admission is signed by a
  // stranger instead of the delegate it names. That gives a refusal of its own, distinct from
  // having no delegation.
  Admission forged = d.admit(stranger, c, MemberRole::member, 10);
  forged.delegated_by = d.admit(d.owner, d.delegate.account_id(), MemberRole::admin, 5);
  d.add(forged);                                       // not signed by the admin it names
  d.add(d.delegated(e, 8, MemberRole::admin));         // a delegate admits at admin
  d.add(d.admit(d.owner, owned, MemberRole::member, 10));
  d.add(d.delegated(owned, 20));                       // loses to the owner, no warning
  const AdmissionDecision out = d.decide();

  const std::vector<std::pair<std::string, Refusal>> expected = {
      {a, Refusal::kRoleOnlyOwnerGives},
      {b, Refusal::kNobodyEntitled},
      {c, Refusal::kNotSignedByDelegate},
      {e, Refusal::kRoleOnlyOwnerGives},
  };
  // The exact list also shows that the delegate's losing admission of `owned` is not reported.
  // Note that the stranger gets a different refusal for admitting at admin than at member.
  EXPECT_EQ(out.refused, expected);
  ASSERT_TRUE(out.admitted.contains(owned));
  // The owner's admission at 10 is kept over the delegate's at 20: a later issue time does not
  // outrank the owner.
  EXPECT_EQ(out.admitted.at(owned).issued_at, 10u);
  EXPECT_FALSE(out.admitted.at(owned).delegated_by);
  EXPECT_EQ(out.admitted.size(), 2u);  // the delegate and `owned`
}

// The admission at 10 loses to the two at 20, and of those the member one is listed first, so it
// stands. The higher role does not break the tie.
TEST(DecideAdmissions, TheGreatestIssueTimeCountsAndTiesGoToTheFirstListed) {
  Delegation d;
  const std::string a = MasterKey::generate().account_id();
  d.add(d.admit(d.owner, a, MemberRole::admin, 10));
  d.add(d.admit(d.owner, a, MemberRole::member, 20));
  d.add(d.admit(d.owner, a, MemberRole::owner, 20));
  EXPECT_EQ(d.decide().admitted.at(a).role, MemberRole::member);
}

TEST(DecideAdmissions, AskForTheHostOnlyForPendingHostedMembers) {
  Delegation d;
  Admission by_owner = d.admit(d.owner, MasterKey::generate().account_id(), MemberRole::member, 10);
  // An empty grant is enough to mark an admission as hosted; since the owner signed this one, its
  // standing is settled without the host.
  by_owner.hosted_by = host::HostGrant{};
  d.add(by_owner);
  // Must run before by_host is added, because the split reads the whole entry list.
  EXPECT_FALSE(split_admissions(d.entries, kNs, d.lineage).needs_host_evidence());
  Admission by_host = d.admit(MasterKey::generate(), MasterKey::generate().account_id(), MemberRole::member, 10);
  by_host.hosted_by = host::HostGrant{};
  d.add(by_host);
  EXPECT_TRUE(split_admissions(d.entries, kNs, d.lineage).needs_host_evidence());
  // decide() passes nothing as its fourth argument, so the pending hosted admission is refused,
  // while the owner's hosted one is not.
  EXPECT_EQ(d.decide().refused, (std::vector<std::pair<std::string, Refusal>>{{by_host.account,
                                                                               Refusal::kHostHadNoStanding}}));
}

}  // namespace
}  // namespace quor::core::authority
