#include "platform/blobs/store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"
#include "tests/support/blobs/file_body.h"
#include "tests/support/blobs/temp_dir.h"

namespace quor::platform::blobs {
namespace {
namespace fs = std::filesystem;
using testing::blobs::leave_file_body;
using testing::blobs::random_bytes;
using testing::blobs::TempDir;

std::shared_ptr<Store> open_store(const fs::path& dir, StoreOptions options = {}) {
  auto store = Store::open(dir, options);
  EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().message());
  return store ? *store : nullptr;
}

void write_file(const fs::path& p, ByteView b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Copies `groups` of a blob from one store into another the way a transfer
// does: each pair and group checked against the hash before it is written.
Status copy_groups(Store& from, Store& to, const Hash& hash, const GroupRanges& groups) {
  auto reader = QUOR_TRY(from.reader(hash));
  auto writer = QUOR_TRY(to.begin_partial(hash, reader->size()));
  GroupRanges wanted = groups.subtract(writer->held());
  std::vector<Step> steps;
  Walk order(reader->size(), wanted);
  for (Step s = order.next(); s.kind != Step::kDone; s = order.next()) {
    steps.push_back(s);
    order.advance();
  }
  Bytes wire(encoded_size(reader->size(), wanted));
  QUOR_TRY(reader->read_steps(steps, wire.data()));
  Walk check(reader->size(), wanted, hash);
  std::size_t at = 0;
  for (const Step& s : steps) {
    if (s.kind == Step::kPair) {
      Pair p;
      std::memcpy(p.data(), wire.data() + at, kPairSize);
      QUOR_TRY(check.feed_pair(p));
    } else {
      QUOR_TRY(check.feed_group(ByteView(wire.data() + at, s.length)));
    }
    at += s.length;
  }
  QUOR_TRY(writer->write_steps(steps, wire.data()));
  QUOR_TRY(writer->finish());
  return ok();
}

TEST(StoreTest, AddBytesReadsBackAndSurvivesReopen) {
  TempDir dir;
  const std::size_t sizes[] = {0, 1, kGroupSize, 3 * 1024 * 1024 + 1};
  std::vector<std::pair<Hash, Bytes>> added;
  {
    auto store = open_store(dir.path());
    for (std::size_t n : sizes) {
      Bytes data = random_bytes(n, static_cast<unsigned>(n));
      auto hash = store->add_bytes(data);
      ASSERT_TRUE(hash.has_value()) << hash.error().message();
      EXPECT_EQ(*hash, core::blake3::hash(data));
      EXPECT_EQ(store->status(*hash).kind, BlobStatus::kComplete);
      EXPECT_EQ(store->status(*hash).bytes(), n);
      added.emplace_back(*hash, data);
    }
    EXPECT_EQ(*store->add_bytes({}), core::blake3::empty_hash());
  }
  auto store = open_store(dir.path());
  for (const auto& [hash, data] : added) {
    auto bytes = store->read(hash);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_EQ(*bytes, data);
  }
}

TEST(StoreTest, AddPathCopiesTheFileIn) {
  TempDir dir;
  auto store = open_store(dir.path() / "blobs");
  Bytes data = random_bytes(100'000, 7);
  fs::path file = dir.path() / "photo.jpg";
  write_file(file, data);
  auto hash = store->add_path(file);
  ASSERT_TRUE(hash.has_value()) << hash.error().message();
  EXPECT_EQ(*hash, core::blake3::hash(data));
  // The store keeps its own copy: changing or deleting the original is harmless.
  write_file(file, random_bytes(10, 8));
  fs::remove(file);
  EXPECT_EQ(*store->read(*hash), data);
  // Adding the same content twice gives the same hash.
  write_file(file, data);
  EXPECT_EQ(*store->add_path(file), *hash);
}

// Files of one group, of several windows (hashed on several threads) and
// with a short last window, from the store's own file system (copied by the
// system) and from another one where there is one (copied through memory
// where the system cannot copy between the two).
TEST(StoreTest, AddPathStoresExactlyTheFileFromAnyFileSystem) {
  TempDir dir;
  auto store = open_store(dir.path() / "blobs");
  std::vector<fs::path> folders = {dir.path()};
  std::string shm_templ = "/dev/shm/quor-blobs-XXXXXX";
  bool has_shm = fs::is_directory("/dev/shm") && ::mkdtemp(shm_templ.data()) != nullptr;
  if (has_shm) folders.push_back(shm_templ);
  const std::size_t sizes[] = {kGroupSize, 9 * kWindowGroups * kGroupSize / 4 + 5};
  for (const fs::path& folder : folders) {
    for (std::size_t n : sizes) {
      Bytes data = random_bytes(n, static_cast<unsigned>(n));
      fs::path file = folder / ("file-" + std::to_string(n));
      write_file(file, data);
      auto hash = store->add_path(file);
      ASSERT_TRUE(hash.has_value()) << folder << ", size " << n << ": " << hash.error().message();
      EXPECT_EQ(*hash, core::blake3::hash(data)) << folder << ", size " << n;
      auto stored = store->read(*hash);
      ASSERT_TRUE(stored.has_value()) << stored.error().message();
      EXPECT_TRUE(*stored == data) << folder << ", size " << n;
      fs::remove(file);
    }
  }
  if (has_shm) fs::remove_all(shm_templ);
}

TEST(StoreTest, AddPathRefusesFoldersAndMissingFiles) {
  TempDir dir;
  auto store = open_store(dir.path() / "blobs");
  fs::create_directory(dir.path() / "folder");
  EXPECT_FALSE(store->add_path(dir.path() / "folder").has_value());
  auto missing = store->add_path(dir.path() / "nope.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("nope.txt"), std::string::npos);
  // Nothing was left behind by the failed adds.
  EXPECT_TRUE(fs::is_empty(dir.path() / "blobs" / "tmp"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "blobs" / "data"));
}

TEST(StoreTest, ReadNeverPassesOffMissingOrPartialBlobs) {
  TempDir dir;
  auto source = open_store(dir.path() / "a");
  auto store = open_store(dir.path() / "b");
  Bytes data = random_bytes(5 * kGroupSize, 3);
  Hash hash = *source->add_bytes(data);

  auto missing = store->read(hash);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "that blob is not here");
  EXPECT_EQ(store->status(hash).kind, BlobStatus::kMissing);

  ASSERT_TRUE(copy_groups(*source, *store, hash, GroupRanges::single(1, 3)).has_value());
  auto partial = store->read(hash);
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().message(), "that blob is only partly here");
  BlobStatus st = store->status(hash);
  EXPECT_EQ(st.kind, BlobStatus::kPartial);
  EXPECT_EQ(st.groups, GroupRanges::single(1, 3));
  EXPECT_EQ(st.bytes(), 2 * kGroupSize);
  EXPECT_FALSE(store->export_to(hash, dir.path() / "out").has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST(StoreTest, PartialBlobResumesAcrossReopenAndCompletes) {
  TempDir dir;
  auto source = open_store(dir.path() / "a");
  Bytes data = random_bytes(7 * kGroupSize + 99, 4);
  Hash hash = *source->add_bytes(data);
  {
    auto store = open_store(dir.path() / "b");
    ASSERT_TRUE(copy_groups(*source, *store, hash, GroupRanges::single(0, 4)).has_value());
  }
  auto store = open_store(dir.path() / "b");
  EXPECT_EQ(store->status(hash).groups, GroupRanges::single(0, 4));
  auto writer = store->begin_partial(hash, data.size());
  ASSERT_TRUE(writer.has_value());
  EXPECT_EQ((*writer)->held(), GroupRanges::single(0, 4));
  writer->reset();
  ASSERT_TRUE(copy_groups(*source, *store, hash, GroupRanges::from(0)).has_value());
  EXPECT_EQ(store->status(hash).kind, BlobStatus::kComplete);
  EXPECT_EQ(*store->read(hash), data);
  // A completed blob is served whole.
  auto reader = store->reader(hash);
  ASSERT_TRUE(reader.has_value());
  EXPECT_TRUE((*reader)->held().covers(group_count(data.size())));
}

// Groups written after the last commit are not claimed: a reopened store
// holds exactly what was committed, and a commit that finds nothing new
// changes nothing.
TEST(StoreTest, OnlyCommittedGroupsAreHeldAfterReopen) {
  TempDir dir;
  auto source = open_store(dir.path() / "a");
  Bytes data = random_bytes(8 * kGroupSize, 6);
  Hash hash = *source->add_bytes(data);
  auto reader = *source->reader(hash);
  auto write = [&](PartialWriter& writer, std::uint64_t lo, std::uint64_t hi) {
    std::vector<Step> steps;
    Walk order(data.size(), GroupRanges::single(lo, hi));
    for (Step s = order.next(); s.kind != Step::kDone; s = order.next()) {
      steps.push_back(s);
      order.advance();
    }
    Bytes wire(encoded_size(data.size(), GroupRanges::single(lo, hi)));
    ASSERT_TRUE(reader->read_steps(steps, wire.data()).has_value());
    ASSERT_TRUE(writer.write_steps(steps, wire.data()).has_value());
  };
  {
    auto store = open_store(dir.path() / "b");
    auto writer = *store->begin_partial(hash, data.size());
    write(*writer, 0, 3);
    EXPECT_FALSE(writer->commit_due());
    EXPECT_EQ(store->status(hash).groups, GroupRanges());
    ASSERT_TRUE(writer->commit().has_value());
    EXPECT_EQ(store->status(hash).groups, GroupRanges::single(0, 3));
    ASSERT_TRUE(writer->commit().has_value());
    write(*writer, 3, 8);  // every group now on disk, but never committed
  }
  auto store = open_store(dir.path() / "b");
  EXPECT_EQ(store->status(hash).kind, BlobStatus::kPartial);
  EXPECT_EQ(store->status(hash).groups, GroupRanges::single(0, 3));
}

TEST(StoreTest, UnprovenSizeStartsOverButProvenSizeHolds) {
  TempDir dir;
  auto store = open_store(dir.path());
  Hash hash = core::blake3::hash(as_bytes("x"));
  ASSERT_TRUE(store->begin_partial(hash, 5 * kGroupSize).has_value());
  ASSERT_TRUE(store->begin_partial(hash, 2 * kGroupSize).has_value());
  EXPECT_EQ(store->status(hash).size, 2 * kGroupSize);

  auto source = open_store(dir.path() / "src");
  Bytes data = random_bytes(3 * kGroupSize, 9);
  Hash real = *source->add_bytes(data);
  ASSERT_TRUE(copy_groups(*source, *store, real, GroupRanges::single(2, 3)).has_value());
  auto lie = store->begin_partial(real, 4 * kGroupSize);
  ASSERT_FALSE(lie.has_value());
  EXPECT_EQ(lie.error().message(), "the provider gave the wrong size for that blob");
  EXPECT_FALSE(store->begin_partial(real, kMaxBlobSize + 1).has_value());
}

TEST(StoreTest, ExportIsAtomicAndExact) {
  TempDir dir;
  auto store = open_store(dir.path() / "blobs");
  Bytes data = random_bytes(50'000, 5);
  Hash hash = *store->add_bytes(data);
  fs::path target = dir.path() / "out.bin";
  write_file(target, as_bytes("old content"));
  // What happens to names in the folder: the copy is written beside the
  // target and takes its place in one rename.
  const int watch = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO), 0);
  ASSERT_TRUE(store->export_to(hash, target).has_value());
  std::vector<std::string> seen;
  alignas(inotify_event) char events[16384];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      const std::string what = (e->mask & IN_CREATE)       ? "create "
                               : (e->mask & IN_MOVED_FROM) ? "from "
                               : (e->mask & IN_MOVED_TO)   ? "to "
                                                           : "write ";
      const std::string line = what + (e->len ? e->name : "");
      if (seen.empty() || seen.back() != line) seen.push_back(line);
      at += sizeof(inotify_event) + e->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(seen, (std::vector<std::string>{"create out.bin.partial", "write out.bin.partial", "from out.bin.partial",
                                            "to out.bin"}));
  EXPECT_EQ(read_file(target), data);
  EXPECT_FALSE(fs::exists(dir.path() / "out.bin.partial"));
  auto bad = store->export_to(hash, dir.path() / "no" / "such" / "dir" / "f");
  EXPECT_FALSE(bad.has_value());
}

TEST(StoreTest, TagsKeepBlobsAndCollectionTakesOnlyUntaggedPartials) {
  TempDir dir;
  auto source = open_store(dir.path() / "a");
  auto store = open_store(dir.path() / "b");
  Hash added = *store->add_bytes(as_bytes("kept"));
  auto removed = store->remove(added);
  ASSERT_FALSE(removed.has_value());
  EXPECT_NE(removed.error().message().find("added/" + added.to_hex()), std::string::npos);

  Hash p1 = *source->add_bytes(random_bytes(3 * kGroupSize, 1));
  Hash p2 = *source->add_bytes(random_bytes(3 * kGroupSize, 2));
  ASSERT_TRUE(copy_groups(*source, *store, p1, GroupRanges::single(0, 1)).has_value());
  ASSERT_TRUE(copy_groups(*source, *store, p2, GroupRanges::single(0, 1)).has_value());
  ASSERT_TRUE(store->set_tag("doc/entry", p2).has_value());
  EXPECT_EQ(*store->collect_garbage(), 1u);
  EXPECT_EQ(store->status(p1).kind, BlobStatus::kMissing);
  EXPECT_EQ(store->status(p2).kind, BlobStatus::kPartial);
  EXPECT_EQ(store->status(added).kind, BlobStatus::kComplete);

  ASSERT_TRUE(store->delete_tag("added/" + added.to_hex()).has_value());
  ASSERT_TRUE(store->remove(added).has_value());
  EXPECT_EQ(store->status(added).kind, BlobStatus::kMissing);
  store.reset();
  auto reopened = open_store(dir.path() / "b");
  EXPECT_EQ(*reopened->tags(), (std::vector<Tag>{{"doc/entry", p2}}));
  EXPECT_EQ(reopened->status(added).kind, BlobStatus::kMissing);
}

TEST(StoreTest, ReopenDropsWhatTheIndexDoesNotVouchFor) {
  TempDir dir;
  Hash good, damaged;
  {
    auto store = open_store(dir.path());
    good = *store->add_bytes(random_bytes(40'000, 1));
    damaged = *store->add_bytes(random_bytes(40'000, 2));
  }
  fs::resize_file(dir.path() / "data" / (damaged.to_hex() + ".data"), 100);
  Hash orphan = core::blake3::hash(as_bytes("orphan"));
  write_file(dir.path() / "data" / (orphan.to_hex() + ".data"), as_bytes("orphan"));
  write_file(dir.path() / "tmp" / "leftover.data", as_bytes("half"));
  auto store = open_store(dir.path());
  EXPECT_EQ(store->status(good).kind, BlobStatus::kComplete);
  EXPECT_EQ(store->status(damaged).kind, BlobStatus::kMissing);
  EXPECT_EQ(store->status(orphan).kind, BlobStatus::kMissing);
  EXPECT_FALSE(fs::exists(dir.path() / "data" / (orphan.to_hex() + ".data")));
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

// A child process opens the store in `dir` and calls `add` with 0, 1, 2, ...
// until it is killed with SIGKILL, `delay` after its add number `first_done`
// went through.
void kill_while_adding(const fs::path& dir, std::chrono::milliseconds delay,
                       const std::function<bool(Store&, unsigned)>& add, unsigned first_done = 0) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto store = Store::open(dir);
    if (!store) _exit(2);
    for (unsigned i = 0;; ++i) {
      if (!add(**store, i)) _exit(3);
      if (i == first_done) (void)!write(ready[1], "x", 1);
    }
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child never added anything";
  close(ready[0]);
  std::this_thread::sleep_for(delay);
  kill(child, SIGKILL);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  ASSERT_TRUE(WIFSIGNALED(wstatus));
}

// A child process adds blobs in a loop and is killed with SIGKILL at a
// random moment; every blob the reopened store calls complete must be whole.
TEST(StoreTest, KillDuringAddLeavesNoCorruptCompleteBlob) {
  // Large blobs go through a temporary file; bodies of one group are
  // written under their final names.
  for (std::size_t base : {std::size_t{4 * 1024 * 1024}, std::size_t{300}}) {
    SCOPED_TRACE(::testing::Message() << "blobs of " << base << " bytes");
    TempDir dir;
    std::mt19937 rng(12345);
    for (int round = 0; round < 6; ++round) {
      kill_while_adding(dir.path(), std::chrono::milliseconds(rng() % 40), [&](Store& store, unsigned i) {
        return store.add_bytes(random_bytes(base + i, round * 1000 + i)).has_value();
      });
      ASSERT_FALSE(HasFatalFailure());

      auto store = open_store(dir.path());
      ASSERT_TRUE(store);
      std::size_t complete = 0;
      auto tags = store->tags();
      ASSERT_TRUE(tags.has_value());
      for (const auto& tag : *tags) {
        if (store->status(tag.hash).kind != BlobStatus::kComplete) continue;
        auto bytes = store->read(tag.hash);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
        EXPECT_EQ(core::blake3::hash(*bytes), tag.hash) << "round " << round;
        ++complete;
      }
      EXPECT_GE(complete, 1u);
      EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
      for (const auto& e : fs::directory_iterator(dir.path() / "data")) {
        auto h = Hash::parse(e.path().stem().string());
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(store->status(*h).kind, BlobStatus::kComplete) << e.path();
      }
    }
  }
}

// A batch is checked whole before anything is written: an empty one, a
// wrong hash or a body of two groups leaves no file and no row; a good one
// stores each blob once, tags it and survives reopening.
TEST(StoreTest, AddManyStoresTheWholeBatchOrNothing) {
  TempDir dir;
  auto store = open_store(dir.path());
  const Bytes a = random_bytes(300, 21), b = random_bytes(kGroupSize, 22), c = random_bytes(0, 23);
  const Bytes two_groups = random_bytes(kGroupSize + 1, 24);
  const Hash ha = core::blake3::hash(a), hb = core::blake3::hash(b), hc = core::blake3::hash(c);
  struct Case {
    const char* name;
    std::vector<WholeBlob> batch;
    const char* error;  // none: accepted
  };
  for (const Case& bad : {Case{"a wrong hash in the middle", {{ha, a}, {hc, b}, {hc, c}},
                               "the content did not match its hash"},
                          Case{"two groups", {{ha, a}, {core::blake3::hash(two_groups), two_groups}},
                               "that blob is too large to store whole"},
                          Case{"empty", {}, nullptr}}) {
    SCOPED_TRACE(bad.name);
    auto added = store->add_many(bad.batch);
    if (bad.error) {
      ASSERT_FALSE(added.has_value());
      EXPECT_EQ(added.error().message(), bad.error);
    } else {
      EXPECT_TRUE(added.has_value());
    }
    for (const Hash& h : {ha, hb, hc}) EXPECT_EQ(store->status(h).kind, BlobStatus::kMissing);
    EXPECT_TRUE(fs::is_empty(dir.path() / "data"));
    EXPECT_TRUE(store->tags()->empty());
  }

  // One of them is here already, another begun by a transfer, one named twice.
  ASSERT_TRUE(store->add_bytes(a).has_value());
  ASSERT_TRUE(store->begin_partial(hb, b.size()).has_value());
  auto added = store->add_many(std::vector<WholeBlob>{{ha, a}, {hb, b}, {hc, c}, {hb, b}});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  EXPECT_TRUE(fs::is_empty(dir.path() / "partial"));
  store.reset();
  auto reopened = open_store(dir.path());
  std::vector<Tag> expected;
  for (const auto& [hash, body] : {std::pair{ha, a}, std::pair{hb, b}, std::pair{hc, c}}) {
    EXPECT_EQ(reopened->status(hash).kind, BlobStatus::kComplete);
    EXPECT_EQ(reopened->read(hash).value_or(Bytes{1}), body);
    expected.push_back({"added/" + hash.to_hex(), hash});
  }
  std::sort(expected.begin(), expected.end(), [](const Tag& x, const Tag& y) { return x.name < y.name; });
  EXPECT_EQ(*reopened->tags(), expected);
}

// A child process adds batches of blobs and is killed with SIGKILL at a
// random moment, between or inside a batch's steps; the reopened store holds
// each batch whole or not at all, and no file it does not list.
TEST(StoreTest, KillDuringAddManyLeavesWholeBatchesOnly) {
  constexpr unsigned kBatch = 40;
  auto batch_bodies = [](unsigned round, unsigned n) {
    std::vector<Bytes> bodies;
    for (unsigned i = 0; i < kBatch; ++i) bodies.push_back(random_bytes(200 + i, round * 100'000 + n * 100 + i));
    return bodies;
  };
  TempDir dir;
  std::mt19937 rng(4242);
  for (unsigned round = 0; round < 6; ++round) {
    kill_while_adding(dir.path(), std::chrono::milliseconds(rng() % 60), [&](Store& store, unsigned n) {
      std::vector<Bytes> bodies = batch_bodies(round, n);
      std::vector<WholeBlob> batch;
      for (const Bytes& body : bodies) batch.push_back({core::blake3::hash(body), body});
      return store.add_many(batch).has_value();
    });
    ASSERT_FALSE(HasFatalFailure());

    auto store = open_store(dir.path());
    ASSERT_TRUE(store);
    std::size_t listed = 0;
    unsigned whole_batches = 0;
    for (unsigned n = 0;; ++n) {
      std::size_t complete = 0;
      for (const Bytes& body : batch_bodies(round, n)) {
        const Hash h = core::blake3::hash(body);
        if (store->status(h).kind != BlobStatus::kComplete) continue;
        EXPECT_EQ(store->read(h).value_or(Bytes{}), body);
        ++complete;
      }
      if (complete == 0) break;
      EXPECT_EQ(complete, kBatch) << "round " << round << ", batch " << n << " stored in part";
      ++whole_batches;
      listed += complete;
    }
    EXPECT_GE(whole_batches, 1u);
    // Earlier rounds' batches and what this one listed, each with its tag,
    // all inside blobs.db: no file left over.
    EXPECT_TRUE(fs::is_empty(dir.path() / "data"));
    const auto tags = *store->tags();
    EXPECT_GE(tags.size(), listed);
    for (const Tag& tag : tags) EXPECT_EQ(store->status(tag.hash).kind, BlobStatus::kComplete) << tag.name;
  }
}

// What a transfer received whole is stored only when it is one group and
// hashes to its name; a refused one leaves no file, and a partial copy gives
// way to the whole one.
TEST(StoreTest, PutWholeKeepsOnlyACheckedBlobOfOneGroup) {
  TempDir dir;
  auto store = open_store(dir.path());
  const Bytes body = random_bytes(300, 7);
  const Hash hash = core::blake3::hash(body);
  const Bytes two_groups = random_bytes(kGroupSize + 1, 8);
  struct Case {
    const char* name;
    Hash hash;
    Bytes data;
    const char* error;
  };
  for (const Case& c : {Case{"another blob's hash", core::blake3::hash(as_bytes("other")), body,
                             "the content did not match its hash"},
                        Case{"one byte short", hash, Bytes(body.begin(), body.end() - 1),
                             "the content did not match its hash"},
                        Case{"two groups", core::blake3::hash(two_groups), two_groups,
                             "that blob is too large to store whole"}}) {
    SCOPED_TRACE(c.name);
    auto put = store->put_whole(c.hash, c.data);
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error().message(), c.error);
    EXPECT_EQ(store->status(c.hash).kind, BlobStatus::kMissing);
    EXPECT_TRUE(fs::is_empty(dir.path() / "data"));
  }

  // A transfer had begun it group by group.
  ASSERT_TRUE(store->begin_partial(hash, body.size()).has_value());
  ASSERT_EQ(store->status(hash).kind, BlobStatus::kPartial);
  auto put = store->put_whole(hash, body);
  ASSERT_TRUE(put.has_value()) << put.error().message();
  EXPECT_EQ(store->status(hash).kind, BlobStatus::kComplete);
  EXPECT_TRUE(fs::is_empty(dir.path() / "partial"));
  // Received, not added: no tag keeps it.
  EXPECT_TRUE(store->tags()->empty());
  EXPECT_TRUE(store->put_whole(hash, body).has_value());

  store.reset();
  auto reopened = open_store(dir.path());
  EXPECT_EQ(reopened->status(hash).kind, BlobStatus::kComplete);
  EXPECT_EQ(reopened->read(hash).value_or(Bytes{}), body);
  EXPECT_TRUE(reopened->remove(hash).has_value());
}

TEST(StoreTest, ReceivedBlobsReadAtOnceAndAreListedByTheClose) {
  TempDir dir;
  auto store = open_store(dir.path());
  std::vector<Bytes> bodies;
  for (std::uint8_t i = 0; i < 20; ++i) bodies.push_back(random_bytes(200 + i, i));
  for (const Bytes& body : bodies) {
    const Hash hash = core::blake3::hash(body);
    ASSERT_TRUE(store->put_whole(hash, body).has_value());
    EXPECT_EQ(store->status(hash).kind, BlobStatus::kComplete);
    EXPECT_EQ(store->read(hash).value_or(Bytes{}), body);
  }
  // Taken away straight after: it stays away, whether or not it was listed.
  const Bytes gone = random_bytes(150, 99);
  const Hash gone_hash = core::blake3::hash(gone);
  ASSERT_TRUE(store->put_whole(gone_hash, gone).has_value());
  ASSERT_TRUE(store->remove(gone_hash).has_value());
  // Taken away and received again: the second copy is the one kept.
  const Bytes back = random_bytes(160, 98);
  const Hash back_hash = core::blake3::hash(back);
  ASSERT_TRUE(store->put_whole(back_hash, back).has_value());
  ASSERT_TRUE(store->remove(back_hash).has_value());
  ASSERT_TRUE(store->put_whole(back_hash, back).has_value());

  store.reset();
  auto reopened = open_store(dir.path());
  for (const Bytes& body : bodies) {
    const Hash hash = core::blake3::hash(body);
    EXPECT_EQ(reopened->status(hash).kind, BlobStatus::kComplete);
    EXPECT_EQ(reopened->read(hash).value_or(Bytes{}), body);
  }
  EXPECT_EQ(reopened->status(gone_hash).kind, BlobStatus::kMissing);
  EXPECT_FALSE(fs::exists(dir.path() / "data" / (gone_hash.to_hex() + ".data")) ||
               fs::exists(dir.path() / "data" / gone_hash.to_hex()));
  EXPECT_EQ(reopened->read(back_hash).value_or(Bytes{}), back);
}

// Puts that come at once are committed together; a put with a bad body
// still fails alone, storing none of its own blobs, and every other lands.
TEST(StoreTest, AsyncPutsThatComeTogetherEachStoreAllOrNothing) {
  TempDir dir;
  auto store = open_store(dir.path());
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 4});
  constexpr int kPuts = 24;
  constexpr int kBad = 7;
  std::vector<std::vector<Hash>> hashes(kPuts);
  std::vector<std::vector<Bytes>> bodies(kPuts);
  for (int p = 0; p < kPuts; ++p) {
    for (int i = 0; i < 5; ++i) {
      bodies[p].push_back(random_bytes(100 + i, static_cast<unsigned>(p * 10 + i)));
      hashes[p].push_back(core::blake3::hash(bodies[p].back()));
    }
  }
  std::vector<Hash> bad_hashes = hashes[kBad];
  bodies[kBad][3].back() ^= 1;  // no longer what its hash names
  std::vector<runtime::JoinHandle<Status>> puts;
  for (int p = 0; p < kPuts; ++p)
    puts.push_back(rt.spawn(store->async_put_many(hashes[p], bodies[p])));
  for (int p = 0; p < kPuts; ++p) {
    SCOPED_TRACE(p);
    Status put = rt.block_on(puts[p].join()).value_or(fail("the put did not run"));
    if (p == kBad) {
      ASSERT_FALSE(put.has_value());
      EXPECT_EQ(put.error().message(), "the content did not match its hash");
      for (const Hash& hash : bad_hashes) EXPECT_EQ(store->status(hash).kind, BlobStatus::kMissing);
      continue;
    }
    ASSERT_TRUE(put.has_value()) << put.error().message();
    for (std::size_t i = 0; i < hashes[p].size(); ++i) EXPECT_EQ(store->read(hashes[p][i]).value_or(Bytes{}), bodies[p][i]);
  }
  store.reset();
  auto reopened = open_store(dir.path());
  for (int p = 0; p < kPuts; ++p) {
    for (std::size_t i = 0; i < hashes[p].size(); ++i)
      EXPECT_EQ(reopened->status(hashes[p][i]).kind, p == kBad ? BlobStatus::kMissing : BlobStatus::kComplete);
  }
}

// A member catching up commits thousands of small batches: blobs.db's log
// grows past many copies back into the database, yet never past its bound,
// and every body is there after a reopen.
TEST(StoreTest, ManySmallCommitsKeepTheLogWithinItsBound) {
  TempDir dir;
  auto store = open_store(dir.path());
  const fs::path log = dir.path() / "blobs.db-wal";
  std::vector<Hash> hashes;
  std::uint64_t largest = 0;
  // One body a commit writes a few pages of the log: enough commits to
  // fill it twice over.
  for (unsigned i = 0; i < 2 * kCheckpointPages / 3; ++i) {
    const Bytes body = random_bytes(300, i);
    hashes.push_back(core::blake3::hash(body));
    ASSERT_TRUE(store->put_whole(hashes.back(), body).has_value());
    std::error_code ec;
    largest = std::max<std::uint64_t>(largest, fs::file_size(log, ec));
  }
  EXPECT_GT(largest, std::uint64_t{4} << 20);  // past SQLite's own 1,000 pages
  EXPECT_LE(largest, static_cast<std::uint64_t>(kLogBytes) + (std::uint64_t{1} << 20));
  store.reset();
  auto reopened = open_store(dir.path());
  for (std::size_t i = 0; i < hashes.size(); ++i)
    ASSERT_EQ(reopened->read(hashes[i]).value_or(Bytes{}), random_bytes(300, static_cast<unsigned>(i))) << i;
}

// Received blobs are listed after their writes, on the store's thread: a
// kill at any moment leaves every listed blob whole and no file unlisted.
TEST(StoreTest, KillDuringPutWholeLeavesOnlyWholeListedBlobs) {
  TempDir dir;
  std::mt19937 rng(777);
  for (int round = 0; round < 4; ++round) {
    kill_while_adding(dir.path(), std::chrono::milliseconds(rng() % 40), [&](Store& store, unsigned i) {
      const Bytes body = random_bytes(300 + i, round * 1000 + i);
      return store.put_whole(core::blake3::hash(body), body).has_value();
    });
    ASSERT_FALSE(HasFatalFailure());

    auto store = open_store(dir.path());
    ASSERT_TRUE(store);
    for (const auto& e : fs::directory_iterator(dir.path() / "data")) {
      if (e.path().extension() != ".data") continue;
      auto h = Hash::parse(e.path().stem().string());
      ASSERT_TRUE(h.has_value());
      ASSERT_EQ(store->status(*h).kind, BlobStatus::kComplete) << e.path() << " round " << round;
      auto bytes = store->read(*h);
      ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
      EXPECT_EQ(core::blake3::hash(*bytes), *h) << "round " << round;
    }
  }
}

// What a writer adds behind reads at once and carries its "added/" tag; the
// same body added twice, or first received, is stored once and tagged once;
// content of more than one group goes the durable way at once.
TEST(StoreTest, AddedBehindReadsAtOnceWithItsTag) {
  TempDir dir;
  auto store = open_store(dir.path());
  const Bytes body = random_bytes(300, 1);
  auto added = store->add_bytes_behind(body);
  ASSERT_TRUE(added.has_value()) << added.error().message();
  EXPECT_EQ(*added, core::blake3::hash(body));
  EXPECT_EQ(store->read(*added).value_or(Bytes{}), body);
  EXPECT_EQ(store->add_bytes_behind(body).value_or(Hash{}), *added);

  const Bytes received = random_bytes(310, 2);
  const Hash received_hash = core::blake3::hash(received);
  ASSERT_TRUE(store->put_whole(received_hash, received).has_value());
  store->settle();
  ASSERT_TRUE(store->add_bytes_behind(received).has_value());

  const Bytes large = random_bytes(kGroupSize * 3 + 5, 3);
  auto large_hash = store->add_bytes_behind(large);
  ASSERT_TRUE(large_hash.has_value()) << large_hash.error().message();
  EXPECT_EQ(store->read(*large_hash).value_or(Bytes{}), large);

  const std::vector<Tag> tagged{{"added/" + added->to_hex(), *added},
                                {"added/" + large_hash->to_hex(), *large_hash},
                                {"added/" + received_hash.to_hex(), received_hash}};
  auto sorted = [](std::vector<Tag> tags) {
    std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.name < b.name; });
    return tags;
  };
  EXPECT_EQ(sorted(*store->tags()), sorted(tagged));
  EXPECT_FALSE(store->remove(*added).has_value()) << "a tag keeps what was added";
  store.reset();
  auto reopened = open_store(dir.path());
  EXPECT_EQ(sorted(*reopened->tags()), sorted(tagged));
  for (const Hash& h : {*added, received_hash, *large_hash}) EXPECT_EQ(reopened->status(h).kind, BlobStatus::kComplete);
}

// The bodies stored behind last stay in memory, byte for byte, whether or
// not their sync has come, up to the bound, the oldest going first, as does
// one held ahead of its put; one stored durably, too large or removed is not
// kept.
TEST(StoreTest, TheBodiesStoredBehindLastAreHeldExactlyWithinTheBound) {
  TempDir dir;
  auto store = open_store(dir.path(), StoreOptions{.held_body_bytes = 1000});
  std::vector<std::pair<Hash, Bytes>> stored;
  for (std::uint64_t i = 0; i < 5; ++i) {
    Bytes body = random_bytes(300, 40 + i);
    stored.emplace_back(store->add_bytes_behind(body).value(), std::move(body));
  }
  store->settle();
  // 5 x 300 bytes against a bound of 1000: the last three.
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& [hash, body] = stored[i];
    auto held = store->held_body(hash);
    if (i < 2) {
      EXPECT_EQ(held, nullptr) << "body " << i;
    } else {
      ASSERT_NE(held, nullptr) << "body " << i;
      EXPECT_EQ(*held, body);
    }
    EXPECT_EQ(store->read(hash).value_or(Bytes{}), body);
  }

  struct Case {
    std::string name;
    Bytes body;
    std::function<Status(Store&, const Hash&, const Bytes&)> store;
    bool held;
  };
  const std::vector<Case> cases{
      {"received", random_bytes(300, 50), [](Store& s, const Hash& h, const Bytes& b) { return s.put_whole(h, b); }, true},
      {"durable", random_bytes(300, 51), [](Store& s, const Hash&, const Bytes& b) -> Status {
         QUOR_TRY(s.add_bytes(b));
         return ok();
       }, false},
      {"over the bound", random_bytes(1001, 52),
       [](Store& s, const Hash&, const Bytes& b) -> Status {
         QUOR_TRY(s.add_bytes_behind(b));
         return ok();
       }, false},
      {"held ahead of its put", random_bytes(300, 54),
       [](Store& s, const Hash&, const Bytes& b) -> Status {
         s.hold_ahead(b);
         return ok();
       },
       true},
      {"removed", random_bytes(300, 53),
       [](Store& s, const Hash& h, const Bytes& b) -> Status {
         QUOR_TRY(s.put_whole(h, b));
         return s.remove(h);
       },
       false},
  };
  for (const Case& c : cases) {
    const Hash hash = core::blake3::hash(c.body);
    ASSERT_TRUE(c.store(*store, hash, c.body).has_value()) << c.name;
    auto held = store->held_body(hash);
    EXPECT_EQ(held != nullptr, c.held) << c.name;
    if (held) {
      EXPECT_EQ(*held, c.body) << c.name;
    }
  }
}

// A store of the earlier layout wrote small blobs behind as files noted in
// behind.log. What such a killed writer left in data/ unlisted is kept only
// when behind.log names it and it is a blob of one group whose data hashes
// to its name beside its outboard; the rest goes (a whole file the log does
// not name is a batch's, kept whole or not at all), and what was kept moves
// into blobs.db: it survives a second reopen, its files and the log gone.
TEST(StoreTest, ReopenListsWholeBlobsLeftBehindAndDropsTheRest) {
  TempDir dir;
  open_store(dir.path()).reset();
  std::string log;
  auto leave = [&](const Hash& name, ByteView data, bool with_outboard, bool noted) {
    write_file(dir.path() / "data" / (name.to_hex() + ".data"), data);
    if (with_outboard) write_file(dir.path() / "data" / (name.to_hex() + ".obao"), {});
    if (noted) log += name.to_hex() + "\n";
  };
  struct Left {
    const char* name;
    Bytes data;
    Hash hash;
  };
  auto left = [](const char* name, Bytes data) { return Left{name, data, core::blake3::hash(data)}; };
  const Left whole = left("whole", random_bytes(300, 1));
  leave(whole.hash, whole.data, true, true);
  const Left torn = left("torn", random_bytes(300, 2));
  leave(torn.hash, ByteView(torn.data).first(120), true, true);
  const Left lone = left("without its outboard", random_bytes(300, 3));
  leave(lone.hash, lone.data, false, true);
  const Left large = left("two groups", random_bytes(kGroupSize + 10, 4));
  leave(large.hash, large.data, true, true);
  const Left batch = left("not in the log", random_bytes(300, 5));
  leave(batch.hash, batch.data, true, false);
  write_file(dir.path() / "behind.log", as_bytes(log));

  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open == 0 ? "first reopen" : "second reopen");
    auto store = open_store(dir.path());
    EXPECT_EQ(store->read(whole.hash).value_or(Bytes{}), whole.data);
    for (const Left& gone : {whole, torn, lone, large, batch}) {
      SCOPED_TRACE(gone.name);
      if (gone.hash != whole.hash) {
        EXPECT_EQ(store->status(gone.hash).kind, BlobStatus::kMissing);
      }
      EXPECT_FALSE(fs::exists(dir.path() / "data" / (gone.hash.to_hex() + ".data")));
      EXPECT_FALSE(fs::exists(dir.path() / "data" / (gone.hash.to_hex() + ".obao")));
    }
    EXPECT_FALSE(fs::exists(dir.path() / "behind.log"));
  }
}

// A child adds bodies behind and settles after every fourth, telling the
// parent how far it settled, until it is killed. Reopened: every file in
// data/ is listed and whole, and every settled body is there with its tag
// (a tag is only written when its body is listed by the store's own thread).
TEST(StoreTest, KillDuringAddBehindKeepsSettledBodiesAndOnlyWholeOnes) {
  TempDir dir;
  std::mt19937 rng(4242);
  unsigned first = 0;
  for (int round = 0; round < 4; ++round) {
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    const unsigned base = first;
    kill_while_adding(dir.path(), std::chrono::milliseconds(5 + rng() % 40), [&](Store& store, unsigned i) {
      if (!store.add_bytes_behind(random_bytes(300, base + i)).has_value()) return false;
      if (i % 4 != 3) return true;
      store.settle();
      const unsigned settled = base + i;
      return write(told[1], &settled, sizeof settled) == sizeof settled;
    }, 3);
    ASSERT_FALSE(HasFatalFailure());
    close(told[1]);
    std::optional<unsigned> settled;
    for (unsigned n; read(told[0], &n, sizeof n) == sizeof n;) settled = n;
    close(told[0]);

    auto store = open_store(dir.path());
    ASSERT_TRUE(store);
    for (const auto& e : fs::directory_iterator(dir.path() / "data")) {
      auto h = Hash::parse(e.path().stem().string());
      ASSERT_TRUE(h.has_value());
      ASSERT_EQ(store->status(*h).kind, BlobStatus::kComplete) << e.path() << " round " << round;
      EXPECT_EQ(core::blake3::hash(store->read(*h).value_or(Bytes{})), *h) << "round " << round;
    }
    ASSERT_TRUE(settled.has_value()) << "round " << round << ": the child told of no settle";
    const auto tags = *store->tags();
    for (unsigned i = base; i <= *settled; ++i) {
      const Hash h = core::blake3::hash(random_bytes(300, i));
      EXPECT_EQ(store->status(h).kind, BlobStatus::kComplete) << "body " << i << " round " << round;
      EXPECT_TRUE(std::count(tags.begin(), tags.end(), Tag{"added/" + h.to_hex(), h}) == 1) << "body " << i;
    }
    first = *settled + 1000;
  }
}

// The bytes a reader gives for a walk over the whole blob, as serving sends
// them.
Bytes served_bytes(const Store& store, const Hash& hash) {
  auto reader = store.reader(hash);
  if (!reader) return {};
  std::vector<Step> steps;
  Walk walk((*reader)->size(), GroupRanges::from(0));
  for (Step s = walk.next(); s.kind != Step::kDone; s = walk.next()) {
    steps.push_back(s);
    walk.advance();
  }
  Bytes out(encoded_size((*reader)->size(), GroupRanges::from(0)));
  if (!(*reader)->read_steps(steps, out.data())) return {};
  return out;
}

// Blobs of one group (up to 16 KiB, an empty one too) live inside blobs.db
// and leave no file; one byte more and the blob is a data file with its
// outboard. Either way it reads, serves, exports and survives reopening
// the same, and removing it leaves nothing behind.
TEST(StoreTest, BlobsOfOneGroupLiveInBlobsDbAndLargerOnesInFiles) {
  struct Case {
    std::size_t size;
    bool in_files;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{kGroupSize, false}, Case{kGroupSize + 1, true}}) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes");
    TempDir dir;
    const Bytes data = random_bytes(c.size, static_cast<unsigned>(c.size) + 3);
    Hash hash;
    {
      auto store = open_store(dir.path());
      auto added = store->add_bytes(data);
      ASSERT_TRUE(added.has_value()) << added.error().message();
      hash = *added;
      EXPECT_EQ(hash, core::blake3::hash(data));
    }
    EXPECT_EQ(fs::exists(dir.path() / "data" / (hash.to_hex() + ".data")), c.in_files);
    EXPECT_EQ(fs::is_empty(dir.path() / "data"), !c.in_files);

