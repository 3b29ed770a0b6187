// Who may sign what in a server, as pure rules over what its document holds:
// who owns it along the hand-overs, which admissions count (the delegation
// test that admissions and invites share, the check of admissions a bound VPS
// host made) and how removals reach the devices of removed accounts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/box.h"
#include "core/host.h"
#include "core/schema.h"

namespace quor::core::authority {

// Admitted account -> the admission that counts for it.
using AdmissionMap = std::unordered_map<std::string, schema::Admission>;
// Author of a member entry (a device id, or an account writing for itself)
// -> the account its accepted member entry speaks for.
using MemberMap = std::unordered_map<std::string, std::string>;
// Device ids (or account ids, for entries an account wrote itself).
using DeviceSet = std::unordered_set<std::string>;
// Removed id -> when it was removed, in milliseconds.
using RemovalMap = std::unordered_map<std::string, std::uint64_t>;

// The delegate's account when `delegation` is the owner's admission of an
// admin that stands at `at`: signed by `owner` for this server, at the admin
// role, issued no later than `at`, and the delegate's current owner-signed
// admission is still admin (or was re-issued only after `at`). Delegation is
// one level deep: the delegation's own proofs are not looked at.
std::optional<std::string> delegate_of(const std::optional<Box<schema::Admission>>& delegation, std::uint64_t at,
                                       std::string_view namespace_id, std::string_view owner,
                                       const AdmissionMap& owner_signed);

// Whether an admission the server's VPS host signed under `grant` counts.
// `lineage` is the founding owner and every later one; `bindings` are the
// server's stored host bindings, which only end the grant's binding;
// `stored_invites` are the document's own copies of invites, so that a copy
// the owner revoked wins over an older copy embedded in the grant.
bool hosted_admission_is_valid(const schema::Admission& admission, const host::HostGrant& grant,
                               std::string_view namespace_id, std::span<const std::string> lineage,
                               std::span<const host::HostBinding> bindings,
                               std::span<const schema::InviteRecord> stored_invites,
                               const AdmissionMap& owner_signed);

// No walk along the hand-overs takes more steps than this.
inline constexpr std::size_t kMaxHandoverSteps = 64;

// A server's valid hand-overs, every one of each handing account in listing
// order, and the roots of its owner lineage: the accounts the founding device
// vouches for in entries it wrote itself. Ownership is derived forward from
// the roots only, so a hand-over written to the owner by somebody who never
// owned the server gives them nothing.
struct HandoverMap {
  std::unordered_map<std::string, std::vector<schema::Handover>> by_account;
  std::vector<std::string> roots;

  // Keeps a hand-over that verified for this server.
  void add(schema::Handover handover);
  // Adds a root once.
  void add_root(std::string account);
};

// The hand-over that `holder` signed first after `after` (ties: the one
// listed first); none when there is none. What a holder signs after handing
// the server on is therefore void.
const schema::Handover* next_handover(const HandoverMap& handovers, std::string_view holder, std::uint64_t after);

// The holders a walk from `start` visits, `start` first, at most
// kMaxHandoverSteps steps.
std::vector<std::string> walk(const HandoverMap& handovers, std::string_view start);

// Who holds the server now when `start` held it: the end of its walk.
std::string follow(const HandoverMap& handovers, std::string_view start);

// `account`, then the accounts a walk from a root visited before reaching it,
// latest first, without repeats; `account` alone when no walk reaches it.
std::vector<std::string> lineage(const HandoverMap& handovers, std::string_view account);

// The removal map widened by one step: every author speaking for a removed
// account is entered with that account's time, keeping the earlier of two.
RemovalMap expand_removals(RemovalMap removals, const MemberMap& members);

// Whether `id` still stood at `at` (milliseconds): a removal takes standing
// away from its time on, so what was dated before it stays.
bool stood_at(const RemovalMap& removed, std::string_view id, std::uint64_t at);

// One "removed/" entry: the id it names, the device that wrote it, when the
// entry is dated and the time the removal counts from (milliseconds).
struct RemovalEntry {
  std::string id;
  std::string author;
  std::uint64_t dated = 0;
  std::uint64_t at = 0;
};

struct RemovalDecision {
  RemovalMap removals;
  std::vector<std::string> refused;  // authors of entries that do not count, in the order decided
};

// Which removals count. Taken in the order they are dated (ties in the order
// given), an entry counts when `running` holds its author and neither the
// author nor the account it speaks for (`members`) had been removed, at or
// before the entry's date, by an entry that counted: a removed admin cannot
// remove anybody after its own removal, whoever it names first. `kept` (the
// owning account, the founding device) are never removed, silently. Of two
// removals of one id that count, the one given last sets its time.
RemovalDecision decide_removals(std::vector<RemovalEntry> entries, const DeviceSet& running, const MemberMap& members,
                                std::span<const std::string> kept);

// The admissions of a map that carry neither a delegation nor a host proof.
AdmissionMap without_proofs(const AdmissionMap& admissions);

// Why an admission that no owner signed was passed over.
enum class Refusal {
  kRoleOnlyOwnerGives,   // "ignoring an admission at a role only the owner may give"
  kHostHadNoStanding,    // "ignoring an admission a VPS had no standing to sign"
  kNobodyEntitled,       // "ignoring an admission nobody here was entitled to sign"
  kNotSignedByDelegate,  // "ignoring an admission not signed by the admin it names"
};
std::string_view refusal_text(Refusal refusal);

// One admission entry: the account of its key and the record it holds.
struct AdmissionEntry {
  std::string account;
  schema::Admission admission;
};

// What a hosted admission is judged against: the server's verified host
// bindings and the document's own copies of invites.
struct HostEvidence {
  std::vector<host::HostBinding> bindings;
  std::vector<schema::InviteRecord> invites;
};

// An admission reading split in two: the admissions an owner (any account of
// the lineage) signed, the one that counts per account, and the rest in
// listing order, to be decided against the first.
struct SplitAdmissions {
  AdmissionMap owner_signed;
  std::vector<AdmissionEntry> pending;

  // Whether deciding needs the host's evidence: a pending hosted admission
  // at the member role.
  bool needs_host_evidence() const;
};

// `entries` are in listing order and hold only records whose account matches
// their key. Of an owner's admissions the greatest issued_at counts, ties to
// the first listed.
SplitAdmissions split_admissions(std::vector<AdmissionEntry> entries, std::string_view namespace_id,
                                 std::span<const std::string> lineage);

struct AdmissionDecision {
  AdmissionMap admitted;
  std::vector<std::pair<std::string, Refusal>> refused;  // account, why; in listing order
};

// Which admission counts for each account: an owner's always, silently;
// else the greatest issued_at among pending ones that pass their check, ties
// to the first listed. A delegated admission issued at or after its admin's
// removal (`removed`, by account) is one nobody was entitled to sign.
AdmissionDecision decide_admissions(SplitAdmissions split, std::string_view namespace_id,
                                    std::span<const std::string> lineage, const HostEvidence& evidence,
                                    const RemovalMap& removed);

}  // namespace quor::core::authority
