#include "platform/blobs/store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>

#include <boost/asio/post.hpp>

#include "core/crypto.h"
#include "core/hex.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/runtime.h"

namespace quor::platform::blobs {
namespace fs = std::filesystem;
namespace {

// A writer is due to sync and record its groups after this many bytes.
constexpr std::uint64_t kCommitBytes = 32 << 20;

// A body row of another length than the blob's is not this blob: never
// passed off as it.
Result<Bytes> stored_body_of_size(Result<Bytes> bytes, std::uint64_t size) {
  if (bytes && bytes->size() != size) return fail("that blob's stored bytes are damaged");
  return bytes;
}

Error fs_error(const std::string& what, const std::error_code& ec) { return Error(what + ": " + ec.message()); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Removes the temporary files of an add unless the add went through.
struct TempFiles {
  fs::path data, outboard;
  bool keep = false;
  ~TempFiles() {
    if (!keep) {
      remove_quietly(data);
      remove_quietly(outboard);
    }
  }
};

}  // namespace

std::uint64_t BlobStatus::bytes() const {
  if (kind == kComplete) return size;
  std::uint64_t groups_total = group_count(size);
  std::uint64_t n = groups.clip(groups_total).count() * kGroupSize;
  if (groups.contains(groups_total - 1)) n -= kGroupSize - group_len(size, groups_total - 1);
  return n;
}

Status BlobReader::read_group(std::uint64_t group, std::span<std::uint8_t> out) const {
  if (!body_) return data_.read_at(group * kGroupSize, out);
  if (group != 0 || out.size() > body_->size()) return fail("blob data ended early");
  std::copy_n(body_->begin(), out.size(), out.begin());
  return ok();
}

namespace {

// Runs `io` on each run of steps of one kind whose indices follow each other,
// with the pieces of memory that hold them.
template <class Piece, class Io>
Status for_each_run(std::span<const Step> steps, std::uint8_t* base, Step::Kind kind, std::uint64_t unit, Io io) {
  std::vector<Piece> pieces;
  std::uint64_t first = 0, next = 0;
  std::uint64_t at = 0;
  for (const Step& s : steps) {
    if (s.kind == kind) {
      if (!pieces.empty() && s.index != next) {
        QUOR_TRY(io(first * unit, pieces));
        pieces.clear();
      }
      if (pieces.empty()) first = s.index;
      pieces.push_back(Piece(base + at, s.length));
      next = s.index + 1;
    }
    at += s.length;
  }
  if (!pieces.empty()) QUOR_TRY(io(first * unit, pieces));
  return ok();
}

}  // namespace

Status BlobReader::read_steps(std::span<const Step> steps, std::uint8_t* out) const {
  using Piece = std::span<std::uint8_t>;
  if (body_) {
    // One group, so no pairs: the walk asks for the bytes or nothing.
    for (const Step& s : steps) {
      QUOR_TRY(read_group(s.index, Piece(out, s.length)));
      out += s.length;
    }
    return ok();
  }
  auto pairs = [&](std::uint64_t at, std::span<const Piece> p) { return outboard_.read_pieces(at, p); };
  auto groups = [&](std::uint64_t at, std::span<const Piece> p) { return data_.read_pieces(at, p); };
  QUOR_TRY(for_each_run<Piece>(steps, out, Step::kPair, kPairSize, pairs));
  return for_each_run<Piece>(steps, out, Step::kGroup, kGroupSize, groups);
}

Store::Store(fs::path dir, StoreOptions options, std::unique_ptr<Index> index)
    : dir_(std::move(dir)), options_(options), index_(std::move(index)) {}

Result<std::shared_ptr<Store>> Store::open(const fs::path& dir, StoreOptions options) {
  for (const char* sub : {"data", "partial", "tmp"}) {
    std::error_code ec;
    fs::create_directories(dir / sub, ec);
    // The blobs are the user's files and messages: theirs alone, whatever the
    // umask gave the folder.
    if (!ec) fs::permissions(dir / sub, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fail(fs_error("creating the blob store directory", ec));
  }
  auto index = QUOR_TRY(Index::open(dir / "blobs.db"));
  std::shared_ptr<Store> store(new Store(dir, options, std::move(index)));
  QUOR_TRY(store->recover());
  return store;
}

// Each job is named before its await: g++ 12 destroys a lambda made inside
// a co_await expression twice.
Task<Result<std::shared_ptr<Store>>> Store::async_open(fs::path dir, StoreOptions options) {
  auto job = [dir = std::move(dir), options] { return open(dir, options); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

Task<Result<Hash>> Store::async_add_bytes(Bytes data) {
  auto job = [self = shared_from_this(), data = std::move(data)] { return self->add_bytes(data); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

Task<Result<Hash>> Store::async_add_path(fs::path path) {
  auto job = [self = shared_from_this(), path = std::move(path)] { return self->add_path(path); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

Task<Result<Bytes>> Store::async_read(Hash hash) const {
  auto job = [self = shared_from_this(), hash] { return self->read(hash); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

Task<Status> Store::async_export(Hash hash, fs::path target) const {
  auto job = [self = shared_from_this(), hash, target = std::move(target)] { return self->export_to(hash, target); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

Task<Status> Store::async_set_tag(std::string name, Hash hash) {
  auto job = [self = shared_from_this(), name = std::move(name), hash] { return self->set_tag(name, hash); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

Task<Status> Store::async_delete_tag(std::string name) {
  auto job = [self = shared_from_this(), name = std::move(name)] { return self->delete_tag(name); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

Task<Status> Store::async_remove(Hash hash) {
  auto job = [self = shared_from_this(), hash] { return self->remove(hash); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

Task<Result<std::size_t>> Store::async_collect_garbage() {
  auto job = [self = shared_from_this()] { return self->collect_garbage(); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

Task<Result<std::shared_ptr<BlobReader>>> Store::async_reader(Hash hash) const {
  auto job = [self = shared_from_this(), hash] { return self->reader(hash); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

Task<Result<std::shared_ptr<PartialWriter>>> Store::async_begin_partial(Hash hash, std::uint64_t size) {
  auto job = [self = shared_from_this(), hash, size] { return self->begin_partial(hash, size); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

fs::path Store::data_path(const Hash& h, bool complete) const {
  return dir_ / (complete ? "data" : "partial") / (h.to_hex() + ".data");
}

fs::path Store::outboard_path(const Hash& h, bool complete) const {
  return dir_ / (complete ? "data" : "partial") / (h.to_hex() + ".obao");
}

fs::path Store::temp_path(const std::string& suffix) const {
  return dir_ / "tmp" / (core::hex_encode(core::crypto::random_array<12>()) + suffix);
}

Status Store::recover() {
  std::error_code ec;
  // Whatever an interrupted add left in tmp/ never became a blob.
  for (const auto& e : fs::directory_iterator(dir_ / "tmp", ec)) remove_quietly(e.path());

  auto rows = QUOR_TRY(index_->rows());
  for (auto& row : rows) {
    if (row.inline_body) {
      entries_.put(row.hash, Entry{row.size, true, {}, true, true});
      continue;
    }
    // The index only ever names files that were complete and synced before
    // the row was written, but a lost file still must not pass for a blob.
    std::uint64_t data_size = fs::file_size(data_path(row.hash, row.complete), ec);
    bool data_ok = !ec && (row.complete ? data_size == row.size : true);
    std::uint64_t ob_size = fs::file_size(outboard_path(row.hash, row.complete), ec);
    bool ob_ok = !ec && (row.complete ? ob_size == outboard_size(row.size) : true);
    if (!data_ok || !ob_ok) {
      QUOR_TRY(index_->remove(row.hash));
      continue;
    }
    entries_.put(row.hash, Entry{row.size, row.complete, row.complete ? GroupRanges() : row.held, row.size_verified});
  }
  QUOR_TRY(relist_or_drop_unlisted());
  for (auto& tag : QUOR_TRY(index_->tags())) tags_.set(tag.name, tag.hash);
  return ok();
}

Status Store::relist_or_drop_unlisted() {
  // Files the index does not claim are left-overs of a crash between the
  // writes and the index update. A store of an earlier version wrote small
  // blobs behind as files noted in behind.log: one whose data still hashes
  // to its name (both files there) is that blob, whole, and moves into
  // blobs.db. The rest go, a batch of an earlier add_many among them, which
  // was kept whole or not at all.
  std::error_code ec;
  std::set<Hash> noted;
  if (auto log = File::open(behind_log_path(), File::Mode::kRead)) {
    const std::uint64_t size = log->size().value_or(0);
    std::string text(size, '\0');
    if (log->read_at(0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) {
      for (std::size_t at = 0; at + 64 <= text.size(); at += 65) {
        if (auto hash = Hash::parse(std::string_view(text).substr(at, 64))) noted.insert(*hash);
      }
    }
  }
  std::vector<Bytes> kept;
  std::vector<InlineBody> relisted;
  for (const Hash& hash : noted) {
    if (entries_.contains(hash)) continue;
    const std::uint64_t size = fs::file_size(data_path(hash, true), ec);
    if (ec || group_count(size) != 1) continue;
    const std::uint64_t outboard = fs::file_size(outboard_path(hash, true), ec);
    if (ec || outboard != outboard_size(size)) continue;
    auto file = File::open(data_path(hash, true), File::Mode::kRead);
    Bytes data(size);
    if (!file || !file->read_at(0, data) || group_cv(data, 0, true) != hash) continue;
    kept.push_back(std::move(data));
    relisted.push_back(InlineBody{hash, kept.back()});
  }
  if (!relisted.empty() && index_->put_bodies(relisted, {}, Durability::kNow)) {
    for (const InlineBody& body : relisted) entries_.put(body.hash, Entry{body.bytes.size(), true, {}, true, true});
  }
  // Only once their bytes are listed: the files of those moved go too.
  for (bool complete : {true, false}) {
    for (const auto& e : fs::directory_iterator(dir_ / (complete ? "data" : "partial"), ec)) {
      auto hash = Hash::parse(e.path().stem().string());
      const auto entry = hash ? entries_.find(*hash) : std::nullopt;
      if (!entry || entry->complete != complete || entry->inline_body) remove_quietly(e.path());
    }
  }
  remove_quietly(behind_log_path());
  return ok();
}

Result<Hash> Store::add_stream(std::uint64_t size, const PlaceWindowFn& place) {
  if (size > kMaxBlobSize) return fail("that blob is too large");
  TempFiles temp{temp_path(".data"), temp_path(".obao")};
  File data = QUOR_TRY(File::open(temp.data, File::Mode::kCreate));
  File outboard = QUOR_TRY(File::open(temp.outboard, File::Mode::kCreate));

  // One pass: each window is read, written and hashed while it is in the
  // cache, several windows at once on a large blob. Windows written here go
  // to disk with one sync at the end: starting their writing per window
  // (sync_file_range), from several threads in any order, made adding
  // several times slower, each call waiting on the device's queue.
  Hash hash = QUOR_TRY(build_outboard(
      size,
      [&](std::uint64_t offset, std::span<std::uint8_t> window) { return place(data, offset, window); },
      [&](std::uint64_t index, ByteView pairs) { return outboard.write_at(index * kPairSize, pairs); }));
  QUOR_TRY(data.sync());
  QUOR_TRY(outboard.sync());

  std::scoped_lock lock(index_mutex_, mutex_);
  std::string tag = added_tag(hash);
  const auto held = entries_.find(hash);
  if (!held || !held->complete) {
    if (held) QUOR_TRY(remove_locked(hash));  // a full copy replaces a partial one
    std::error_code ec;
    // The outboard first: a data file is only ever seen with its outboard.
    fs::rename(temp.outboard, outboard_path(hash, true), ec);
    if (!ec) fs::rename(temp.data, data_path(hash, true), ec);
    if (ec) return fail(fs_error("storing blob", ec));
    temp.keep = true;
    QUOR_TRY(sync_dir(dir_ / "data"));
    QUOR_TRY(index_->put(IndexRow{hash, size, true, {}, true}, Tag{tag, hash}));
    entries_.put(hash, Entry{size, true, {}, true});
    tags_.set(tag, hash);
    notify_locked(hash);
  } else if (!tags_.contains(tag)) {
    QUOR_TRY(index_->set_tag(tag, hash));
    tags_.set(tag, hash);
  }
  return hash;
}

// Blobs of one group are rows of blobs.db, bytes and all: a message body
// costs one commit, a batch one commit, and a crash keeps a commit whole or
// not at all, so nothing refers to a blob that is not whole.
// The commit runs outside the lock of the maps: status() and the readers of
// bodies kept in memory go on meanwhile, where they used to wait for it on
// the run time's threads, network and all. Holding the index's lock across
// it keeps every other change out until the maps say what blobs.db says.
Status Store::add_whole(std::span<const WholeBlob> blobs, bool tag_added, Durability durability) {
  std::vector<InlineBody> bodies;  // the blobs not complete here yet
  std::vector<Tag> tags;
  std::set<Hash> seen;  // a batch may name a blob twice
  std::lock_guard serial(index_mutex_);
  {
    std::lock_guard lock(mutex_);
    for (const WholeBlob& blob : blobs) {
      if (!seen.insert(blob.hash).second) continue;
      std::string tag = added_tag(blob.hash);
      if (tag_added && !tags_.contains(tag)) tags.push_back(Tag{std::move(tag), blob.hash});
      if (const auto held = entries_.find(blob.hash); held && held->complete) continue;
      bodies.push_back(InlineBody{blob.hash, blob.data});
    }
  }
  if (bodies.empty() && tags.empty()) return ok();
  // In key order, the inserts walk each table's pages once, front to back:
  // a commit of a thousand bodies took a third less than in arrival order,
  // whose random keys came back to pages the cache had let go.
  std::sort(bodies.begin(), bodies.end(), [](const InlineBody& a, const InlineBody& b) { return a.hash < b.hash; });
  QUOR_TRY(index_->put_bodies(bodies, tags, durability));
  std::lock_guard lock(mutex_);
  for (const InlineBody& body : bodies) {
    // A partial copy, from before or begun meanwhile, gives way to the
    // whole; a crash before its files go leaves them to open() to drop.
    if (const auto partial = entries_.find(body.hash); partial && !partial->complete) {
      remove_quietly(data_path(body.hash, false));
      remove_quietly(outboard_path(body.hash, false));
    }
    entries_.put(body.hash, Entry{body.bytes.size(), true, {}, true, true});
    notify_locked(body.hash);
  }
  for (const Tag& tag : tags) tags_.set(tag.name, tag.hash);
  if (durability == Durability::kBehind) {
    for (const InlineBody& body : bodies) hold_locked(body.hash, body.bytes);
    ++behind_;
    if (!persister_.joinable()) persister_ = std::thread([this] { persist_behind(); });
    persist_wake_.notify_one();
  }
  return ok();
}

namespace {

Status check_whole_blob(const WholeBlob& blob) {
  if (group_count(blob.data.size()) != 1) return fail("that blob is too large to store whole");
  if (group_cv(blob.data, 0, true) != blob.hash) return fail("the content did not match its hash");
  return ok();
}

}  // namespace

Status Store::add_many(std::span<const WholeBlob> blobs) {
  for (const WholeBlob& blob : blobs) QUOR_TRY(check_whole_blob(blob));
  return add_whole(blobs, true, Durability::kNow);
}

Status Store::put_whole(const Hash& hash, ByteView data) {
  const WholeBlob blob{hash, data};
  return put_many(std::span(&blob, 1));
}

Status Store::put_many(std::span<const WholeBlob> blobs) {
  for (const WholeBlob& blob : blobs) QUOR_TRY(check_whole_blob(blob));
  return add_whole(blobs, false, Durability::kBehind);
}

Result<Hash> Store::add_bytes_behind(ByteView data) {
  if (group_count(data.size()) != 1) return add_bytes(data);
  const WholeBlob blob{group_cv(data, 0, true), data};
  QUOR_TRY(add_whole(std::span(&blob, 1), true, Durability::kBehind));
  return blob.hash;
}

// Whatever was committed behind when the thread wakes is synced at once,
// outside the store's lock, so puts go on meanwhile and the next sync takes
// all that came during this one.
void Store::persist_behind() {
  std::unique_lock lock(mutex_);
  for (;;) {
    persist_wake_.wait(lock, [&] { return closing_ || synced_behind_ < behind_; });
    if (synced_behind_ == behind_) return;  // closing, with nothing left
    const std::uint64_t taking = behind_;
    lock.unlock();
    // A failed sync is not tried again: the commits stay, and the next
    // durable commit or the close syncs them with it.
    (void)index_->sync();
    lock.lock();
    synced_behind_ = taking;
    persisted_.notify_all();
  }
}

void Store::hold_locked(const Hash& hash, ByteView bytes) {
  if (bytes.size() > options_.held_body_bytes || held_.contains(hash)) return;
  held_bytes_ += bytes.size();
  held_.emplace(hash, std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
  held_order_.push_back(hash);
  while (held_bytes_ > options_.held_body_bytes) {
    held_bytes_ -= held_.at(held_order_.front())->size();
    held_.erase(held_order_.front());
    held_order_.pop_front();
  }
}

void Store::hold_ahead(ByteView data) {
  if (group_count(data.size()) != 1) return;
  const Hash hash = group_cv(data, 0, true);
  std::lock_guard lock(mutex_);
  hold_locked(hash, data);
}

std::shared_ptr<const Bytes> Store::held_body(const Hash& hash) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(hash);
  return it == held_.end() ? nullptr : it->second;
}

void Store::settle() {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = behind_;
  persisted_.wait(lock, [&] { return synced_behind_ >= wanted; });
}

Store::~Store() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  persist_wake_.notify_all();
  if (persister_.joinable()) persister_.join();
}

struct Store::QueuedPut {
  std::vector<Hash> hashes;
  std::vector<Bytes> bodies;
  runtime::Sender<Status> done;
};

Task<Status> Store::async_put_whole(Hash hash, Bytes data) {
  std::vector<Hash> hashes(1, hash);
  std::vector<Bytes> bodies;
  bodies.push_back(std::move(data));
  co_return co_await async_put_many(std::move(hashes), std::move(bodies));
}

Task<Status> Store::async_put_many(std::vector<Hash> hashes, std::vector<Bytes> bodies) {
  auto [done, outcome] = runtime::channel<Status>(1);
  bool start = false;
  {
    std::lock_guard lock(puts_mutex_);
    puts_.push_back(QueuedPut{std::move(hashes), std::move(bodies), std::move(done)});
    start = !std::exchange(committing_, true);
  }
  if (start) boost::asio::post(runtime::blocking_pool(), [self = shared_from_this()] { self->commit_puts(); });
  auto stored = co_await outcome.recv();
  if (!stored) co_return fail("the blob store closed before storing the content");
  co_return std::move(*stored);
}

void Store::commit_puts() {
  for (;;) {
    std::vector<QueuedPut> taking;
    {
      std::lock_guard lock(puts_mutex_);
      if (puts_.empty()) {
        committing_ = false;
        return;
      }
      std::swap(taking, puts_);
    }
    // A put with a blob that does not check out fails alone; the others
    // go in together.
    std::vector<WholeBlob> blobs;
    std::vector<QueuedPut*> going;
    for (QueuedPut& put : taking) {
      const std::size_t count = std::min(put.hashes.size(), put.bodies.size());
      Status checked = ok();
      for (std::size_t i = 0; checked && i < count; ++i) checked = check_whole_blob(WholeBlob{put.hashes[i], put.bodies[i]});
      if (!checked) {
        (void)put.done.try_send(std::move(checked));
        continue;
      }
      for (std::size_t i = 0; i < count; ++i) blobs.push_back(WholeBlob{put.hashes[i], put.bodies[i]});
      going.push_back(&put);
    }
    const Status stored = blobs.empty() ? ok() : add_whole(blobs, false, Durability::kBehind);
    for (QueuedPut* put : going) (void)put->done.try_send(stored);
  }
}

Result<Hash> Store::add_bytes(ByteView bytes) {
  if (group_count(bytes.size()) == 1) {
    const WholeBlob blob{group_cv(bytes, 0, true), bytes};
    QUOR_TRY(add_whole(std::span(&blob, 1), true, Durability::kNow));
    return blob.hash;
  }
  return add_stream(bytes.size(), [&](File& data, std::uint64_t offset, std::span<std::uint8_t> window) {
    if (!window.empty()) std::memcpy(window.data(), bytes.data() + offset, window.size());
    return data.write_at(offset, window);
  });
}

Result<Hash> Store::add_path(const fs::path& path) {
  File source = QUOR_TRY(File::open(path, File::Mode::kRead));
  std::uint64_t size = QUOR_TRY(source.size());
  auto changed = [] { return fail("the file changed while it was being added"); };
  // A file of one group is kept as a body in blobs.db; one more byte than
  // its size tells whether it grew meanwhile.
  if (group_count(size) == 1) {
    Bytes bytes(size + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
      std::size_t n = QUOR_TRY(source.read_some_at(got, std::span(bytes).subspan(got)));
      if (n == 0) break;
      got += n;
    }
    if (got != size) return changed();
    bytes.resize(size);
    return add_bytes(bytes);
  }
  // The system copies the file, as cp does, and what is hashed is read back
  // from our copy: what is stored is what was hashed even if the file is
  // written to meanwhile. One thread at a time copies, from the start on,
  // as far as the window it needs (copies into one file from several
  // threads wait on each other in the system, the more so the busier the
  // machine), and starts the copied bytes on their way to the disk: in file
  // order, that overlaps the writing with the copying and the hashing, and
  // leaves the closing sync little to do. What the system cannot copy is
  // read and written here.
  std::mutex copy_mutex;
  std::uint64_t copied = 0;
  bool copy_stopped = false;  // the system cannot copy these files, or the file ended
  auto hash = add_stream(size, [&](File& data, std::uint64_t offset, std::span<std::uint8_t> window) -> Status {
    std::uint64_t end = offset + window.size();
    std::uint64_t here = 0;  // bytes of the window the system copied
    {
      std::lock_guard lock(copy_mutex);
      if (!copy_stopped && copied < end) {
        std::uint64_t from = copied;
        copied += QUOR_TRY(data.copy_from(source, copied, end - copied));
        if (copied > from) data.start_writeback(from, copied - from);
        copy_stopped = copied < end;
      }
      here = std::clamp(copied, offset, end) - offset;
    }
    QUOR_TRY(data.read_at(offset, window.first(here)));
    std::span<std::uint8_t> rest = window.subspan(here);
    for (std::uint64_t at = offset + here; !rest.empty();) {
      std::size_t n = QUOR_TRY(source.read_some_at(at, rest));
      if (n == 0) return changed();
      QUOR_TRY(data.write_at(at, rest.first(n)));
      rest = rest.subspan(n);
      at += n;
    }
    return ok();
  });
  if (!hash) return hash;
  // A file that grew while it was read was not what we hashed.
  std::array<std::uint8_t, 1> probe;
  if (QUOR_TRY(source.read_some_at(size, probe)) != 0) return changed();
  return hash;
}

Result<Bytes> Store::read(const Hash& hash) const {
  return std::move(read_many(std::span(&hash, 1)).front());
}

std::vector<Result<Bytes>> Store::read_many(std::span<const Hash> hashes) const {
  std::vector<Result<Bytes>> out(hashes.size(), fail("that blob is not here"));
  // Those in files, opened under the lock and read after it.
  struct InFile {
    std::size_t at;
    File file;
    std::uint64_t size;
  };
  std::vector<InFile> in_files;
  std::vector<std::size_t> inline_at;
  std::vector<Hash> inline_hashes;
  std::vector<std::uint64_t> inline_sizes;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      const auto entry = entries_.find(hashes[i]);
      if (!entry) continue;
      if (!entry->complete) {
        out[i] = fail("that blob is only partly here");
      } else if (auto held = held_.find(hashes[i]); held != held_.end()) {
        // Just stored: a listing that fetched it reads it without blobs.db.
        out[i] = *held->second;
      } else if (entry->inline_body) {
        inline_at.push_back(i);
        inline_hashes.push_back(hashes[i]);
        inline_sizes.push_back(entry->size);
      } else if (auto file = File::open(data_path(hashes[i], true), File::Mode::kRead)) {
        in_files.push_back(InFile{i, *std::move(file), entry->size});
      } else {
        out[i] = fail(std::move(file).error());
      }
    }
  }
  if (!inline_hashes.empty()) {
    // A body removed since reads as not here, as it would a moment later.
    std::lock_guard serial(index_mutex_);
    std::vector<Result<Bytes>> bodies = index_->bodies(inline_hashes);
    for (std::size_t k = 0; k < inline_at.size(); ++k)
      out[inline_at[k]] = stored_body_of_size(std::move(bodies[k]), inline_sizes[k]);
  }
  for (const InFile& f : in_files) {
    Bytes bytes(f.size);
    if (auto read = f.file.read_at(0, bytes); !read)
      out[f.at] = fail(std::move(read).error());
    else
      out[f.at] = std::move(bytes);
  }
  return out;
}

BlobStatus Store::status(const Hash& hash) const {
  std::lock_guard lock(mutex_);
  const auto e = entries_.find(hash);
  if (!e) return {};
  if (e->complete) return {BlobStatus::kComplete, e->size, GroupRanges::single(0, group_count(e->size))};
  return {BlobStatus::kPartial, e->size, e->held};
}

Status Store::export_to(const Hash& hash, const fs::path& target) const {
  fs::path source;
  std::optional<Bytes> body;
  {
    std::scoped_lock lock(index_mutex_, mutex_);
    const auto e = entries_.find(hash);
    if (!e || !e->complete) return fail("that blob is not here");
    if (e->inline_body) {
      body = QUOR_TRY(body_locked(hash, e->size));
    } else {
      source = data_path(hash, true);
    }
  }
  fs::path temp = target;
  temp += ".partial";
  auto copied = [&]() -> Status {
    if (body) {
      File file = QUOR_TRY(File::open(temp, File::Mode::kCreate));
      QUOR_TRY(file.write_at(0, *body));
      return file.sync();
    }
    std::error_code ec;
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(fs_error("exporting blob", ec));
    File file = QUOR_TRY(File::open(temp, File::Mode::kReadWrite));
    return file.sync();
  }();
  std::error_code ec;
  if (copied) fs::rename(temp, target, ec);
  if (!copied || ec) {
    remove_quietly(temp);
    return copied ? fail(fs_error("exporting blob", ec)) : fail(copied.error().context("exporting blob"));
  }
  return ok();
}

Result<Bytes> Store::body_locked(const Hash& hash, std::uint64_t size) const {
  return stored_body_of_size(index_->body(hash), size);
}

Status Store::set_tag(const std::string& name, const Hash& hash) {
  std::scoped_lock lock(index_mutex_, mutex_);
  QUOR_TRY(index_->set_tag(name, hash));
  tags_.set(name, hash);
  return ok();
}

Status Store::delete_tag(const std::string& name) {
  std::scoped_lock lock(index_mutex_, mutex_);
  QUOR_TRY(index_->delete_tag(name));
  tags_.erase(name);
  return ok();
}

Result<std::vector<Tag>> Store::tags() const {
  std::lock_guard lock(mutex_);
  return tags_.list();
}

Status Store::remove(const Hash& hash) {
  std::scoped_lock lock(index_mutex_, mutex_);
  if (auto name = tags_.keeping(hash)) return fail("that blob is kept by the tag \"" + *name + "\"");
  return remove_locked(hash);
}

Status Store::remove_locked(const Hash& hash) {
  const auto e = entries_.find(hash);
  if (!e) return ok();
  // Index first: once the row is gone, leftover files are only garbage.
  QUOR_TRY(index_->remove(hash));
  if (auto held = held_.find(hash); held != held_.end()) {
    held_bytes_ -= held->second->size();
    held_.erase(held);
    std::erase(held_order_, hash);
  }
  const bool complete = e->complete, in_files = !e->inline_body;
  entries_.erase(hash);
  if (in_files) {
    remove_quietly(data_path(hash, complete));
    remove_quietly(outboard_path(hash, complete));
  }
  notify_locked(hash);
  return ok();
}

Result<std::size_t> Store::collect_garbage() {
  std::scoped_lock lock(index_mutex_, mutex_);
  std::vector<Hash> doomed;
  entries_.for_each([&](const Hash& hash, const Entry& entry) {
    if (!entry.complete && !tags_.keeping(hash)) doomed.push_back(hash);
  });
  for (const auto& h : doomed) QUOR_TRY(remove_locked(h));
  return doomed.size();
}

Result<std::shared_ptr<BlobReader>> Store::reader(const Hash& hash) const {
  std::scoped_lock lock(index_mutex_, mutex_);
  const auto held = entries_.find(hash);
  if (!held || (!held->complete && held->held.empty())) return fail("that blob is not here");
  const Entry& e = *held;
  auto r = std::make_shared<BlobReader>();
  r->hash_ = hash;
  r->size_ = e.size;
  r->held_ = e.complete ? GroupRanges::single(0, group_count(e.size)) : e.held;
  if (e.inline_body) {
    r->body_ = QUOR_TRY(body_locked(hash, e.size));
    return r;
  }
  r->data_ = QUOR_TRY(File::open(data_path(hash, e.complete), File::Mode::kRead));
  r->outboard_ = QUOR_TRY(File::open(outboard_path(hash, e.complete), File::Mode::kRead));
  return r;
}

Result<std::shared_ptr<PartialWriter>> Store::begin_partial(const Hash& hash, std::uint64_t size) {
  if (size > kMaxBlobSize) return fail("that blob is too large");
  std::scoped_lock lock(index_mutex_, mutex_);
  auto entry = entries_.find(hash);
  if (entry && entry->complete) return fail("that blob is already here");
  if (entry && entry->size != size) {
    // Groups checked under one size sit at other tree positions under
    // another, so a partial blob whose size was never proven starts over.
    if (entry->size_verified) return fail("the provider gave the wrong size for that blob");
    QUOR_TRY(remove_locked(hash));
    entry.reset();
  }
  if (!entry) {
    QUOR_TRY(index_->put(IndexRow{hash, size, false, {}, false}));
    entry = Entry{size, false, {}, false};
    entries_.put(hash, *entry);
  }
  std::shared_ptr<PartialWriter> w(new PartialWriter());
  w->store_ = shared_from_this();
  w->hash_ = hash;
  w->size_ = size;
  w->held_ = entry->held;
  w->data_ = QUOR_TRY(File::open(data_path(hash, false), File::Mode::kReadWrite));
  w->outboard_ = QUOR_TRY(File::open(outboard_path(hash, false), File::Mode::kReadWrite));
  return w;
}

Status Store::record_groups(const Hash& hash, std::uint64_t size, const GroupRanges& groups) {
  std::scoped_lock lock(index_mutex_, mutex_);
  auto held = entries_.find(hash);
  // Removed, completed or restarted under another size meanwhile.
  if (!held || held->complete || held->size != size) return ok();
  Entry& e = *held;
  std::uint64_t total = group_count(size);
  GroupRanges added = groups.clip(total);
  for (const auto& r : added.ranges()) e.held.insert(r.start, r.end);
  if (e.held.contains(total - 1)) e.size_verified = true;
  entries_.put(hash, e);
  if (e.held.covers(total) && total == 1) {
    QUOR_TRY(complete_inline(hash, size));
  } else if (e.held.covers(total)) {
    std::error_code ec;
    fs::rename(outboard_path(hash, false), outboard_path(hash, true), ec);
    if (!ec) fs::rename(data_path(hash, false), data_path(hash, true), ec);
    if (ec) return fail(fs_error("storing blob", ec));
    QUOR_TRY(sync_dir(dir_ / "data"));
    QUOR_TRY(index_->put(IndexRow{hash, size, true, {}, true}));
    entries_.put(hash, Entry{size, true, {}, true});
  } else {
    QUOR_TRY(index_->put(IndexRow{hash, size, false, e.held, e.size_verified}));
  }
  notify_locked(hash);
  return ok();
}

Status Store::complete_inline(const Hash& hash, std::uint64_t size) {
  File file = QUOR_TRY(File::open(data_path(hash, false), File::Mode::kRead));
  Bytes bytes(size);
  QUOR_TRY(file.read_at(0, bytes));
  // Checked as it arrived; checked again as it moves, being one hash.
  if (group_cv(bytes, 0, true) != hash) return fail("the content did not match its hash");
  const InlineBody body{hash, bytes};
  QUOR_TRY(index_->put_bodies(std::span(&body, 1), {}, Durability::kNow));
  remove_quietly(data_path(hash, false));
  remove_quietly(outboard_path(hash, false));
  entries_.put(hash, Entry{size, true, {}, true, true});
  return ok();
}

std::shared_ptr<runtime::Notify> Store::watch(const Hash& hash) {
  auto w = std::make_shared<runtime::Notify>();
  std::lock_guard lock(mutex_);
  watches_[hash].push_back(w);
  return w;
}

void Store::release_memory() {
  std::lock_guard lock(index_mutex_);
  index_->release_memory();
}

void Store::notify_locked(const Hash& hash) {
  auto it = watches_.find(hash);
  if (it == watches_.end()) return;
  auto& list = it->second;
  std::erase_if(list, [](const std::weak_ptr<runtime::Notify>& w) {
    auto live = w.lock();
    if (live) live->notify_one();
    return !live;
  });
  if (list.empty()) watches_.erase(it);
}

Status PartialWriter::write_steps(std::span<const Step> steps, const std::uint8_t* data) {
  auto* base = const_cast<std::uint8_t*>(data);  // only ever read from
  auto pairs = [&](std::uint64_t at, std::span<const ByteView> p) { return outboard_.write_pieces(at, p); };
  auto groups = [&](std::uint64_t at, std::span<const ByteView> p) { return data_.write_pieces(at, p); };
  QUOR_TRY(for_each_run<ByteView>(steps, base, Step::kPair, kPairSize, pairs));
  QUOR_TRY(for_each_run<ByteView>(steps, base, Step::kGroup, kGroupSize, groups));
  // Pending only once written: a commit syncs no earlier than that.
  std::lock_guard lock(mutex_);
  for (const Step& s : steps) {
    if (s.kind != Step::kGroup) continue;
    pending_.insert(s.index, s.index + 1);
    pending_bytes_ += s.length;
  }
  return ok();
}

bool PartialWriter::commit_due() const {
  std::lock_guard lock(mutex_);
  return pending_bytes_ >= kCommitBytes;
}

Status PartialWriter::commit() {
  std::lock_guard serial(commit_mutex_);
  GroupRanges taking;
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(mutex_);
    taking = std::exchange(pending_, {});
    bytes = std::exchange(pending_bytes_, 0);
  }
  if (taking.empty()) return ok();
  // Data before the index: a group is only recorded once it is on disk.
  // Writes that land during the sync are left for the next commit.
  Status done = data_.sync();
  if (done) done = outboard_.sync();
  if (done) done = store_->record_groups(hash_, size_, taking);
  if (!done) {
    std::lock_guard lock(mutex_);
    for (const auto& r : taking.ranges()) pending_.insert(r.start, r.end);
    pending_bytes_ += bytes;
  }
  return done;
}

Result<bool> PartialWriter::finish() {
  QUOR_TRY(commit());
  return store_->status(hash_).kind == BlobStatus::kComplete;
}

}  // namespace quor::platform::blobs
