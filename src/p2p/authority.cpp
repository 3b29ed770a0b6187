/*
 * Answers questions of authority about a server from the records in its document: which account
 * each device speaks for, who owns the server, and who is admitted in what role. Entries come from
 * the document store and their contents from the blob store, through an in-memory cache shared by
 * the whole process. The answers build on one another: an account's devices need the member map,
 * admissions need the owner's lineage, and the lineage needs the hand-overs. Reading keeps each
 * answer it has worked out for the length of one call, while the overloads that take Stores or
 * AppState make a fresh one where they need it.
 */
#include "src/p2p/authority.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/public_key.h"
#include "core/schema_keys.h"
#include "formats/schema.h"
#include "src/logging.h"
#include "src/p2p/authority_read.h"
#include "src/p2p/node.h"
#include "src/p2p/state.h"
#include "platform/runtime/runtime.h"

namespace quor::p2p::authority {

namespace schema = core::schema;
using platform::docs::ContentHash;
using platform::docs::Entry;

namespace read {

// Stops at the first item that fails and reports no error. A query that can't start gives an empty
// list, and one that breaks after three items gives those three, so a short result doesn't prove
// that nothing more is stored.
std::vector<Entry> entries(const OpenDoc& doc, platform::docs::Query query) {
  std::vector<Entry> out;
  auto stream = doc->query(std::move(query));
  if (!stream) return out;
  while (auto item = stream->next()) {
    if (!*item) break;
    out.push_back(std::move((*item)->entry));
  }
  return out;
}

namespace {

// Record contents already read, by content hash: a hash names its bytes for
// good, so what was read once is what a read would give again. The readings
// take the same member entries, admissions and hand-overs for every message;
// this spares a file read each (and the hop to the blocking pool when all
// are here). Bounded; it starts over when full.
class RecordBytes {
 public:
  // A larger record is still read and returned, just not kept. At this size 256 records fill
  // kMaxTotal (256 * 65536 = 16777216).
  static constexpr std::size_t kMaxRecord = 64 * 1024;
  static constexpr std::size_t kMaxTotal = 16 * 1024 * 1024;

  // Returns a copy made under the lock: a reference into held_ would dangle once keep() on another
  // thread clears the map.
  std::optional<Bytes> find(const ContentHash& hash) const {
    std::lock_guard lock(mutex_);
    auto it = held_.find(hash);
    if (it == held_.end()) return std::nullopt;
    return it->second;
  }
  void keep(const ContentHash& hash, const Bytes& bytes) {
    if (bytes.size() > kMaxRecord) return;
    std::lock_guard lock(mutex_);
    // Checked before the insert, so total_ stays within kMaxTotal. With 16777000 bytes held, a
    // 300-byte record would bring it to 16777300, so the map is emptied first and total_ ends at
    // 300.
    if (total_ + bytes.size() > kMaxTotal) {
      held_.clear();
      total_ = 0;
    }
    // Two readers may fetch the same record at once. The second emplace finds the hash present and
    // returns false, so the size is counted once.
    if (held_.emplace(hash, bytes).second) total_ += bytes.size();
  }