    auto store = open_store(dir.path());
    EXPECT_EQ(store->status(hash).kind, BlobStatus::kComplete);
    EXPECT_EQ(store->read(hash).value_or(Bytes{1}), data);
    const Bytes served = served_bytes(*store, hash);
    if (!c.in_files) {
      EXPECT_EQ(served, data) << "one group goes out as its bytes alone";
    }
    EXPECT_EQ(served.size(), encoded_size(c.size, GroupRanges::from(0)));
    ASSERT_TRUE(store->export_to(hash, dir.path() / "out").has_value());
    EXPECT_EQ(read_file(dir.path() / "out"), data);
    EXPECT_FALSE(fs::exists(dir.path() / "out.partial"));

    ASSERT_TRUE(store->delete_tag("added/" + hash.to_hex()).has_value());
    ASSERT_TRUE(store->remove(hash).has_value());
    EXPECT_EQ(store->read(hash).error().message(), "that blob is not here");
    EXPECT_TRUE(fs::is_empty(dir.path() / "data"));
    store.reset();
    EXPECT_EQ(open_store(dir.path())->status(hash).kind, BlobStatus::kMissing);
  }
}

// A body a store of the earlier layout kept as a file still reads, serves
// the same bytes as one kept in blobs.db, exports, and goes when removed:
// nothing moves, nothing is lost.
TEST(StoreTest, ABodyKeptAsAFileStillReadsServesAndGoes) {
  TempDir dir;
  const Bytes old_body = random_bytes(700, 41), new_body = random_bytes(700, 42);
  open_store(dir.path()).reset();
  auto left = leave_file_body(dir.path(), old_body);
  ASSERT_TRUE(left.has_value()) << left.error().message();
  const Hash old_hash = *left;

  auto store = open_store(dir.path());
  EXPECT_EQ(store->status(old_hash).kind, BlobStatus::kComplete);
  EXPECT_EQ(store->read(old_hash).value_or(Bytes{}), old_body);
  EXPECT_EQ(served_bytes(*store, old_hash), old_body);
  ASSERT_TRUE(store->export_to(old_hash, dir.path() / "out").has_value());
  EXPECT_EQ(read_file(dir.path() / "out"), old_body);
  // Adding it again keeps the one copy; new bodies go into blobs.db beside it.
  EXPECT_EQ(store->add_bytes(old_body).value_or(Hash{}), old_hash);
  const Hash new_hash = *store->add_bytes(new_body);
  EXPECT_FALSE(fs::exists(dir.path() / "data" / (new_hash.to_hex() + ".data")));
  ASSERT_TRUE(fs::exists(dir.path() / "data" / (old_hash.to_hex() + ".data")));

  store.reset();
  store = open_store(dir.path());
  EXPECT_EQ(store->read(old_hash).value_or(Bytes{}), old_body);
  EXPECT_EQ(store->read(new_hash).value_or(Bytes{}), new_body);
  ASSERT_TRUE(store->delete_tag("added/" + old_hash.to_hex()).has_value());
  ASSERT_TRUE(store->remove(old_hash).has_value());
  EXPECT_TRUE(fs::is_empty(dir.path() / "data"));
  EXPECT_EQ(store->status(old_hash).kind, BlobStatus::kMissing);
}

