/*
 * Tests the records that accounts sign: device certificates, admissions, handovers and invites. A
 * master key builds and signs each record, and a check later rebuilds the signing bytes from the
 * fields and compares them with the signature. The tests first fix the layout of those bytes. They
 * then alter one field at a time on a fresh copy, which shows what the signature covers and what
 * it leaves out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/hex.h"
#include "core/host.h"
#include "core/master.h"
#include "core/public_key.h"
#include "core/schema.h"

namespace quor::core::schema {
namespace {

using master::MasterKey;

// An id of 64 lower-case hex digits, the namespace most of these records are signed for.
const std::string kNs = std::string(64, 'a');

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Each text takes 4 bytes of length plus its own bytes, so a full id takes 68. The certificate is
// 19 bytes of tag, 68 + 68 for the ids, 4 + 3 for the name and 8 for the time, 170 in all.
TEST(SigningBytes, SizesForFullLengthIds) {
  const std::string id(64, 'b');
  EXPECT_EQ(DeviceCert::signing_bytes(id, id, "abc", 1).size(), 170u);
  EXPECT_EQ(Handover::signing_bytes(id, id, id, 1).size(), 228u);
  EXPECT_EQ(Admission::signing_bytes(id, id, MemberRole::admin, 1).size(), 162u);
  InviteRecord invite;
  invite.namespace_id = id;
  invite.id = std::string(32, 'c');
  invite.secret_hash = id;
  EXPECT_EQ(InviteRecord::signing_bytes(invite).size(), 209u);
}

// The length counts bytes and not characters: the single accented letter is written as length 2.
// Numbers are big-endian.
TEST(SigningBytes, LayoutOfADeviceCert) {
  const Bytes bytes = DeviceCert::signing_bytes("A", "D", "\xc3\xa9", 0x0102030405060708);
  EXPECT_EQ(hex_encode(bytes), hex_encode(as_bytes("quor/device-cert/v1")) +
                                   "0000000141" "0000000144" "00000002c3a9" "0102030405060708");
}

// A missing expiry or use limit is signed as the largest value of its type. Absent and maximum
// therefore give the same bytes, while a limit of 7 does not.
TEST(SigningBytes, AbsentOptionalsAreAllOnes) {
  InviteRecord a;
  InviteRecord b = a;
  b.expires_at = UINT64_MAX;
  b.max_uses = UINT32_MAX;
  EXPECT_EQ(InviteRecord::signing_bytes(a), InviteRecord::signing_bytes(b));
  b.max_uses = 7;
  EXPECT_NE(InviteRecord::signing_bytes(a), InviteRecord::signing_bytes(b));
}

TEST(DeviceCert, VerifiesAndBreaksOnEveryCoveredField) {
  auto key = MasterKey::generate();
  const DeviceCert cert = key.certify(std::string(64, 'd'), "laptop", 1000);
  EXPECT_TRUE(DeviceCert::verify(cert));
  // Besides changed values, the list holds signatures that are too short, too long or not hex. The
  // digit swap picks between 0 and 1 so that the text is sure to change.
  const std::function<void(DeviceCert&)> changes[] = {
      [](DeviceCert& c) { c.account = public_key_text(MasterKey::generate().public_key()); },
      [](DeviceCert& c) { c.device[0] = 'e'; },
      [](DeviceCert& c) { c.device_name = "laptoq"; },
      [](DeviceCert& c) { c.issued_at += 1; },
      [](DeviceCert& c) { c.signature[5] = c.signature[5] == '0' ? '1' : '0'; },
      [](DeviceCert& c) { c.signature.pop_back(); },
      [](DeviceCert& c) { c.signature += "00"; },
      [](DeviceCert& c) { c.signature[0] = 'g'; },
      [](DeviceCert& c) { c.account = upper(c.account); },
  };
  for (const auto& change : changes) {
    DeviceCert changed = cert;
    change(changed);
    EXPECT_FALSE(DeviceCert::verify(changed));
  }
  // Hex case is free in the signature, which is only decoded, but not in the account, whose
  // upper-case form is refused above.
  DeviceCert shouted = cert;
  shouted.signature = upper(shouted.signature);
  EXPECT_TRUE(DeviceCert::verify(shouted));
}

// An admission does not name its namespace or signer in these calls; the caller supplies both, and
// a wrong one makes the check fail.
TEST(Admission, SignedByItsSignerOnly) {
  auto owner = MasterKey::generate();
  const std::string member = MasterKey::generate().account_id();
  const Admission a = owner.admit(kNs, member, MemberRole::admin, 5);
  EXPECT_TRUE(a.signed_by(kNs, owner.account_id()));
  EXPECT_TRUE(a.verify(kNs, owner.account_id()));
  EXPECT_FALSE(a.signed_by(kNs, member));
  EXPECT_FALSE(a.signed_by(std::string(64, 'b'), owner.account_id()));

  const std::function<void(Admission&)> changes[] = {
      [](Admission& x) { x.account[0] = x.account[0] == '0' ? '1' : '0'; },
      [](Admission& x) { x.role = MemberRole::member; },
      [](Admission& x) { x.issued_at = 6; },
  };
  for (const auto& change : changes) {
    Admission changed = a;
    change(changed);
    EXPECT_FALSE(changed.signed_by(kNs, owner.account_id()));
  }
  // Fields outside the signing bytes do not matter.
  Admission nested = a;
  nested.delegated_by = owner.admit(kNs, owner.account_id(), MemberRole::admin, 1);
  nested.hosted_by = host::HostGrant{};
  EXPECT_TRUE(nested.signed_by(kNs, owner.account_id()));
  // Equality compares more than the signature covers: the nested admission and host grant make the
  // record differ from the first one, and a copy must carry them along.
  Admission copy = nested;
  EXPECT_EQ(copy, nested);
  EXPECT_NE(copy, a);
}

// The self-handover and the one to a non-hex account come from hand_over like the good one. Their
// refusal is a rule of verify, so a signature alone does not make a handover valid.
TEST(Handover, RulesBeyondTheSignature) {
  auto from = MasterKey::generate();
  const std::string to = MasterKey::generate().account_id();
  const Handover h = from.hand_over(kNs, to, 9);
  EXPECT_EQ(h.from_account, from.account_id());
  EXPECT_TRUE(h.verify(kNs));
  EXPECT_FALSE(h.verify(std::string(64, 'b')));

  Handover self = from.hand_over(kNs, from.account_id(), 9);
  EXPECT_FALSE(self.verify(kNs));
  Handover bad_to = from.hand_over(kNs, std::string(64, 'z'), 9);
  EXPECT_FALSE(bad_to.verify(kNs));
  Handover later = h;
  later.issued_at = 10;
  EXPECT_FALSE(later.verify(kNs));
}

TEST(InviteRecord, SignatureCoversEveryFieldButDelegation) {
  auto owner = MasterKey::generate();
  InviteRecord invite;
  invite.namespace_id = kNs;
  invite.id = random_id();
  invite.secret_hash = invite_secret_hash(Bytes(32, 1));
  invite.role = MemberRole::member;
  invite.approval = InviteApproval::automatic;
  invite.issued_at = 100;
  const InviteRecord signed_invite = owner.sign_invite(invite);
  EXPECT_TRUE(signed_invite.signed_by(kNs, owner.account_id()));
  // Signing the same record twice gives the same signature, as Ed25519 uses no fresh randomness.
  EXPECT_EQ(owner.sign_invite(invite).signature, signed_invite.signature);

  // Setting an absent expiry or use limit counts as a change too, and so does the revoked flag, so
  // nobody can flip it without signing again.
  const std::function<void(InviteRecord&)> changes[] = {
      [](InviteRecord& x) { x.id += "x"; },
      [](InviteRecord& x) { x.secret_hash[0] = x.secret_hash[0] == '0' ? '1' : '0'; },
      [](InviteRecord& x) { x.role = MemberRole::admin; },
      [](InviteRecord& x) { x.approval = InviteApproval::ask; },
      [](InviteRecord& x) { x.issued_at = 101; },
      [](InviteRecord& x) { x.expires_at = 5; },
      [](InviteRecord& x) { x.max_uses = 1; },
      [](InviteRecord& x) { x.revoked = true; },
  };
  for (const auto& change : changes) {
    InviteRecord changed = signed_invite;
    change(changed);
    EXPECT_FALSE(changed.signed_by(kNs, owner.account_id()));
  }
  // The delegation is attached after signing and leaves the signature valid.
  InviteRecord delegated = signed_invite;
  delegated.delegated_by = owner.admit(kNs, owner.account_id(), MemberRole::admin, 1);
  EXPECT_TRUE(delegated.signed_by(kNs, owner.account_id()));
  EXPECT_FALSE(signed_invite.signed_by(std::string(64, 'b'), owner.account_id()));
}

// The input is the 21-byte tag followed directly by the 32 secret bytes. Unlike the signing bytes,
// it has no length fields.
TEST(InviteSecretHash, HashesTheTagAndSecretBytes) {
  const Bytes secret(32, 0xab);
  Bytes input(as_bytes("quor/invite-secret/v1").begin(), as_bytes("quor/invite-secret/v1").end());
  input.insert(input.end(), secret.begin(), secret.end());
  EXPECT_EQ(invite_secret_hash(secret), hex_encode(crypto::sha256(input)));
  EXPECT_EQ(invite_secret_hash(secret).size(), 64u);
}

}  // namespace
}  // namespace quor::core::schema
