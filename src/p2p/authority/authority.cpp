/*
 * Works out who may act on a server from the entries in its document: the account each device
 * speaks for, the chain of owners, and the admissions that stand after removals. Most of the work
 * goes through Reading, which opens the document, reads on demand and keeps the results for one
 * call. Questions about a single account or device are answered from just the entries that bear on
 * them, and must agree with the readings of the whole document. Removals need to know who runs the
 * server, so admin devices come from owner-signed admissions, a step before removals are judged.
 * Record contents pass through a process-wide cache.
 */
#include "src/p2p/authority/authority.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/public_key.h"
#include "core/schema_keys.h"
#include "formats/schema.h"
#include "src/logging.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/lookup_id.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "platform/runtime/runtime.h"

namespace quor::p2p::authority {

namespace schema = core::schema;
using platform::docs::ContentHash;
using platform::docs::Entry;

namespace read {

// Runs the query and keeps what went wrong beside what was read: unstarted when the stream could
// not be opened, broken when it failed partway. Entries read before the break stay in the list.
Listing listing(const OpenDoc& doc, platform::docs::Query query) {
  using Order = platform::docs::Query::Order;
  // In author order every page of a prefix walks and sorts the whole prefix
  // again to find where the last page ended; in key order a page seeks
  // there. Sorted after, the same entries stand in the same order: an author
  // holds one entry a key.
  const bool resort = query.key_match == platform::docs::Query::KeyMatch::kPrefix && query.order == Order::kAuthorKey &&
                      !query.descending && !query.author && !query.limit && query.offset == 0;
  // A limit or an offset rules this out, because the order then decides which entries are
  // returned. With entries (a,k2), (a,k3), (b,k1) and a limit of 2, author order gives the two of
  // a, while key order gives (b,k1) and (a,k2), and no later sort can mend that.
  if (resort) query.order = Order::kKeyAuthor;
  Listing out;
  auto stream = doc->query(std::move(query));
  if (!stream) {
    out.unstarted = std::move(stream).error();
    return out;
  }
  while (auto item = stream->next()) {
    if (!*item) {
      out.broken = std::move(*item).error();
      break;
    }
    out.entries.push_back(std::move((*item)->entry));
  }
  // Runs after a break as well, so a partial list is in author order too.
  if (resort)
    std::sort(out.entries.begin(), out.entries.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.author, a.key) < std::tie(b.author, b.key);
    });
  return out;
}

// For callers that treat a failed query like an empty one; those that need the errors call
// listing().
std::vector<Entry> entries(const OpenDoc& doc, platform::docs::Query query) {
  return listing(doc, std::move(query)).entries;
}

namespace {

// Record contents already read, by content hash: a hash names its bytes for
// good, so what was read once is what a read would give again. The readings
// take the same member entries, admissions and hand-overs for every message;
// this spares a file read each (and the hop to the blocking pool when all
// are here). Bounded; it starts over when full.
class RecordBytes {
 public:
  // Records above this are returned to the caller but not kept. 256 records of exactly this size
  // fill kMaxTotal.
  static constexpr std::size_t kMaxRecord = 64 * 1024;
  static constexpr std::size_t kMaxTotal = 16 * 1024 * 1024;

  // Copies the bytes while the lock is held, because keep() may clear the map as soon as it is
  // released.
  std::optional<Bytes> find(const ContentHash& hash) const {
    std::lock_guard lock(mutex_);
    auto it = held_.find(hash);
    if (it == held_.end()) return std::nullopt;
    return it->second;
  }
  void keep(const ContentHash& hash, const Bytes& bytes) {
    if (bytes.size() > kMaxRecord) return;
    std::lock_guard lock(mutex_);
    // Emptying comes before the insert, which keeps total_ at or below kMaxTotal. If 16777200
    // bytes are held and 100 more arrive, the sum of 16777300 is over 16777216, so the cache
    // restarts with just those 100.
    if (total_ + bytes.size() > kMaxTotal) {
      held_.clear();
      total_ = 0;
    }
    // Counts only a real insert: when two jobs read the same hash, the second emplace returns
    // false and total_ stays right.
    if (held_.emplace(hash, bytes).second) total_ += bytes.size();
  }
  // Counts the bytes of the contents alone, not the keys or the map's own memory.
  std::size_t total() const {
    std::lock_guard lock(mutex_);
    return total_;
  }

 private:
  // Taken by blocking-pool jobs as well as by coroutines, and mutable for the const readers. held_
  // and total_ change only together under it.
  mutable std::mutex mutex_;
  std::unordered_map<ContentHash, Bytes> held_;  // hashed: a search looks up every message
  std::size_t total_ = 0;
};

RecordBytes& record_bytes() {
  static RecordBytes* held = new RecordBytes();  // outlives every static user
  return *held;
}

}  // namespace