 private:
  // Mutable so that the const find() can lock it. It guards held_ and total_ together, since jobs
  // on the blocking pool call keep() as well as coroutines.
  mutable std::mutex mutex_;
  std::map<ContentHash, Bytes> held_;
  std::size_t total_ = 0;
};

// One cache for the process, made on first use; the language makes that first initialization
// thread-safe.
RecordBytes& record_bytes() {
  static RecordBytes* held = new RecordBytes();  // outlives every static user
  return *held;
}

}  // namespace

Task<std::optional<Bytes>> content(const Stores& stores, const ContentHash& hash) {
  if (auto held = record_bytes().find(hash)) co_return held;
  Result<Bytes> bytes = co_await stores.blobs->async_read(hash);
  // A failed read leaves nothing in the cache, so a later call asks the store again and can find a
  // blob that has arrived since.
  if (!bytes) co_return std::nullopt;
  record_bytes().keep(hash, *bytes);
  co_return std::move(*bytes);
}

// Gives one slot per hash, in the order asked, and leaves a slot empty where the read failed. For
// hashes a, b, c with only b not cached, missing holds 1, wanted holds b, and fetched[0] ends in
// out[1].
Task<std::vector<std::optional<Bytes>>> contents(const Stores& stores, std::vector<ContentHash> hashes) {
  std::vector<std::optional<Bytes>> out(hashes.size());
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    out[i] = record_bytes().find(hashes[i]);
    if (!out[i]) missing.push_back(i);
  }
  if (missing.empty()) co_return out;
  std::vector<ContentHash> wanted;
  wanted.reserve(missing.size());
  for (std::size_t i : missing) wanted.push_back(hashes[i]);
  // The job owns what it reads: the caller may be gone when it ends.
  auto job = [blobs = stores.blobs, wanted = std::move(wanted)] {
    std::vector<std::optional<Bytes>> read;
    read.reserve(wanted.size());
    for (const ContentHash& h : wanted) {
      auto bytes = blobs->read(h);
      // Has to come before the push_back below, which moves the bytes away.
      if (bytes) record_bytes().keep(h, *bytes);
      read.push_back(bytes ? std::optional<Bytes>(std::move(*bytes)) : std::nullopt);
    }
    return read;
  };
  std::vector<std::optional<Bytes>> fetched = co_await platform::runtime::spawn_blocking(std::move(job));
  for (std::size_t k = 0; k < missing.size(); ++k) out[missing[k]] = std::move(fetched[k]);
  co_return out;
}

}  // namespace read

Stores Stores::of(const P2pNode& node) {
  auto [docs, blobs] = node.stores();
  return {std::move(docs), std::move(blobs)};
}

// Has three outcomes: an error from the store, an empty optional when the store gives no document,
// or the open document. Callers that must tell failure from absence use this one.
Result<std::optional<OpenDoc>> open_doc(const Stores& stores, const NamespaceId& ns) {
  auto doc = QUOR_TRY(stores.docs->open(ns));
  if (!doc) return std::optional<OpenDoc>();
  return std::optional<OpenDoc>(OpenDoc(*std::move(doc)));
}

// Folds an error and a missing document into nullopt. The test below only rules out the error; the
// optional moved out after it may itself be empty.
std::optional<OpenDoc> open_doc_quietly(const Stores& stores, const NamespaceId& ns) {
  auto doc = open_doc(stores, ns);
  if (!doc) return std::nullopt;
  return *std::move(doc);
}

// A pin in local state wins over the id in meta, so metadata that later names another device
// doesn't change the founding device once one is pinned.
std::string founding_device(const state::AppState& state, const NamespaceId& ns, const schema::ServerMeta& meta) {
  return state.pinned_owner(ns.to_string()).value_or(meta.owner_node_id);
}

// ---- Member entries --------------------------------------------------------

namespace {

// Maps each author to the one account it speaks for: groups the claims by author, reads the
// certified ones in a batch, then settles each author in turn. An author whose certified claims
// all fail and who has no self-claim is left out.
Task<MemberMap> read_members(const Stores& stores, const NamespaceId& ns) {
  MemberMap out;
  const auto doc = open_doc_quietly(stores, ns);
  if (!doc) co_return out;

  struct Claim {
    std::string account;
    // True when the key names an account other than the author's own id. Only such a claim has its
    // content read here.
    bool foreign = false;
    std::uint64_t time = 0;
    ContentHash hash;
  };
  std::unordered_map<std::string, std::vector<Claim>> by_author;
  for (const Entry& e : read::entries(*doc, read::prefix("member/"))) {
    auto account = schema::parse_member_key(e.key);
    if (!account) continue;
    std::string author = e.author.to_string();
    // Worked out before the next statement, which moves both strings away.
    const bool foreign = *account != author;
    by_author[std::move(author)].push_back({*std::move(account), foreign, e.timestamp, e.content_hash});
  }
  // Every certified claim's content in one read; a self-claim needs none.
  std::vector<ContentHash> hashes;
  // This loop and the one that takes from bytes must walk by_author in the same order. The map
  // isn't changed between them, so its iteration order holds and next stays in step.
  for (auto& [author, claims] : by_author)
    for (const Claim& claim : claims)
      if (claim.foreign) hashes.push_back(claim.hash);
  const auto bytes = co_await read::contents(stores, std::move(hashes));
  std::size_t next = 0;
  for (auto& [author, claims] : by_author) {
    std::vector<std::optional<schema::MemberEntry>> entries;
    // Gives each claim a slot, so entries[i] belongs to claims[i]. For the claims self, certified,
    // certified it takes two items from bytes and puts them in slots 1 and 2.
    for (const Claim& claim : claims) entries.push_back(claim.foreign ? read::decode<schema::MemberEntry>(bytes[next++])
                                                                      : std::nullopt);
    // Indices are sorted instead of the claims, because reordering claims alone would break their
    // match with entries.
    std::vector<std::size_t> order(claims.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Certified claims first, newest first; a self-claim only when none holds.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      // The certified flag outranks time: a self-claim at time 90, a certified one at 50 and a
      // certified one at 70 are tried as 2, 1, 0. Equal pairs keep their listing order.
      return std::tie(claims[a].foreign, claims[a].time) > std::tie(claims[b].foreign, claims[b].time);
    });
    for (std::size_t i : order) {
      const Claim& claim = claims[i];
      // A self-claim is accepted here without a look at its content. claimed_devices and
      // member_devices check that content before they count the device.
      if (!claim.foreign || (entries[i] && schema::member_claim_is_valid(claim.account, author, *entries[i]))) {
        out.emplace(author, claim.account);
        break;
      }
    }
  }
  co_return out;
}

}  // namespace

