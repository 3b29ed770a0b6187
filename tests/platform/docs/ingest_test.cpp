#include "platform/docs/ingest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/docs/store.h"
#include "platform/runtime/runtime.h"

namespace quor::platform::docs {
namespace {

namespace fs = std::filesystem;

class IngestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quor-ingest-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    auto opened = Store::open(dir_ / "docs.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = *opened;
    ASSERT_TRUE(store_->import_namespace(ns_.id()));
  }
  void TearDown() override {
    store_.reset();
    fs::remove_all(dir_);
  }

  // Entries as a peer would send them: keys "k00000", "k00001", ...
  std::vector<SignedEntry> entries(std::size_t n, std::uint64_t timestamp = 1000) {
    std::vector<SignedEntry> out;
    for (std::size_t i = 0; i < n; ++i) {
      char key[24];
      std::snprintf(key, sizeof key, "k%05zu", i);
      std::string content = "value " + std::to_string(i);
      Entry e{ns_.id(), author_.id(), Bytes(key, key + 6), timestamp, core::blake3::hash(as_bytes(content)),
              content.size()};
      out.push_back(SignedEntry::sign(std::move(e), ns_, author_));
    }
    return out;
  }
  static std::string key_of(const SignedEntry& e) { return std::string(e.entry.key.begin(), e.entry.key.end()); }

  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2}};
  fs::path dir_;
  std::shared_ptr<Store> store_;
  NamespaceSecret ns_ = NamespaceSecret::generate();
  Author author_ = Author::generate();
};

// More than the pipeline holds at once, in small batches: every entry is
// stored and reported once, in the order handed over; one no newer than what
// is stored is not reported.
TEST_F(IngestTest, StoresAndReportsEveryEntryInOrder) {
  auto batch = entries(Ingest::kMaxPending + 300);
  std::vector<std::string> reported;
  OnInsert on_insert = [&](const SignedEntry& e) { reported.push_back(key_of(e)); };
  Status done = rt_.block_on([&]() -> runtime::Task<Status> {
    Ingest ingest(store_);
    for (std::size_t from = 0; from < batch.size(); from += 100) {
      std::vector<SignedEntry> part(batch.begin() + static_cast<std::ptrdiff_t>(from),
                                    batch.begin() + static_cast<std::ptrdiff_t>(std::min(batch.size(), from + 100)));
      auto added = co_await ingest.add(std::move(part), on_insert);
      if (!added) co_return added;
    }
    // The same entry again is not newer.
    std::vector<SignedEntry> repeated = {batch.front()};
    auto again = co_await ingest.add(std::move(repeated), on_insert);
    if (!again) co_return again;
    co_return co_await ingest.finish(on_insert);
  }());
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_EQ(reported.size(), batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) ASSERT_EQ(reported[i], key_of(batch[i])) << i;
  auto held = store_->count(ns_.id());
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, batch.size());
}

// The first entries of a large hand-over are stored and reported while the
// later ones are still being checked, not once all of them are: a member
// back after an absence sees its first messages early.
TEST_F(IngestTest, FirstEntriesAreReportedBeforeTheLastAreChecked) {
  auto batch = entries(2040);
  std::optional<std::size_t> held_at_first;
  OnInsert on_insert = [&](const SignedEntry&) {
    if (!held_at_first) held_at_first = store_->count(ns_.id()).value();
  };
  Status done = rt_.block_on([&]() -> runtime::Task<Status> {
    Ingest ingest(store_);
    auto added = co_await ingest.add(batch, on_insert);
    if (!added) co_return added;
    co_return co_await ingest.finish(on_insert);
  }());
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_TRUE(held_at_first);
  EXPECT_LT(*held_at_first, batch.size());
  EXPECT_EQ(*store_->count(ns_.id()), batch.size());
}

// A forged entry in the middle of a large hand-over fails the ingest: the
// entries before it stay, none after it is stored, whatever thread checked them.
TEST_F(IngestTest, ForgedEntryKeepsWhatCameBeforeAndNothingAfter) {
  struct Case {
    std::size_t forged;
    bool namespace_signature;
    std::string error;
  };
  for (const Case& c : {Case{Ingest::kCheckBatch + 12, false, "entry is not signed by its author"},
                         Case{0, true, "entry is not signed by its document"},
                         Case{2 * Ingest::kCheckBatch + 5, false, "entry is not signed by its author"}}) {
    SCOPED_TRACE(c.forged);
    ns_ = NamespaceSecret::generate();
    ASSERT_TRUE(store_->import_namespace(ns_.id()));
    auto batch = entries(3 * Ingest::kCheckBatch + 40);
    auto& sig = c.namespace_signature ? batch[c.forged].namespace_signature : batch[c.forged].author_signature;
    sig[7] ^= 1;
    std::vector<std::string> reported;
    OnInsert on_insert = [&](const SignedEntry& e) { reported.push_back(key_of(e)); };
    Status done = rt_.block_on([&]() -> runtime::Task<Status> {
      Ingest ingest(store_);
      auto added = co_await ingest.add(batch, on_insert);
      if (!added) co_return added;
      co_return co_await ingest.finish(on_insert);
    }());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.error);
    ASSERT_EQ(reported.size(), c.forged);
    for (std::size_t i = 0; i < c.forged; ++i) ASSERT_EQ(reported[i], key_of(batch[i]));
    auto held = store_->count(ns_.id());
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, c.forged);
  }
}

// A batch for a document this replica does not hold is refused whole.
TEST_F(IngestTest, DocumentNotHeldIsRefused) {
  auto batch = entries(10);
  ns_ = NamespaceSecret::generate();
  auto foreign = entries(10);
  batch.insert(batch.end(), foreign.begin(), foreign.end());
  Status done = rt_.block_on([&]() -> runtime::Task<Status> {
    Ingest ingest(store_);
    const OnInsert none;
    auto added = co_await ingest.add(batch, none);
    if (!added) co_return added;
    co_return co_await ingest.finish(none);
  }());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "document not held");
}

}  // namespace
}  // namespace quor::platform::docs
