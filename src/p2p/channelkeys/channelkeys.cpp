#include "src/p2p/channelkeys/channelkeys.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

#include "core/authority.h"
#include "core/public_key.h"
#include "core/schema_keys.h"
#include "formats/groupkey.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "platform/blobs/store.h"
#include "src/commands/channel.h"
#include "src/commands/server/server.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::channelkeys {
namespace {

namespace docs = platform::docs;
namespace read = authority::read;
using core::groupkey::SealedKey;
using core::schema::ServerMeta;

constexpr std::string_view kTarget = "quor::p2p::channelkeys";
constexpr const char* kNotHeld = "this device does not hold that channel key";

// The ground on which a sealer may hand out keys; a lower one is preferred.
enum class SealerBasis : std::uint8_t { kOwnerLineage = 0, kAdmin = 1, kDelegated = 2 };

// One copy of a sealed key as this device can judge it.
struct Copy {
  enum class Kind { kNotArrived, kRefused, kAllowed };
  Kind kind = Kind::kRefused;
  SealedKey sealed;
  SealerBasis basis = SealerBasis::kDelegated;
};

// Whether the copy's sealer may hand out keys of the server, and on what
// ground, for a copy written `dated` (milliseconds).
Task<std::optional<SealerBasis>> sealer_standing(state::AppState& state, authority::Reading& reading,
                                                 const ServerMeta& meta, const SealedKey& sealed,
                                                 std::uint64_t dated) {
  // Without an owning account nobody hands out keys.
  if (!meta.owner_account) co_return std::nullopt;
  const std::string& sealer = sealed.from_account;
  const std::string founding = authority::founding_device(state, reading, meta);
  // A removed sealer's later keys would let it read on.
  const auto removed = co_await reading.lost_standing(meta, founding);
  if (!core::authority::stood_at(*removed, sealer, dated)) co_return std::nullopt;
  const std::vector<std::string> lineage = co_await authority::owner_lineage(reading, *meta.owner_account, founding);
  if (std::find(lineage.begin(), lineage.end(), sealer) != lineage.end()) co_return SealerBasis::kOwnerLineage;
  const auto role = co_await authority::admitted_role(state, reading, meta, sealer);
  if (role == core::schema::MemberRole::admin) co_return SealerBasis::kAdmin;
  if (!sealed.delegated_by || !sealed.issued_at) co_return std::nullopt;
  const auto admitted = co_await reading.admissions(*meta.owner_account, founding);
  const core::authority::AdmissionMap by_account = core::authority::without_proofs(*admitted);
  for (const std::string& owner : lineage) {
    const auto delegate =
        core::authority::delegate_of(sealed.delegated_by, *sealed.issued_at, reading.ns_text(), owner, by_account);
    if (!delegate) continue;
    if (*delegate == sealer) co_return SealerBasis::kDelegated;
    co_return std::nullopt;
  }
  co_return std::nullopt;
}

// Reads one sealed-key entry and judges its sealer. Content that has not
// arrived cannot be judged; content that does not read as a sealed key is
// refused like a sealer without standing.
Task<Copy> judge_copy(state::AppState& state, authority::Reading& reading, const ServerMeta& meta,
                      const docs::Entry& entry) {
  Copy copy;
  if (reading.stores().blobs->status(entry.content_hash).kind != platform::blobs::BlobStatus::kComplete) {
    copy.kind = Copy::Kind::kNotArrived;
    co_return copy;
  }
  auto sealed = co_await read::record<SealedKey>(reading.stores(), entry.content_hash);
  if (!sealed) co_return copy;
  const auto basis = co_await sealer_standing(state, reading, meta, *sealed, authority::dated(entry.timestamp));
  if (!basis) co_return copy;
  copy.kind = Copy::Kind::kAllowed;
  copy.sealed = *std::move(sealed);
  copy.basis = *basis;
  co_return copy;
}

// Whether anyone holds a copy of the epoch's key that may be real: one not
// here yet, or one whose sealer has standing. Junk does not count, so it
// cannot stop the first key of an epoch from being made.
Task<Result<bool>> copies_exist(state::AppState& state, authority::Reading& reading, const docs::Doc& doc,
                                const std::optional<ServerMeta>& meta, std::string_view channel,
                                std::uint32_t epoch) {
  auto stream = doc.query(read::prefix(core::schema::channel_key_key(channel, epoch, "")));
  if (!stream) co_return fail(std::move(stream).error());
  while (auto item = stream->next()) {
    if (!*item) co_return fail(std::move(*item).error());
    if (!meta) {
      if (reading.stores().blobs->status((*item)->entry.content_hash).kind != platform::blobs::BlobStatus::kComplete)
        co_return true;
      continue;
    }
    const Copy copy = co_await judge_copy(state, reading, *meta, (*item)->entry);
    if (copy.kind != Copy::Kind::kRefused) co_return true;
  }
  co_return false;
}

// The key `issue` hands on: the one this device holds, else a new one when
// nobody holds a copy of the epoch.
Task<Result<ChannelKey>> key_to_hand_on(state::AppState& state, authority::Reading& reading, const docs::Doc& doc,
                                        const std::optional<ServerMeta>& meta, std::string_view channel,
                                        std::uint32_t epoch) {
  if (auto cached = state.cached_channel_key(reading.ns_text(), channel, epoch)) co_return *cached;
  if (meta) {
    const auto held = co_await channel_key(state, reading, *meta, channel, epoch);
    if (held) co_return *held;
  }
  // Awaited into locals: g++ 12 fails on a co_await inside QUOR_CO_TRY.
  const Result<bool> copies = co_await copies_exist(state, reading, doc, meta, channel, epoch);
  if (!copies) co_return fail(copies.error());
  if (*copies) co_return fail(kNotHeld);
  co_return core::groupkey::new_key();
}

// Whether the account holds a copy that repair leaves alone: one not here
// yet, or one sealed on the owner lineage or by an admin. A delegated copy
// is replaced by a sturdier one; junk and sealers without standing do not
// count, so they cannot keep a member from its key.
Task<bool> holds_key(state::AppState& state, authority::Reading& reading, const docs::Doc& doc,
                     const ServerMeta& meta, std::string_view channel, std::uint32_t epoch,
                     const std::string& account) {
  auto stream = doc.query(read::exact(core::schema::channel_key_key(channel, epoch, account)));
  if (!stream) co_return true;
  while (auto item = stream->next()) {
    if (!*item) co_return true;
    const Copy copy = co_await judge_copy(state, reading, meta, (*item)->entry);
    if (copy.kind == Copy::Kind::kNotArrived) co_return true;
    if (copy.kind == Copy::Kind::kAllowed && copy.basis != SealerBasis::kDelegated) co_return true;
  }
  co_return false;
}

// The highest epoch of which anybody sealed the channel's key; 0 when none
// (or the listing fails), so the next epoch is never below 1. The walk goes
// down the keys reading one entry per epoch text and skipping the rest of
// that epoch's copies, where reading every copy of every epoch grew with
// each removal. Epochs are not zero-padded, so each text is read, not only
// the last.
std::uint32_t highest_sealed_epoch(const docs::Doc& doc, std::string_view channel) {
  const std::string prefix = core::schema::channel_key_prefix(channel);
  std::uint32_t highest = 0;
  std::optional<Bytes> below;
  for (;;) {
    docs::Query query = read::prefix(prefix);
    query.sort(docs::Query::Order::kKeyAuthor, true).limited(1);
    query.key_below = below;
    auto stream = doc.query(std::move(query));
    if (!stream) return highest;
    auto item = stream->next();
    if (!item || !*item) return highest;
    const Bytes& key = (*item)->entry.key;
    const auto parsed = core::schema::parse_channel_key_key(key);
    if (parsed) highest = std::max(highest, parsed->epoch);
    // Every key under this epoch text starts with the prefix and the text.
    const std::string_view rest = as_chars(key).substr(prefix.size());
    const std::string_view next_below = as_chars(key).substr(0, prefix.size() + std::min(rest.find('/'), rest.size()));
    below = Bytes(next_below.begin(), next_below.end());
  }
}

// An admin of a server someone else owns proves its standing with the
// owner's admission, so its copies stay good after a demotion.
Task<std::optional<core::schema::Admission>> issuing_proof(state::AppState& state, const NamespaceId& server,
                                                           const ServerMeta& meta) {
  const auto standing = co_await authority::our_standing(state, server, meta);
  if (!standing) co_return std::nullopt;
  co_return standing->grant();
}

// A channel's key of one epoch, on its way to the members.
struct EpochKey {
  std::string channel;
  std::uint32_t epoch = 0;
  ChannelKey key;
};

// Seals every key to each account (ids that are not keys are passed over)
// and appends the copies to `out` as document writes. An account is read
// and its wrap worked out once for all the keys.
Status seal_copies(state::AppState& state, std::span<const EpochKey> keys, const std::vector<std::string>& accounts,
                   const std::optional<core::schema::Admission>& proof, std::vector<docs::KeyValue>& out) {
  std::vector<ChannelKey> plain;
  plain.reserve(keys.size());
  for (const EpochKey& k : keys) plain.push_back(k.key);
  for (const std::string& account : accounts) {
    const auto recipient = core::parse_public_key(account);
    if (!recipient) continue;
    std::vector<SealedKey> sealed = QUOR_TRY(state.seal_channel_keys(*recipient, plain));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (proof) {
        sealed[i].issued_at = core::schema::now_millis();
        sealed[i].delegated_by = *proof;
      }
      out.push_back(docs::KeyValue::of(core::schema::channel_key_key(keys[i].channel, keys[i].epoch, account),
                                      formats::json::write(sealed[i])));
    }
  }
  return ok();
}

}  // namespace

