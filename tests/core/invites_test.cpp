// Invite believability and merging, the delegation test, and the ordered
// check of admissions that a bound VPS host signed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/authority.h"
#include "core/invites.h"
#include "core/master.h"
#include "core/public_key.h"
#include "core/signature.h"

namespace quor::core {
namespace {

using authority::AdmissionMap;
using master::MasterKey;
using schema::Admission;
using schema::InviteApproval;
using schema::InviteRecord;
using schema::MemberRole;

const std::string kNs = std::string(64, 'a');

// An owner and an admin whom the owner admitted at time 100. The field order matters: the
// delegation is built from both keys and the map from the delegation, so the keys must be declared
// first.
struct Server {
  MasterKey owner = MasterKey::generate();
  MasterKey admin = MasterKey::generate();
  Admission delegation = owner.admit(kNs, admin.account_id(), MemberRole::admin, 100);
  AdmissionMap owner_signed{{admin.account_id(), delegation}};

  InviteRecord invite_by(const MasterKey& key, MemberRole role, std::uint64_t issued_at,
                         std::optional<Admission> delegated = std::nullopt) const {
    InviteRecord i;
    i.namespace_id = kNs;
    i.id = "0123456789abcdef0123456789abcdef";
    i.secret_hash = std::string(64, 'f');
    i.role = role;
    i.approval = InviteApproval::automatic;
    i.issued_at = issued_at;
    // The delegation is attached after signing, so the invite's signature does not cover it. It
    // has to stand on its own signature from the owner.
    i = key.sign_invite(i);
    if (delegated) i.delegated_by = *delegated;
    return i;
  }
};

TEST(Invites, BelievableWhenOwnerSignedOrDelegatedAtMemberRole) {
  const Server s;
  const std::string owner = s.owner.account_id();
  // An invite signed by the owner needs no delegation, so an empty admission map is enough at
  // either role.
  EXPECT_TRUE(invites::believable(s.invite_by(s.owner, MemberRole::member, 5), kNs, owner, {}));
  EXPECT_TRUE(invites::believable(s.invite_by(s.owner, MemberRole::admin, 5), kNs, owner, {}));
  // Issued at 150, after the delegation at 100, and the map holds the same admission.
  EXPECT_TRUE(invites::believable(s.invite_by(s.admin, MemberRole::member, 150, s.delegation), kNs, owner,
                                  s.owner_signed));
  // Only the owner issues invites at other roles, whatever the delegation.
  EXPECT_FALSE(invites::believable(s.invite_by(s.admin, MemberRole::admin, 150, s.delegation), kNs, owner,
                                   s.owner_signed));
  // Asked about another server.
  EXPECT_FALSE(invites::believable(s.invite_by(s.admin, MemberRole::member, 150, s.delegation),
                                   std::string(64, 'b'), owner, s.owner_signed));
  // The invite must carry its delegation. Having the admin's admission in the map does not make up
  // for a missing one.
  EXPECT_FALSE(invites::believable(s.invite_by(s.admin, MemberRole::member, 150), kNs, owner, s.owner_signed));
}

TEST(Invites, DelegationMustStandAtTheIssueTime) {
  const Server s;
  const std::string owner = s.owner.account_id();
  // The delegation came after the invite.
  EXPECT_FALSE(invites::believable(s.invite_by(s.admin, MemberRole::member, 99, s.delegation), kNs, owner,
                                   s.owner_signed));
  // The delegation is not the owner's.
  const MasterKey stranger = MasterKey::generate();
  const Admission forged = stranger.admit(kNs, s.admin.account_id(), MemberRole::admin, 100);
  EXPECT_FALSE(invites::believable(s.invite_by(s.admin, MemberRole::member, 150, forged), kNs, owner,
                                   s.owner_signed));
  // The delegation admits a plain member.
  const Admission plain = s.owner.admit(kNs, s.admin.account_id(), MemberRole::member, 100);
  // The map holds the same plain admission, so the refusal comes from the role and not from a
  // mismatch between the two.
  EXPECT_FALSE(invites::believable(s.invite_by(s.admin, MemberRole::member, 150, plain), kNs, owner,
                                   AdmissionMap{{s.admin.account_id(), plain}}));
  // The owner later re-admitted the admin as a member: earlier invites hold, later ones do not.
  const AdmissionMap demoted{{s.admin.account_id(), s.owner.admit(kNs, s.admin.account_id(), MemberRole::member, 200)}};
  // The demotion takes effect at 200. An invite issued at 199 stands and one issued at exactly 200
  // does not.
  EXPECT_TRUE(invites::believable(s.invite_by(s.admin, MemberRole::member, 199, s.delegation), kNs, owner, demoted));
  EXPECT_FALSE(invites::believable(s.invite_by(s.admin, MemberRole::member, 200, s.delegation), kNs, owner, demoted));
  // No owner-signed admission of the delegate at all.
  EXPECT_FALSE(invites::believable(s.invite_by(s.admin, MemberRole::member, 150, s.delegation), kNs, owner, {}));
}

TEST(Invites, MergeKeepsRevocationThenLaterIssue) {
  InviteRecord live;
  live.issued_at = 10;
  live.signature = "live";
  InviteRecord revoked;
  revoked.issued_at = 5;
  revoked.revoked = true;
  revoked.signature = "revoked";
  // The revoked record was issued earlier, at 5 against 10, and still wins from either side. If
  // issue time ranked first, a newer live copy would undo a revocation.
  EXPECT_EQ(invites::merge(live, revoked).signature, "revoked");
  EXPECT_EQ(invites::merge(revoked, live).signature, "revoked");
  InviteRecord early = live;
  early.issued_at = 5;
  early.signature = "early";
  EXPECT_EQ(invites::merge(early, live).signature, "live");
  EXPECT_EQ(invites::merge(live, early).signature, "live");
  InviteRecord twin = live;
  twin.signature = "twin";
  // With equal revocation and issue time the first argument is kept, so for such twins the result
  // depends on the order of the arguments.
  EXPECT_EQ(invites::merge(live, twin).signature, "live");
  EXPECT_EQ(invites::merge(twin, live).signature, "twin");
}

// A server bound to a host, an owner-issued automatic member invite, and an
// admission the host signed under them; each case changes one thing.
struct Hosted {
  // The server comes first because the initialiser of the lineage reads its owner's account id.
  Server s;
  crypto::SigningKey node = crypto::SigningKey::generate();
  std::vector<std::string> lineage{s.owner.account_id()};
  host::HostGrant grant;
  Admission admission;
  std::vector<host::HostBinding> bindings;
  std::vector<InviteRecord> stored;

