// A channel's message entries held in memory in the order search walks them,
// each with its key, its body's hash and, once read, the body's folded text,
// packed together so that a search scans them in one tight loop and goes to
// the stores only for the entries whose text holds its words. Kept current
// by re-reading just the records the document store reports changed; built
// anew when it cannot tell what changed. Never written to disk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/docs/entry.h"
#include "platform/docs/keys.h"

namespace quor::platform::docs {
class ChangeLog;
class Doc;
}  // namespace quor::platform::docs
namespace quor::platform::runtime {
class AsyncLock;
}

namespace quor::commands::search {

class FoldedTexts;

class ChannelIndex {
 public:
  // One entry the walk may show: not empty, its key a message key naming the
  // device that signed it. Who may see it and what its body says are still
  // decided by each search.
  struct Item {
    platform::docs::ContentHash hash;
    // In the arena, the key without its run's prefix, which every key of
    // the run shares (the channel's, some 40 bytes of each 155).
    std::size_t key_at = 0;
    std::size_t text_at = 0;  // in the arena, when read
    std::uint32_t text_size = kUnread;
    std::uint16_t key_size = 0;
    // The key ends with "<device>/<id>": the walk shows only the first entry
    // of each.
    std::uint16_t writer_size = 0;
    bool shadowed = false;  // an entry earlier in the walk has the same device and id
  };
  static constexpr std::uint32_t kUnread = UINT32_MAX;

  // The entries of one document under one key layout, ascending by key: the
  // walk goes through the runs in order, each from its end.
  struct Run {
    platform::docs::NamespaceId ns;
    std::string prefix;
    std::vector<Item> items;
  };

  // Reads every message entry of `channel` in `docs`, in the documents'
  // order, each the current layout before the older one.
  static Result<std::unique_ptr<ChannelIndex>> build(std::span<const platform::docs::Doc> docs,
                                                     std::string_view channel, const platform::docs::ChangeLog& log);

  // Re-reads the records changed since the index was built or last followed.
  // False when it cannot follow: other documents, another log, or changes the
  // log has dropped already; the index must then be built again.
  Result<bool> follow(std::span<const platform::docs::Doc> docs, const platform::docs::ChangeLog& log);

  const std::vector<Run>& runs() const { return runs_; }
  // The whole key of an item of `run`.
  std::string key(const Run& run, const Item& item) const { return run.prefix + std::string(key_rest(item)); }
  // None until the body was read and opened.
  std::optional<std::string_view> text(const Item& item) const {
    if (item.text_size == kUnread) return std::nullopt;
    return std::string_view(arena_.data() + item.text_at, item.text_size);
  }
  // Keeps the folded text of the body of runs()[run].items[at].
  void set_text(std::size_t run, std::size_t at, std::string_view folded);
  // What the index takes in memory.
  std::size_t bytes() const;

 private:
  ChannelIndex() = default;
  // Brings the item of `key` in `run` in line with the record's current entry
  // (none: not there).
  void put(Run& run, std::string_view key, const std::optional<platform::docs::Entry>& current);
  // An unread item for a key of `run`, the key kept in the arena without
  // the run's prefix.
  Item new_item(const Run& run, std::string_view key, const platform::docs::ContentHash& hash,
                std::uint16_t writer_size);
  std::size_t append(std::string_view bytes);
  std::string_view key_rest(const Item& item) const { return {arena_.data() + item.key_at, item.key_size}; }
  std::string_view writer_of(const Item& item) const {
    return key_rest(item).substr(item.key_size - item.writer_size);
  }
  // Which entries are shadowed, over the whole walk, or only among those
  // of the given "<device>/<id>"s.
  void mark_shadowed();
  void reshadow(std::span<const std::string> writers);
  static constexpr std::size_t kReshadowAtMost = 16;
  void compact();

  std::vector<Run> runs_;
  std::string arena_;  // keys and texts
  std::size_t dead_ = 0;  // arena bytes no item points at any more
  // The log the index follows and the last of its changes the index holds.
  const platform::docs::ChangeLog* log_ = nullptr;
  std::uint64_t seen_ = 0;
};

// The indexes of the channels searched lately and the folded texts, within
// one budget: the indexes, which searches scan, come first, the texts have
// what is left. An index is taken out while a search uses it, so two
// searches never share one. The texts of an index dropped are handed to the
// folded texts.
class ChannelIndexes {
 public:
  ChannelIndexes(FoldedTexts& texts, std::size_t budget) : texts_(texts), budget_(budget) {}

  // The index of the server's channel, when one is held.
  std::unique_ptr<ChannelIndex> take(const std::string& ns, const std::string& channel);
  // Keeps an index after a search, the least lately used dropped first; one
  // larger than the whole budget is not kept. What a dropped index knew goes
  // to the folded texts.
  void give_back(const std::string& ns, const std::string& channel, std::unique_ptr<ChannelIndex> index);
  // What the indexes held take.
  std::size_t bytes() const;
  std::size_t budget() const { return budget_; }

  // Held while a search or the start's warm-up has the channel's index out,
  // from taking it to giving it back: a search that comes meanwhile waits
  // and then finds the index whole, instead of building a second one.
  std::shared_ptr<platform::runtime::AsyncLock> lock_of(const std::string& ns, const std::string& channel);

  // Asks the start's warm-up to end before its next step; for shutting
  // down, so that it reads no more while the stores close.
  void stop_warming() { warming_stopped_.store(true); }
  bool warming_stopped() const { return warming_stopped_.load(); }

 private:
  using Name = std::pair<std::string, std::string>;
  struct Held {
    Name name;
    std::unique_ptr<ChannelIndex> index;
    std::size_t bytes = 0;
  };
  FoldedTexts& texts_;
  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::list<Held> held_;  // most lately used first
  std::size_t bytes_ = 0;
  std::map<Name, std::shared_ptr<platform::runtime::AsyncLock>> locks_;  // one a channel, kept
  std::atomic<bool> warming_stopped_{false};
};

}  // namespace quor::commands::search