Task<std::optional<ChannelKey>> channel_key(state::AppState& state, const NamespaceId& server,
                                            const ServerMeta& meta, std::string_view channel, std::uint32_t epoch) {
  if (auto cached = state.cached_channel_key(server.to_string(), channel, epoch)) co_return cached;
  authority::Reading reading(authority::Stores::of(state.node()), server);
  co_return co_await channel_key(state, reading, meta, channel, epoch);
}

Task<std::optional<ChannelKey>> channel_key(state::AppState& state, authority::Reading& reading,
                                            const ServerMeta& meta, std::string_view channel, std::uint32_t epoch) {
  const std::string& server_text = reading.ns_text();
  if (auto cached = state.cached_channel_key(server_text, channel, epoch)) co_return cached;
  const auto doc = reading.doc_quietly();
  if (!doc) co_return std::nullopt;
  auto stream = (*doc)->query(read::exact(core::schema::channel_key_key(channel, epoch, state.account_id())));
  if (!stream) co_return std::nullopt;
  std::optional<std::pair<ChannelKey, SealerBasis>> best;
  while (auto item = stream->next()) {
    if (!*item) break;
    const Copy copy = co_await judge_copy(state, reading, meta, (*item)->entry);
    if (copy.kind != Copy::Kind::kAllowed) continue;
    // Among copies of equal ground the first that opens stays.
    if (best && best->second <= copy.basis) continue;
    auto opened = state.open_channel_key(copy.sealed);
    if (!opened) continue;
    best.emplace(*opened, copy.basis);
  }
  if (!best) co_return std::nullopt;
  state.cache_channel_key(server_text, channel, epoch, best->first);
  co_return best->first;
}