  // The times leave room on both sides for the cases below: bound at 1000, invite issued at 1500,
  // admission at 2000, invite expiring at 3000.
  Hosted() {
    host::HostBinding b = host::HostBinding::create(kNs, public_key_text(node.public_key()), "203.0.113.7:4433",
                                                    s.owner.account_id(), 1000);
    grant.binding = sign_binding(b);
    grant.invite = s.invite_by(s.owner, MemberRole::member, 1500);
    grant.invite.expires_at = 3000;
    // The expiry was set after the invite was first signed, so the record is signed again in its
    // final form.
    grant.invite = s.owner.sign_invite(grant.invite);
    // This comes last because the admission takes a copy of the grant as it stands.
    admission = host_admits(2000);
  }

  // Renews both signatures, so a case that edits a binding is judged on the edited field and not
  // on a stale signature.
  host::HostBinding sign_binding(host::HostBinding b) const {
    b = s.owner.sign_host_binding(std::move(b));
    b.host_signature = sign_text(node, b.host_bytes());
    return b;
  }

  // Admits a newly generated account on every call. The host signs the server, account, role and
  // time; the grant is attached afterwards and is not among the signed values.
  Admission host_admits(std::uint64_t at, MemberRole role = MemberRole::member) const {
    Admission a;
    a.namespace_id = kNs;
    a.account = MasterKey::generate().account_id();
    a.role = role;
    a.issued_at = at;
    a.signature = sign_text(node, Admission::signing_bytes(kNs, a.account, role, at));
    a.hosted_by = grant;
    return a;
  }

