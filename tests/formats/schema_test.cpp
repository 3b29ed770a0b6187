// Membership, authority and invite records in their stored JSON forms.
#include "formats/schema.h"
#include "formats/schema_channel.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/formats/read_cases.h"

namespace quor::formats::json {
namespace {

using namespace testing;

using namespace core::schema;
using core::host::HostBinding;
using core::host::HostGrant;

// Fixed values in field order: account, device, device_name, issued_at, signature. The signature
// is just a text, since these tests check form and not validity.
DeviceCert cert() { return {"acc", "dev", "pc", 7, "sig"}; }

// Builds an admission without delegation or host grant, so tests can add one of them and see what
// changes in the text.
Admission admission(std::string account, MemberRole role) {
  Admission a;
  a.namespace_id = "ns";
  a.account = std::move(account);
  a.role = role;
  a.issued_at = 3;
  a.signature = "s";
  return a;
}

// Leaves expiry, use limit, revocation and delegation unset, which makes it the shortest invite
// the writer gives.
InviteRecord invite() {
  InviteRecord i;
  i.namespace_id = "ns";
  i.id = "i";
  i.secret_hash = "h";
  i.role = MemberRole::member;
  i.approval = InviteApproval::automatic;
  i.issued_at = 4;
  i.signature = "s";
  return i;
}

TEST(MembershipJson, DeviceCertKeepsSnakeCaseKeysInOrder) {
  EXPECT_EQ(write(cert()),
            R"({"account":"acc","device":"dev","device_name":"pc","issued_at":7,"signature":"sig"})");
  // The array form carries no keys, so the field order is part of the stored format and cannot be
  // changed freely.
  EXPECT_EQ(read<DeviceCert>(R"(["acc","dev","pc",7,"sig"])"), cert());
  // The signature, fifth and required, is missing. Column 20 is the closing bracket, where the
  // reader learns that the array is too short.
  EXPECT_EQ(error_of(read<DeviceCert>(R"(["acc","dev","pc",7])")),
            "invalid length 4, expected struct DeviceCert with 5 elements at line 1 column 20");
}

TEST(MembershipJson, ServerMetaLeavesOutUnsetValues) {
  // Unset owner_account and icon fields and a false gated leave no keys, in contrast to the
  // interface records, which write null or false.
  ServerMeta meta{.name = "n", .owner_node_id = "d", .created_at = 1};
  EXPECT_EQ(write(meta), R"({"name":"n","owner_node_id":"d","created_at":1})");
  EXPECT_EQ(read<ServerMeta>(write(meta)), meta);
  meta.gated = true;
  meta.owner_account = "a";
  meta.icon_hash = "h";
  meta.icon_mime = "image/png";
  // The expected text has owner_account and gated before created_at, so optional keys appear in
  // the middle and are not appended.
  EXPECT_EQ(write(meta),
            R"({"name":"n","owner_node_id":"d","owner_account":"a","gated":true,"created_at":1,)"
            R"("icon_hash":"h","icon_mime":"image/png"})");
  EXPECT_EQ(read<ServerMeta>(write(meta)), meta);
  // The array must fill the unset owner_account with null to keep created_at in fifth place; the
  // two icon fields may be left off the end.
  EXPECT_EQ(read<ServerMeta>(R"(["n","d",null,false,1])")->created_at, 1u);
}

TEST(MembershipJson, MemberEntryDefaultsAndStatus) {
  // Status is not given but is written as "online", unlike the unset profile fields, which are
  // left out.
  const MemberEntry bare{.username = "u", .role = MemberRole::admin, .joined_at = 2};
  EXPECT_EQ(write(bare), R"({"username":"u","role":"admin","joined_at":2,"status":"online"})");
  EXPECT_EQ(read<MemberEntry>(R"({"username":"u","role":"admin","joined_at":2})"), bare);
  // The three nulls stand for the optional fields between username and role. The array may end
  // after joined_at, the sixth element.
  EXPECT_EQ(read<MemberEntry>(R"(["u",null,null,null,"admin",2])"), bare);
  // Five elements stop just before joined_at, which is required, so the length in the message is
  // 5.
  EXPECT_EQ(error_of(read<MemberEntry>(R"(["u",null,null,null,"admin"])")),
            "invalid length 5, expected struct MemberEntry with 9 elements at line 1 column 28");
  // The unknown role "x" does not stop the read, so the entry's status can still be checked.
  EXPECT_EQ(read<MemberEntry>(R"({"username":"u","role":"x","joined_at":2,"status":"busy"})")->status,
            MemberStatus::kBusy);
  // Status has no such fallback: an unknown name refuses the entry. Column 61 is the closing quote
  // of "invisible".
  EXPECT_EQ(error_of(read<MemberEntry>(R"({"username":"u","role":"x","joined_at":2,"status":"invisible"})")),
            "unknown variant `invisible`, expected one of `online`, `away`, `busy` at line 1 column 61");

  // Starts from the short entry so that the round trip covers optional fields together with a
  // nested certificate.
  MemberEntry full = bare;
  full.full_name = "Full";
  full.voice_channel = "vc";
  full.device_cert = cert();
  const std::string text = write(full);
  // The certificate is nested with its own snake_case keys, not flattened into the entry.
  EXPECT_NE(text.find(R"("device_cert":{"account":"acc")"), std::string::npos);
  EXPECT_EQ(read<MemberEntry>(text), full);
}

TEST(MembershipJson, UnknownRolesReadAsMember) {
  // Names are matched exactly, so "Owner" and an empty text fall back to the role member. A
  // misspelt role therefore lowers a person's rights and does not raise them.
  for (const char* role : {"moderator", "", "Owner", "member"}) {
    const std::string text = std::string(R"({"username":"u","role":")") + role + R"(","joined_at":1})";
    EXPECT_EQ(read<MemberEntry>(text)->role, MemberRole::member) << role;
  }
  EXPECT_EQ(read<MemberEntry>(R"({"username":"u","role":"owner","joined_at":1})")->role, MemberRole::owner);
  // The object form with one key and null is a known role and must not end up in the fallback.
  EXPECT_EQ(read<MemberEntry>(R"({"username":"u","role":{"admin":null},"joined_at":1})")->role,
            MemberRole::admin);
}

TEST(MembershipJson, AdmissionNestsDelegationsAndHostGrants) {
  Admission owner_made = admission("a1", MemberRole::admin);
  // Neither delegated_by nor hosted_by is written when unset, so a direct admission has five keys.
  EXPECT_EQ(write(owner_made), R"({"namespace":"ns","account":"a1","role":"admin","issued_at":3,"signature":"s"})");

  // Builds a chain of three from the inside out: a1 is nested in a2, and a2 in a3. The order
  // matters, as by_admin must have its own delegation before it is put into deeper.
  Admission by_admin = admission("a2", MemberRole::admin);
  by_admin.delegated_by = owner_made;
  Admission deeper = admission("a3", MemberRole::member);
  deeper.delegated_by = by_admin;
  const std::string text = write(deeper);
  // Each level places delegated_by after its signature, so the text ends in three closing braces.
  EXPECT_EQ(text,
            R"({"namespace":"ns","account":"a3","role":"member","issued_at":3,"signature":"s","delegated_by":)"
            R"({"namespace":"ns","account":"a2","role":"admin","issued_at":3,"signature":"s","delegated_by":)"
            R"({"namespace":"ns","account":"a1","role":"admin","issued_at":3,"signature":"s"}}})");
  // The value read owns a chain of its own, so this holds only if equality compares the nested
  // contents at each level.
  EXPECT_EQ(read<Admission>(text), deeper);

  Admission hosted = admission("a4", MemberRole::member);
  // A host grant joins a binding and an invite, which checks that both records can be nested
  // within an admission.
  HostGrant grant;
  grant.binding = HostBinding::create("ns", "node", "1.2.3.4:5", "owner", 9);
  grant.invite = invite();
  hosted.hosted_by = grant;
  const std::string hosted_text = write(hosted);
  // Key styles mix here: hosted_by is snake_case, while the binding inside it uses nodeId.
  EXPECT_NE(hosted_text.find(R"("hosted_by":{"binding":{"namespace":"ns","nodeId":"node")"), std::string::npos);
  EXPECT_EQ(read<Admission>(hosted_text), hosted);
  // The same record goes through the value tree without becoming text, so both paths have to agree
  // on the nested forms.
  EXPECT_EQ(from_value<Admission>(to_value(hosted)), hosted);
  EXPECT_EQ(read<Admission>(R"(["ns","a1","admin",3,"s"])"), owner_made);
}

// These keys are camelCase apart from the one-word ones, unlike the other membership records.
// Stored handovers depend on it.
TEST(MembershipJson, HandoverIsCamelCase) {
  const Handover h{"ns", "from", "to", 5, "s"};
  EXPECT_EQ(write(h), R"({"namespace":"ns","fromAccount":"from","toAccount":"to","issuedAt":5,"signature":"s"})");
  EXPECT_EQ(read<Handover>(write(h)), h);
  // from_account is skipped as an unlisted key, and fromAccount is then reported as missing.
  // Column 82 is the closing brace, as the reader can be sure only there.
  EXPECT_EQ(error_of(read<Handover>(
                R"({"namespace":"ns","from_account":"f","toAccount":"t","issuedAt":5,"signature":"s"})")),
            "missing field `fromAccount` at line 1 column 82");
}

TEST(MembershipJson, RemovedMemberAndInviteUse) {
  const RemovedMember removed{10, "by"};
  EXPECT_EQ(write(removed), R"({"removed_at":10,"removed_by":"by"})");
  // In the array form the time comes before the text, for removals and for invite uses alike.
  EXPECT_EQ(read<RemovedMember>(R"([10,"by"])"), removed);
  const InviteUse use{11, "dev"};
  EXPECT_EQ(write(use), R"({"at":11,"device":"dev"})");
  EXPECT_EQ(read<InviteUse>(R"([11,"dev"])"), use);
  // An invite use without its device is refused; no empty name is filled in. Column 9 is the
  // closing brace.
  EXPECT_EQ(error_of(read<InviteUse>(R"({"at":11})")), "missing field `device` at line 1 column 9");
}

TEST(MembershipJson, ServerMetaEdgeCases) {
  // A null owner, a false gated and an absent key all give the same text, so a record has one
  // written form. Unlisted keys are lost on writing, as with color. In the array rows gated sits
  // between the owner account and the creation time, matching the key order.
  const WrittenBack written[] = {
      {R"({"name":"N","owner_node_id":"X","created_at":5})", R"({"name":"N","owner_node_id":"X","created_at":5})"},
      {R"({"created_at":5,"gated":false,"owner_node_id":"X","name":"N","owner_account":null})",
       R"({"name":"N","owner_node_id":"X","created_at":5})"},
      {R"({"name":"N","owner_node_id":"X","created_at":5,"gated":true})",
       R"({"name":"N","owner_node_id":"X","gated":true,"created_at":5})"},
      {R"({"gated":true,"owner_account":"A","name":"N","owner_node_id":"X","created_at":5,"color":{"r":[1]}})",
       R"({"name":"N","owner_node_id":"X","owner_account":"A","gated":true,"created_at":5})"},
      {R"(["N","X",null,true,5])", R"({"name":"N","owner_node_id":"X","gated":true,"created_at":5})"},
      {R"(["N","X","A",false,5,"h","m"])",
       R"({"name":"N","owner_node_id":"X","owner_account":"A","created_at":5,"icon_hash":"h","icon_mime":"m"})"},
  };
  expect_written_back<ServerMeta>(written);
  // The length reported is the place of the first required element that is missing, not the number
  // given. For ["N","X"] the owner account and gated take their defaults, and created_at at index
  // 4 is missing, so the message says 4. The next row says 4 as well with four elements given. A
  // null is refused for gated, since that field is a plain boolean and not an optional.
  const Refused refused[] = {
      {"[]", "invalid length 0, expected struct ServerMeta with 7 elements"},
      {R"(["N"])", "invalid length 1, expected struct ServerMeta with 7 elements"},
      {R"(["N","X"])", "invalid length 4, expected struct ServerMeta with 7 elements"},
      {R"(["N","X",null,true])", "invalid length 4, expected struct ServerMeta with 7 elements"},
      {R"(["N","X",null,true,5,null,null,1])", "trailing characters"},
      {R"({"name":"N","owner_node_id":"X","created_at":5,"gated":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"N","created_at":5})", "missing field `owner_node_id`"},
      {R"({"name":"N","owner_node_id":"X","created_at":-5})", "invalid value: integer `-5`, expected u64"},
  };
  expect_refused<ServerMeta>(refused);
}

TEST(MembershipJson, AdmissionEdgeCases) {
  // The shortest written form of this admission. Several rows expect this same text, so different
  // spellings are shown to give one record.
  const std::string_view five = R"({"namespace":"N","account":"A","role":"admin","issued_at":5,"signature":"S"})";
  // Nulls for the two optional parents are accepted and not written again. "guest" and "Admin" are
  // stored back as member, so rewriting a record loses the unknown name. The last row uses
  // 18446744073709551615, the largest 64-bit unsigned value; passing it through a double would
  // change it.
  const WrittenBack written[] = {
      {five, five},
      {R"({"signature":"S","delegated_by":null,"hosted_by":null,"issued_at":5,"role":"admin","account":"A",)"
       R"("namespace":"N"})",
       five},
      {R"(["N","A","admin",5,"S"])", five},
      {R"(["N","A","admin",5,"S",null,null])", five},
      {R"({"namespace":"N","account":"A","role":{"admin":null},"issued_at":5,"signature":"S"})", five},
      {R"({"namespace":"N","account":"A","role":"guest","issued_at":5,"signature":"S"})",
       R"({"namespace":"N","account":"A","role":"member","issued_at":5,"signature":"S"})"},
      {R"({"namespace":"N","account":"A","role":"Admin","issued_at":5,"signature":"S"})",
       R"({"namespace":"N","account":"A","role":"member","issued_at":5,"signature":"S"})"},
      {R"({"namespace":"N","account":"A","role":"member","issued_at":18446744073709551615,"signature":"S"})",
       R"({"namespace":"N","account":"A","role":"member","issued_at":18446744073709551615,"signature":"S"})"},
  };
  expect_written_back<Admission>(written);

  // Reads a chain of three from a literal, so nesting is checked without help from the writer.
  auto two_levels = read<Admission>(
      R"({"namespace":"N","account":"A","role":"member","issued_at":5,"signature":"S","delegated_by":)"
      R"({"namespace":"N","account":"B","role":"admin","issued_at":4,"signature":"T","delegated_by":)"
      R"({"namespace":"N","account":"C","role":"owner","issued_at":3,"signature":"U"}}})");
  ASSERT_TRUE(two_levels);
  // The chain is opened step by step, and each assertion stops the test before the next line would
  // follow an empty delegation.
  ASSERT_TRUE(two_levels->delegated_by);
  ASSERT_TRUE((*two_levels->delegated_by)->delegated_by);
  EXPECT_EQ((*(*two_levels->delegated_by)->delegated_by)->account, "C");

  // An unknown role name falls back to member, but the number 2 is refused, since text input must
  // name the variant. A parent without issued_at fails the whole admission, so a chain is never
  // read in part. Times must be unsigned whole numbers.
  const Refused refused[] = {
      {R"(["N","A","admin",5])", "invalid length 4, expected struct Admission with 7 elements"},
      {R"({"namespace":"N","account":"A","role":2,"issued_at":5,"signature":"S"})",
       "invalid type: integer `2`, expected variant identifier"},
      {R"({"namespace":"N","account":"A","role":"member","issued_at":5,"signature":"S","delegated_by":)"
       R"({"namespace":"N","account":"B","role":"admin","signature":"T"}})",
       "missing field `issued_at`"},
      {R"({"namespace":"N","account":"A","role":"member","issued_at":-1,"signature":"S"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"namespace":"N","account":"A","role":"member","issued_at":1.5,"signature":"S"})",
       "invalid type: floating point `1.5`, expected u64"},
  };
  expect_refused<Admission>(refused);
}

TEST(MembershipJson, HandoverInviteUseAndCertEdgeCases) {
  // The keys are given in reverse to show that they are matched by name and written in field
  // order.
  const WrittenBack uses[] = {{R"({"device":"D","at":7})", R"({"at":7,"device":"D"})"}};
  expect_written_back<InviteUse>(uses);
  // The object form names the missing key, while the array form can only give a length.
  const Refused use_refusals[] = {{R"([7])", "invalid length 1, expected struct InviteUse with 2 elements"}};
  expect_refused<InviteUse>(use_refusals);
  // With snake_case keys throughout, the first row has no value for fromAccount, toAccount or
  // issuedAt, and the first of these in field order is reported.
  const Refused handovers[] = {
      {R"({"namespace":"N","from_account":"F","to_account":"T","issued_at":1,"signature":"S"})",
       "missing field `fromAccount`"},
      {R"(["N","F","T",1])", "invalid length 4, expected struct Handover with 5 elements"},
  };
  expect_refused<Handover>(handovers);
  // Ties the array order to the key names: the second element is fromAccount and the third
  // toAccount. Swapping them would reverse who hands over to whom.
  const Same same[] = {{R"(["N","F","T",1,"S"])",
                        R"({"signature":"S","issuedAt":1,"toAccount":"T","fromAccount":"F","namespace":"N"})"}};
  expect_same<Handover>(same);
  // The reverse of the handover case: certificates use device_name, so deviceName is skipped and
  // the field counts as missing.
  const Refused certs[] = {
      {R"({"account":"A","device":"D","deviceName":"pc","issued_at":1,"signature":"S"})",
       "missing field `device_name`"},
      {R"({"account":"A","device":"D","device_name":"pc","issued_at":-1,"signature":"S"})",
       "invalid value: integer `-1`, expected u64"},
  };
  expect_refused<DeviceCert>(certs);
}

TEST(MembershipJson, RepeatedKeysFail) {
  // Column 28 is the end of the second key. The error comes before the value 2 is looked at, and
  // removed_by, further on, is not reached.
  EXPECT_EQ(error_of(read<RemovedMember>(R"({"removed_at":1,"removed_at":2,"removed_by":"b"})")),
            "duplicate field `removed_at` at line 1 column 28");
}

TEST(InviteJson, WrittenWithoutUnsetValues) {
  InviteRecord i = invite();
  // A false revoked leaves no key, so an invite that was not revoked and one that never mentioned
  // it look the same.
  EXPECT_EQ(write(i), R"({"namespace":"ns","id":"i","secret_hash":"h","role":"member","approval":"automatic",)"
                      R"("issued_at":4,"signature":"s"})");
  EXPECT_EQ(read<InviteRecord>(write(i)), i);
  // The fields are set in another order than they are written. The text below still has
  // expires_at, max_uses, revoked and then signature, so key order comes from the record and not
  // from the assignments.
  i.revoked = true;
  i.expires_at = 100;
  i.max_uses = 3;
  i.delegated_by = admission("a1", MemberRole::admin);
  EXPECT_EQ(write(i), R"({"namespace":"ns","id":"i","secret_hash":"h","role":"member","approval":"automatic",)"
                      R"("issued_at":4,"expires_at":100,"max_uses":3,"revoked":true,"signature":"s",)"
                      R"("delegated_by":{"namespace":"ns","account":"a1","role":"admin","issued_at":3,"signature":"s"}})");
  EXPECT_EQ(read<InviteRecord>(write(i)), i);
}

// An unknown approval reads as ask, so a name this reader does not know leads to a question and
// not to automatic entry.
TEST(InviteJson, ApprovalFallsBackToAsk) {
  // Changes just the approval within an otherwise complete invite, so a difference in the result
  // can come only from that text.
  const auto with_approval = [](std::string_view approval) {
    return read<InviteRecord>(std::string(R"({"namespace":"ns","id":"i","secret_hash":"h","role":"member",)") +
                              R"("approval":")" + std::string(approval) + R"(","issued_at":4,"signature":"s"})");
  };
  // "Automatic" with a capital letter is not the known name and also gives ask.
  for (const char* a : {"manual", "", "Automatic", "ask"}) EXPECT_EQ(with_approval(a)->approval, InviteApproval::ask);
  EXPECT_EQ(with_approval("automatic")->approval, InviteApproval::automatic);
}

TEST(InviteJson, ArrayFormAndLimits) {
  // Ten elements are enough because delegated_by, the eleventh, is optional. The unset expiry and
  // use limit need nulls to keep revoked and signature in their places.
  EXPECT_EQ(read<InviteRecord>(R"(["ns","i","h","member","automatic",4,null,null,false,"s"])"), invite());
  // Nine elements stop before the signature at index 9.
  EXPECT_EQ(error_of(read<InviteRecord>(R"(["ns","i","h","member","automatic",4,null,null,false])")),
            "invalid length 9, expected struct InviteRecord with 11 elements at line 1 column 53");
  // Revoked must be true or false in the array form; null in its place is refused, while the two
  // optional fields before it accept null.
  EXPECT_FALSE(read<InviteRecord>(R"(["ns","i","h","member","automatic",4,null,null,null,"s"])"));
  // Inserts the limit as raw JSON without quotes, so the cases below can also try a negative
  // number and a fraction.
  const auto with_max = [](std::string_view max) {
    return read<InviteRecord>(std::string(R"({"namespace":"ns","id":"i","secret_hash":"h","role":"member",)") +
                              R"("approval":"ask","issued_at":4,"max_uses":)" + std::string(max) +
                              R"(,"signature":"s"})");
  };
  // The largest 32-bit value must come through unchanged. One more has to fail, because wrapping
  // it would turn it into a limit of 0.
  EXPECT_EQ(with_max("4294967295")->max_uses, 4294967295u);
  EXPECT_FALSE(with_max("4294967296"));
  EXPECT_FALSE(with_max("-1"));
  EXPECT_FALSE(with_max("1.5"));
}

TEST(HostBindingJson, CamelCaseWithOptionalEnd) {
  // The new binding has its namespace, node, address, owner account and start time, and both
  // signatures are still empty texts. They are written as "" because these keys are required when
  // reading.
  HostBinding b = HostBinding::create("ns", "node", "addr", "owner", 9);
  EXPECT_EQ(write(b), R"({"namespace":"ns","nodeId":"node","address":"addr","boundAt":9,"ownerAccount":"owner",)"
                      R"("ownerSignature":"","hostSignature":""})");
  // An end time adds unboundAt directly after boundAt. Without it the key is absent, not null.
  b.unbound_at = 12;
  EXPECT_EQ(write(b), R"({"namespace":"ns","nodeId":"node","address":"addr","boundAt":9,"unboundAt":12,)"
                      R"("ownerAccount":"owner","ownerSignature":"","hostSignature":""})");
  EXPECT_EQ(read<HostBinding>(write(b)), b);
  // A null end time is accepted on reading and means the same as an absent one: the binding has
  // not ended.
  EXPECT_FALSE(read<HostBinding>(
                   R"({"namespace":"ns","nodeId":"node","address":"addr","boundAt":9,"unboundAt":null,)"
                   R"("ownerAccount":"owner","ownerSignature":"","hostSignature":""})")
                   ->unbound_at);
  // An empty signature is accepted, but the key itself must be there.
  EXPECT_EQ(error_of(read<HostBinding>(R"({"namespace":"ns","nodeId":"node","address":"addr","boundAt":9,)"
                                       R"("ownerAccount":"owner","ownerSignature":""})")),
            "missing field `hostSignature` at line 1 column 106");
}

// Unit variants of the records' enumerations as a tagged record's buffered
// content holds them: by name, as a one-key object, or by index.
TEST(TaggedRecordReaders, EnumerationsByNameOrIndex) {
  // Wraps a number as buffered content, the form in which a variant can be given by index.
  const auto index = [](std::uint64_t i) { return Content{Number::of(i)}; };
  // These helpers turn a result into text, either the written variant or the error message. That
  // lets one table of strings hold cases of four enumeration types, both accepted and refused.
  const auto role = [](const Result<MemberRole>& r) { return r ? std::string(write(*r)) : error_of(r); };
  const auto kind = [](const Result<ChannelKind>& r) { return r ? std::string(write(*r)) : error_of(r); };
  const auto message = [](const Result<MessageKind>& r) { return r ? std::string(write(*r)) : error_of(r); };
  const auto status = [](const Result<MemberStatus>& r) { return r ? std::string(write(*r)) : error_of(r); };
  // The rows are worked out while the table is built, and the loop below only compares. Types with
  // a fallback accept an index out of range: 7 gives the role member and 9 the message kind
  // unknown. Those without one refuse it: a channel kind has two variants, so 2 is too large, and
  // a status has three, so 3 is. In the object form the value must be null or {}, and a 1 is an
  // error.
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {role(read<MemberRole>(R"("moderator")")), R"("member")"},
      {role(from_content<MemberRole>(index(7))), R"("member")"},
      {role(from_content<MemberRole>(index(1))), R"("admin")"},
      {role(read<MemberRole>(R"({"owner":{}})")), R"("owner")"},
      {role(read<MemberRole>(R"({"owner":null})")), R"("owner")"},
      {role(read<MemberRole>(R"({"owner":1})")), "invalid type: integer `1`, expected unit at line 1 column 11"},
      {role(read<MemberRole>("-1")), "invalid type: integer `-1`, expected variant identifier at line 1 column 2"},
      {kind(read<ChannelKind>(R"("Voice")")), "unknown variant `Voice`, expected `text` or `voice` at line 1 column 7"},
      {kind(from_content<ChannelKind>(index(1))), R"("voice")"},
      {kind(from_content<ChannelKind>(index(2))), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {message(read<MessageKind>(R"("sticker")")), R"("unknown")"},
      {message(read<MessageKind>(R"("unknown")")), R"("unknown")"},
      {message(from_content<MessageKind>(index(9))), R"("unknown")"},
      {status(from_content<MemberStatus>(index(2))), R"("busy")"},
      {status(from_content<MemberStatus>(index(3))), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {status(read<MemberStatus>(R"("idle")")),
       "unknown variant `idle`, expected one of `online`, `away`, `busy` at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TaggedRecordReaders, UnlistedKeysAreSkippedAndListedOnesOnce) {
  // The closing brace is left off on purpose, so each use below can end the object or add another
  // key first.
  const std::string binding =
      R"({"namespace":"n","nodeId":"d","address":"a","boundAt":1,"ownerAccount":"o","ownerSignature":"s",)"
      R"("hostSignature":"h","extra":{"deep":[1]})";
  // The nested value under extra has to be skipped as a whole; stopping inside it would leave text
  // that breaks the rest of the read.
  auto read_binding = read<HostBinding>(binding + "}");
  ASSERT_TRUE(read_binding) << read_binding.error().message();
  EXPECT_EQ(read_binding->host_signature, "h");
  // The second boundAt comes after a complete set of fields and a skipped key and is still
  // refused, so the check for repeats lasts until the object ends.
  EXPECT_TRUE(error_of(read<HostBinding>(binding + R"(,"boundAt":2})")).starts_with("duplicate field `boundAt`"));
  // The unlisted x stands last, after the required fields are filled, and must not disturb the
  // role already read.
  auto admission = read<Admission>(R"({"namespace":"n","account":"a","role":"admin","issued_at":1,"signature":"s","x":0})");
  ASSERT_TRUE(admission) << admission.error().message();
  EXPECT_EQ(admission->role, MemberRole::admin);
}

}  // namespace
}  // namespace quor::formats::json