Task<Status> issue(state::AppState& state, const NamespaceId& server, std::string_view channel, std::uint32_t epoch,
                   const std::vector<std::string>& accounts) {
  authority::Reading reading(authority::Stores::of(state.node()), server);
  auto opened = authority::open_doc(reading.stores(), server);
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  if (!*opened) co_return fail("server not found");
  std::optional<ServerMeta> meta;
  auto read_meta = co_await commands::server::read_server_meta(state, server);
  if (read_meta && *read_meta) meta = **read_meta;
  const Result<ChannelKey> key = co_await key_to_hand_on(state, reading, ***opened, meta, channel, epoch);
  if (!key) co_return fail(key.error());
  co_return co_await issue(state, server, channel, epoch, *key, accounts);
}

Task<Status> issue(state::AppState& state, const NamespaceId& server, std::string_view channel, std::uint32_t epoch,
                   const ChannelKey& key, const std::vector<std::string>& accounts) {
  auto opened = authority::open_doc(authority::Stores::of(state.node()), server);
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  if (!*opened) co_return fail("server not found");
  std::optional<core::schema::Admission> proof;
  auto meta = co_await commands::server::read_server_meta(state, server);
  if (meta && *meta) proof = co_await issuing_proof(state, server, **meta);
  const EpochKey handed{std::string(channel), epoch, key};
  std::vector<docs::KeyValue> copies;
  const Status sealed = seal_copies(state, std::span(&handed, 1), accounts, proof, copies);
  if (!sealed) co_return sealed;
  auto written = (***opened).set_many(state.node().identity().author().id(), copies);
  if (!written) co_return fail(std::move(written).error().context("issuing a channel key"));
  state.cache_channel_key(server.to_string(), channel, epoch, key);
  co_return ok();
}