Task<std::optional<Bytes>> content(const Stores& stores, const ContentHash& hash) {
  if (auto held = record_bytes().find(hash)) co_return held;
  Result<Bytes> bytes = co_await stores.blobs->async_read(hash);
  // The failure itself isn't cached, so a blob that turns up later is found by the next call.
  if (!bytes) co_return std::nullopt;
  record_bytes().keep(hash, *bytes);
  co_return std::move(*bytes);
}

// Returns one slot per hash in the order given, empty where the read failed. The keep argument
// only governs what is stored: a hash already in the cache is served from there either way.
Task<std::vector<std::optional<Bytes>>> contents(const Stores& stores, std::vector<ContentHash> hashes, Keep keep) {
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
  auto job = [blobs = stores.blobs, wanted = std::move(wanted), keep] {
    // The bodies are matched to wanted by index below, so the two must stay in the same order.
    std::vector<Result<Bytes>> bodies = blobs->read_many(wanted);
    std::vector<std::optional<Bytes>> read;
    read.reserve(wanted.size());
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      // Stored before the next line moves the body out. With another Keep value the bytes go to
      // the caller alone, so a large one-time read doesn't push out the records used for each
      // message.
      if (bodies[k] && keep == Keep::kRecords) record_bytes().keep(wanted[k], *bodies[k]);
      read.push_back(bodies[k] ? std::optional<Bytes>(*std::move(bodies[k])) : std::nullopt);
    }
    return read;
  };
  std::vector<std::optional<Bytes>> fetched = co_await platform::runtime::spawn_blocking(std::move(job));
  // missing[k] is the original position of wanted[k]. If slots 1 and 4 of five were not cached,
  // fetched[0] goes to out[1] and fetched[1] to out[4].
  for (std::size_t k = 0; k < missing.size(); ++k) out[missing[k]] = std::move(fetched[k]);
  co_return out;
}

std::size_t kept_bytes() { return record_bytes().total(); }

}  // namespace read

Stores Stores::of(const P2pNode& node) {
  auto [docs, blobs] = node.stores();
  return {std::move(docs), std::move(blobs)};
}

// Keeps failure apart from absence: an error when there are no stores or the open fails, an empty
// optional when the store gives no document.
Result<std::optional<OpenDoc>> open_doc(const Stores& stores, const NamespaceId& ns) {
  // A node started without network has no stores to read.
  if (!stores.docs) return fail("this device has no network");
  auto doc = QUOR_TRY(stores.docs->open(ns));
  if (!doc) return std::optional<OpenDoc>();
  return std::optional<OpenDoc>(OpenDoc(*std::move(doc)));
}

// For readings where an error and a missing document mean the same: nothing to read. The value
// moved out at the end can still be an empty optional.
std::optional<OpenDoc> open_doc_quietly(const Stores& stores, const NamespaceId& ns) {
  auto doc = open_doc(stores, ns);
  if (!doc) return std::nullopt;
  return *std::move(doc);
}

// The pin wins, so a change of owner_node_id in the metadata doesn't move the founding device once
// state has one pinned.
std::string founding_device(const state::AppState& state, const NamespaceId& ns, const schema::ServerMeta& meta) {
  return state.pinned_owner(ns.to_string()).value_or(meta.owner_node_id);
}

// Same rule as the overload above, with the pin taken through the Reading, so one call doesn't ask
// state again once it has found one.
std::string founding_device(const state::AppState& state, Reading& reading, const schema::ServerMeta& meta) {
  return reading.pinned_founding(state).value_or(meta.owner_node_id);
}

// ---- Member entries --------------------------------------------------------

namespace {

// One author's member entries: the account each names, whether it is a
// claim for another (certified) and when it was written.
struct Claim {
  std::string account;
  bool foreign = false;
  std::uint64_t time = 0;
  // Names the content to read for a certified claim, and is the key under which read_members hands
  // that content on.
  ContentHash hash;
};

// The account `author`'s claims settle on: its newest certified claim that
// holds, else its own self-claim. `entries` are the claims' contents, read
// for the certified ones only.
std::optional<std::string> settled_account(const std::string& author, const std::vector<Claim>& claims,
                                           const std::vector<std::optional<schema::MemberEntry>>& entries) {
  // Sorts positions and not the claims, since claims and entries are matched by index.
  std::vector<std::size_t> order(claims.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Certified claims first, newest first; a self-claim only when none holds.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // Compares the certified flag first and the time second. A self-claim at 90 and certified
    // claims at 50 and 70 are tried as 70, 50, 90; equal pairs stay in listing order.
    return std::tie(claims[a].foreign, claims[a].time) > std::tie(claims[b].foreign, claims[b].time);
  });
  for (std::size_t i : order) {
    const Claim& claim = claims[i];
    if (!claim.foreign || (entries[i] && schema::member_claim_is_valid(claim.account, author, *entries[i])))
      return claim.account;
  }
  // Reached when there are no claims, or when each one is certified and its content is unreadable
  // or invalid.
  return std::nullopt;
}

