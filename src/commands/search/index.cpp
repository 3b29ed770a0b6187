#include "src/commands/search/index.h"

#include <algorithm>
#include <array>
#include <functional>

#include "core/schema_keys.h"
#include "platform/docs/changes.h"
#include "platform/docs/docs.h"
#include "platform/runtime/async_lock.h"
#include "src/commands/message/message.h"
#include "src/commands/search/cache.h"

namespace quor::commands::search {

namespace docs = platform::docs;

namespace {

// How long the "<device>/<id>" the key ends with is, when the entry is one
// the walk may show: not empty, and its key a message key naming the device
// that signed it.
std::optional<std::uint16_t> writer_size_of(const docs::Entry& e) {
  if (e.is_empty()) return std::nullopt;
  const auto key = core::schema::parse_message_key_view(e.key);
  if (!key || !message::written_by_named_device(e, key->device)) return std::nullopt;
  return static_cast<std::uint16_t>(key->device.size() + 1 + key->message_id.size());
}

// Which "<device>/<id>"s the walk met already, by open addressing over views
// into the arena: no node and no copy for each of a channel's entries.
class MetWriters {
 public:
  explicit MetWriters(std::size_t most) {
    std::size_t size = 16;
    while (size < most * 2) size *= 2;
    slots_.resize(size);
  }
  // False when `writer` was met before.
  bool insert(std::string_view writer) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(writer) & mask;; at = (at + 1) & mask) {
      std::string_view& slot = slots_[at];
      if (slot.data() == nullptr) {
        slot = writer;
        return true;
      }
      if (slot == writer) return false;
    }
  }

 private:
  std::vector<std::string_view> slots_;  // empty where no data
};

bool index_follows_docs(const std::vector<ChannelIndex::Run>& runs, std::span<const docs::Doc> held) {
  std::vector<docs::NamespaceId> ids;
  for (const ChannelIndex::Run& run : runs)
    if (ids.empty() || ids.back() != run.ns) ids.push_back(run.ns);
  return std::equal(ids.begin(), ids.end(), held.begin(), held.end(),
                    [](const docs::NamespaceId& id, const docs::Doc& doc) { return id == doc.id(); });
}

}  // namespace

Result<std::unique_ptr<ChannelIndex>> ChannelIndex::build(std::span<const docs::Doc> held, std::string_view channel,
                                                          const docs::ChangeLog& log) {
  std::unique_ptr<ChannelIndex> index(new ChannelIndex());
  // Taken before reading: whatever is written from here on is told later.
  index->log_ = &log;
  index->seen_ = log.last();
  const std::array<std::string, 2> layouts{core::schema::message_prefix(channel),
                                           core::schema::legacy_message_prefix(channel)};
  std::size_t bodies = 0;
  for (const docs::Doc& doc : held) {
    for (const std::string& prefix : layouts) {
      Run& run = index->runs_.emplace_back(Run{doc.id(), prefix, {}});
      auto stream = doc.query(docs::Query::key_prefix(as_bytes(prefix)).sort(docs::Query::Order::kKeyAuthor, false));
      if (!stream) return fail("searching messages");
      while (auto item = stream->next()) {
        if (!*item) return fail("reading message entry");
        const docs::Entry& e = (*item)->entry;
        const auto writer_size = writer_size_of(e);
        if (!writer_size) continue;
        // One author at most may write a key under its own name, so keys
        // come up once, ascending.
        run.items.push_back(index->new_item(run, as_chars(e.key), e.content_hash, *writer_size));
        bodies += e.content_len;
      }
      run.items.shrink_to_fit();
    }
  }
  // Room for the texts the first search adds, which take less than their
  // bodies, without the slack growing by doubling leaves.
  std::string sized;
  sized.reserve(index->arena_.size() + bodies);
  sized.append(index->arena_);
  index->arena_ = std::move(sized);
  index->mark_shadowed();
  return index;
}

Result<bool> ChannelIndex::follow(std::span<const docs::Doc> held, const docs::ChangeLog& log) {
  if (log_ != &log || !index_follows_docs(runs_, held)) return false;
  const auto since = log.since(seen_);
  if (!since) return false;
  // The "<device>/<id>" of each entry that came or went: which entries of
  // those are shadowed may differ now.
  std::vector<std::string> moved;
  for (const docs::RecordChange& change : since->changes) {
    for (Run& run : runs_) {
      if (run.ns != change.ns || !as_chars(change.key).starts_with(run.prefix)) continue;
      const auto key = core::schema::parse_message_key(change.key);
      // Only the device a key names can write it: a record of anyone else
      // is never shown and leaves that device's entry as it is.
      if (!key || change.author.to_string() != key->device) continue;
      const auto doc = std::find_if(held.begin(), held.end(), [&](const docs::Doc& d) { return d.id() == run.ns; });
      auto current = doc->get_exact(change.author, change.key, true);
      if (!current) return fail("reading message entry");
      const std::size_t before = run.items.size();
      put(run, as_chars(change.key), *current ? std::optional((*current)->entry) : std::nullopt);
      if (run.items.size() != before) moved.push_back(key->device + '/' + key->message_id);
    }
  }
  seen_ = since->last;
  if (dead_ > arena_.size() / 2) compact();
  // A few messages are cheaper to look for than the whole walk to redo.
  if (moved.size() > kReshadowAtMost)
    mark_shadowed();
  else if (!moved.empty())
    reshadow(moved);
  return true;
}

