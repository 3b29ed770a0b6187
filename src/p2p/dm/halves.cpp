#include "src/p2p/dm/halves.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/public_key.h"
#include "core/schema.h"
#include "core/unicode.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "platform/blobs/store.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::dm {

namespace docs = platform::docs;
namespace schema = core::schema;

namespace {

docs::NamespaceSecret our_half_secret(const state::AppState& state, std::string_view account) {
  return docs::NamespaceSecret::from_bytes(state.master_dm_doc_seed(account));
}

// Message entries whose contents one job on the blocking pool reads: a hop
// for each message left a page of 200 waiting its turn on the pool 200 times.
// A reading with a limit up to the most a job takes reads it in one job: on a
// busy machine each hop waits for a thread.
constexpr std::size_t kReadBatch = 50;
constexpr std::size_t kReadBatchMost = 200;

std::optional<schema::dto::MessageView> message_from(const docs::Entry& entry, const Result<Bytes>& bytes) {
  auto key = schema::parse_message_key(entry.key);
  if (!key || !bytes) return std::nullopt;
  auto envelope = formats::json::read<schema::MessageEnvelope>(ByteView(*bytes));
  if (!envelope) return std::nullopt;
  return message_of(*key, entry, *std::move(envelope));
}

// The records of the entries, in their order, read in one job.
Task<std::vector<std::optional<schema::dto::MessageView>>> read_messages(
    std::shared_ptr<platform::blobs::Store> blobs, std::vector<docs::Entry> entries) {
  // The job owns what it reads: the caller may be gone when it ends.
  auto job = [blobs = std::move(blobs), entries = std::move(entries)] {
    // In one reading of the blob store, not one each.
    std::vector<platform::blobs::Hash> hashes;
    hashes.reserve(entries.size());
    for (const docs::Entry& entry : entries) hashes.push_back(entry.content_hash);
    const std::vector<Result<Bytes>> bodies = blobs->read_many(hashes);
    std::vector<std::optional<schema::dto::MessageView>> out;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) out.push_back(message_from(entries[i], bodies[i]));
    return out;
  };
  co_return co_await platform::runtime::spawn_blocking(std::move(job));
}

// This account's half of each conversation, by this account's id and the
// friend's: deriving it takes a key pair, about a signature's cost, and the
// friend list asks for every friend's half each time. The half follows from
// the two accounts for good and is public, so keeping it changes no answer.
// Bounded; it starts over when full.
class OurHalves {
 public:
  static constexpr std::size_t kMax = 4096;

  std::optional<NamespaceId> find(const std::string& ours, std::string_view theirs) {
    std::lock_guard lock(mutex_);
    const auto it = held_.find(std::pair(ours, std::string(theirs)));
    if (it == held_.end()) return std::nullopt;
    return it->second;
  }
  void keep(std::string ours, std::string_view theirs, const NamespaceId& half) {
    std::lock_guard lock(mutex_);
    if (held_.size() >= kMax) held_.clear();
    held_.insert_or_assign(std::pair(std::move(ours), std::string(theirs)), half);
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, NamespaceId> held_;
};

OurHalves& our_halves() {
  static OurHalves* held = new OurHalves();  // outlives every static user
  return *held;
}

}  // namespace

NamespaceId our_half(const state::AppState& state, std::string_view account) {
  std::string ours = state.account_id();
  if (auto held = our_halves().find(ours, account)) return *held;
  const NamespaceId half = our_half_secret(state, account).id();
  // Kept only when no new account key came in meanwhile.
  if (state.account_id() == ours) our_halves().keep(std::move(ours), account, half);
  return half;
}

std::vector<NamespaceId> both_halves(const state::AppState& state, std::string_view account) {
  if (auto record = state.friend_record(account)) return both_halves(state, *record);
  return {our_half(state, account)};
}

std::vector<NamespaceId> both_halves(const state::AppState& state, const state::FriendRecord& record) {
  std::vector<NamespaceId> halves{our_half(state, record.account)};
  if (record.dm_namespace) {
    if (auto theirs = NamespaceId::parse(*record.dm_namespace)) halves.push_back(*theirs);
  }
  return halves;
}

Result<docs::Doc> own_half(const state::AppState& state, std::string_view account) {
  auto doc = state.node().stores().first->import_namespace(our_half_secret(state, account));
  if (!doc) return std::unexpected(doc.error().context("opening your half of the conversation"));
  return *std::move(doc);
}

std::vector<platform::net::NodeAddr> conversation_peers(state::AppState& state, std::string_view account) {
  const std::string self = state.device_id();
  std::vector<std::string> candidates;
  for (const auto& device : friends::our_devices(state)) candidates.push_back(core::public_key_text(device.node_id));
  std::vector<std::string> namespaces{our_half(state, account).to_string()};
  if (auto record = state.friend_record(account)) {
    if (auto card = NamespaceId::parse(record->card_namespace)) {
      auto writers = friends::doc_writers(state, *card);
      candidates.insert(candidates.end(), writers.begin(), writers.end());
    }
    namespaces.push_back(record->card_namespace);
    if (record->dm_namespace) namespaces.push_back(*record->dm_namespace);
  }
  for (const std::string& ns : namespaces) {
    auto peers = state.namespace_peer_ids(ns);
    candidates.insert(candidates.end(), peers.begin(), peers.end());
  }
  std::vector<platform::net::NodeAddr> out;
  friends::append_devices(out, candidates, self);
  return out;
}