// Member entries as claims, by author.
std::unordered_map<std::string, std::vector<Claim>> claims_by_author(const std::vector<Entry>& listed) {
  std::unordered_map<std::string, std::vector<Claim>> by_author;
  for (const Entry& e : listed) {
    auto account = schema::parse_member_key(e.key);
    if (!account) continue;
    std::string author = e.author.to_string();
    // A key that names the author's own id is a self-claim. This is worked out before the strings
    // are moved below.
    const bool foreign = *account != author;
    by_author[std::move(author)].push_back({*std::move(account), foreign, e.timestamp, e.content_hash});
  }
  return by_author;
}

// The certified claims' contents in one read, in the order of the authors
// and their claims; a self-claim needs none.
Task<std::vector<std::optional<schema::MemberEntry>>> certified_entries(
    const Stores& stores, const std::unordered_map<std::string, std::vector<Claim>>& by_author) {
  // Both loops here walk the same unchanged map, so the hashes and the bytes that come back line
  // up. read_members relies on the same order when it cuts the result into authors.
  std::vector<ContentHash> hashes;
  for (const auto& [author, claims] : by_author)
    for (const Claim& claim : claims)
      if (claim.foreign) hashes.push_back(claim.hash);
  const auto bytes = co_await read::contents(stores, std::move(hashes));
  std::vector<std::optional<schema::MemberEntry>> out;
  // Moves on only for certified claims, while out gets a slot for each claim. The claims self,
  // certified, certified use bytes 0 and 1 and give the slots empty, 0, 1.
  std::size_t next = 0;
  for (const auto& [author, claims] : by_author)
    for (const Claim& claim : claims)
      out.push_back(claim.foreign ? read::decode<schema::MemberEntry>(bytes[next++]) : std::nullopt);
  co_return out;
}

// `contents`, when given, keeps the certified claims' contents by hash.
Task<MemberMap> read_members(const Stores& stores, const std::vector<Entry>& listed,
                             MemberContents* contents = nullptr) {
  MemberMap out;
  const auto by_author = claims_by_author(listed);
  auto entries = co_await certified_entries(stores, by_author);
  std::size_t next = 0;
  for (const auto& [author, claims] : by_author) {
    // Copies this author's slice, because the loop below moves the originals into contents. With
    // authors of 2 and 3 claims, the slices are slots 0 to 1 and 2 to 4.
    const std::vector<std::optional<schema::MemberEntry>> own(entries.begin() + next,
                                                               entries.begin() + next + claims.size());
    if (auto account = settled_account(author, claims, own)) out.emplace(author, *std::move(account));
    // Keeps each certified claim that decoded, whether or not it won or is valid. Holding a
    // content here says nothing about its standing.
    if (contents)
      for (std::size_t i = 0; i < claims.size(); ++i)
        if (entries[next + i]) contents->emplace(claims[i].hash, *std::move(entries[next + i]));
    // Advances by the number of claims even when no account settled; otherwise the next author
    // would be judged by this one's contents.
    next += claims.size();
  }
  co_return out;
}

// What `members` maps one author to, from that author's entries alone.
Task<std::optional<std::string>> read_account_of(Reading& reading, const std::string& author) {
  // Uses the same grouping and the same settling rule as read_members, so the answer for one
  // author matches the full map. Changing the rule in just one of the two would make the answers
  // differ by call order.
  const auto by_author = claims_by_author(reading.member_entries_by(author));
  const auto found = by_author.find(author);
  if (found == by_author.end()) co_return std::nullopt;
  // The entries come from a single author, so by_author has one key and the contents line up with
  // found->second without an offset.
  const auto entries = co_await certified_entries(reading.stores(), by_author);
  co_return settled_account(author, found->second, entries);
}

}  // namespace

Task<MemberMap> members(const Stores& stores, const NamespaceId& ns) {
  const auto doc = open_doc_quietly(stores, ns);
  if (!doc) co_return MemberMap();
  co_return co_await read_members(stores, read::entries(*doc, read::prefix("member/")));
}

Task<MemberMap> members(const state::AppState& state, const NamespaceId& ns) {
  co_return co_await members(Stores::of(state.node()), ns);
}

namespace {

// The authors of `speaking` ("member/{account}" entries of authors that
// speak for the account) whose own claim reads and holds.
Task<DeviceSet> holding_claims(const Stores& stores, const std::string& account, std::vector<Entry> speaking) {
  // The caller has already checked that these authors speak for the account. This step reads their
  // entries and drops those that are missing, don't decode or fail validation.
  DeviceSet out;
  const auto entries = co_await read::records<schema::MemberEntry>(stores, speaking);
  for (std::size_t i = 0; i < speaking.size(); ++i) {
    std::string author = speaking[i].author.to_string();
    if (entries[i] && schema::member_claim_is_valid(account, author, *entries[i])) out.insert(std::move(author));
  }
  co_return out;
}

}  // namespace

