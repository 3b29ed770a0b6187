/*
 * Judges removals and admissions purely from the records passed in, with no clock and no state
 * kept between calls. A lineage is derived first by walking hand-overs forward from the roots,
 * because the later checks try its accounts one by one as possible signers. Admissions then go
 * through split_admissions, which sets apart those an owner signed, and decide_admissions, which
 * measures the rest against that set through a host grant or a delegate. Removals meet admissions
 * in stood_at, where a delegate loses its standing from its removal time on.
 */
#include "core/authority.h"

#include <algorithm>
#include <utility>

#include "core/invites.h"

namespace quor::core::authority {

using schema::InviteApproval;
using schema::MemberRole;

std::optional<std::string> delegate_of(const std::optional<Box<schema::Admission>>& delegation, std::uint64_t at,
                                       std::string_view namespace_id, std::string_view owner,
                                       const AdmissionMap& owner_signed) {
  if (!delegation) return std::nullopt;
  const schema::Admission& d = **delegation;
  if (!d.signed_by(namespace_id, owner) || d.role != MemberRole::admin || d.issued_at > at) return std::nullopt;
  // The delegation alone is not enough: its account must also have an entry among the owner-signed
  // admissions, whose role can have changed since.
  const auto current = owner_signed.find(d.account);
  if (current == owner_signed.end()) return std::nullopt;
  // With a current entry at another role issued at 500, the delegate still stands at 499 and no
  // longer at 500. If the current entry is admin, its own date does not matter.
  if (current->second.role != MemberRole::admin && at >= current->second.issued_at) return std::nullopt;
  return d.account;
}

namespace {

// One believing owner is enough, and an empty lineage believes nothing.
bool believable_by_lineage(const schema::InviteRecord& invite, std::string_view namespace_id,
                           std::span<const std::string> lineage, const AdmissionMap& owner_signed) {
  return std::any_of(lineage.begin(), lineage.end(), [&](const std::string& owner) {
    return invites::believable(invite, namespace_id, owner, owner_signed);
  });
}

// The embedded invite merged with every believable stored copy of it: a host
// must not keep admitting through an invite the owner has since revoked.
schema::InviteRecord invite_in_force(const schema::InviteRecord& embedded, std::string_view namespace_id,
                                     std::span<const std::string> lineage,
                                     std::span<const schema::InviteRecord> stored, const AdmissionMap& owner_signed) {
  // The embedded invite is taken as it is, without a belief check, so the caller has to test the
  // result.
  schema::InviteRecord out = embedded;
  for (const schema::InviteRecord& copy : stored) {
    if (copy.id != embedded.id || copy.namespace_id != embedded.namespace_id) continue;
    // A copy no owner of the lineage vouches for is passed over, so it can neither revoke nor
    // alter the invite.
    if (!believable_by_lineage(copy, namespace_id, lineage, owner_signed)) continue;
    out = invites::merge(std::move(out), copy);
  }
  return out;
}

}  // namespace

// Checks the binding, then the signature made under it, then the time window, then the invite. The
// times are compared with the admission's own issued_at, so the answer does not depend on when it
// is asked.
bool hosted_admission_is_valid(const schema::Admission& admission, const host::HostGrant& grant,
                               std::string_view namespace_id, std::span<const std::string> lineage,
                               std::span<const host::HostBinding> bindings,
                               std::span<const schema::InviteRecord> stored_invites,
                               const AdmissionMap& owner_signed) {
  const host::HostBinding& binding = grant.binding;
  const std::uint64_t at = admission.issued_at;
  if (admission.role != MemberRole::member) return false;
  // This comes before the signature check because node_id is taken from the binding and means
  // nothing until the binding verifies.
  if (!binding.verify(namespace_id, lineage)) return false;
  if (!admission.signed_by(namespace_id, binding.node_id)) return false;
  if (at < binding.bound_at) return false;

  // The earlier of the binding's own end and the one found in the stored bindings applies. With
  // 900 and 700 the end is 700: an admission at 699 passes and one at 700 does not. With neither,
  // the binding is open-ended.
  std::optional<std::uint64_t> end = binding.unbound_at;
  if (const auto ended = host::ended_at(bindings, binding)) end = end ? std::min(*end, *ended) : *ended;
  if (end && at >= *end) return false;

  // Merged before any field is tested, so that the tests below see what the stored copies changed.
  const schema::InviteRecord invite =
      invite_in_force(grant.invite, namespace_id, lineage, stored_invites, owner_signed);
  if (invite.namespace_id != namespace_id) return false;
  if (invite.approval != InviteApproval::automatic || invite.role != MemberRole::member) return false;
  // Revocation is tested without a time, so it also voids admissions issued before the invite was
  // revoked.
  if (invite.revoked) return false;
  // The start is included and the expiry is not: an invite issued at 100 that expires at 200
  // covers 100 to 199.
  if (at < invite.issued_at) return false;
  if (invite.expires_at && at >= *invite.expires_at) return false;
  // Tests the merged invite, which also covers the embedded one that invite_in_force took
  // unchecked.
  return believable_by_lineage(invite, namespace_id, lineage, owner_signed);
}

void HandoverMap::add(schema::Handover handover) {
  // The key is read before the record is moved, since the move happens inside push_back.
  by_account[handover.from_account].push_back(std::move(handover));
}

void HandoverMap::add_root(std::string account) {
  if (std::find(roots.begin(), roots.end(), account) == roots.end()) roots.push_back(std::move(account));
}

// The result points into the map, so it must not be used after that holder's list changes. With
// hand-overs dated 150, 300 and 250 and `after` at 200, it is the one dated 250.
const schema::Handover* next_handover(const HandoverMap& handovers, std::string_view holder, std::uint64_t after) {
  const auto found = handovers.by_account.find(std::string(holder));
  if (found == handovers.by_account.end()) return nullptr;
  const schema::Handover* best = nullptr;
  for (const schema::Handover& h : found->second)
    if (h.issued_at > after && (!best || h.issued_at < best->issued_at)) best = &h;
  return best;
}

std::vector<std::string> walk(const HandoverMap& handovers, std::string_view start) {
  std::vector<std::string> holders{std::string(start)};
  // Hand-overs must be dated later than this, so one dated 0 is never followed.
  std::uint64_t last = 0;
  // An account may come back: A to B at 10, B to A at 20 and A to C at 30 gives A, B, A, C. Dates
  // must rise at each step, so a loop cannot repeat the same hand-over, and the limit caps the
  // result at 65 holders.
  for (std::size_t step = 0; step < kMaxHandoverSteps; ++step) {
    const schema::Handover* next = next_handover(handovers, holders.back(), last);
    if (!next) break;
    last = next->issued_at;
    holders.push_back(next->to_account);
  }
  return holders;
}

std::string follow(const HandoverMap& handovers, std::string_view start) {
  // The walk holds at least `start`, so back() is valid even when there are no hand-overs.
  return std::move(walk(handovers, start).back());
}

std::vector<std::string> lineage(const HandoverMap& handovers, std::string_view account) {
  std::vector<std::string> out{std::string(account)};
  for (const std::string& root : handovers.roots) {
    const std::vector<std::string> holders = walk(handovers, root);
    // The last time the walk reaches the account: everybody before it held
    // the server before the account did.
    const auto reached = std::find(holders.rbegin(), holders.rend(), account);
    if (reached == holders.rend()) continue;
    // Reverse iterators step back towards the root. For the walk A, B, A, C the lineage of C is C,
    // A, B, and that of A is A, B, as its second visit is the one found.
    for (auto earlier = std::next(reached); earlier != holders.rend(); ++earlier)
      if (std::find(out.begin(), out.end(), *earlier) == out.end()) out.push_back(*earlier);
  }
  return out;
}

RemovalMap expand_removals(RemovalMap removals, const MemberMap& members) {
  RemovalMap widened = removals;
  for (const auto& [author, account] : members) {
    // Looked up in the unwidened map: one step, never a chain.
    const auto removed = removals.find(account);
    if (removed == removals.end()) continue;
    // If an account was removed at 500 and its device at 700, the device ends up at 500; a device
    // removed at 300 keeps 300.
    auto [at, inserted] = widened.try_emplace(author, removed->second);
    if (!inserted) at->second = std::min(at->second, removed->second);
  }
  return widened;
}

bool stood_at(const RemovalMap& removed, std::string_view id, std::uint64_t at) {
  const auto found = removed.find(std::string(id));
  // The removal's own millisecond already counts as removed.
  return found == removed.end() || at < found->second;
}

RemovalDecision decide_removals(std::vector<RemovalEntry> entries, const DeviceSet& running, const MemberMap& members,
                                std::span<const std::string> kept) {
  // Which entries count is decided in the order they are dated, against the
  // removals that counted before; the earliest removal of an id ends its
  // standing.
  std::vector<std::size_t> by_date(entries.size());
  // Indices are sorted instead of entries, because the last loop needs the order in which they
  // were given.
  for (std::size_t i = 0; i < by_date.size(); ++i) by_date[i] = i;
  std::stable_sort(by_date.begin(), by_date.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a].dated < entries[b].dated; });
  // Holds the earliest time per id and serves only to judge standing; the times returned are set
  // separately at the end.
  RemovalMap so_far;
  std::vector<bool> counts(entries.size(), false);
  RemovalDecision out;
  for (std::size_t i : by_date) {
    const RemovalEntry& entry = entries[i];
    // Take `at` equal to `dated`. If A removes B at 10, B's removal of A dated 12 is refused. Had
    // B's been dated 8, it would be decided first and A's would be refused.
    bool stands = running.contains(entry.author) && stood_at(so_far, entry.author, entry.dated);
    // An author without a member entry is judged by its own id alone.
    if (const auto speaks = members.find(entry.author); stands && speaks != members.end())
      stands = stood_at(so_far, speaks->second, entry.dated);
    if (!stands) {
      out.refused.push_back(entry.author);
      continue;
    }
    // Tested after standing, so an author without standing is still reported when it names a kept
    // id.
    if (std::find(kept.begin(), kept.end(), entry.id) != kept.end()) continue;
    counts[i] = true;
    auto [at, inserted] = so_far.try_emplace(entry.id, entry.at);
    if (!inserted) at->second = std::min(at->second, entry.at);
  }
  // Of several removals of one id that count, the one listed last gives the time.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (counts[i]) out.removals[std::move(entries[i].id)] = entries[i].at;
  return out;
}

