// Server authority on a running node: reads a server document's member
// entries, hand-overs, admissions, removals and metadata and answers who owns
// the server, who speaks for it and who belongs. Nothing is cached: every call
// reads the document afresh. Readings come in two forms, one over the store
// handles and one over the application state, which takes them from its node.
//
// Every lineage starts from the founding device: the accounts it vouches for
// in its own entries are the roots that ownership is followed from. The forms
// over the application state take the pinned founding device, else the one
// the metadata names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/authority.h"
#include "core/host.h"
#include "core/result.h"
#include "core/schema.h"
#include "core/schema_channel.h"
#include "platform/docs/docs.h"
#include "platform/runtime/task.h"

namespace quor::platform::blobs {
class Store;
}
namespace quor::p2p {
class P2pNode;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::authority {

namespace read {
struct Listing;
}

using core::authority::AdmissionMap;
using core::authority::DeviceSet;
using core::authority::HandoverMap;
using core::authority::MemberMap;
using core::authority::RemovalMap;
// Member entries' contents as read, by content hash.
using MemberContents = std::unordered_map<platform::docs::ContentHash, core::schema::MemberEntry>;
using platform::docs::NamespaceId;
using platform::runtime::Task;

// An entry's date in the milliseconds removals are timed in: the store
// stamps entries in microseconds.
inline std::uint64_t dated(std::uint64_t entry_micros) { return entry_micros / 1000; }

// The two stores one authority reading works through.
struct Stores {
  std::shared_ptr<platform::docs::Docs> docs;
  std::shared_ptr<platform::blobs::Store> blobs;

  static Stores of(const P2pNode& node);
};

// One opening of a server document. Our store needs no close, so this only
// holds the handle.
class OpenDoc {
 public:
  explicit OpenDoc(platform::docs::Doc doc) : doc_(std::move(doc)) {}
  const platform::docs::Doc& operator*() const { return doc_; }
  const platform::docs::Doc* operator->() const { return &doc_; }

 private:
  platform::docs::Doc doc_;
};

// One call's readings of one server document: a later step of the call takes
// what an earlier step read instead of reading it again (an admission check
// asks for the lineage, the owner's devices and the members more than once).
// Nothing outlives the call that made it; each call reads afresh.
class Reading {
 public:
  Reading(Stores stores, NamespaceId ns) : stores_(std::move(stores)), ns_(ns), ns_text_(ns.to_string()) {}
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  const Stores& stores() const { return stores_; }
  const NamespaceId& ns() const { return ns_; }
  const std::string& ns_text() const { return ns_text_; }

  // The document, opened once for the reading; none when the store does not
  // hold it. A failed opening is tried again by the next step.
  Result<std::optional<OpenDoc>> doc();
  // Errors read as no document.
  std::optional<OpenDoc> doc_quietly();
  // One author's own "member/" entries, listed once for the reading: both
  // the account the author speaks for and, for the founding device, the
  // roots it vouches for are read from them.
  const std::vector<platform::docs::Entry>& member_entries_by(const std::string& author);

  // Every author's "member/" entries, listed once for the reading: the
  // member map and the member list both go through them. No document lists
  // none.
  const read::Listing& member_listing();
  Task<std::shared_ptr<const MemberMap>> members();
  // A member entry's content as members() read it (the certified claims'),
  // so a listing after it reads and decodes none of them again; none for
  // any other.
  const core::schema::MemberEntry* member_content(const platform::docs::ContentHash& hash) const;
  // What members() maps one author to; read from that author's own entries
  // while the whole map has not been read.
  Task<std::optional<std::string>> account_of(const std::string& author);
  // Read by the account's key.
  Task<std::shared_ptr<const DeviceSet>> devices_of(const std::string& account);
  Task<std::shared_ptr<const HandoverMap>> handovers(const std::string& founding);
  // Refusals are logged once per reading.
  Task<std::shared_ptr<const AdmissionMap>> admissions(const std::string& owner, const std::string& founding);
  // The admissions an account of the owner lineage signed, the one that
  // counts per account: all that the admins an owner admitted directly are
  // read from, without judging anybody's removal.
  Task<std::shared_ptr<const AdmissionMap>> owner_signed(const std::string& owner, const std::string& founding);
  // What admissions() holds for one account, read by its key (and those of
  // the admins it leans on) while the whole map has not been read.
  Task<std::optional<core::schema::Admission>> admission_of(const std::string& owner, const std::string& founding,
                                                           const std::string& account);
  // The removals that count by this metadata, widened to the devices of
  // removed accounts: whose entries stand only when dated before. Removals
  // that cannot be read count as none, as wherever removals are judged.
  Task<std::shared_ptr<const RemovalMap>> lost_standing(const core::schema::ServerMeta& meta,
                                                        const std::string& founding);
  // The founding device this device pinned for the server. A pin once set is
  // never replaced, so one found is kept for the reading; an absent one is
  // looked for again.
  std::optional<std::string> pinned_founding(const state::AppState& state);

