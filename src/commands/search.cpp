#include "src/commands/search.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "core/schema_keys.h"
#include "core/unicode.h"
#include "src/commands/channel.h"
#include "src/commands/handlers.h"
#include "src/commands/message.h"
#include "src/commands/search_cache.h"
#include "src/p2p/authority.h"
#include "src/p2p/authority_read.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/dm/search.h"
#include "src/p2p/state.h"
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

// Bodies read together: one hop to the blocking pool for a batch of
// messages, not one for each.
constexpr std::size_t kSearchReadBatch = 256;

// A message entry that passed the checks that need no body.
struct SearchCandidate {
  docs::Entry entry;
  schema::MessageKey key;
};

template <class Attachments>
std::string folded_text(const std::optional<std::string>& text, const std::optional<Attachments>& attachments) {
  std::string folded = lower(text.value_or(""));
  if (attachments)
    for (const auto& a : *attachments) folded += " " + lower(a.filename);
  return folded;
}

// Reads the batch's bodies and appends its hits, in order, until `hits`
// holds kMaxHits; the batch is emptied. A body whose folded text is kept
// already is read only when it holds the terms: a hit is always read and
// opened anew, so the key that opened it then must still be held.
Task<void> match_batch(p2p::state::AppState& state, const p2p::authority::Stores& stores,
                       message::ChannelDecoder& decoder, std::vector<SearchCandidate>& batch,
                       std::span<const std::string> terms, std::vector<ChannelHit>& hits) {
  std::vector<docs::ContentHash> hashes;
  hashes.reserve(batch.size());
  for (const SearchCandidate& c : batch) hashes.push_back(c.entry.content_hash);
  FoldedTexts& kept = state.search_cache();
  const std::vector<std::optional<bool>> held = kept.holds(hashes, terms);
  std::vector<std::size_t> reading;
  std::vector<docs::ContentHash> wanted;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (held[i] && !*held[i]) continue;
    reading.push_back(i);
    wanted.push_back(hashes[i]);
  }
  const std::vector<std::optional<Bytes>> bodies = co_await p2p::authority::read::contents(stores, std::move(wanted));
  for (std::size_t k = 0; k < reading.size() && hits.size() < kMaxHits; ++k) {
    if (!bodies[k]) continue;  // nothing is fetched for a search
    auto envelope = co_await decoder.decode(ByteView(*bodies[k]));
    if (!envelope) continue;  // perhaps only until its key arrives: nothing kept
    SearchCandidate& c = batch[reading[k]];
    if (!held[reading[k]]) {
      std::string folded = folded_text(envelope->text, envelope->attachments);
      const bool hit = holds_every_term(folded, terms);
      kept.keep(c.entry.content_hash, std::move(folded));
      if (!hit) continue;
    }
    // The key's device is the signer's id as text: the candidate was checked
    // to be written by the device it names.
    MessageView view = MessageView::from(std::move(c.key.message_id), c.key.channel, c.key.device, c.key.time,
                                         *std::move(envelope));
    hits.push_back(ChannelHit{std::move(c.key.channel), std::move(view)});
  }
  batch.clear();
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
  const p2p::authority::Stores stores = p2p::authority::Stores::of(state.node());
  // One message per writer and id, as the listing reads them; hashed, as
  // every key of a writer starts with the same long device id.
  std::unordered_set<std::string> met;
  message::ChannelDecoder decoder(state, ns, channel);
  std::vector<SearchCandidate> batch;
  batch.reserve(kSearchReadBatch);
  // Named: g++ 12 does not keep a range-for's temporary list alive across a
  // suspension in the loop.
  const std::array<std::string, 2> layouts{schema::message_prefix(channel), schema::legacy_message_prefix(channel)};
  for (const docs::Doc& doc : *held) {
    for (const std::string& prefix : layouts) {
      auto stream =
          doc.query(docs::Query::key_prefix(as_bytes(prefix)).sort(docs::Query::Order::kKeyAuthor, true));
      if (!stream) co_return fail(Error("searching messages"));
      while (auto item = stream->next()) {
        if (hits.size() >= kMaxHits) co_return error::AppResult<void>();
        if (!*item) co_return fail(Error("reading message entry"));
        docs::Entry& e = (*item)->entry;
        if (e.is_empty()) continue;
        auto key = schema::parse_message_key(e.key);
        if (!key || !message::written_by_named_device(e, key->device)) continue;
        if (!met.insert(key->device + '/' + key->message_id).second) continue;
        if (message::is_hidden(*rules, *key, key->device)) continue;
        batch.push_back(SearchCandidate{std::move(e), *std::move(key)});
        if (batch.size() == kSearchReadBatch) co_await match_batch(state, stores, decoder, batch, terms, hits);
      }
      co_await match_batch(state, stores, decoder, batch, terms, hits);
    }
  }
  co_return error::AppResult<void>();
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
