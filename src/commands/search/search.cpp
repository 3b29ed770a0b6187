#include "src/commands/search/search.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <utility>

#include "core/schema_keys.h"
#include "core/unicode.h"
#include "platform/docs/changes.h"
#include "platform/docs/docs.h"
#include "platform/runtime/async_lock.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/commands/channel.h"
#include "src/commands/handlers.h"
#include "src/commands/message/message.h"
#include "src/commands/search/cache.h"
#include "src/commands/search/index.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/dm/search.h"
#include "src/p2p/state/state.h"
#include "src/route.h"

namespace quor::commands::search {

namespace docs = platform::docs;
namespace schema = core::schema;
using schema::dto::MessageView;

namespace {

std::u16string utf16_of(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Measured first; invalid UTF-8 becomes U+FFFD rather than failing.
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  return U_SUCCESS(status) ? out : std::u16string();
}

std::string utf8_of(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  return U_SUCCESS(status) ? out : std::string();
}

// Candidates checked together: one hop to the blocking pool for a batch of
// bodies, not one for each.
constexpr std::size_t kSearchReadBatch = 256;

template <class Attachments>
std::string folded_text(const std::optional<std::string>& text, const std::optional<Attachments>& attachments) {
  std::string folded = lower(text.value_or(""));
  if (attachments)
    for (const auto& a : *attachments) folded += " " + lower(a.filename);
  return folded;
}

// Where an entry sits in its index.
struct IndexPosition {
  std::size_t run = 0;
  std::size_t at = 0;
};

// An entry of the index the scan could not rule out: its text holds the
// terms, or is not known yet.
struct SearchCandidate : IndexPosition {
  schema::MessageKey key;
};

const ChannelIndex::Item& item_at(const ChannelIndex& index, const IndexPosition& p) {
  return index.runs()[p.run].items[p.at];
}

// Texts search opened before, in another channel or an index since dropped,
// spare reading those bodies: each entry whose text the index does not know
// takes the one kept for its body, if any.
template <class Positions>
void take_kept_texts(const FoldedTexts& kept, ChannelIndex& index, const Positions& positions) {
  std::vector<docs::ContentHash> unknown;
  for (const IndexPosition& p : positions)
    if (!index.text(item_at(index, p))) unknown.push_back(item_at(index, p).hash);
  if (unknown.empty()) return;
  const std::vector<std::optional<std::string>> texts = kept.texts(unknown);
  std::size_t k = 0;
  for (const IndexPosition& p : positions) {
    if (index.text(item_at(index, p))) continue;
    if (texts[k]) index.set_text(p.run, p.at, *texts[k]);
    ++k;
  }
}

// Folds the text of an entry's body just opened into the index, which
// keeps it for later searches; whether it holds every term.
bool keep_opened_text(FoldedTexts& kept, ChannelIndex& index, const IndexPosition& p,
                      const schema::MessageEnvelope& envelope, std::span<const std::string> terms) {
  const std::string folded = folded_text(envelope.text, envelope.attachments);
  index.set_text(p.run, p.at, folded);
  kept.count_opened();
  return holds_every_term(folded, terms);
}

// Everything but the scan of the texts, for the batch's entries in walk
// order: the rules, then the body read and opened anew (so the key that
// opened it must still be held), its text kept when it was not known; hits
// are appended until `hits` holds kMaxHits. The batch is emptied.
Task<void> check_candidates(p2p::state::AppState& state, const p2p::authority::Stores& stores,
                            message::ChannelDecoder& decoder, const message::ReadRules& rules, ChannelIndex& index,
                            std::vector<SearchCandidate>& batch, std::span<const std::string> terms,
                            std::vector<ChannelHit>& hits) {
  std::erase_if(batch, [&rules](const SearchCandidate& c) { return message::is_hidden(rules, c.key, c.key.device); });
  FoldedTexts& kept = state.search_cache();
  take_kept_texts(kept, index, batch);
  std::erase_if(batch, [&](const SearchCandidate& c) {
    const auto text = index.text(item_at(index, c));
    return text && !holds_every_term(*text, terms);
  });
  std::vector<docs::ContentHash> wanted;
  wanted.reserve(batch.size());
  for (const SearchCandidate& c : batch) wanted.push_back(item_at(index, c).hash);
  const std::vector<std::optional<Bytes>> bodies =
      co_await p2p::authority::read::contents(stores, std::move(wanted), p2p::authority::read::Keep::kNothing);
  for (std::size_t k = 0; k < batch.size() && hits.size() < kMaxHits; ++k) {
    if (!bodies[k]) continue;  // nothing is fetched for a search
    auto envelope = co_await decoder.decode(ByteView(*bodies[k]));
    if (!envelope) continue;  // perhaps only until its key arrives: nothing kept
    SearchCandidate& c = batch[k];
    if (!index.text(item_at(index, c)) && !keep_opened_text(kept, index, c, *envelope, terms)) continue;
    // The key's device is the signer's id as text: the index holds only
    // entries written by the device they name.
    MessageView view = MessageView::from(std::move(c.key.message_id), c.key.channel, c.key.device, c.key.time,
                                         *std::move(envelope));
    hits.push_back(ChannelHit{std::move(c.key.channel), std::move(view)});
  }
  batch.clear();
}

// The server's channel index, followed up to now or built afresh.
Result<std::unique_ptr<ChannelIndex>> current_index(p2p::state::AppState& state, const std::string& ns,
                                                    const std::string& channel, std::span<const docs::Doc> held) {
  const docs::ChangeLog& log = state.node().stores().first->store()->changes();
  if (std::unique_ptr<ChannelIndex> index = state.search_indexes().take(ns, channel)) {
    if (QUOR_TRY(index->follow(held, log))) return index;
    // Built again below: the texts it had opened fill the new one.
    state.search_cache().keep_texts_of(*index);
  }
  return ChannelIndex::build(held, channel, log);
}

// One channel's hits, appended to `hits` until it holds kMaxHits.
Task<error::AppResult<void>> search_channel(p2p::state::AppState& state, const NamespaceId& ns,
                                            const std::string& channel, std::span<const std::string> terms,
                                            std::vector<ChannelHit>& hits) {
  auto held = p2p::content::conversation_docs(state, ns);
  if (!held) co_return fail(std::move(held).error());
  if (held->empty()) co_return error::AppResult<void>();
  auto rules = co_await message::read_rules(state, ns, channel);
  if (!rules) co_return fail(std::move(rules).error());
  const std::string ns_text = ns.to_string();
  const std::shared_ptr<platform::runtime::AsyncLock> lock = state.search_indexes().lock_of(ns_text, channel);
  const platform::runtime::AsyncLock::Guard held_index = co_await lock->lock();
  auto index = current_index(state, ns_text, channel, *held);
  if (!index) co_return fail(error::AppError(std::move(index).error()));
  const p2p::authority::Stores stores = p2p::authority::Stores::of(state.node());
  message::ChannelDecoder decoder(state, ns, channel);
  std::vector<SearchCandidate> batch;
  batch.reserve(kSearchReadBatch);
  // The walk: documents in order, each layout's entries newest key first.
  const std::vector<ChannelIndex::Run>& runs = (*index)->runs();
  for (std::size_t r = 0; r < runs.size() && hits.size() < kMaxHits; ++r) {
    for (std::size_t at = runs[r].items.size(); at-- > 0 && hits.size() < kMaxHits;) {
      const ChannelIndex::Item& item = runs[r].items[at];
      if (item.shadowed) continue;
      if (const auto text = (*index)->text(item); text && !holds_every_term(*text, terms)) continue;
      auto key = schema::parse_message_key(as_bytes((*index)->key(runs[r], item)));
      if (!key) continue;  // parsed when indexed
      batch.push_back(SearchCandidate{r, at, *std::move(key)});
      if (batch.size() == kSearchReadBatch)
        co_await check_candidates(state, stores, decoder, *rules, **index, batch, terms, hits);
    }
    co_await check_candidates(state, stores, decoder, *rules, **index, batch, terms, hits);
  }
  state.search_indexes().give_back(ns_text, channel, *std::move(index));
  co_return error::AppResult<void>();
}

// Opens the bodies of the batch's entries whose text the index does not
// know yet, and keeps their texts. The batch is emptied.
Task<void> open_unknown_texts(p2p::state::AppState& state, const p2p::authority::Stores& stores,
                              message::ChannelDecoder& decoder, ChannelIndex& index,
                              std::vector<IndexPosition>& batch) {
  FoldedTexts& kept = state.search_cache();
  take_kept_texts(kept, index, batch);
  std::erase_if(batch, [&](const IndexPosition& p) { return index.text(item_at(index, p)).has_value(); });
  std::vector<docs::ContentHash> wanted;
  wanted.reserve(batch.size());
  for (const IndexPosition& p : batch) wanted.push_back(item_at(index, p).hash);
  // The texts are kept folded (in the index): the bodies themselves are not.
  const std::vector<std::optional<Bytes>> bodies =
      co_await p2p::authority::read::contents(stores, std::move(wanted), p2p::authority::read::Keep::kNothing);
  for (std::size_t k = 0; k < batch.size(); ++k) {
    if (!bodies[k]) continue;
    const auto envelope = co_await decoder.decode(ByteView(*bodies[k]));
    if (envelope) keep_opened_text(kept, index, batch[k], *envelope, {});
  }
  batch.clear();
}

// Builds or follows the channel's index and opens every body it shows whose
// text is not known yet; what the index takes then, none when it was not
// built. Stopped between batches, it gives back what it has.
Task<std::size_t> warm_channel(p2p::state::AppState& state, const NamespaceId& ns, const std::string& channel) {
  auto held = p2p::content::conversation_docs(state, ns);
  if (!held || held->empty()) co_return 0;
  ChannelIndexes& indexes = state.search_indexes();
  const std::string ns_text = ns.to_string();
  const std::shared_ptr<platform::runtime::AsyncLock> lock = indexes.lock_of(ns_text, channel);
  const platform::runtime::AsyncLock::Guard held_index = co_await lock->lock();
  // Reading every entry of a long channel is kept off the threads that run
  // tasks. The job owns what it reads: the warm-up may be gone when it ends.
  auto build = [owner = state.shared_from_this(), ns_text, channel, docs_held = *std::move(held)] {
    return current_index(*owner, ns_text, channel, docs_held);
  };
  auto index = co_await platform::runtime::spawn_blocking(std::move(build));
  if (!index) co_return 0;
  const p2p::authority::Stores stores = p2p::authority::Stores::of(state.node());
  message::ChannelDecoder decoder(state, ns, channel);
  std::vector<IndexPosition> batch;
  batch.reserve(kSearchReadBatch);
  const std::vector<ChannelIndex::Run>& runs = (*index)->runs();
  for (std::size_t r = 0; r < runs.size() && !indexes.warming_stopped(); ++r) {
    for (std::size_t at = 0; at < runs[r].items.size() && !indexes.warming_stopped(); ++at) {
      const ChannelIndex::Item& item = runs[r].items[at];
      if (item.shadowed || (*index)->text(item)) continue;
      batch.push_back(IndexPosition{r, at});
      if (batch.size() == kSearchReadBatch) co_await open_unknown_texts(state, stores, decoder, **index, batch);
    }
  }
  if (!indexes.warming_stopped()) co_await open_unknown_texts(state, stores, decoder, **index, batch);
  const std::size_t bytes = (*index)->bytes();
  indexes.give_back(ns_text, channel, *std::move(index));
  co_return bytes;
}

}  // namespace

std::string lower(std::string_view text) {
  // ASCII lower-cases letter by letter, fully; only beyond it is ICU needed.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const std::u16string wide = utf16_of(text);
  UErrorCode status = U_ZERO_ERROR;
  // Full lower-casing can lengthen the text ("İ" takes two code units).
  const int32_t length = u_strToLower(nullptr, 0, wide.data(), static_cast<int32_t>(wide.size()), "", &status);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(out.data(), length, wide.data(), static_cast<int32_t>(wide.size()), "", &status);
  return U_SUCCESS(status) ? utf8_of(out) : std::string(text);
}

std::vector<std::string> terms_of(std::string_view query) {
  std::vector<std::string> terms;
  std::size_t at = 0, start = 0;
  auto cut = [&](std::size_t end) {
    if (end > start) terms.push_back(lower(query.substr(start, end - start)));
  };
  while (at < query.size()) {
    const std::size_t here = at;
    const auto c = core::next_code_point(query, at);
    if (c && core::is_white_space(*c)) {
      cut(here);
      start = at;
    }
  }
  cut(query.size());
  return terms;
}

bool matches(const MessageView& message, std::span<const std::string> terms) {
  return holds_every_term(folded_text(message.text, message.attachments), terms);
}

Task<error::AppResult<std::vector<ChannelHit>>> search_messages(p2p::state::AppState& state, const NamespaceId& ns,
                                                                std::optional<std::string> channel,
                                                                std::vector<std::string> terms) {
  std::vector<std::string> channels;
  if (channel) {
    channels.push_back(*std::move(channel));
  } else {
    auto listed = co_await channel::list_channels_internal(state, ns);
    if (!listed) co_return fail(std::move(listed).error());
    for (const auto& c : *listed)
      if (c.kind == schema::ChannelKind::text) channels.push_back(c.id);
  }
  std::vector<ChannelHit> hits;
  for (const std::string& id : channels) {
    if (hits.size() >= kMaxHits) break;
    auto searched = co_await search_channel(state, ns, id, terms, hits);
    if (!searched) co_return fail(std::move(searched).error());
  }
  std::stable_sort(hits.begin(), hits.end(), [](const ChannelHit& a, const ChannelHit& b) {
    return a.message.timestamp_ms > b.message.timestamp_ms;
  });
  if (hits.size() > kMaxHits) hits.resize(kMaxHits);
  co_return hits;
}

Task<void> warm_indexes(std::shared_ptr<p2p::state::AppState> state) {
  auto servers = state->server_records();
  if (!servers) co_return;
  ChannelIndexes& indexes = state->search_indexes();
  std::size_t largest = 0;
  for (const auto& server : *servers) {
    const auto ns = NamespaceId::parse(server.namespace_id);
    if (!ns) continue;  // a Standard server: nothing of it is searched here
    auto listed = co_await channel::list_channels_internal(*state, *ns);
    if (!listed) continue;
    for (const auto& c : *listed) {
      if (c.kind != schema::ChannelKind::text) continue;
      // One more of the size seen would push out a channel warmed before.
      if (indexes.warming_stopped() || indexes.bytes() + largest > indexes.budget()) co_return;
      const std::size_t warmed = co_await warm_channel(*state, *ns, c.id);
      largest = std::max(largest, warmed);
      // Whatever waited meanwhile goes first.
      co_await platform::runtime::sleep(std::chrono::milliseconds(0));
    }
  }
}

Task<std::vector<DirectHit>> search_direct_messages(p2p::state::AppState& state, std::optional<std::string> account,
                                                    std::vector<std::string> terms) {
  std::vector<std::string> accounts;
  if (account) {
    accounts.push_back(*std::move(account));
  } else if (auto friends = state.friends()) {
    for (auto& f : *friends) accounts.push_back(std::move(f.account));
  }
  const p2p::dm::MessageMatch wanted = [&terms](const MessageView& view) { return matches(view, terms); };
  std::vector<DirectHit> hits;
  for (const std::string& with : accounts) {
    if (hits.size() >= kMaxHits) break;
    std::vector<MessageView> found = co_await p2p::dm::search_conversation(state, with, wanted, kMaxHits - hits.size());
    for (MessageView& view : found) hits.push_back(DirectHit{with, std::move(view)});
  }
  // Stable: equal times keep the order their conversations were searched in.
  std::stable_sort(hits.begin(), hits.end(), [](const DirectHit& a, const DirectHit& b) {
    return a.message.timestamp_ms > b.message.timestamp_ms;
  });
  co_return hits;
}

void register_commands(Handlers& h) {
  h.add("search_messages", [](Call& c) -> CommandTask {
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    const auto query = QUOR_CO_TRY(c.args.get<std::string>("query"));
    auto channel = QUOR_CO_TRY(c.args.optional<std::string>("channelId"));
    std::vector<std::string> terms = terms_of(query);
    // A blank query finds nothing, whatever it names.
    if (terms.empty()) co_return std::string("[]");
    auto state = QUOR_CO_TRY(app_state(c));
    const NamespaceId ns = QUOR_CO_TRY(QUOR_CO_TRY(route::server(*state, id)).as_private());
    auto hits = co_await search_messages(*state, ns, std::move(channel), std::move(terms));
    if (!hits) co_return fail(std::move(hits).error());
    co_return formats::json::write(*hits);
  });
  h.add("search_direct_messages", [](Call& c) -> CommandTask {
    const auto query = QUOR_CO_TRY(c.args.get<std::string>("query"));
    auto account = QUOR_CO_TRY(c.args.optional<std::string>("accountId"));
    auto state = QUOR_CO_TRY(app_state(c));
    // A Standard friend is refused even for a blank query.
    if (account) QUOR_CO_TRY(route::friend_of(*state, *account).as_private());
    std::vector<std::string> terms = terms_of(query);
    if (terms.empty()) co_return std::string("[]");
    const std::vector<DirectHit> hits = co_await search_direct_messages(*state, std::move(account), std::move(terms));
    co_return formats::json::write(hits);
  });
}

}  // namespace quor::commands::search
