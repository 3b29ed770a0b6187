// The persistent blob store: content named by its BLAKE3 hash, indexed in
// blobs.db. Blobs of one chunk group (message bodies, up to 16 KiB) are kept
// inside blobs.db; larger ones as data files with their hash-tree outboards
// under one directory. Complete blobs are only ever whole and verified;
// partial blobs hold verified chunk groups while a transfer fills them in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/blobs/entries.h"
#include "platform/blobs/file.h"
#include "platform/blobs/index.h"
#include "platform/blobs/ranges.h"
#include "platform/blobs/tags.h"
#include "platform/blobs/tree.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/task.h"

namespace quor::platform::blobs {

using runtime::Task;

struct BlobStatus {
  enum Kind { kMissing, kPartial, kComplete } kind = kMissing;
  std::uint64_t size = 0;  // for a partial blob, the size its provider claimed
  GroupRanges groups;      // the chunk groups held
  // Bytes held, counting the short last group at its length.
  std::uint64_t bytes() const;
};

struct StoreOptions {
  // Whether other nodes may push whole blobs into this store (a VPS host's is).
  bool accept_pushes = false;
  // How many bytes of the blobs it stored behind last the store keeps in
  // memory too, for held_body().
  std::size_t held_body_bytes = std::size_t{1} << 20;
};

class PartialWriter;

// A blob of one group with the hash its content must have.
struct WholeBlob {
  Hash hash;
  ByteView data;
};

// A view of what the store holds of one blob, for serving it: the files (or
// the bytes of a blob kept in blobs.db) stay readable even if the blob
// completes or is removed meanwhile.
class BlobReader {
 public:
  const Hash& hash() const { return hash_; }
  std::uint64_t size() const { return size_; }
  const GroupRanges& held() const { return held_; }
  Status read_group(std::uint64_t group, std::span<std::uint8_t> out) const;
  // Reads the pairs and groups of `steps` (in walk order) back to back into
  // `out`, one system call per run of neighbouring pairs or groups.
  Status read_steps(std::span<const Step> steps, std::uint8_t* out) const;

 private:
  friend class Store;
  Hash hash_;
  std::uint64_t size_ = 0;
  GroupRanges held_;
  File data_;
  File outboard_;
  std::optional<Bytes> body_;  // a blob kept in blobs.db: its bytes, no files
};

// The store's calls that touch files or blobs.db block the calling thread;
// tasks use their async_ forms, which run them on the run time's blocking
// pool so the threads that run tasks never wait on the disk. status(),
// tags() and watch() only look at memory and never block.
class Store : public std::enable_shared_from_this<Store> {
 public:
  // Opens (creating when needed) the store in `dir` and clears what an
  // interrupted add or transfer left behind.
  static Result<std::shared_ptr<Store>> open(const std::filesystem::path& dir, StoreOptions options = {});
  static Task<Result<std::shared_ptr<Store>>> async_open(std::filesystem::path dir, StoreOptions options = {});
  // Settles first: waits for the blobs written behind.
  ~Store();

