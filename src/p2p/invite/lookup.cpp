/*
 * Reads the invite records of a server document, drops those that do not hold up, merges the
 * remaining copies per id, and decides whether an invite may still admit an account. `find` and
 * `all` differ in the entries they query; both then pass them through `believable` and `keep`.
 * `refusal` works on a record already chosen and counts accounts through `uses`. Nothing here
 * takes a lock, so a caller that checks `refusal` and then writes a use has to keep other joins
 * out in between.
 */
#include "src/p2p/invite/lookup.h"

#include <vector>

#include "core/invites.h"
#include "core/schema_keys.h"
#include "core/unicode.h"
#include "formats/schema.h"
#include "src/p2p/authority/read.h"

namespace quor::p2p::invite {
namespace {

namespace docs = platform::docs;
namespace read = authority::read;
using core::schema::InviteRecord;

// The believable records among the entries, each with the id its key names.
// The lineage and the owner-signed admissions are read once per call.
Task<std::vector<std::pair<std::string, InviteRecord>>> believable(authority::Reading& reading,
                                                                   const std::vector<docs::Entry>& entries,
                                                                   const std::string& owner,
                                                                   const std::string& founding) {
  std::vector<std::pair<std::string, InviteRecord>> out;
  // Without entries the lineage and the admissions are not needed, so neither is read.
  if (entries.empty()) co_return out;
  const std::vector<std::string> lineage = co_await authority::owner_lineage(reading, owner, founding);
  const auto admitted = co_await reading.admissions(owner, founding);
  const core::authority::AdmissionMap owner_signed = core::authority::without_proofs(*admitted);
  const auto records = co_await read::records<InviteRecord>(reading.stores(), entries);
  // Records and entries run in step: slot i holds what entry i's content gave, or nothing when it
  // could not be read.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto id = core::schema::parse_invite_key(entries[i].key);
    // The id inside the record must equal the id in its key; otherwise a record of one invite
    // could be stored under another's key and merged into it.
    if (!id || !records[i] || records[i]->id != *id) continue;
    for (const std::string& account : lineage) {
      if (core::invites::believable(*records[i], reading.ns_text(), account, owner_signed)) {
        out.emplace_back(*id, *records[i]);
        // One matching account of the lineage is enough. Going on could add the same record again
        // for a second match.
        break;
      }
    }
  }
  co_return out;
}

// Folds copies together one at a time: the first is stored as it is and each later one is merged
// into the result so far, so copies a, b and c come out as merge(merge(a, b), c).
void keep(std::map<std::string, InviteRecord>& merged, std::string id, InviteRecord record) {
  auto it = merged.find(id);
  if (it == merged.end()) {
    merged.emplace(std::move(id), std::move(record));
  } else {
    it->second = core::invites::merge(std::move(it->second), std::move(record));
  }
}

}  // namespace

Task<std::optional<InviteRecord>> find(authority::Reading& reading, std::string_view id, const std::string& owner,
                                       const std::string& founding) {
  const auto doc = authority::open_doc_quietly(reading.stores(), reading.ns());
  if (!doc) co_return std::nullopt;
  const auto entries = read::entries(*doc, read::exact(core::schema::invite_key(id)));
  auto found = co_await believable(reading, entries, owner, founding);
  std::map<std::string, InviteRecord> merged;
  for (auto& [key_id, record] : found) keep(merged, std::move(key_id), std::move(record));
  // The query names one exact key and `believable` ties each record to the id in its key, so the
  // map holds at most one id and its first element is the whole answer.
  if (merged.empty()) co_return std::nullopt;
  co_return std::move(merged.begin()->second);
}

Task<std::map<std::string, InviteRecord>> all(authority::Reading& reading, const std::string& owner,
                                              const std::string& founding) {
  std::map<std::string, InviteRecord> merged;
  const auto doc = authority::open_doc_quietly(reading.stores(), reading.ns());
  if (!doc) co_return merged;
  // Use records share the prefix; they are left out before any content is read.
  std::vector<docs::Entry> entries = read::entries(*doc, read::prefix("invite/"));
  std::erase_if(entries, [](const docs::Entry& e) { return !core::schema::parse_invite_key(e.key); });
  auto found = co_await believable(reading, entries, owner, founding);
  for (auto& [id, record] : found) keep(merged, std::move(id), std::move(record));
  co_return merged;
}

Task<std::map<std::string, core::schema::InviteUse>> uses(const authority::Stores& stores,
                                                          const std::optional<authority::OpenDoc>& doc,
                                                          std::string_view id) {
  std::map<std::string, core::schema::InviteUse> out;
  if (!doc) co_return out;
  const std::vector<docs::Entry> entries = read::entries(*doc, read::prefix(core::schema::invite_use_prefix(id)));
  const auto records = co_await read::records<core::schema::InviteUse>(stores, entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view key = as_chars(entries[i].key);
    // The account is whatever follows the last slash. A key ending in "/abc" gives "abc"; one
    // ending in "/" gives an empty name and is skipped below.
    const std::string_view account = key.substr(key.rfind('/') + 1);
    if (account.empty() || !records[i] || !core::is_valid_utf8(key)) continue;
    // Several devices may have recorded the same account; it keeps one place in the map, so
    // `size()` counts accounts and not entries.
    out.insert_or_assign(std::string(account), *records[i]);
  }
  co_return out;
}

// Withdrawal and expiry apply to earlier users too; only the use limit lets them through. With a
// limit of 2 used by A and B, A may come again and C is told the invite is used up. The expiry
// instant itself already counts as expired, and without a limit the uses are never read.
Task<std::optional<std::string_view>> refusal(const authority::Stores& stores,
                                              const std::optional<authority::OpenDoc>& doc,
                                              const InviteRecord& invite, std::string_view account,
                                              std::uint64_t now) {
  if (invite.revoked) co_return kWithdrawn;
  if (invite.expires_at && now >= *invite.expires_at) co_return kExpired;
  if (!invite.max_uses) co_return std::nullopt;
  const auto used = co_await uses(stores, doc, invite.id);
  if (used.contains(std::string(account))) co_return std::nullopt;
  if (used.size() >= *invite.max_uses) co_return kUsedUp;
  co_return std::nullopt;
}

}  // namespace quor::p2p::invite