Task<DeviceSet> claimed_devices(const Stores& stores, const NamespaceId& ns, const std::string& account,
                                const MemberMap& members) {
  const auto doc = open_doc_quietly(stores, ns);
  if (!doc) co_return DeviceSet();
  std::vector<Entry> speaking;
  for (Entry& e : read::entries(*doc, read::exact(schema::member_key(account)))) {
    const auto speaks = members.find(e.author.to_string());
    // Checks the map before contents are read, so a device that settled on another account costs
    // no blob read.
    if (speaks != members.end() && speaks->second == account) speaking.push_back(std::move(e));
  }
  co_return co_await holding_claims(stores, account, std::move(speaking));
}

Task<DeviceSet> devices_of(const Stores& stores, const NamespaceId& ns, const std::string& account) {
  Reading reading(stores, ns);
  // The set is copied, because the Reading that caches it ends with this coroutine.
  co_return *co_await reading.devices_of(account);
}

Task<DeviceSet> devices_of(const state::AppState& state, const NamespaceId& ns, const std::string& account) {
  // The temporary Stores stays alive until this await completes. The inner coroutine holds only a
  // reference to it, so the task must be awaited in this same expression.
  co_return co_await devices_of(Stores::of(state.node()), ns, account);
}

// Like members(), but an author is listed only if the entry behind its account reads and
// validates. That matters for self-claims, which members() takes unchecked.
Task<MemberMap> member_devices(const Stores& stores, const NamespaceId& ns) {
  MemberMap out;
  Reading reading(stores, ns);
  const std::shared_ptr<const MemberMap> map = co_await reading.members();
  std::vector<Entry> speaking;
  std::vector<std::string> accounts;
  // Uses the listing the member map was built from, so both steps see the same entries even if the
  // document changes in between.
  for (const Entry& e : reading.member_listing().entries) {
    auto account = schema::parse_member_key(e.key);
    if (!account) continue;
    const auto speaks = map->find(e.author.to_string());
    if (speaks == map->end() || speaks->second != *account) continue;
    // Copied, since the listing is shared and const. accounts grows in step, so index i means the
    // same entry in both.
    speaking.push_back(e);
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

// Builds the map that ownership is followed through: verified hand-overs, plus the root accounts
// tied to the founding device by its own hand-overs or its own valid member entries.
Task<HandoverMap> read_handovers(Reading& reading, const std::string& founding) {
  HandoverMap out;
  const Stores& stores = reading.stores();
  const std::string& ns_text = reading.ns_text();
  const auto doc = reading.doc_quietly();
  if (!doc) co_return out;
  const std::vector<Entry> listed = read::entries(*doc, read::prefix("handover/"));
  auto records = co_await read::records<schema::Handover>(stores, listed);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Entry& e = listed[i];
    auto& handover = records[i];
    const auto from = schema::parse_handover_key(e.key);
    // A record filed under a key for some other account is skipped even if it verifies. So is one
    // that doesn't verify for this namespace.
    if (!from || !handover || handover->from_account != *from || !handover->verify(ns_text)) continue;
    // The founding device writes a hand-over when its own account migrates.
    if (e.author.to_string() == founding) out.add_root(handover->from_account);
    // Moves the record, so the root has to be taken from it before this.
    out.add(*std::move(handover));
  }
  // The accounts the founding device certified itself for.
  const std::vector<Entry>& own = reading.member_entries_by(founding);
  // An id that doesn't parse as an author gives an empty list here, and then only hand-overs can
  // add roots.
  const auto entries = co_await read::records<schema::MemberEntry>(stores, own);
  for (std::size_t i = 0; i < own.size(); ++i) {
    auto account = schema::parse_member_key(own[i].key);
    if (account && entries[i] && schema::member_claim_is_valid(*account, founding, *entries[i]))
      out.add_root(*std::move(account));
  }
  co_return out;
}

}  // namespace

Task<HandoverMap> handovers(const Stores& stores, const NamespaceId& ns, const std::string& founding) {
  Reading reading(stores, ns);
  co_return *co_await reading.handovers(founding);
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
  // The await's shared pointer lives until the statement ends, which keeps the map in place while
  // the lineage is built from it.
  co_return core::authority::lineage(*co_await reading.handovers(founding), account);
}