Task<MemberMap> members(const Stores& stores, const NamespaceId& ns) { co_return co_await read_members(stores, ns); }

Task<MemberMap> members(const state::AppState& state, const NamespaceId& ns) {
  // The temporary Stores is passed by reference into another coroutine. It lives until this
  // co_await expression is done, so the call has to be awaited right here and not stored for
  // later.
  co_return co_await members(Stores::of(state.node()), ns);
}

Task<DeviceSet> claimed_devices(const Stores& stores, const NamespaceId& ns, const std::string& account,
                                const MemberMap& members) {
  DeviceSet out;
  const auto doc = open_doc_quietly(stores, ns);
  if (!doc) co_return out;
  std::vector<Entry> speaking;
  for (Entry& e : read::entries(*doc, read::exact(schema::member_key(account)))) {
    const auto speaks = members.find(e.author.to_string());
    // Filters by the member map before any content is read, so a device that wrote an entry for
    // this account but settled on another costs no read.
    if (speaks != members.end() && speaks->second == account) speaking.push_back(std::move(e));
  }
  const auto entries = co_await read::records<schema::MemberEntry>(stores, speaking);
  for (std::size_t i = 0; i < speaking.size(); ++i) {
    std::string author = speaking[i].author.to_string();
    // Validates self-claims too, which the member map took as they were.
    if (entries[i] && schema::member_claim_is_valid(account, author, *entries[i])) out.insert(std::move(author));
  }
  co_return out;
}

Task<DeviceSet> devices_of(const Stores& stores, const NamespaceId& ns, const std::string& account) {
  Reading reading(stores, ns);
  // Copies the set out of the shared pointer, since the Reading and its cache end with this
  // coroutine.
  co_return *co_await reading.devices_of(account);
}

Task<DeviceSet> devices_of(const state::AppState& state, const NamespaceId& ns, const std::string& account) {
  co_return co_await devices_of(Stores::of(state.node()), ns, account);
}

// Stricter than members(): the entry behind each mapping must read and validate, so a device with
// a broken self-claim can appear there and be absent here.
Task<MemberMap> member_devices(const Stores& stores, const NamespaceId& ns) {
  MemberMap out;
  const MemberMap map = co_await read_members(stores, ns);
  const auto doc = open_doc_quietly(stores, ns);
  if (!doc) co_return out;
  std::vector<Entry> speaking;
  std::vector<std::string> accounts;
  for (Entry& e : read::entries(*doc, read::prefix("member/"))) {
    auto account = schema::parse_member_key(e.key);
    if (!account) continue;
    const auto speaks = map.find(e.author.to_string());
    // An author may have entries under several accounts, but only the one it settled on passes.
    // That leaves at most one mapping per author.
    if (speaks == map.end() || speaks->second != *account) continue;
    speaking.push_back(std::move(e));
    // Pushed together with speaking, so the same index names the entry, its account and its record
    // below.
    accounts.push_back(*std::move(account));
  }
  const auto entries = co_await read::records<schema::MemberEntry>(stores, speaking);
  for (std::size_t i = 0; i < speaking.size(); ++i) {
    std::string author = speaking[i].author.to_string();
    if (entries[i] && schema::member_claim_is_valid(accounts[i], author, *entries[i]))
      out[std::move(author)] = accounts[i];
  }
  co_return out;
}

