// Folding stream events into the Standard cache against raw SQLite inserts of
// the same rows, in one run. Both write "message" and "reaction" events one
// transaction each, into files with the same tables and settings (the raw
// side writes into a file the cache created); the raw side gets its keys and
// JSON made in advance, so the difference is what the cache adds: building
// keys and JSON, the index lookup, and its transaction wrapper. The load
// average shows how busy the machine was.
// Usage: standard_cache_compare [events, default 100000] [rounds, default 3]
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/json/record.h"
#include "formats/standard_records.h"
#include "src/standard/cache.h"

namespace {

namespace fs = std::filesystem;
namespace cache = quor::standard::cache;
namespace json = quor::formats::json;
using quor::core::standard::Frame;
using quor::core::standard::ServerId;
using Clock = std::chrono::steady_clock;

const ServerId kServer = *ServerId::from_str("std-0123456789abcdef0123456789abcdef");
const std::string kInstance = "https://chat.example";
const std::string kAccount(64, 'a');

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Even events post a message, odd ones react to the message before them.
std::vector<Frame> make_frames(std::size_t n) {
  std::vector<Frame> frames;
  frames.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string channel = "channel-" + std::to_string(i % 8);
    std::string message = "message-" + std::to_string(i / 2);
    Frame f{.seq = i + 1, .server = kServer, .event = {}};
    if (i % 2 == 0) {
      f.event = quor::core::standard::Message{
          .id = message, .channel_id = channel, .author_account = kAccount, .author_device = "device-1",
          .timestamp_ms = 1'700'000'000'000 + i, .text = "a message of about the length people write in a chat"};
    } else {
      channel = "channel-" + std::to_string((i - 1) % 8);
      f.event = quor::core::standard::event::ReactionChanged{
          .reaction = {channel, message, "👍", kAccount, "device-1"}, .on = true};
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

// What the cache writes for each event, made before the clock starts.
enum Table { kIndex, kMessages, kReactions };
struct Row {
  Table table;
  std::string key, value;
};
std::vector<std::vector<Row>> make_rows(const std::vector<Frame>& frames) {
  std::vector<std::vector<Row>> rows;
  rows.reserve(frames.size());
  for (const Frame& f : frames) {
    std::vector<Row> r;
    if (auto* m = std::get_if<quor::core::standard::Message>(&f.event)) {
      std::string key = cache::message_key(kServer, m->channel_id, m->timestamp_ms, m->id);
      r.push_back({kIndex, cache::key_of({kServer.as_str(), m->id}), key});
      r.push_back({kMessages, key, json::write(*m)});
    } else {
      const auto& e = std::get<quor::core::standard::event::ReactionChanged>(f.event);
      const auto& re = e.reaction;
      r.push_back({kReactions, cache::key_of({kServer.as_str(), re.channel_id, re.message_id, re.emoji, re.account}),
                   json::write(re)});
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

bool check(int rc, sqlite3* db) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE) return true;
  std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
  return false;
}

double run_cache(const fs::path& file, const std::vector<Frame>& frames) {
  cache::Cache c = cache::Cache::open(file);
  auto start = Clock::now();
  for (const Frame& f : frames) c.apply(kInstance, f);
  double took = seconds_since(start);
  if (c.seq(kInstance) != frames.size()) std::fprintf(stderr, "the cache did not take every event\n"), std::exit(1);
  return took;
}

// Prepared inserts of ready rows, one transaction per event, on a file the
// cache made (its tables, write-ahead log) with the cache's synchronous mode.
double run_raw(const fs::path& file, const std::vector<std::vector<Row>>& rows) {
  { cache::Cache made = cache::Cache::open(file); }
  sqlite3* db = nullptr;
  if (!check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db))
    std::exit(1);
  if (!check(sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr), db)) std::exit(1);
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (!check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db)) std::exit(1);
    return s;
  };
  sqlite3_stmt* begin = prepare("BEGIN IMMEDIATE");
  sqlite3_stmt* commit = prepare("COMMIT");
  sqlite3_stmt* put_message = prepare("INSERT OR REPLACE INTO \"messages\"(k, v) VALUES(?1, ?2)");
  sqlite3_stmt* put_index = prepare("INSERT OR REPLACE INTO \"message-keys\"(k, v) VALUES(?1, ?2)");
  sqlite3_stmt* put_reaction = prepare("INSERT OR REPLACE INTO \"reactions\"(k, v) VALUES(?1, ?2)");
  sqlite3_stmt* put_seq = prepare("INSERT OR REPLACE INTO \"seq\"(k, v) VALUES(?1, ?2)");
  auto step = [&](sqlite3_stmt* s) {
    if (!check(sqlite3_step(s), db)) std::exit(1);
    sqlite3_reset(s);
  };
  auto bind = [](sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_blob(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  };

  auto start = Clock::now();
  std::uint64_t seq = 0;
  for (const auto& event : rows) {
    step(begin);
    for (const Row& r : event) {
      sqlite3_stmt* s = r.table == kIndex ? put_index : r.table == kMessages ? put_message : put_reaction;
      bind(s, 1, r.key);
      bind(s, 2, r.value);
      step(s);
    }
    bind(put_seq, 1, kInstance);
    sqlite3_bind_int64(put_seq, 2, static_cast<sqlite3_int64>(++seq));
    step(put_seq);
    step(commit);
  }
  double took = seconds_since(start);
  for (sqlite3_stmt* s : {begin, commit, put_message, put_index, put_reaction, put_seq}) sqlite3_finalize(s);
  sqlite3_close(db);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string pattern = (fs::temp_directory_path() / "quor-cache-bench-XXXXXX").string();
  fs::path dir = ::mkdtemp(pattern.data());

  auto frames = make_frames(n);
  auto rows = make_rows(frames);
  std::printf("%zu events (%zu message, %zu reaction), one transaction each, best of %d rounds\n", n, (n + 1) / 2,
              n / 2, rounds);

  // Rounds alternate, so that a burst of other work on a shared machine does
  // not land on one side only; the best round of each counts.
  double best_cache = 1e300, best_raw = 1e300;
  for (int r = 0; r < rounds; ++r) {
    fs::path a = dir / ("cache-" + std::to_string(r) + ".db");
    fs::path b = dir / ("raw-" + std::to_string(r) + ".db");
    double c = run_cache(a, frames);
    double w = run_raw(b, rows);
    std::printf("round %d: apply %.0f ms, raw %.0f ms\n", r + 1, c * 1e3, w * 1e3);
    best_cache = std::min(best_cache, c);
    best_raw = std::min(best_raw, w);
  }
  std::printf("Cache::apply: %.0f ms, %.1f us per event\n", best_cache * 1e3, best_cache * 1e6 / static_cast<double>(n));
  std::printf("raw SQLite:   %.0f ms, %.1f us per event\n", best_raw * 1e3, best_raw * 1e6 / static_cast<double>(n));
  std::printf("ratio: %.2f (goal <= 2)\n", best_cache / best_raw);
  double load[3] = {};
  if (::getloadavg(load, 3) == 3) std::printf("load average: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