// Gives the account that holds the server now, starting from the one pinned locally, and brings
// the pin up to date. If A is pinned and A handed to B and B to C, the result is C, and C is
// stored.
std::optional<std::string> current_pin(state::AppState& state, std::string_view ns, const HandoverMap& handovers) {
  const auto pinned = state.pinned_owner_account(ns);
  if (!pinned) return std::nullopt;
  std::string current = core::authority::follow(handovers, *pinned);
  if (current != *pinned) {
    // Failing to store the pin doesn't fail the call: the old pin leads to the same account next
    // time, as long as the hand-overs can still be read.
    if (auto recorded = state.set_pinned_owner_account(ns, current); !recorded)
      logging::warn(read::kTarget, "could not record who the server was handed to",
                    {{"namespace", std::string(ns)}, {"err", recorded.error().chain()}});
  }
  return current;
}

// The device id is a fallback for metadata without an owner account. Once an account is set, it
// alone decides.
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
  // Unreadable bindings are passed over. The rest must verify for this namespace against the
  // owners passed in, which for admissions is the owner's whole lineage.
  for (const auto& binding : bindings)
    if (binding && binding->verify(ns_text, owners)) out.push_back(*binding);
  co_return out;
}

namespace {

// The document's own copies of invites, which can revoke what a grant embeds.
Task<std::vector<schema::InviteRecord>> stored_invites(const Stores& stores, const OpenDoc& doc) {
  std::vector<schema::InviteRecord> out;
  std::vector<Entry> listed = read::entries(doc, read::prefix("invite/"));
  // Drops entries that share the prefix but have no valid invite key, before their contents are
  // read.
  std::erase_if(listed, [](const Entry& e) { return !schema::parse_invite_key(e.key); });
  auto invites = co_await read::records<schema::InviteRecord>(stores, listed);
  for (auto& invite : invites)
    if (invite) out.push_back(*std::move(invite));
  co_return out;
}

}  // namespace