 private:
  Stores stores_;
  NamespaceId ns_;
  std::string ns_text_;
  std::optional<std::optional<OpenDoc>> doc_;
  std::shared_ptr<const read::Listing> member_listing_;
  std::shared_ptr<const MemberMap> members_;
  MemberContents member_contents_;
  std::unordered_map<std::string, std::vector<platform::docs::Entry>> member_entries_;  // by author
  std::unordered_map<std::string, std::optional<std::string>> accounts_;  // by author
  std::unordered_map<std::string, std::shared_ptr<const DeviceSet>> devices_;
  std::unordered_map<std::string, std::shared_ptr<const HandoverMap>> handovers_;
  std::unordered_map<std::string, std::shared_ptr<const AdmissionMap>> admissions_;  // by owner and founding
  std::unordered_map<std::string, std::shared_ptr<const AdmissionMap>> owner_signed_;  // likewise
  std::unordered_map<std::string, std::shared_ptr<const RemovalMap>> lost_standing_;  // by owner, node and founding
  std::optional<std::string> pinned_founding_;
};

// None when the store does not hold the document.
Result<std::optional<OpenDoc>> open_doc(const Stores& stores, const NamespaceId& ns);
// Errors read as no document.
std::optional<OpenDoc> open_doc_quietly(const Stores& stores, const NamespaceId& ns);

// The founding device whose own entries root the lineage: the pinned one,
// else the one the metadata names.
std::string founding_device(const state::AppState& state, const NamespaceId& ns, const core::schema::ServerMeta& meta);
std::string founding_device(const state::AppState& state, Reading& reading, const core::schema::ServerMeta& meta);

// ---- Member entries --------------------------------------------------------

// Which account each author's member entry speaks for: its newest certified
// claim that holds, else its own self-claim.
Task<MemberMap> members(const Stores& stores, const NamespaceId& ns);
Task<MemberMap> members(const state::AppState& state, const NamespaceId& ns);
// The authors `members` maps to `account` whose own claim for it reads and holds.
Task<DeviceSet> claimed_devices(const Stores& stores, const NamespaceId& ns, const std::string& account,
                                const MemberMap& members);
Task<DeviceSet> devices_of(const Stores& stores, const NamespaceId& ns, const std::string& account);
Task<DeviceSet> devices_of(const state::AppState& state, const NamespaceId& ns, const std::string& account);
// Each device with the account its own readable claim speaks for, as `members` settled it.
Task<MemberMap> member_devices(const Stores& stores, const NamespaceId& ns);
Task<MemberMap> member_devices(const state::AppState& state, const NamespaceId& ns);

// ---- Ownership -------------------------------------------------------------

// The valid hand-overs and the roots `founding` vouches for.
Task<HandoverMap> handovers(const Stores& stores, const NamespaceId& ns, const std::string& founding);
Task<HandoverMap> handovers(const state::AppState& state, const NamespaceId& ns, const std::string& founding);
Task<std::vector<std::string>> owner_lineage(const Stores& stores, const NamespaceId& ns,
                                             const std::string& account, const std::string& founding);
Task<std::vector<std::string>> owner_lineage(Reading& reading, const std::string& account,
                                             const std::string& founding);
// The pinned owner account followed along the hand-overs, pinned again when
// it moved; none when no owner account is pinned.
std::optional<std::string> current_pin(state::AppState& state, std::string_view ns, const HandoverMap& handovers);
// Whether this account owns the server by this metadata alone (this device,
// when it names no owning account).
bool we_own(const state::AppState& state, const core::schema::ServerMeta& meta);

// ---- Admissions ------------------------------------------------------------

// The admission that counts for each account; refusals are logged.
Task<AdmissionMap> admissions(const Stores& stores, const NamespaceId& ns, const std::string& owner,
                              const std::string& founding);
Task<AdmissionMap> admissions(const state::AppState& state, const NamespaceId& ns, const std::string& owner,
                              const std::string& founding);
// Those of them without a delegation or a host proof.
Task<AdmissionMap> admissions_by_account(const Stores& stores, const NamespaceId& ns, const std::string& owner,
                                         const std::string& founding);
// Owner for the owning account, else the role its admission gives; without
// one, member in an open server and none in a gated one. Member for
// everybody when the metadata names no owning account.
Task<std::optional<core::schema::MemberRole>> admitted_role(const state::AppState& state, const NamespaceId& ns,
                                                            const core::schema::ServerMeta& meta,
                                                            const std::string& account);
Task<std::optional<core::schema::MemberRole>> admitted_role(const state::AppState& state, Reading& reading,
                                                            const core::schema::ServerMeta& meta,
                                                            const std::string& account);
// The "server/host" entries that verify for the server and one of `owners`.
Task<std::vector<core::host::HostBinding>> read_bindings(const Stores& stores, const NamespaceId& ns,
                                                         std::span<const std::string> owners);

// ---- Devices that speak for the owner --------------------------------------

// The founding device, the owning account's devices and the devices of every
// admin an owner admitted directly.
Task<DeviceSet> owner_devices(const Stores& stores, const NamespaceId& ns, const core::schema::ServerMeta& meta,
                              const std::string& founding);
Task<DeviceSet> owner_devices(Reading& reading, const core::schema::ServerMeta& meta, const std::string& founding);
// The devices of the admins an owner admitted directly.
Task<DeviceSet> admin_devices(const Stores& stores, const NamespaceId& ns, const std::string& owner,
                              const std::string& founding);
Task<DeviceSet> admin_devices(Reading& reading, const std::string& owner, const std::string& founding);

// ---- Server metadata -------------------------------------------------------

// Whether to believe a "server/meta" entry `author` wrote, `dated` (in
// milliseconds); records the owning account as it moves.
Task<bool> accept_server_meta(state::AppState& state, const NamespaceId& ns, const core::schema::ServerMeta& entry,
                              const std::string& author, std::uint64_t dated);
Task<bool> accept_server_meta(state::AppState& state, Reading& reading, const core::schema::ServerMeta& entry,
                              const std::string& author, std::uint64_t dated);
// Writes a copy of `meta` naming `account` as owner as this device's entry,
// then pins that account. Fails with "not found: server" when the document
// is not held: nothing was handed over then.
Task<Status> write_server_meta(state::AppState& state, const NamespaceId& ns, const core::schema::ServerMeta& meta,
                               const std::string& account);
// Whether the entry names the current owner and a device of an earlier owner wrote it.
Task<bool> handed_over(state::AppState& state, const NamespaceId& ns, const core::schema::ServerMeta& meta,
                           const std::string& author);
Task<bool> handed_over(state::AppState& state, Reading& reading, const core::schema::ServerMeta& meta,
                           const std::string& author);

// ---- Removals and membership -----------------------------------------------

// The removals that devices running the server wrote, each while its writer
// had not been removed itself. Removals of the owning account or the
// founding device never count.
Task<Result<RemovalMap>> removals(const Stores& stores, const NamespaceId& ns, const core::schema::ServerMeta& meta,
                                  const std::string& founding);
Task<Result<RemovalMap>> removals(Reading& reading, const core::schema::ServerMeta& meta, const std::string& founding);
// The same without a word on the entries that do not count: for the
// readings that judge standing by them, many times over.
Task<Result<RemovalMap>> quiet_removals(Reading& reading, const core::schema::ServerMeta& meta,
                                        const std::string& founding);
// Whether such a removal names one of `ids`, read by their removal keys
// alone: the same answer as `removals` gives, without reading them all.
Task<Result<bool>> removed_any(state::AppState& state, Reading& reading, const core::schema::ServerMeta& meta,
                               const std::vector<std::string>& ids);

// Whether a device belongs through its own member entry. These tests answer
// false when the removals or the metadata cannot be read.
Task<bool> is_member(state::AppState& state, const NamespaceId& ns, const std::string& device);
// Whether `account` belongs, asked on behalf of `device`.
Task<bool> device_is_member(state::AppState& state, const NamespaceId& ns, const std::string& account,
                            const std::string& device);
// Whether a test about server `ns` is ours to answer: the id when this
// device holds the server and the id has the id's form. Unreadable
// servers.json is an error.
Result<std::optional<NamespaceId>> held_server(const state::AppState& state, std::string_view ns);
// A presence claimant; true for servers this device does not hold and for
// ids that do not parse, false when servers.json cannot be read.
Task<bool> claimant_belongs(state::AppState& state, std::string_view ns, const std::string& account,
                            const std::string& device);
// The same for a server held_server named, read once by the caller.
Task<bool> held_claimant_belongs(state::AppState& state, const NamespaceId& ns, const std::string& account,
                                 const std::string& device);
// A device alone, through its fresh presence claim.
Task<bool> device_belongs(state::AppState& state, std::string_view ns, const std::string& device);

// ---- Standing --------------------------------------------------------------

// This account's standing in a server: owner, or an admin an owner admitted
// directly (holding that admission). A removed account or device has none.
class Standing {
 public:
  static Standing owner() { return Standing(nullptr); }
  static Standing admin(core::schema::Admission admission) {
    return Standing(std::make_unique<core::schema::Admission>(std::move(admission)));
  }
  bool is_owner() const { return !admission_; }
  // None for the owner; a fresh copy of the admission for an admin, to put
  // into the delegated_by of what the admin signs.
  std::optional<core::schema::Admission> grant() const;