Task<Status> rotate(state::AppState& state, const NamespaceId& server, const ServerMeta& meta,
                    std::string_view removed) {
  // One reading for every channel: each description and key is judged
  // against the same members, admissions and removals, read once.
  authority::Reading reading(authority::Stores::of(state.node()), server);
  auto channels = co_await commands::channel::list_channels_internal(state, reading);
  if (!channels) co_return fail(channels.error().error());
  auto members = co_await commands::server::list_members_inner(state, server, meta);
  if (!members) co_return fail(members.error().error());
  std::vector<std::string> remaining;
  for (const core::schema::dto::MemberView& member : *members)
    if (member.account_id != removed) remaining.push_back(member.account_id);
  auto opened = reading.doc();
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  if (!*opened) co_return fail("server not found");
  const docs::Doc& doc = ***opened;
  const std::string& server_text = reading.ns_text();
  const std::optional<core::schema::Admission> proof = co_await issuing_proof(state, server, meta);

  // Every channel's new copies and raised description go into the document
  // in one batch: made durable together, and a failure leaves no channel
  // half moved.
  std::vector<EpochKey> moved;
  std::vector<docs::KeyValue> described;
  for (const core::schema::dto::ChannelView& channel : *channels) {
    if (!channel.is_private) continue;
    const std::uint32_t highest = highest_sealed_epoch(doc, channel.id);
    // Wrapping round would reuse epoch 0 and overwrite its key.
    if (highest == UINT32_MAX) co_return fail("the channel has no key epoch left");
    const std::uint32_t epoch = highest + 1;
    moved.push_back(EpochKey{channel.id, epoch, core::groupkey::new_key()});
    auto meta_now = co_await commands::channel::channel_meta(state, reading, channel.id);
    if (!meta_now) continue;  // the new keys stand; the description follows when one is readable
    meta_now->epoch = epoch;
    described.push_back(docs::KeyValue::of(core::schema::channel_meta_key(channel.id), formats::json::write(*meta_now)));
  }
  std::vector<docs::KeyValue> writes;
  const Status sealed = seal_copies(state, moved, remaining, proof, writes);
  if (!sealed) co_return sealed;
  std::move(described.begin(), described.end(), std::back_inserter(writes));
  auto written = doc.set_many(state.node().identity().author().id(), writes);
  if (!written) co_return fail(std::move(written).error().context("moving channels to new keys"));
  for (const EpochKey& k : moved) state.cache_channel_key(server_text, k.channel, k.epoch, k.key);
  co_return ok();
}

Task<void> repair(state::AppState& state, const NamespaceId& server, const ServerMeta& meta) {
  // Awaited into a local: g++ 12 mishandles a co_await in a condition.
  const bool runs = co_await authority::may_administer(state, server, meta);
  if (!runs) co_return;
  auto channels = co_await commands::channel::list_channels_internal(state, server);
  if (!channels) co_return;
  auto members = co_await commands::server::list_members_inner(state, server, meta);
  if (!members) co_return;
  authority::Reading reading(authority::Stores::of(state.node()), server);
  const auto doc = authority::open_doc_quietly(reading.stores(), server);
  if (!doc) co_return;

  for (const core::schema::dto::ChannelView& channel : *channels) {
    const auto current = co_await commands::channel::channel_meta(state, server, channel.id);
    if (!current) continue;
    for (std::uint32_t epoch = current->share_history ? 0 : current->epoch;; ++epoch) {
      // A device hands on only keys it holds itself.
      const auto key = co_await channel_key(state, server, meta, channel.id, epoch);
      if (key) {
        std::vector<std::string> lacking;
        for (const core::schema::dto::MemberView& member : *members) {
          const bool holds = co_await holds_key(state, reading, **doc, meta, channel.id, epoch, member.account_id);
          if (!holds) lacking.push_back(member.account_id);
        }
        if (!lacking.empty()) {
          const Status issued = co_await issue(state, server, channel.id, epoch, lacking);
          if (!issued)
            logging::warn(kTarget, "could not repair channel keys",
                          {{"err", issued.error().chain()}, {"channel", channel.id}, {"epoch", std::to_string(epoch)}});
        }
      }
      if (epoch == current->epoch) break;
    }
  }
}

}  // namespace quor::p2p::channelkeys