AdmissionMap without_proofs(const AdmissionMap& admissions) {
  AdmissionMap out;
  for (const auto& [account, admission] : admissions)
    if (!admission.delegated_by && !admission.hosted_by) out.emplace(account, admission);
  return out;
}

std::string_view refusal_text(Refusal refusal) {
  // There is no default case, so compilers can warn when a new reason lacks its text. The views
  // refer to string literals and stay valid.
  switch (refusal) {
    case Refusal::kRoleOnlyOwnerGives: return "ignoring an admission at a role only the owner may give";
    case Refusal::kHostHadNoStanding: return "ignoring an admission a VPS had no standing to sign";
    case Refusal::kNobodyEntitled: return "ignoring an admission nobody here was entitled to sign";
    case Refusal::kNotSignedByDelegate: return "ignoring an admission not signed by the admin it names";
  }
  return {};
}

namespace {

// Keeps `admission` unless the map holds one for the account issued no earlier.
void keep_latest(AdmissionMap& map, const std::string& account, schema::Admission admission) {
  // The record is copied here because it is still needed when the account is already present. The
  // strict comparison below keeps the first of equal dates.
  auto [at, inserted] = map.try_emplace(account, admission);
  if (!inserted && at->second.issued_at < admission.issued_at) at->second = std::move(admission);
}

}  // namespace