Task<MemberMap> member_devices(const state::AppState& state, const NamespaceId& ns) {
  co_return co_await member_devices(Stores::of(state.node()), ns);
}

// ---- Ownership -------------------------------------------------------------

namespace {

// Collects the hand-overs that verify, along with the root accounts the founding device vouches
// for. Roots come from two places: hand-overs that device wrote itself, and its own valid member
// entries.
Task<HandoverMap> read_handovers(const Stores& stores, const NamespaceId& ns, const std::string& founding) {
  HandoverMap out;
  const std::string ns_text = ns.to_string();
  const auto doc = open_doc_quietly(stores, ns);
  if (!doc) co_return out;
  const std::vector<Entry> listed = read::entries(*doc, read::prefix("handover/"));
  auto records = co_await read::records<schema::Handover>(stores, listed);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Entry& e = listed[i];
    auto& handover = records[i];
    const auto from = schema::parse_handover_key(e.key);
    // The account in the key must match the one in the record, so a genuine hand-over filed under
    // another account's key doesn't count. Verification takes the namespace, so the record is
    // checked for this document.
    if (!from || !handover || handover->from_account != *from || !handover->verify(ns_text)) continue;
    // The founding device writes a hand-over when its own account migrates.
    if (e.author.to_string() == founding) out.add_root(handover->from_account);
    // Comes last in the loop because it moves the record away, and the root above is taken from
    // it.
    out.add(*std::move(handover));
  }
  // The accounts the founding device certified itself for.
  if (const auto author = platform::docs::AuthorId::parse(founding)) {
    const std::vector<Entry> own = read::entries(*doc, read::prefix("member/").by_author(*author));
    const auto entries = co_await read::records<schema::MemberEntry>(stores, own);
    for (std::size_t i = 0; i < own.size(); ++i) {
      auto account = schema::parse_member_key(own[i].key);
      if (account && entries[i] && schema::member_claim_is_valid(*account, founding, *entries[i]))
        out.add_root(*std::move(account));
    }
  }
  co_return out;
}

}  // namespace

Task<HandoverMap> handovers(const Stores& stores, const NamespaceId& ns, const std::string& founding) {
  co_return co_await read_handovers(stores, ns, founding);
}

Task<HandoverMap> handovers(const state::AppState& state, const NamespaceId& ns, const std::string& founding) {
  co_return co_await handovers(Stores::of(state.node()), ns, founding);
}

Task<std::vector<std::string>> owner_lineage(const Stores& stores, const NamespaceId& ns,
                                             const std::string& account, const std::string& founding) {
  Reading reading(stores, ns);
  co_return co_await owner_lineage(reading, account, founding);
}

Task<std::vector<std::string>> owner_lineage(Reading& reading, const std::string& account,
                                             const std::string& founding) {
  // The shared pointer returned by the await lives to the end of this full expression, so the map
  // is still there while lineage() walks it.
  co_return core::authority::lineage(*co_await reading.handovers(founding), account);
}

// Follows the hand-overs from the pinned account to whoever holds the server now, and moves the
// stored pin along. If A is pinned and A handed over to B, the result is B and B becomes the new
// pin. With no pin there is nothing to follow.
std::optional<std::string> current_pin(state::AppState& state, std::string_view ns, const HandoverMap& handovers) {
  const auto pinned = state.pinned_owner_account(ns);
  if (!pinned) return std::nullopt;
  std::string current = core::authority::follow(handovers, *pinned);
  if (current != *pinned) {
    // A failed write is only logged. The caller still gets the current owner, and the next call
    // starts from the old pin and tries again.
    if (auto recorded = state.set_pinned_owner_account(ns, current); !recorded)
      logging::warn(read::kTarget, "could not record who the server was handed to",
                    {{"namespace", std::string(ns)}, {"err", recorded.error().chain()}});
  }
  return current;
}

// An owner account in the metadata decides alone; the device id counts only when no account is
// set. So the device named in owner_node_id doesn't own the server if it runs under a different
// account.
bool we_own(const state::AppState& state, const schema::ServerMeta& meta) {
  if (meta.owner_account) return *meta.owner_account == state.account_id();
  return state.device_id() == meta.owner_node_id;
}