  const StoreOptions& options() const { return options_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Adding copies the content in and tags it ("added/<hash>"), so it is kept.
  Result<Hash> add_bytes(ByteView data);
  Result<Hash> add_path(const std::filesystem::path& path);
  Task<Result<Hash>> async_add_bytes(Bytes data);
  Task<Result<Hash>> async_add_path(std::filesystem::path path);

  // Adds many blobs of one group each, tagged as added_bytes tags them, made
  // durable together in one blobs.db transaction: a crash keeps all or
  // none. A blob too large or not matching its hash stores none of them.
  Status add_many(std::span<const WholeBlob> blobs);

  // Stores a blob of one group that arrived whole, once it checks out
  // against `hash`: a small body skips the partial state and its syncs. It
  // is complete here at once, committed to blobs.db; the disk's sync of
  // that commit follows behind (see settle()), so a received message shows
  // without waiting for the disk.
  Status put_whole(const Hash& hash, ByteView data);
  Task<Status> async_put_whole(Hash hash, Bytes data);
  // Stores many blobs that arrived whole as put_whole does, in one commit;
  // one that does not check out stores none of them.
  Status put_many(std::span<const WholeBlob> blobs);
  // The async_ puts queue for one job on the blocking pool that commits all
  // that queued meanwhile together: puts that come at once (the answers of
  // several requests) cost one commit and one thread, not one each waiting
  // for the last. Each put still stores all of its blobs or none.
  Task<Status> async_put_many(std::vector<Hash> hashes, std::vector<Bytes> bodies);
  // Adds as add_bytes does, but content of one group is readable at once
  // and made durable behind, as put_whole's is, so what refers to it can go
  // out without waiting for the disk. Larger content goes through add_bytes.
  Result<Hash> add_bytes_behind(ByteView data);
  // Waits until every blob stored behind so far is synced. The store's own
  // thread syncs them soon after they come, and the store settles when it
  // closes. A process killed before that keeps them: their commit is in
  // the system's hands already. A power cut may take the latest of them,
  // blobs.db staying whole, and their documents fetch them again.
  void settle();
  // The bytes of a blob of one group among those stored behind last, kept
  // in memory up to the options' bound, the oldest going first: the peers
  // asking for a message body just written get it without a read of
  // blobs.db. Null when the blob is not kept. Never blocks on the disk.
  std::shared_ptr<const Bytes> held_body(const Hash& hash) const;
  // Keeps `data`, a blob of one group, for held_body() without storing it:
  // a body fetched before its entry is checked waits here until a kept entry
  // wants it. Larger content is not kept.
  void hold_ahead(ByteView data);

  // The whole content of a complete blob; never fetches.
  Result<Bytes> read(const Hash& hash) const;
  // Each one's content as read() gives it, in the order asked; the bodies
  // kept in blobs.db come in one read of it, not one each.
  std::vector<Result<Bytes>> read_many(std::span<const Hash> hashes) const;
  Task<Result<Bytes>> async_read(Hash hash) const;
  BlobStatus status(const Hash& hash) const;
  // Copies a complete blob to `target`, atomically (written beside it under
  // a ".partial" name, then moved over).
  Status export_to(const Hash& hash, const std::filesystem::path& target) const;
  Task<Status> async_export(Hash hash, std::filesystem::path target) const;

  Status set_tag(const std::string& name, const Hash& hash);
  Status delete_tag(const std::string& name);
  Task<Status> async_set_tag(std::string name, Hash hash);
  Task<Status> async_delete_tag(std::string name);
  Result<std::vector<Tag>> tags() const;

  // Deletes a blob that no tag keeps.
  Status remove(const Hash& hash);
  // Deletes partial blobs that no tag keeps; gives how many went.
  Result<std::size_t> collect_garbage();
  Task<Status> async_remove(Hash hash);
  Task<Result<std::size_t>> async_collect_garbage();

  // For serving: what is held of a blob, missing when nothing is.
  Result<std::shared_ptr<BlobReader>> reader(const Hash& hash) const;
  Task<Result<std::shared_ptr<BlobReader>>> async_reader(Hash hash) const;
  // For receiving: starts or resumes a partial blob of the claimed size.
  Result<std::shared_ptr<PartialWriter>> begin_partial(const Hash& hash, std::uint64_t size);
  Task<Result<std::shared_ptr<PartialWriter>>> async_begin_partial(Hash hash, std::uint64_t size);
  // Notified whenever the groups held of `hash` change.
  std::shared_ptr<runtime::Notify> watch(const Hash& hash);

  // Empties blobs.db's page cache, as Index::release_memory does.
  void release_memory();

 private:
  friend class PartialWriter;
  Store(std::filesystem::path dir, StoreOptions options, std::unique_ptr<Index> index);
  Status recover();
  std::filesystem::path data_path(const Hash& h, bool complete) const;
  std::filesystem::path outboard_path(const Hash& h, bool complete) const;
  std::filesystem::path temp_path(const std::string& suffix) const;
  // Writes a blob of `size` bytes into the store as complete. `place` puts
  // the bytes at `offset` both into the new data file and into `window`,
  // which is then hashed; it is called from several threads at once.
  using PlaceWindowFn = std::function<Status(File& data, std::uint64_t offset, std::span<std::uint8_t> window)>;
  Result<Hash> add_stream(std::uint64_t size, const PlaceWindowFn& place);
  // Stores checked blobs of one group (no outboard pairs) in blobs.db as
  // complete, tagged "added/<hash>" when `tag_added`; a commit made behind
  // is synced by the store's thread.
  Status add_whole(std::span<const WholeBlob> blobs, bool tag_added, Durability durability);
  // Completes a partial blob of one group: its checked bytes move into
  // blobs.db.
  Status complete_inline(const Hash& hash, std::uint64_t size);
  // The bytes of a blob kept in blobs.db, checked against its size.
  Result<Bytes> body_locked(const Hash& hash, std::uint64_t size) const;
  // Records groups a writer made durable; completes the blob when whole.
  Status record_groups(const Hash& hash, std::uint64_t size, const GroupRanges& groups);
  void notify_locked(const Hash& hash);
  Status remove_locked(const Hash& hash);
  // Commits the queued puts, all that queued meanwhile in one go, until
  // none is left.
  void commit_puts();
  // Keeps a blob just stored behind for held_body(), dropping the oldest
  // kept past the bound.
  void hold_locked(const Hash& hash, ByteView bytes);
  // The thread that makes the blobs stored behind durable, until the store
  // closes.
  void persist_behind();
  // Lists the blobs a killed process of an earlier version wrote behind as
  // files, as behind.log names them, moving them into blobs.db; drops
  // every other file blobs.db does not list.
  Status relist_or_drop_unlisted();
  std::filesystem::path behind_log_path() const { return dir_ / "behind.log"; }

  const std::filesystem::path dir_;
  const StoreOptions options_;
  // Serialises blobs.db (all but its sync); taken before mutex_, which
  // guards the maps below and is never held across a commit.
  mutable std::mutex index_mutex_;
  mutable std::mutex mutex_;
  std::unique_ptr<Index> index_;
  // Looked up for every body asked, served and stored: a hash table's one
  // probe instead of a tree's twenty 32-byte compares, each a cache miss
  // in a store of 100,000 bodies.
  Entries entries_;
  std::map<Hash, std::vector<std::weak_ptr<runtime::Notify>>> watches_;
  Tags tags_;
  // The blobs held_body() gives, and the order they came in.
  std::unordered_map<Hash, std::shared_ptr<const Bytes>> held_;
  std::deque<Hash> held_order_;
  std::size_t held_bytes_ = 0;
  // Commits made behind so far, and how many of them are synced.
  std::uint64_t behind_ = 0;
  std::uint64_t synced_behind_ = 0;
  std::condition_variable persist_wake_;
  std::condition_variable persisted_;  // synced_behind_ grew
  bool closing_ = false;
  std::thread persister_;  // started by the first blob stored behind
  // The async_ puts waiting for the committing job, and whether it runs.
  struct QueuedPut;
  std::mutex puts_mutex_;
  std::vector<QueuedPut> puts_;
  bool committing_ = false;
};

// Writes verified pairs and groups of one partial blob. Groups become durable
// and visible to status, serving and observers at commit(), which batches the
// syncs; a crash before it only costs re-fetching those groups. Every call
// does file work: from a task, run it on the blocking pool. One thread may
// write while another commits, so a transfer goes on receiving while the
// disk catches up.
class PartialWriter {
 public:
  std::uint64_t size() const { return size_; }
  // Groups held when the writer started: a resumed transfer skips them.
  const GroupRanges& held() const { return held_; }

  // Writes the checked pairs and groups of `steps` (in walk order), which
  // lie back to back in `data`; one system call per run of neighbours.
  Status write_steps(std::span<const Step> steps, const std::uint8_t* data);
  // Whether enough is written since the last commit to be worth one.
  bool commit_due() const;
  // Makes the groups written so far durable and records them; commits run
  // one at a time.
  Status commit();
  // Commits and reports whether the blob is now complete.
  Result<bool> finish();

 private:
  friend class Store;
  PartialWriter() = default;
  std::shared_ptr<Store> store_;
  Hash hash_;
  std::uint64_t size_ = 0;
  GroupRanges held_;
  File data_;
  File outboard_;
  std::mutex commit_mutex_;
  mutable std::mutex mutex_;  // guards the two below
  GroupRanges pending_;
  std::uint64_t pending_bytes_ = 0;
};

}  // namespace quor::platform::blobs