bool SplitAdmissions::needs_host_evidence() const {
  return std::any_of(pending.begin(), pending.end(), [](const AdmissionEntry& e) {
    // Other roles are refused in decide_admissions before the evidence is read, so they do not
    // call for it.
    return e.admission.hosted_by && e.admission.role == MemberRole::member;
  });
}

// The role is not looked at here: an owner may give any. With an empty lineage every entry becomes
// pending.
SplitAdmissions split_admissions(std::vector<AdmissionEntry> entries, std::string_view namespace_id,
                                 std::span<const std::string> lineage) {
  SplitAdmissions out;
  for (AdmissionEntry& entry : entries) {
    const bool by_owner = std::any_of(lineage.begin(), lineage.end(), [&](const std::string& owner) {
      return entry.admission.verify(namespace_id, owner);
    });
    if (by_owner)
      keep_latest(out.owner_signed, entry.account, std::move(entry.admission));
    else
      out.pending.push_back(std::move(entry));
  }
  return out;
}

AdmissionDecision decide_admissions(SplitAdmissions split, std::string_view namespace_id,
                                    std::span<const std::string> lineage, const HostEvidence& evidence,
                                    const RemovalMap& removed) {
  const AdmissionMap& owner_signed = split.owner_signed;
  // Starts from the owners' admissions, so pending ones can only add accounts.
  AdmissionDecision out{owner_signed, {}};
  for (AdmissionEntry& entry : split.pending) {
    const schema::Admission& a = entry.admission;
    if (a.role != MemberRole::member) {
      out.refused.emplace_back(entry.account, Refusal::kRoleOnlyOwnerGives);
      continue;
    }
    // An admission carrying both proofs is judged by its host grant alone.
    if (a.hosted_by) {
      if (!hosted_admission_is_valid(a, **a.hosted_by, namespace_id, lineage, evidence.bindings, evidence.invites,
                                     owner_signed)) {
        out.refused.emplace_back(entry.account, Refusal::kHostHadNoStanding);
        continue;
      }
    } else {
      std::optional<std::string> delegate;
      for (const std::string& owner : lineage)
        if ((delegate = delegate_of(a.delegated_by, a.issued_at, namespace_id, owner, owner_signed))) break;
      if (!delegate || !stood_at(removed, *delegate, a.issued_at)) {
        out.refused.emplace_back(entry.account, Refusal::kNobodyEntitled);
        continue;
      }
      if (!a.signed_by(namespace_id, *delegate)) {
        out.refused.emplace_back(entry.account, Refusal::kNotSignedByDelegate);
        continue;
      }
    }
    // An owner's admission always wins, silently.
    if (owner_signed.contains(entry.account)) continue;
    keep_latest(out.admitted, entry.account, std::move(entry.admission));
  }
  return out;
}

}  // namespace quor::core::authority