// ---- Admissions ------------------------------------------------------------

Task<std::vector<core::host::HostBinding>> read_bindings(const Stores& stores, const NamespaceId& ns,
                                                         std::span<const std::string> owners) {
  std::vector<core::host::HostBinding> out;
  const std::string ns_text = ns.to_string();
  const auto doc = open_doc_quietly(stores, ns);
  if (!doc) co_return out;
  const auto bindings = co_await read::records<core::host::HostBinding>(
      stores, read::entries(*doc, read::exact(schema::kServerHostKey)));
  // Several bindings may pass. Each has to verify for this namespace against one of the accounts
  // the caller gives as owners.
  for (const auto& binding : bindings)
    if (binding && binding->verify(ns_text, owners)) out.push_back(*binding);
  co_return out;
}

namespace {

// The document's own copies of invites, which can revoke what a grant embeds.
Task<std::vector<schema::InviteRecord>> stored_invites(const Stores& stores, const OpenDoc& doc) {
  std::vector<schema::InviteRecord> out;
  std::vector<Entry> listed = read::entries(doc, read::prefix("invite/"));
  std::erase_if(listed, [](const Entry& e) { return !schema::parse_invite_key(e.key); });
  auto invites = co_await read::records<schema::InviteRecord>(stores, listed);
  for (auto& invite : invites)
    if (invite) out.push_back(*std::move(invite));
  co_return out;
}

}  // namespace

namespace {

// Lists the admissions, splits them by how they are backed, and decides them against the owner's
// lineage, so accounts that held the server before a hand-over are taken into account.
Task<AdmissionMap> read_admissions(Reading& reading, const std::string& owner, const std::string& founding) {
  const Stores& stores = reading.stores();
  const NamespaceId& ns = reading.ns();
  const std::string& ns_text = reading.ns_text();
  const std::vector<std::string> lineage = co_await owner_lineage(reading, owner, founding);
  const auto doc = open_doc_quietly(stores, ns);
  if (!doc) co_return AdmissionMap();

  std::vector<core::authority::AdmissionEntry> listed;
  std::vector<Entry> entries = read::entries(*doc, read::prefix("admit/"));
  std::erase_if(entries, [](const Entry& e) { return !schema::parse_admit_key(e.key); });
  auto records = co_await read::records<schema::Admission>(stores, entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto account = schema::parse_admit_key(entries[i].key);
    // The key parses, because entries with other keys were erased above. A record that names a
    // different account than its key is dropped, so an admission can't be reused by filing it
    // under another name.
    if (!records[i] || records[i]->account != *account) continue;
    listed.push_back({*std::move(account), *std::move(records[i])});
  }

  auto split = core::authority::split_admissions(std::move(listed), ns_text, lineage);
  // The host's evidence is read only when a pending hosted admission needs it.
  core::authority::HostEvidence host;
  if (split.needs_host_evidence()) {
    host.bindings = co_await read_bindings(stores, ns, lineage);
    host.invites = co_await stored_invites(stores, *doc);
  }
  auto decision = core::authority::decide_admissions(std::move(split), ns_text, lineage, host);
  for (const auto& [account, why] : decision.refused)
    logging::warn(read::kCoreTarget, core::authority::refusal_text(why), {{"ns", ns_text}, {"account", account}});
  co_return std::move(decision.admitted);
}

}  // namespace

Task<AdmissionMap> admissions(const Stores& stores, const NamespaceId& ns, const std::string& owner,
                              const std::string& founding) {
  Reading reading(stores, ns);
  co_return *co_await reading.admissions(owner, founding);
}

Task<AdmissionMap> admissions(const state::AppState& state, const NamespaceId& ns, const std::string& owner,
                              const std::string& founding) {
  co_return co_await admissions(Stores::of(state.node()), ns, owner, founding);
}

Task<AdmissionMap> admissions_by_account(const Stores& stores, const NamespaceId& ns, const std::string& owner,
                                         const std::string& founding) {
  const AdmissionMap all = co_await admissions(stores, ns, owner, founding);
  co_return core::authority::without_proofs(all);
}

Task<std::optional<schema::MemberRole>> admitted_role(const state::AppState& state, const NamespaceId& ns,
                                                      const schema::ServerMeta& meta, const std::string& account) {
  Reading reading(Stores::of(state.node()), ns);
  co_return co_await admitted_role(state, reading, meta, account);
}