void ChannelIndex::put(Run& run, std::string_view key, const std::optional<docs::Entry>& current) {
  // Every key of the run starts with its prefix.
  const std::string_view rest = key.substr(run.prefix.size());
  const auto at = std::lower_bound(run.items.begin(), run.items.end(), rest,
                                   [&](const Item& item, std::string_view k) { return key_rest(item) < k; });
  const bool held = at != run.items.end() && key_rest(*at) == rest;
  const auto writer_size = current ? writer_size_of(*current) : std::nullopt;
  if (!writer_size) {
    if (!held) return;
    dead_ += at->key_size + (at->text_size == kUnread ? 0 : at->text_size);
    run.items.erase(at);
    return;
  }
  if (held) {
    if (at->hash == current->content_hash) return;
    // Another body under the same key: read afresh when a search needs it.
    at->hash = current->content_hash;
    if (at->text_size != kUnread) dead_ += at->text_size;
    at->text_size = kUnread;
    return;
  }
  run.items.insert(at, new_item(run, key, current->content_hash, *writer_size));
}

ChannelIndex::Item ChannelIndex::new_item(const Run& run, std::string_view key, const docs::ContentHash& hash,
                                          std::uint16_t writer_size) {
  const std::string_view rest = key.substr(run.prefix.size());
  Item item{.hash = hash, .key_at = append(rest)};
  item.key_size = static_cast<std::uint16_t>(rest.size());
  item.writer_size = writer_size;
  return item;
}

void ChannelIndex::set_text(std::size_t run, std::size_t at, std::string_view folded) {
  Item& item = runs_[run].items[at];
  if (item.text_size != kUnread || folded.size() >= kUnread) return;
  item.text_at = append(folded);
  item.text_size = static_cast<std::uint32_t>(folded.size());
}

std::size_t ChannelIndex::append(std::string_view bytes) {
  const std::size_t at = arena_.size();
  arena_.append(bytes);
  return at;
}

void ChannelIndex::mark_shadowed() {
  std::size_t total = 0;
  for (const Run& run : runs_) total += run.items.size();
  MetWriters met(total);
  for (Run& run : runs_) {
    for (auto item = run.items.rbegin(); item != run.items.rend(); ++item) item->shadowed = !met.insert(writer_of(*item));
  }
}

void ChannelIndex::reshadow(std::span<const std::string> writers) {
  std::vector<bool> met(writers.size(), false);
  for (Run& run : runs_) {
    for (auto item = run.items.rbegin(); item != run.items.rend(); ++item) {
      const std::string_view writer = writer_of(*item);
      for (std::size_t w = 0; w < writers.size(); ++w) {
        // Writers share long device ids: the ids at the end differ first.
        if (writer.size() != writers[w].size() || writer.back() != writers[w].back() || writer != writers[w]) continue;
        item->shadowed = met[w];
        met[w] = true;
        break;
      }
    }
  }
}

void ChannelIndex::compact() {
  std::string packed;
  packed.reserve(arena_.size() - dead_);
  for (Run& run : runs_) {
    for (Item& item : run.items) {
      const std::size_t key_at = packed.size();
      packed.append(key_rest(item));
      item.key_at = key_at;
      if (item.text_size == kUnread) continue;
      const std::size_t text_at = packed.size();
      packed.append(arena_, item.text_at, item.text_size);
      item.text_at = text_at;
    }
  }
  arena_ = std::move(packed);
  dead_ = 0;
}

std::size_t ChannelIndex::bytes() const {
  std::size_t total = sizeof(*this) + arena_.capacity();
  for (const Run& run : runs_) total += sizeof(Run) + run.prefix.capacity() + run.items.capacity() * sizeof(Item);
  return total;
}

std::unique_ptr<ChannelIndex> ChannelIndexes::take(const std::string& ns, const std::string& channel) {
  std::lock_guard lock(mutex_);
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->name.first != ns || it->name.second != channel) continue;
    std::unique_ptr<ChannelIndex> index = std::move(it->index);
    bytes_ -= it->bytes;
    held_.erase(it);
    return index;
  }
  return nullptr;
}

void ChannelIndexes::give_back(const std::string& ns, const std::string& channel,
                               std::unique_ptr<ChannelIndex> index) {
  const std::size_t cost = index->bytes();
  std::vector<std::unique_ptr<ChannelIndex>> dropped;
  {
    std::lock_guard lock(mutex_);
    // A search that ran beside this one may have given its own back already.
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->name.first != ns || it->name.second != channel) continue;
      bytes_ -= it->bytes;
      dropped.push_back(std::move(it->index));
      held_.erase(it);
      break;
    }
    if (cost <= budget_) {
      held_.push_front(Held{{ns, channel}, std::move(index), cost});
      bytes_ += cost;
      while (bytes_ > budget_) {
        bytes_ -= held_.back().bytes;
        dropped.push_back(std::move(held_.back().index));
        held_.pop_back();
      }
    } else {
      dropped.push_back(std::move(index));
    }
    texts_.set_budget(budget_ - bytes_);
  }
  // What the dropped indexes had opened stays, as far as the room left holds.
  for (const auto& gone : dropped) texts_.keep_texts_of(*gone);
}

std::shared_ptr<platform::runtime::AsyncLock> ChannelIndexes::lock_of(const std::string& ns,
                                                                      const std::string& channel) {
  std::lock_guard lock(mutex_);
  auto& held = locks_[Name{ns, channel}];
  if (!held) held = std::make_shared<platform::runtime::AsyncLock>();
  return held;
}

std::size_t ChannelIndexes::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace quor::commands::search