 private:
  explicit Standing(std::unique_ptr<core::schema::Admission> admission) : admission_(std::move(admission)) {}
  std::unique_ptr<core::schema::Admission> admission_;
};

Task<std::optional<Standing>> our_standing(state::AppState& state, const NamespaceId& ns,
                                           const core::schema::ServerMeta& meta);
// Owner, or admitted at the admin role (delegated admins included), and not removed.
Task<bool> may_administer(state::AppState& state, const NamespaceId& ns, const core::schema::ServerMeta& meta);

// Whether `device`, which wrote the channel's metadata in an entry `dated`
// (milliseconds), ran the server then.
Task<bool> runs_server(const Stores& stores, const NamespaceId& ns, const core::schema::ServerMeta& meta,
                       const std::string& founding, const std::string& device,
                       const core::schema::ChannelMeta& channel, std::uint64_t dated);
Task<bool> runs_server(state::AppState& state, const NamespaceId& ns, const core::schema::ServerMeta& meta,
                       const std::string& device, const core::schema::ChannelMeta& channel, std::uint64_t dated);
Task<bool> runs_server(Reading& reading, const core::schema::ServerMeta& meta, const std::string& founding,
                       const std::string& device, const core::schema::ChannelMeta& channel, std::uint64_t dated);
// In a gated server, the devices whose messages count; none when not gated.
Task<std::optional<DeviceSet>> staff_devices(const Stores& stores, const NamespaceId& ns,
                                             const core::schema::ServerMeta& meta, const std::string& founding);
Task<std::optional<DeviceSet>> staff_devices(state::AppState& state, const NamespaceId& ns,
                                             const core::schema::ServerMeta& meta);

}  // namespace quor::p2p::authority
