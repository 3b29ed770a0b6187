/*
 * Checks which entries want their body fetched now and which count as backfill, by building
 * entries with a chosen key, write time and content and giving them to both predicates. The key
 * holds a message's own time, while the entry's timestamp holds when it was written, and the table
 * moves them around two limits. The cases run against the fixed kNow, so the real clock plays no
 * part.
 */
#include "src/p2p/content/freshness.h"

#include <gtest/gtest.h>

#include <string>

#include "core/blake3.h"
#include "core/schema_keys.h"

namespace quor::p2p::content {
namespace {

namespace docs = platform::docs;

constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr std::uint64_t kMessageTime = kNow - 1'000'000;

docs::Entry entry(std::string key, std::uint64_t written_ms, bool empty = false) {
  docs::Entry e;
  e.key = Bytes(key.begin(), key.end());
  // Written at a millisecond and some microseconds: the remainder is dropped.
  e.timestamp = written_ms * 1000 + 999;
  const std::string body = empty ? "" : "sealed body";
  e.content_hash = core::blake3::hash(as_bytes(body));
  e.content_len = body.size();
  return e;
}

std::string message(std::uint64_t at) { return core::schema::message_key("c1", at, "dev", "m1"); }

TEST(Freshness, MessagesAreFreshUpToTheLimitsAndHistoryBeyond) {
  struct Case {
    const char* what;
    docs::Entry entry;
    std::uint64_t now;
    bool fresh;
    bool backfill;
  };
  // A message may be written up to 600,000 ms after its own time and be up to 259,200,000 ms old
  // (72 * 3,600,000), both limits included. A write time before the message time, or a message
  // time after now, counts as fresh, so an unsigned difference must not wrap there.
  const Case cases[] = {
      {"written at once", entry(message(kMessageTime), kMessageTime), kNow, true, false},
      {"written 600,000 ms late", entry(message(kMessageTime), kMessageTime + 600'000), kNow, true, false},
      {"written 600,001 ms late", entry(message(kMessageTime), kMessageTime + 600'001), kNow, false, true},
      {"written before its time", entry(message(kMessageTime), kMessageTime - 5'000'000), kNow, true, false},
      {"exactly 72 hours old", entry(message(kNow - 259'200'000), kNow - 259'200'000), kNow, true, false},
      {"72 hours and 1 ms old", entry(message(kNow - 259'200'001), kNow - 259'200'001), kNow, false, true},
      {"from the future", entry(message(kNow + 10'000'000), kNow + 10'000'000), kNow, true, false},
      {"older layout",
       entry("channel/c1/msg/" + message(kMessageTime).substr(7), kMessageTime), kNow, true, false},
      {"empty message entry", entry(message(kMessageTime), kMessageTime, true), kNow, false, false},
      {"reaction", entry("react/c1/m1/x/", kMessageTime), kNow, false, false},
      {"channel metadata", entry("channel/c1/meta", kMessageTime), kNow, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wants_body_now(c.entry, c.now), c.fresh) << c.what;
    EXPECT_EQ(is_backfill(c.entry, c.now), c.backfill) << c.what;
  }
}

}  // namespace
}  // namespace quor::p2p::content