// A writer keeps a body, then writes an entry that names it, as a document
// does, and is killed at a random moment, bodies added behind, received or
// added in batches alike. After each kill every entry it wrote names a body
// the reopened store holds whole.
TEST(StoreTest, KillBetweenBodyAndEntryLeavesNoEntryWithoutItsBody) {
  TempDir dir;
  const fs::path entries = dir.path() / "entries";
  std::mt19937 rng(9090);
  for (unsigned round = 0; round < 4; ++round) {
    kill_while_adding(dir.path() / "store", std::chrono::milliseconds(rng() % 40), [&](Store& store, unsigned i) {
      const Bytes body = random_bytes(100 + (i * 37) % kGroupSize, round * 100'000 + i);
      const Hash hash = core::blake3::hash(body);
      const WholeBlob blob{hash, body};
      bool kept = false;
      switch (i % 3) {
        case 0: kept = store.add_bytes_behind(body).has_value(); break;
        case 1: kept = store.put_whole(hash, body).has_value(); break;
        default: kept = store.add_many(std::span(&blob, 1)).has_value(); break;
      }
      if (!kept) return false;
      const std::string line = hash.to_hex() + "\n";
      const int fd = ::open(entries.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      if (fd >= 0) ::close(fd);
      return written;
    });
    ASSERT_FALSE(HasFatalFailure());

    auto store = open_store(dir.path() / "store");
    ASSERT_TRUE(store);
    std::ifstream in(entries);
    std::size_t named = 0;
    for (std::string line; std::getline(in, line);) {
      auto hash = Hash::parse(line);
      if (!hash) continue;  // the kill tore the last line
      ++named;
      ASSERT_EQ(store->status(*hash).kind, BlobStatus::kComplete) << "round " << round << ", entry " << named;
      EXPECT_EQ(core::blake3::hash(store->read(*hash).value_or(Bytes{})), *hash);
    }
    EXPECT_GE(named, round + 1);
    EXPECT_TRUE(fs::is_empty(dir.path() / "store" / "data"));
  }
}

}  // namespace
}  // namespace quor::platform::blobs