namespace {

// The admissions `query` lists whose record names the account of its key,
// in listing order.
Task<std::vector<core::authority::AdmissionEntry>> listed_admissions(const Stores& stores, const OpenDoc& doc,
                                                                     platform::docs::Query query) {
  std::vector<core::authority::AdmissionEntry> listed;
  std::vector<Entry> entries = read::entries(doc, std::move(query));
  // Makes the dereference of the parsed key in the loop below valid, and leaves entries and
  // records with matching indices.
  std::erase_if(entries, [](const Entry& e) { return !schema::parse_admit_key(e.key); });
  auto records = co_await read::records<schema::Admission>(stores, entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto account = schema::parse_admit_key(entries[i].key);
    // An admission copied under another account's key is dropped here, so a record can't admit
    // anyone but the account it names.
    if (!records[i] || records[i]->account != *account) continue;
    listed.push_back({*std::move(account), *std::move(records[i])});
  }
  co_return listed;
}

// Decides the split admissions, reading the host's evidence only when a
// pending hosted admission needs it; refusals are logged.
// The metadata fields removals are judged by, for a reading made by owner
// and founding device alone.
schema::ServerMeta owned_by(const std::string& owner, const std::string& founding) {
  // Sets just these two fields. The founding device stands as the owner's device, so the same
  // owner and founding device give the same key in lost_standing's cache.
  schema::ServerMeta meta;
  meta.owner_node_id = founding;
  meta.owner_account = owner;
  return meta;
}

// Last step for both the full reading and the one-account reading, so the two apply the same rules
// and the same removals. Takes its inputs by value because they have to live across the await.
Task<AdmissionMap> decide(Reading& reading, core::authority::SplitAdmissions split, std::vector<std::string> lineage,
                          core::authority::HostEvidence host, const std::string& owner, const std::string& founding) {
  const std::string& ns_text = reading.ns_text();
  // Fetched before the decision, since an admission that would otherwise hold can be lost to a
  // removal.
  const auto removed = co_await reading.lost_standing(owned_by(owner, founding), founding);
  auto decision = core::authority::decide_admissions(std::move(split), ns_text, lineage, host, *removed);
  for (const auto& [account, why] : decision.refused)
    logging::warn(read::kCoreTarget, core::authority::refusal_text(why), {{"ns", ns_text}, {"account", account}});
  co_return std::move(decision.admitted);
}

Task<core::authority::HostEvidence> host_evidence(Reading& reading, const OpenDoc& doc,
                                                  const core::authority::SplitAdmissions& split,
                                                  const std::vector<std::string>& lineage) {
  core::authority::HostEvidence host;
  // Saves two reads of the document when no pending admission rests on a host.
  if (!split.needs_host_evidence()) co_return host;
  host.bindings = co_await read_bindings(reading.stores(), reading.ns(), lineage);
  host.invites = co_await stored_invites(reading.stores(), doc);
  co_return host;
}

// Goes through fixed steps: lineage, listing, split, evidence, decision. The lineage comes first
// because the split and the check of the host bindings both depend on it.
Task<AdmissionMap> read_admissions(Reading& reading, const std::string& owner, const std::string& founding) {
  std::vector<std::string> lineage = co_await owner_lineage(reading, owner, founding);
  const auto doc = reading.doc_quietly();
  if (!doc) co_return AdmissionMap();
  auto listed = co_await listed_admissions(reading.stores(), *doc, read::prefix("admit/"));
  auto split = core::authority::split_admissions(std::move(listed), reading.ns_text(), lineage);
  // Takes split and lineage by reference, so it must finish before they are moved into the
  // decision below.
  auto host = co_await host_evidence(reading, *doc, split, lineage);
  co_return co_await decide(reading, std::move(split), std::move(lineage), std::move(host), owner, founding);
}

// The admission of one account as read_admissions would decide it, from the
// entries under its key and those of the admins its pending admissions lean
// on: an owner-signed admission stands on its own account's entries, and a
// delegated or hosted one only on the owner-signed admissions of the admins
// its delegations name.
Task<std::optional<schema::Admission>> read_admission_of(Reading& reading, const std::string& owner,
                                                         const std::string& founding, const std::string& account) {
  const std::string& ns_text = reading.ns_text();
  std::vector<std::string> lineage = co_await owner_lineage(reading, owner, founding);
  const auto doc = reading.doc_quietly();
  if (!doc) co_return std::nullopt;
  // Reads only entries under this account's key. Several may exist, as different authors can write
  // the same key.
  auto own = co_await listed_admissions(reading.stores(), *doc, read::exact(schema::admit_key(account)));
  auto split = core::authority::split_admissions(std::move(own), ns_text, lineage);
  auto host = co_await host_evidence(reading, *doc, split, lineage);

  // A set, so an admin named by several delegations is read once.
  std::set<std::string> leaned_on;
  auto note = [&](const std::optional<Box<schema::Admission>>& delegation) {
    if (delegation) leaned_on.insert((*delegation)->account);
  };
  // For each pending admission, notes the admin who delegated it directly and the one who
  // delegated the invite behind a hosted one.
  for (const auto& pending : split.pending) {
    note(pending.admission.delegated_by);
    if (pending.admission.hosted_by) note((*pending.admission.hosted_by)->invite.delegated_by);
  }
  // Stored invites can name admins that the admissions don't, and the decision sees these invites
  // too, so those admins are needed as well.
  for (const auto& invite : host.invites) note(invite.delegated_by);
  // This account's entries are in split already.
  leaned_on.erase(account);
  for (const std::string& admin : leaned_on) {
    auto theirs = co_await listed_admissions(reading.stores(), *doc, read::exact(schema::admit_key(admin)));
    // Keeps only what the owner signed. An admin whose own admission is pending adds nothing, so
    // there is no need to follow delegations any further.
    auto signed_for = core::authority::split_admissions(std::move(theirs), ns_text, lineage).owner_signed;
    if (auto found = signed_for.find(admin); found != signed_for.end()) split.owner_signed.insert(*found);
  }
  const AdmissionMap decided =
      co_await decide(reading, std::move(split), std::move(lineage), std::move(host), owner, founding);
  // The decision also covers the admins added above; only the account asked about is returned. Say
  // bob's admission is delegated by ann: ann's owner-signed admission is loaded to judge it, and
  // bob's result alone comes back.
  const auto found = decided.find(account);
  if (found == decided.end()) co_return std::nullopt;
  co_return found->second;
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
  // Runs the full decision first and strips the proofs afterwards, because the proofs are what the
  // decision rests on.
  const AdmissionMap all = co_await admissions(stores, ns, owner, founding);
  co_return core::authority::without_proofs(all);
}

Task<std::optional<schema::MemberRole>> admitted_role(const state::AppState& state, const NamespaceId& ns,
                                                      const schema::ServerMeta& meta, const std::string& account) {
  Reading reading(Stores::of(state.node()), ns);
  co_return co_await admitted_role(state, reading, meta, account);
}

// Goes from the strongest rule to the default: the owner, then a standing admission, then what the
// server grants to strangers. Without an owner account there is nobody to judge admissions by, and
// each account is a member.
Task<std::optional<schema::MemberRole>> admitted_role(const state::AppState& state, Reading& reading,
                                                      const schema::ServerMeta& meta, const std::string& account) {
  if (!meta.owner_account) co_return schema::MemberRole::member;
  if (account == *meta.owner_account) co_return schema::MemberRole::owner;
  const auto admission =
      co_await reading.admission_of(*meta.owner_account, founding_device(state, reading, meta), account);
  if (admission) co_return admission->role;
  // Nullopt means not admitted. An account whose admission was refused ends here too, so on a
  // server that isn't gated it still counts as a plain member.
  if (meta.gated) co_return std::nullopt;
  co_return schema::MemberRole::member;
}

// ---- Devices that speak for the owner --------------------------------------

Task<DeviceSet> admin_devices(Reading& reading, const std::string& owner, const std::string& founding) {
  DeviceSet out;
  // Only an owner gives the admin role, so the owner-signed admissions hold
  // every direct admin; reading them judges no removal, which is itself
  // judged by who runs the server.
  const auto admitted = co_await reading.owner_signed(owner, founding);
  for (const auto& [account, admission] : *admitted) {
    // An admin admission that carries a delegation doesn't let its devices speak for the owner.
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
  // Put in before any reading, so the device named in the metadata counts even if the document
  // can't be opened.
  DeviceSet out{meta.owner_node_id};
  if (!meta.owner_account) co_return out;
  const auto owners = co_await reading.devices_of(*meta.owner_account);
  out.insert(owners->begin(), owners->end());
  // Adds the devices of direct admins; a device already in the set stays there once.
  out.merge(co_await admin_devices(reading, *meta.owner_account, founding));
  co_return out;
}

Task<DeviceSet> owner_devices(const Stores& stores, const NamespaceId& ns, const schema::ServerMeta& meta,
                              const std::string& founding) {
  Reading reading(stores, ns);
  co_return co_await owner_devices(reading, meta, founding);
}

// ---- One call's readings ---------------------------------------------------

Result<std::optional<OpenDoc>> Reading::doc() {
  // Each reading made through this Reading shares one open document.
  if (doc_) return *doc_;
  // On an error this returns before doc_ is set, so the next call tries to open the document
  // again.
  auto opened = QUOR_TRY(open_doc(stores_, ns_));
  doc_ = opened;
  return opened;
}

std::optional<std::string> Reading::pinned_founding(const state::AppState& state) {
  // Once found, the pin holds for the life of this Reading, even if state changes meanwhile. While
  // there is none, each call asks again.
  if (!pinned_founding_) pinned_founding_ = state.pinned_owner(ns_text_);
  return pinned_founding_;
}

std::optional<OpenDoc> Reading::doc_quietly() {
  auto opened = doc();
  if (!opened) return std::nullopt;
  return *std::move(opened);
}

// The returned reference points into this Reading's cache, so it must not be used after the
// Reading is gone.
const std::vector<Entry>& Reading::member_entries_by(const std::string& author) {
  if (const auto found = member_entries_.find(author); found != member_entries_.end()) return found->second;
  std::vector<Entry> listed;
  const auto id = lookup_author(author);
  if (const auto doc = doc_quietly(); id && doc) listed = read::entries(*doc, read::prefix("member/").by_author(*id));
  // An empty list is stored too, so an unknown author or an id that doesn't parse is looked up
  // once.
  return member_entries_.emplace(author, std::move(listed)).first->second;
}

// One listing serves both the member map and member_devices. It is a snapshot: entries written
// later aren't seen by this Reading.
const read::Listing& Reading::member_listing() {
  if (!member_listing_) {
    const auto doc = doc_quietly();
    member_listing_ = std::make_shared<const read::Listing>(doc ? read::listing(*doc, read::prefix("member/"))
                                                                : read::Listing());
  }
  return *member_listing_;
}

Task<std::shared_ptr<const MemberMap>> Reading::members() {
  if (!members_) {
    // Also fills member_contents_ with the certified claims that decoded, so member_content() can
    // give them without another read.
    MemberMap read = co_await read_members(stores_, member_listing().entries, &member_contents_);
    members_ = std::make_shared<const MemberMap>(std::move(read));
  }
  co_return members_;
}

// Null when no decoded certified claim has this hash, which includes the time before members() has
// run. The pointer leads into this Reading's map and ends with it.
const schema::MemberEntry* Reading::member_content(const ContentHash& hash) const {
  const auto found = member_contents_.find(hash);
  return found == member_contents_.end() ? nullptr : &found->second;
}

Task<std::optional<std::string>> Reading::account_of(const std::string& author) {
  // With the full map at hand, an author absent from it has no account, and nothing more needs
  // reading.
  if (members_) {
    const auto found = members_->find(author);
    if (found == members_->end()) co_return std::nullopt;
    co_return found->second;
  }
  if (const auto found = accounts_.find(author); found != accounts_.end()) co_return found->second;
  std::optional<std::string> account = co_await read_account_of(*this, author);
  // Stores a missing account as well, so an author without a valid claim is worked out once.
  accounts_.emplace(author, account);
  co_return account;
}

// Gives the devices that claimed_devices would find with the full member map, but looks only at
// authors with an entry under this account's key.
Task<std::shared_ptr<const DeviceSet>> Reading::devices_of(const std::string& account) {
  if (const auto found = devices_.find(account); found != devices_.end()) co_return found->second;
  // By the account's key: the authors that wrote an entry under it, each
  // judged by its own entries, not the whole member list.
  DeviceSet out;
  std::vector<Entry> self_claims;
  if (const auto doc = doc_quietly()) {
    std::vector<Entry> listed = read::entries(*doc, read::exact(schema::member_key(account)));
    for (Entry& e : listed) {
      std::string author = e.author.to_string();
      const std::optional<std::string> speaks = co_await account_of(author);
      // An author with no settled account compares unequal to any account, so it is skipped along
      // with those that settled elsewhere.
      if (speaks != account) continue;
      // A claim for another account held when the author's claims settled
      // on it; only a self-claim settles unchecked.
      if (author != account)
        out.insert(std::move(author));
      else
        self_claims.push_back(std::move(e));
    }
  }
  // For a self-claim the author is the account itself, so this list holds entries by that one
  // device. Their contents haven't been read yet, as account_of doesn't look at them.
  DeviceSet checked = co_await holding_claims(stores_, account, std::move(self_claims));
  out.merge(checked);
  auto devices = std::make_shared<const DeviceSet>(std::move(out));
  devices_.emplace(account, devices);
  co_return devices;
}

Task<std::shared_ptr<const HandoverMap>> Reading::handovers(const std::string& founding) {
  if (const auto found = handovers_.find(founding); found != handovers_.end()) co_return found->second;
  // Built through this Reading, so the founding device's member entries stay cached for later
  // questions.
  auto map = std::make_shared<const HandoverMap>(co_await read_handovers(*this, founding));
  handovers_.emplace(founding, map);
  co_return map;
}

// The full decision for all accounts. Once it has been made, admission_of answers from it too.
Task<std::shared_ptr<const AdmissionMap>> Reading::admissions(const std::string& owner, const std::string& founding) {
  const std::string key = owner + "/" + founding;
  if (const auto found = admissions_.find(key); found != admissions_.end()) co_return found->second;
  auto map = std::make_shared<const AdmissionMap>(co_await read_admissions(*this, owner, founding));
  admissions_.emplace(key, map);
  co_return map;
}

Task<std::shared_ptr<const AdmissionMap>> Reading::owner_signed(const std::string& owner,
                                                               const std::string& founding) {
  const std::string key = owner + "/" + founding;
  if (const auto found = owner_signed_.find(key); found != owner_signed_.end()) co_return found->second;
  // Stays empty when the document can't be opened, and that empty map is cached like any other.
  AdmissionMap read;
  std::vector<std::string> lineage = co_await owner_lineage(*this, owner, founding);
  if (const auto doc = doc_quietly()) {
    auto listed = co_await listed_admissions(stores_, *doc, read::prefix("admit/"));
    // Stops after the split. Going on to decide() would ask lost_standing() for removals, which
    // the callers of this reading must not depend on.
    read = core::authority::split_admissions(std::move(listed), ns_text_, lineage).owner_signed;
  }
  auto map = std::make_shared<const AdmissionMap>(std::move(read));
  owner_signed_.emplace(key, map);
  co_return map;
}

// Maps the accounts or devices whose standing is gone, widened from the removals that count by who
// speaks for whom. decide() takes the result as its last input.
Task<std::shared_ptr<const RemovalMap>> Reading::lost_standing(const schema::ServerMeta& meta,
                                                              const std::string& founding) {
  // The owner's device is part of the key beside the founding device, because the caller's
  // metadata may name a different one, and it takes part in judging removals.
  const std::string key = meta.owner_account.value_or("") + "/" + meta.owner_node_id + "/" + founding;
  if (const auto found = lost_standing_.find(key); found != lost_standing_.end()) co_return found->second;
  RemovalMap widened;
  auto counted = co_await quiet_removals(*this, meta, founding);
  // With no removals the member map isn't needed, so the common case avoids reading all the member
  // entries.
  if (counted && !counted->empty()) {
    // Awaited into a local: g++ 12 frees temporaries awaited inside a call twice.
    const std::shared_ptr<const MemberMap> speaking = co_await members();
    widened = core::authority::expand_removals(*std::move(counted), *speaking);
  }
  auto map = std::make_shared<const RemovalMap>(std::move(widened));
  lost_standing_.emplace(key, map);
  co_return map;
}

// Answers for one account without deciding all of them. The result isn't stored here, so asking
// again repeats the decision, though the lineage's hand-overs, the removals and small record
// contents come from caches.
Task<std::optional<schema::Admission>> Reading::admission_of(const std::string& owner, const std::string& founding,
                                                             const std::string& account) {
  // An earlier full decision is used when there is one; an account absent from it is not admitted.
  // The key must be built just as admissions() builds it, or this lookup would miss.
  if (const auto all = admissions_.find(owner + "/" + founding); all != admissions_.end()) {
    const auto found = all->second->find(account);
    if (found == all->second->end()) co_return std::nullopt;
    co_return found->second;
  }
  co_return co_await read_admission_of(*this, owner, founding, account);
}

}  // namespace quor::p2p::authority