// Takes the first rule that fits. For an account with no admission, a gated server gives nullopt
// and an open one gives member. With no owner account in the metadata there is no one to judge
// admissions by, so each account is a member.
Task<std::optional<schema::MemberRole>> admitted_role(const state::AppState& state, Reading& reading,
                                                      const schema::ServerMeta& meta, const std::string& account) {
  if (!meta.owner_account) co_return schema::MemberRole::member;
  if (account == *meta.owner_account) co_return schema::MemberRole::owner;
  const auto map = co_await reading.admissions(*meta.owner_account, founding_device(state, reading.ns(), meta));
  if (const auto found = map->find(account); found != map->end()) co_return found->second.role;
  if (meta.gated) co_return std::nullopt;
  co_return schema::MemberRole::member;
}

// ---- Devices that speak for the owner --------------------------------------

Task<DeviceSet> admin_devices(Reading& reading, const std::string& owner, const std::string& founding) {
  DeviceSet out;
  const auto admitted = co_await reading.admissions(owner, founding);
  for (const auto& [account, admission] : *admitted) {
    // Admins who got the role through a delegation are passed over; only direct ones speak for the
    // owner.
    if (admission.role != schema::MemberRole::admin || admission.delegated_by) continue;
    const auto devices = co_await reading.devices_of(account);
    out.insert(devices->begin(), devices->end());
  }
  co_return out;
}

Task<DeviceSet> admin_devices(const Stores& stores, const NamespaceId& ns, const std::string& owner,
                              const std::string& founding) {
  Reading reading(stores, ns);
  co_return co_await admin_devices(reading, owner, founding);
}

Task<DeviceSet> owner_devices(Reading& reading, const schema::ServerMeta& meta, const std::string& founding) {
  // The device named in the metadata is in the set even when it has no member entry, so the result
  // is not empty.
  DeviceSet out{meta.owner_node_id};
  if (!meta.owner_account) co_return out;
  const auto owners = co_await reading.devices_of(*meta.owner_account);
  out.insert(owners->begin(), owners->end());
  out.merge(co_await admin_devices(reading, *meta.owner_account, founding));
  co_return out;
}

Task<DeviceSet> owner_devices(const Stores& stores, const NamespaceId& ns, const schema::ServerMeta& meta,
                              const std::string& founding) {
  Reading reading(stores, ns);
  co_return co_await owner_devices(reading, meta, founding);
}

// ---- One call's readings ---------------------------------------------------

Task<std::shared_ptr<const MemberMap>> Reading::members() {
  if (!members_) {
    // Read into a local first, so members_ is set only after the whole map has been built.
    MemberMap read = co_await read_members(stores_, ns_);
    members_ = std::make_shared<const MemberMap>(std::move(read));
  }
  co_return members_;
}

Task<std::shared_ptr<const DeviceSet>> Reading::devices_of(const std::string& account) {
  if (const auto found = devices_.find(account); found != devices_.end()) co_return found->second;
  // The member map has to come first, since claimed_devices filters by it. Later accounts reuse it
  // and read only their own entries.
  const auto map = co_await members();
  auto devices = std::make_shared<const DeviceSet>(co_await claimed_devices(stores_, ns_, account, *map));
  devices_.emplace(account, devices);
  co_return devices;
}

Task<std::shared_ptr<const HandoverMap>> Reading::handovers(const std::string& founding) {
  if (const auto found = handovers_.find(founding); found != handovers_.end()) co_return found->second;
  auto map = std::make_shared<const HandoverMap>(co_await read_handovers(stores_, ns_, founding));
  handovers_.emplace(founding, map);
  co_return map;
}

Task<std::shared_ptr<const AdmissionMap>> Reading::admissions(const std::string& owner, const std::string& founding) {
  // Both values shape the result, so both are in the key: the same owner judged from another
  // founding device can have a different lineage.
  const std::string key = owner + "/" + founding;
  if (const auto found = admissions_.find(key); found != admissions_.end()) co_return found->second;
  auto map = std::make_shared<const AdmissionMap>(co_await read_admissions(*this, owner, founding));
  admissions_.emplace(key, map);
  co_return map;
}

}  // namespace quor::p2p::authority