Result<schema::dto::MessageView> write_envelope(const state::AppState& state, std::string_view account,
                                                schema::MessageEnvelope envelope,
                                                std::optional<std::string> client_id) {
  auto half = QUOR_TRY(own_half(state, account));
  const std::uint64_t time = schema::now_millis();
  std::string id = schema::message_id_from(client_id);
  const std::string author = state.device_id();
  const std::string key = schema::message_key(kChannel, time, author, id);
  // The envelope holds only texts and numbers: writing it cannot fail.
  const std::string bytes = formats::json::write(envelope);
  auto written = half.set_bytes(state.node().identity().author().id(), as_bytes(key), as_bytes(bytes));
  if (!written) return std::unexpected(written.error().context("writing message"));
  schema::dto::MessageView view;
  view.id = std::move(id);
  view.channel_id = std::string(kChannel);
  view.author_node_id = author;
  view.timestamp_ms = time;
  view.kind = envelope.kind;
  view.text = std::move(envelope.text);
  view.attachments = schema::dto::attachments(std::move(envelope.attachments));
  return view;
}

Result<schema::dto::MessageView> write_message(const state::AppState& state, std::string_view account,
                                               schema::Attachment attachment, std::optional<std::string> text,
                                               std::optional<std::string> client_id) {
  // A blank text is no text; any other is kept as typed, spaces and all.
  if (text && core::trim_white_space(*text).empty()) text.reset();
  schema::MessageEnvelope envelope;
  envelope.kind = schema::MessageKind::file;
  envelope.text = std::move(text);
  envelope.attachments = std::vector<schema::Attachment>{std::move(attachment)};
  return write_envelope(state, account, std::move(envelope), std::move(client_id));
}

Task<std::optional<schema::dto::MessageView>> read_message(const platform::blobs::Store& blobs,
                                                           const docs::Entry& entry) {
  if (!schema::parse_message_key(entry.key)) co_return std::nullopt;
  auto bytes = co_await blobs.async_read(entry.content_hash);
  co_return message_from(entry, bytes);
}

Task<void> read_half(const state::AppState& state, const NamespaceId& half, std::optional<std::uint64_t> limit,
                     const std::function<bool(schema::dto::MessageView)>& take) {
  const std::shared_ptr<docs::Docs> store = state.node().stores().first;
  const std::shared_ptr<platform::blobs::Store> blobs = state.node().stores().second;
  auto opened = store->open(half);
  if (!opened || !*opened) co_return;
  // The key goes on with the zero-padded time: descending is newest first.
  docs::Query query = docs::Query::key_prefix(as_bytes(schema::message_prefix(kChannel)))
                          .sort(docs::Query::Order::kKeyAuthor, true);
  query.limit = limit;
  auto stream = (*opened)->query(std::move(query));
  if (!stream) co_return;
  // A deletion hides the message in its own half only: an account deletes
  // just its own messages, which are in its half.
  const std::set<std::string> deleted = redacted_ids(**opened);
  const std::size_t batch_size = limit && *limit <= kReadBatchMost ? static_cast<std::size_t>(*limit) : kReadBatch;
  for (bool more = true; more;) {
    std::vector<docs::Entry> batch;
    batch.reserve(batch_size);
    while (batch.size() < batch_size) {
      auto item = stream->next();
      // A listing that breaks off still gives what came before.
      if (!item || !*item) {
        more = false;
        break;
      }
      batch.push_back(std::move((*item)->entry));
    }
    if (batch.empty()) break;
    std::vector<std::optional<schema::dto::MessageView>> views = co_await read_messages(blobs, std::move(batch));
    for (std::optional<schema::dto::MessageView>& view : views) {
      if (!view || deleted.contains(view->id)) continue;
      if (!take(*std::move(view))) co_return;
    }
  }
}

std::set<std::string> redacted_ids(docs::Docs& docs, const NamespaceId& half) {
  auto doc = docs.open(half);
  if (!doc || !*doc) return {};
  return redacted_ids(**doc);
}

std::set<std::string> redacted_ids(const docs::Doc& half) {
  std::set<std::string> ids;
  auto stream = half.query(docs::Query::key_prefix(as_bytes(schema::redaction_prefix(kChannel))));
  if (!stream) return ids;
  while (auto item = stream->next()) {
    if (!*item) break;  // the deletions read so far still count
    // The query leaves out empty entries: a deletion taken back deletes nothing.
    if (auto id = schema::parse_redaction_key((*item)->entry.key)) ids.insert(*std::move(id));
  }
  return ids;
}

schema::dto::MessageView message_of(const schema::MessageKey& key, const docs::Entry& entry,
                                    schema::MessageEnvelope envelope) {
  auto view = schema::dto::MessageView::from(key.message_id, key.channel, entry.author.to_string(), key.time,
                                             std::move(envelope));
  view.mentions.reset();
  return view;
}

}  // namespace quor::p2p::dm