  // Passes the current grant explicitly. Cases may therefore edit the grant without rebuilding the
  // admission, whose embedded copy then stays as it was.
  bool valid() const {
    return authority::hosted_admission_is_valid(admission, grant, kNs, lineage, bindings, stored, s.owner_signed);
  }
};

TEST(HostedAdmission, AcceptsTheMainPath) { EXPECT_TRUE(Hosted().valid()); }

TEST(HostedAdmission, EachCheckRefuses) {
  // Cases that edit a binding or an invite sign it again, so the named rule is what refuses them.
  // Those about broken signatures flip one bit of a hex character, which gives either another
  // digit or a character that is not hex, and both must fail.
  const std::vector<std::pair<std::string, std::function<void(Hosted&)>>> cases = {
      {"admin role", [](Hosted& h) { h.admission = h.host_admits(2000, MemberRole::admin); }},
      {"binding for another server",
       [](Hosted& h) {
         auto b = h.grant.binding;
         b.namespace_id = std::string(64, 'b');
         h.grant.binding = h.sign_binding(b);
       }},
      {"binding owner outside the lineage", [](Hosted& h) { h.lineage = {MasterKey::generate().account_id()}; }},
      {"binding host signature broken", [](Hosted& h) { h.grant.binding.host_signature[0] ^= 1; }},
      {"admission not signed by the host", [](Hosted& h) { h.admission.signature[3] ^= 1; }},
      {"admission before the binding", [](Hosted& h) { h.admission = h.host_admits(999); }},
      {"admission at the binding's own end",
       [](Hosted& h) {
         auto b = h.grant.binding;
         // The admission is also at 2000, so the end is exclusive: the host may no longer admit at
         // that very moment.
         b.unbound_at = 2000;
         h.grant.binding = h.sign_binding(b);
       }},
      {"admission after a later binding",
       [](Hosted& h) {
         // The list starts empty, so the original binding goes in beside its successor. The new
         // one starts at 1800, which ends the old one before the admission at 2000, even though
         // the node is the same.
         h.bindings.push_back(h.grant.binding);
         h.bindings.push_back(h.sign_binding(host::HostBinding::create(
             kNs, h.grant.binding.node_id, "198.51.100.1:1", h.s.owner.account_id(), 1800)));
       }},
      {"invite for another server",
       [](Hosted& h) {
         // The owner's signature is valid here, so what is left to refuse is the server named in
         // the invite.
         h.grant.invite.namespace_id = std::string(64, 'b');
         h.grant.invite = h.s.owner.sign_invite(h.grant.invite);
       }},
      {"invite asks first",
       [](Hosted& h) {
         // A host may not decide on its own where the invite calls for someone to be asked.
         h.grant.invite.approval = InviteApproval::ask;
         h.grant.invite = h.s.owner.sign_invite(h.grant.invite);
       }},
      {"admin invite",
       [](Hosted& h) {
         h.grant.invite.role = MemberRole::admin;
         h.grant.invite = h.s.owner.sign_invite(h.grant.invite);
       }},
      {"revoked invite",
       [](Hosted& h) {
         // The revocation is in the grant's own copy here; a later test puts it in the stored list
         // instead.
         h.grant.invite.revoked = true;
         h.grant.invite = h.s.owner.sign_invite(h.grant.invite);
       }},
      {"admission before the invite", [](Hosted& h) { h.admission = h.host_admits(1499); }},
      {"admission at the invite's expiry", [](Hosted& h) { h.admission = h.host_admits(3000); }},
      {"invite not believable",
       [](Hosted& h) { h.grant.invite = MasterKey::generate().sign_invite(h.grant.invite); }},
  };
  for (const auto& [name, change] : cases) {
    // A new fixture for each case keeps one change from hiding the effect of the next.
    Hosted h;
    change(h);
    EXPECT_FALSE(h.valid()) << name;
  }
}

TEST(HostedAdmission, BoundariesThatPass) {
  Hosted at_bound;
  at_bound.admission = at_bound.host_admits(1000);
  // The invite moves back to 1000 with the admission. Left at 1500, it would be newer than the
  // admission and would cause a refusal that has nothing to do with the binding's start.
  at_bound.grant.invite.issued_at = 1000;
  at_bound.grant.invite = at_bound.s.owner.sign_invite(at_bound.grant.invite);
  EXPECT_TRUE(at_bound.valid());

  Hosted at_invite;
  // An admission at the invite's issue time passes, while 1499 is refused above: the start is
  // inclusive and the expiry at 3000 is exclusive.
  at_invite.admission = at_invite.host_admits(1500);
  EXPECT_TRUE(at_invite.valid());

  // A later binding that came after the admission does not end it.
  Hosted later;
  later.bindings.push_back(later.sign_binding(
      host::HostBinding::create(kNs, later.grant.binding.node_id, "198.51.100.1:1", later.s.owner.account_id(), 2001)));
  EXPECT_TRUE(later.valid());
}

TEST(HostedAdmission, StoredRevocationByTheOwnerWinsOverTheEmbeddedCopy) {
  Hosted h;
  InviteRecord revoked = h.grant.invite;
  revoked.revoked = true;
  // The grant still embeds the live copy, so the refusal rests on the stored one. A host holding
  // an old invite cannot go on admitting with it once the revocation is known.
  h.stored.push_back(h.s.owner.sign_invite(revoked));
  EXPECT_FALSE(h.valid());

  // A revoked copy nobody entitled signed is not believed.
  Hosted forged;
  InviteRecord fake = forged.grant.invite;
  fake.revoked = true;
  // The fake carries the same id but a stranger's signature. If it counted, any key could cancel
  // any invite.
  forged.stored.push_back(MasterKey::generate().sign_invite(fake));
  EXPECT_TRUE(forged.valid());

  // Copies of other invites play no part.
  Hosted other;
  InviteRecord unrelated = other.grant.invite;
  // This copy is revoked and properly signed by the owner, so the differing id is the sole reason
  // to pass over it.
  unrelated.id = "ffffffffffffffffffffffffffffffff";
  unrelated.revoked = true;
  other.stored.push_back(other.s.owner.sign_invite(unrelated));
  EXPECT_TRUE(other.valid());
}

}  // namespace
}  // namespace quor::core
