// The Standard cache on a real database file in a temporary directory: its
// tables, list replacement, paging, the fold of stream events, and what it
// does when the file cannot be opened or a commit fails.
#include "src/standard/cache.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/logging.h"
#include "tests/support/state/temp_dir.h"

namespace quor::standard::cache {
namespace {

namespace fs = std::filesystem;
namespace event = core::standard::event;
using core::standard::Frame;
using core::standard::ServerId;
using quor::testing::TempDir;

// Two servers, so that each case can check that work on one leaves the other alone. kS sorts
// before kT, which the expected key lists below rely on.
const ServerId kS = *ServerId::from_str("std-0123456789abcdef0123456789abcdef");
const ServerId kT = *ServerId::from_str("std-fedcba9876543210fedcba9876543210");
const std::string kI = "https://chat.example";
// 64 lowercase hex digits, the form the cache accepts as a file hash; the files case shows the
// same length in capitals being refused.
const std::string kHash(64, 'a');

// The builders fill the fields no case cares about with fixed values, so equal arguments give
// equal records and whole lists can be compared with ==.
core::standard::Server server(const ServerId& id, std::string name = "S") {
  return {.id = id, .name = std::move(name), .owner = "owner", .created_at = 1};
}
core::standard::Channel channel(std::string id) { return {.id = std::move(id), .name = "general"}; }
core::standard::Member member(std::string account) { return {.account = std::move(account), .username = "u"}; }
core::standard::Message message(std::string id, std::string channel, std::uint64_t ts) {
  return {.id = std::move(id), .channel_id = std::move(channel), .author_account = "a", .author_device = "d",
          .timestamp_ms = ts, .text = "hi"};
}
// The device has a default because it does not tell entries apart: a second reaction with the same
// emoji and account replaces the first, whatever its device.
core::standard::Reaction reaction(std::string channel, std::string message, std::string emoji, std::string account,
                                  std::string device = "d1") {
  // Initialised by position: channel, message, emoji, account, device. All five are strings, so
  // the compiler would not notice a swap.
  return {std::move(channel), std::move(message), std::move(emoji), std::move(account), std::move(device)};
}
KnownFile known_file(std::string hash, std::string channel = "c") {
  return {.channel_id = std::move(channel),
          .attachment = {.blob_hash = std::move(hash), .filename = "f.txt", .size = 3, .mime = "text/plain"}};
}
// The event parameter is built implicitly from a record or an event struct, which lets the cases
// pass server(...), channel(...) or event::Reset{} directly.
Frame frame(std::uint64_t seq, std::optional<ServerId> server, core::standard::Event e) {
  return {.seq = seq, .server = std::move(server), .event = std::move(e)};
}

// Keeps the order the cache returned, so a comparison of ids checks the sorting as well as the
// contents.
std::vector<std::string> ids(const std::vector<core::standard::Message>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.id);
  return out;
}
std::vector<std::string> ids(const std::vector<core::standard::Channel>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.id);
  return out;
}
std::vector<std::string> ids(const std::vector<core::standard::Member>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.account);
  return out;
}
// "message emoji account device" for each reaction.
std::vector<std::string> ids(const std::vector<core::standard::Reaction>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.message_id + " " + r.emoji + " " + r.account + " " + r.device);
  return out;
}

// The file as a second connection sees it: one table's keys in order, or a
// statement run against it.
std::vector<std::string> raw_keys(const fs::path& path, const std::string& table) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  // Read-only, so a missing file fails the check and is not created by looking at it. EXPECT is
  // used because ASSERT returns from the function without a value, which this one cannot do.
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  // The quotes are needed for "message-keys", whose hyphen would otherwise read as a minus sign.
  std::string sql = "SELECT k FROM \"" + table + "\" ORDER BY k";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // Keys are blobs, which have no terminating zero, so the length comes from SQLite. Blobs also
  // sort byte by byte, the same order std::string uses.
  while (sqlite3_step(s) == SQLITE_ROW)
    out.emplace_back(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                     static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
  // Before the close: sqlite3_close refuses to close a connection that still has an open
  // statement.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}
void raw_exec(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // Opened without the create flag, so a wrong path fails here and leaves no empty database
  // behind.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  // SQLite allocated the message, so SQLite has to release it; null, as after success, is
  // accepted.
  sqlite3_free(err);
  sqlite3_close(db);
}

// The process's log in a directory of its own, to count the cache's warnings.
class Logs {
 public:
  Logs() : running_(*logging::start(dir_.path(), false)) {}
  // Counts occurrences of a piece of text, not lines. The short "the Standard cache" matches every
  // warning that contains it, whichever kind; a longer text picks out one kind. Comparing both
  // counts shows that no other kind was logged.
  std::size_t count(const std::string& text) const {
    std::string log = *running_.tail(1 << 20);
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  std::string text() const { return *running_.tail(1 << 20); }

 private:
  // Declared before running_, whose initialiser needs its path. Destruction goes the other way
  // round, so logging ends before the directory is removed.
  TempDir dir_;
  logging::Logging running_;
};

TEST(StandardCacheKeys, PrefixesRangesAndMessageKeys) {
  EXPECT_EQ(prefix_of({"a"}), "a/");
  EXPECT_EQ(prefix_of({"a", "b"}), "a/b/");
  // The range is half-open and its end is the prefix with the last byte raised by one: "/" is
  // followed by "0" in ASCII. Every key that begins with "a/" therefore lies between "a/" and
  // "a0".
  EXPECT_EQ(prefix_range("a/"), (Range{"a/", "a0"}));
  EXPECT_EQ(prefix_range("a/b/"), (Range{"a/b/", "a/b0"}));
  // "b2" begins with "b" but lies outside the range of "a/b/".
  Range r = prefix_range("a/b/");
  for (std::string_view k : {"a/b/", "a/b/x", "a/b/x/y"}) EXPECT_TRUE(r.start <= k && k < r.end) << k;
  for (std::string_view k : {"a/b", "a/b0", "a/b2", "a/bx/y", "a/c/"}) EXPECT_FALSE(r.start <= k && k < r.end) << k;

  // A "/" or "%" of an id is encoded, so every "/" of a key separates parts.
  EXPECT_EQ(key_of({kS.as_str(), "a/b", "50%", "é"}), kS.as_str() + "/a%2Fb/50%25/%C3%A9");
  // The time is padded to 20 digits, the width of the largest 64-bit number, so comparing keys as
  // bytes gives the order of the times. Unpadded, "1000" would sort before "999".
  EXPECT_EQ(message_key(kS, "c", 999, "m"), kS.as_str() + "/c/00000000000000000999/m");
  EXPECT_EQ(message_key(kS, "c", 1000, "m/1"), kS.as_str() + "/c/00000000000000001000/m%2F1");
  EXPECT_EQ(message_key(kS, "c", std::numeric_limits<std::uint64_t>::max(), "m"),
            kS.as_str() + "/c/18446744073709551615/m");
}

struct Case {
  std::string name;
  std::function<void(const Cache&)> act;
  // Runs twice, on the cache that did the writing and on one opened afterwards from the same file.
  // So it must hold both times, and whatever it changes itself must be repeatable.
  std::function<void(const Cache&, const fs::path&)> check;
};

TEST(StandardCache, EdgeCases) {
  const std::vector<Case> cases = {
      {"nothing written: every read is empty",
       [](const Cache&) {},
       [](const Cache& c, const fs::path&) {
         // A single lookup answers with an empty optional, a listing with an empty list; neither
         // treats missing data as an error.
         EXPECT_FALSE(c.server(kS));
         EXPECT_TRUE(c.channels(kS).empty());
         EXPECT_TRUE(c.members(kS).empty());
         EXPECT_FALSE(c.message(kS, "m"));
         EXPECT_TRUE(c.messages(kS, "c", std::nullopt, 10).empty());
         EXPECT_TRUE(c.reactions(kS, "c").empty());
         EXPECT_FALSE(c.file(kS, kHash));
         EXPECT_FALSE(c.seq(kI));
       }},
      {"records read back as written",
       [](const Cache& c) {
         auto ch = channel("c");
         // These values differ from the defaults, so a field lost on the way to the file or back
         // makes the comparison fail.
         ch.topic = "t";
         ch.is_private = true;
         ch.epoch = 7;
         c.put_server(server(kS, "Ours"));
         c.put_channel(kS, ch);
         std::vector<KnownFile> files = {known_file(kHash)};
         files[0].attachment.sealed = core::groupkey::FileSeal{.epoch = 2, .nonce = "bm9uY2U="};
         c.put_files(kS, files);
       },
       [](const Cache& c, const fs::path&) {
         EXPECT_EQ(c.server(kS)->name, "Ours");
         auto ch = channel("c");
         ch.topic = "t";
         ch.is_private = true;
         ch.epoch = 7;
         EXPECT_EQ(c.channels(kS), std::vector{ch});
         auto f = c.file(kS, kHash);
         ASSERT_TRUE(f);
         EXPECT_EQ(f->channel_id, "c");
         EXPECT_EQ(f->attachment.sealed->epoch, 2u);
         // The records were written under kS only and must not be visible from another server.
         EXPECT_FALSE(c.server(kT));
       }},
      {"999 lists before 1000; one millisecond goes by id",
       [](const Cache& c) {
         // Written out of order on purpose: the sorting has to come from the keys. The two
         // messages at time 5 share that part of the key and are ordered by id, a before b.
         std::vector ms = {message("m1000", "c", 1000), message("m999", "c", 999), message("b", "c", 5),
                           message("a", "c", 5)};
         c.put_messages(kS, ms);
       },
       [](const Cache& c, const fs::path&) {
         EXPECT_EQ(ids(c.messages(kS, "c", std::nullopt, 10)), (std::vector<std::string>{"a", "b", "m999", "m1000"}));
       }},
      {"a message stored again with a new time leaves one entry, under the new key",
       [](const Cache& c) {
         std::vector first = {message("m", "c", 10), message("n", "c", 20)};
         c.put_messages(kS, first);
         // The time is part of a message's key, so storing m at 30 does not overwrite the row at
         // 10. The old row has to be found by id and removed in the same write.
         std::vector again = {message("m", "c", 30)};
         c.put_messages(kS, again);
       },
       [](const Cache& c, const fs::path& path) {
         EXPECT_EQ(ids(c.messages(kS, "c", std::nullopt, 10)), (std::vector<std::string>{"n", "m"}));
         EXPECT_EQ(c.message(kS, "m")->timestamp_ms, 30u);
         // Looks at the rows themselves, because a leftover row could escape a check that only
         // uses the cache's own reads.
         EXPECT_EQ(raw_keys(path, "messages"),
                   (std::vector{message_key(kS, "c", 20, "n"), message_key(kS, "c", 30, "m")}));
       }},
      {"pages: newest N below the before-position, oldest first, never the position itself",
       [](const Cache& c) {
         std::vector<core::standard::Message> ms;
         for (int i = 1; i <= 6; ++i) {
           std::string id = "m";
           id += std::to_string(i);
           // m1 to m6 at times 100 to 600, so the expected pages can be read off the numbers.
           ms.push_back(message(id, "c", 100 * i));
         }
         c.put_messages(kS, ms);
       },
       [](const Cache& c, const fs::path&) {
         EXPECT_EQ(ids(c.messages(kS, "c", std::nullopt, 3)), (std::vector<std::string>{"m4", "m5", "m6"}));
         // Messages below m5 at 500 are m1 to m4. The limit of 2 keeps the two nearest the
         // position, m3 and m4, and they come back oldest first.
         EXPECT_EQ(ids(c.messages(kS, "c", Before{"m5", 500}, 2)), (std::vector<std::string>{"m3", "m4"}));
         // Only one message lies below m2, so the page is shorter than the limit of 5.
         EXPECT_EQ(ids(c.messages(kS, "c", Before{"m2", 200}, 5)), (std::vector<std::string>{"m1"}));
         // A position between stored messages (same time, lower id) works too.
         EXPECT_EQ(ids(c.messages(kS, "c", Before{"m0", 400}, 9)), (std::vector<std::string>{"m1", "m2", "m3"}));
         EXPECT_TRUE(c.messages(kS, "c", std::nullopt, 0).empty());
       }},
      {"an empty member list clears the server's members only",
       [](const Cache& c) {
         std::vector ms = {member("b"), member("a")};
         c.put_members(kS, ms);
         c.put_members(kT, ms);
         // An empty list is a valid replacement, meaning that the server has no members now.
         // Skipping the write for empty input would leave the old ones in place.
         c.put_members(kS, {});
       },
       [](const Cache& c, const fs::path&) {
         EXPECT_TRUE(c.members(kS).empty());
         // Stored as b, a and listed as a, b: the listing follows the keys, not the order of the
         // input.
         EXPECT_EQ(ids(c.members(kT)), (std::vector<std::string>{"a", "b"}));
       }},
      {"a channel list replaces the old one whole",
       [](const Cache& c) {
         std::vector old = {channel("x"), channel("y")};
         c.put_channels(kS, old);
         // x is missing from the new list and must go, y is in both, z is new. Merging the lists
         // would leave x behind.
         std::vector fresh = {channel("z"), channel("y")};
         c.put_channels(kS, fresh);
       },
       [](const Cache& c, const fs::path&) {
         EXPECT_EQ(ids(c.channels(kS)), (std::vector<std::string>{"y", "z"}));
       }},
      {"reactions of one channel replaced, the other channel's kept; one entry per account and emoji",
       [](const Cache& c) {
         std::vector c1 = {reaction("c1", "m", "👍", "acc")};
         std::vector c2 = {reaction("c2", "m2", "👍", "acc")};
         c.put_reactions(kS, "c1", c1);
         c.put_reactions(kS, "c2", c2);
         // The old thumbs-up is not in the new list, so it goes. The two new entries share
         // message, emoji and account and so one key, and the later one, from d2, is kept.
         std::vector again = {reaction("c1", "m", "🎉", "acc", "d1"), reaction("c1", "m", "🎉", "acc", "d2")};
         c.put_reactions(kS, "c1", again);
       },
       [](const Cache& c, const fs::path&) {
         EXPECT_EQ(ids(c.reactions(kS, "c1")), (std::vector<std::string>{"m 🎉 acc d2"}));
         EXPECT_EQ(ids(c.reactions(kS, "c2")), (std::vector<std::string>{"m2 👍 acc d1"}));
       }},
      {"a scan of channel c never reaches cx or c/x",
       [](const Cache& c) {
         // The keys continue after the server with c/, cx/ and c%2Fx/. Only the first lies in the
         // range of channel c, thanks to the closing slash and the encoding.
         std::vector ms = {message("1", "c", 1), message("2", "cx", 2), message("3", "c/x", 3)};
         c.put_messages(kS, ms);
         std::vector rs = {reaction("cx", "2", "👍", "a"), reaction("c/x", "3", "👍", "a")};
         // Each call replaces one channel's reactions, so each is given just the entry of that
         // channel.
         c.put_reactions(kS, "cx", std::span(rs).first(1));
         c.put_reactions(kS, "c/x", std::span(rs).last(1));
         std::vector cs = {channel("c"), channel("c/x"), channel("cx")};
         c.put_channels(kS, cs);
       },
       [](const Cache& c, const fs::path&) {
         EXPECT_EQ(ids(c.messages(kS, "c", std::nullopt, 10)), std::vector<std::string>{"1"});
         EXPECT_EQ(ids(c.messages(kS, "c/x", std::nullopt, 10)), std::vector<std::string>{"3"});
         EXPECT_TRUE(c.reactions(kS, "c").empty());
         EXPECT_EQ(ids(c.reactions(kS, "c/x")), std::vector<std::string>{"3 👍 a d1"});
         // "%" sorts before every byte an id keeps: c%2Fx before cx.
         EXPECT_EQ(ids(c.channels(kS)), (std::vector<std::string>{"c", "c/x", "cx"}));
       }},
      {"files: an empty list, and a hash that is not one, store nothing",
       [](const Cache& c) {
         c.put_files(kS, {});
         // A path, a hash in capitals, and a good hash with more text after it: the whole string
         // has to be a hash, not just its beginning.
         std::vector bad = {known_file("../../etc"), known_file(std::string(64, 'A')), known_file(kHash + "/x")};
         c.put_files(kS, bad);
         std::vector good = {known_file(kHash, "c1"), known_file(kHash, "c2")};
         c.put_files(kS, good);
       },
       [](const Cache& c, const fs::path& path) {
         // Exactly one row: the three bad records left none, and the two good ones share a hash
         // and so a key.
         EXPECT_EQ(raw_keys(path, "files"), std::vector{kS.as_str() + "/" + kHash});
         EXPECT_EQ(c.file(kS, kHash)->channel_id, "c2");  // the later record of the hash
         EXPECT_FALSE(c.file(kS, "../../etc"));
       }},
      {"forgetting a server leaves other servers and the sequence number",
       [](const Cache& c) {
         // Both servers get the same ids in every table, so a deletion that reaches too far shows
         // up as missing data of kT.
         for (const ServerId& s : {kS, kT}) {
           c.put_server(server(s));
           std::vector cs = {channel("c")};
           c.put_channels(s, cs);
           std::vector ms = {member("a")};
           c.put_members(s, ms);
           std::vector msgs = {message("m", "c", 1)};
           c.put_messages(s, msgs);
           std::vector rs = {reaction("c", "m", "👍", "a")};
           c.put_reactions(s, "c", rs);
           std::vector files = {known_file(kHash)};
           c.put_files(s, files);
         }
         // Used to record the sequence number 9. That number is kept by the address kI and not by
         // server, which is why forgetting kS must not touch it.
         c.apply(kI, frame(9, kS, event::Reset{}));
         c.forget_server(kS);
       },
       [](const Cache& c, const fs::path& path) {
         EXPECT_FALSE(c.server(kS));
         EXPECT_TRUE(c.channels(kS).empty());
         EXPECT_TRUE(c.members(kS).empty());
         EXPECT_FALSE(c.message(kS, "m"));
         EXPECT_TRUE(c.reactions(kS, "c").empty());
         EXPECT_FALSE(c.file(kS, kHash));
         // The index from message id to message key has to be cleared along with the messages, or
         // its entries would point at rows that are gone.
         EXPECT_EQ(raw_keys(path, "message-keys"), std::vector{kT.as_str() + "/m"});
         EXPECT_EQ(c.seq(kI), 9u);
         EXPECT_TRUE(c.server(kT));
         EXPECT_EQ(c.channels(kT).size(), 1u);
         EXPECT_EQ(c.members(kT).size(), 1u);
         EXPECT_TRUE(c.message(kT, "m"));
         EXPECT_EQ(c.reactions(kT, "c").size(), 1u);
         EXPECT_TRUE(c.file(kT, kHash));
       }},
      {"stored values that do not parse: lookups none, listings leave them out but count them",
       [](const Cache& c) {
         std::vector ms = {message("m1", "c", 1), message("m2", "c", 2), message("m3", "c", 3)};
         c.put_messages(kS, ms);
         std::vector cs = {channel("a"), channel("b")};
         c.put_channels(kS, cs);
       },
       [](const Cache& c, const fs::path& path) {
         // Overwrites two values behind the cache's back. The keys are stored as blobs, and in
         // SQLite text never equals a blob, so without the CAST the UPDATE would match no row and
         // still succeed.
         raw_exec(path, "UPDATE \"messages\" SET v = x'7b' WHERE k = CAST('" + message_key(kS, "c", 3, "m3") +
                            "' AS BLOB); UPDATE \"channels\" SET v = x'00' WHERE k = CAST('" + kS.as_str() +
                            "/a' AS BLOB)");
         EXPECT_FALSE(c.message(kS, "m3"));
         // The limit of 2 takes the rows m3 and m2. m3 cannot be read and is left out, but it has
         // used up its place, so m1 is not fetched to fill the page.
         EXPECT_EQ(ids(c.messages(kS, "c", std::nullopt, 2)), std::vector<std::string>{"m2"});
         EXPECT_EQ(ids(c.channels(kS)), std::vector<std::string>{"b"});
       }},

      // Events of the stream.
      {"server, channel and member events; the server goes under the frame's server",
       [](const Cache& c) {
         // The record carries the id kT while the frame says kS. The frame decides where it is
         // stored, so kT stays unknown.
         c.apply(kI, frame(1, kS, server(kT, "Named")));
         c.apply(kI, frame(2, kS, channel("c")));
         c.apply(kI, frame(3, kS, member("a")));
         c.apply(kI, frame(4, kS, member("b")));
         c.apply(kI, frame(5, kS, event::MemberRemoved{"a"}));
       },
       [](const Cache& c, const fs::path&) {
         EXPECT_EQ(c.server(kS)->name, "Named");
         EXPECT_FALSE(c.server(kT));
         EXPECT_EQ(ids(c.channels(kS)), std::vector<std::string>{"c"});
         EXPECT_EQ(ids(c.members(kS)), std::vector<std::string>{"b"});
         // Each applied event stores its own number, so after five events the fifth is the one
         // kept.
         EXPECT_EQ(c.seq(kI), 5u);
       }},
      {"a message event over an older copy leaves one copy under the new key",
       [](const Cache& c) {
         std::vector ms = {message("m", "c", 10)};
         c.put_messages(kS, ms);
         // Both the channel and the time change, so the new key lies in another channel's range.
         // The old row in c must be removed although the event does not mention c.
         c.apply(kI, frame(1, kS, message("m", "c2", 20)));
       },
       [](const Cache& c, const fs::path& path) {
         EXPECT_TRUE(c.messages(kS, "c", std::nullopt, 10).empty());
         EXPECT_EQ(ids(c.messages(kS, "c2", std::nullopt, 10)), std::vector<std::string>{"m"});
         EXPECT_EQ(c.message(kS, "m")->channel_id, "c2");
         EXPECT_EQ(raw_keys(path, "messages"), std::vector{message_key(kS, "c2", 20, "m")});
       }},
      {"deleting an uncached message still takes its reactions in every channel",
       [](const Cache& c) {
         std::vector ms = {message("keep", "c1", 1)};
         c.put_messages(kS, ms);
         std::vector r1 = {reaction("c1", "gone", "👍", "a"), reaction("c1", "keep", "👍", "a")};
         std::vector r2 = {reaction("c2", "gone", "🎉", "b"), reaction("c2", "gone2", "🎉", "b")};
         c.put_reactions(kS, "c1", r1);
         c.put_reactions(kS, "c2", r2);
         // "gone" was never stored as a message, so there is no index entry to start from. The
         // event names c1, yet the reaction in c2 goes too: reactions are matched by message id
         // across the server's channels.
         c.apply(kI, frame(1, kS, event::MessageDeleted{"c1", "gone"}));
       },
       [](const Cache& c, const fs::path&) {
         EXPECT_EQ(ids(c.reactions(kS, "c1")), std::vector<std::string>{"keep 👍 a d1"});
         // "gone2" begins with "gone" but is another message; ids must match as whole key parts.
         EXPECT_EQ(ids(c.reactions(kS, "c2")), std::vector<std::string>{"gone2 🎉 b d1"});
         EXPECT_EQ(ids(c.messages(kS, "c1", std::nullopt, 10)), std::vector<std::string>{"keep"});
       }},
      {"deleting a message whose id and reactions hold \"/\"",
       [](const Cache& c) {
         c.apply(kI, frame(1, kS, message("m/1", "a/b", 1)));
         c.apply(kI, frame(2, kS, message("m", "a", 2)));
         c.apply(kI, frame(3, kS, event::ReactionChanged{reaction("a/b", "m/1", "x/y", "acc/1"), true}));
         c.apply(kI, frame(4, kS, event::ReactionChanged{reaction("a", "m", "x/y", "acc/1"), true}));
         // A trap for careless matching: this key ends in a/m/1/acc, which contains the text "m/1"
         // although the message is m and the emoji is 1. It has to survive the deletion of message
         // m/1.
         c.apply(kI, frame(5, kS, event::ReactionChanged{reaction("a", "m", "1", "acc"), true}));
         c.apply(kI, frame(6, kS, event::MessageDeleted{"a/b", "m/1"}));
       },
       [](const Cache& c, const fs::path& path) {
         EXPECT_FALSE(c.message(kS, "m/1"));
         EXPECT_TRUE(c.messages(kS, "a/b", std::nullopt, 10).empty());
         EXPECT_TRUE(c.reactions(kS, "a/b").empty());
         EXPECT_EQ(ids(c.reactions(kS, "a")), (std::vector<std::string>{"m 1 acc d1", "m x/y acc/1 d1"}));
         // The slashes inside the emoji and the account are stored as %2F, so each key keeps its
         // five parts and the message is found at a fixed place.
         EXPECT_EQ(raw_keys(path, "reactions"),
                   (std::vector{kS.as_str() + "/a/m/1/acc", kS.as_str() + "/a/m/x%2Fy/acc%2F1"}));
       }},
      {"deleting a channel takes its messages, index entries and reactions only",
       [](const Cache& c) {
         c.apply(kI, frame(1, kS, channel("c1")));
         // c10 begins with c1, and kT below has a channel c1 with a message m1 of its own;
         // deleting c1 on kS must reach neither.
         c.apply(kI, frame(2, kS, channel("c10")));
         c.apply(kI, frame(3, kS, message("m1", "c1", 1)));
         c.apply(kI, frame(4, kS, message("m10", "c10", 2)));
         c.apply(kI, frame(5, kS, message("t", "c1", 3)));
         c.apply(kI, frame(6, kT, message("m1", "c1", 1)));
         c.apply(kI, frame(7, kS, event::ReactionChanged{reaction("c1", "m1", "👍", "a"), true}));
         c.apply(kI, frame(8, kS, event::ReactionChanged{reaction("c10", "m10", "👍", "a"), true}));
         c.apply(kI, frame(9, kS, member("a")));
         std::vector files = {known_file(kHash, "c1")};
         c.put_files(kS, files);
         c.apply(kI, frame(10, kS, event::ChannelDeleted{"c1"}));
       },
       [](const Cache& c, const fs::path& path) {
         EXPECT_EQ(ids(c.channels(kS)), std::vector<std::string>{"c10"});
         EXPECT_TRUE(c.messages(kS, "c1", std::nullopt, 10).empty());
         EXPECT_TRUE(c.reactions(kS, "c1").empty());
         // The index is keyed by message id and not by channel, so a range of the channel does not
         // cover it. The entries of m1 and t have to be removed one by one as their messages go.
         EXPECT_EQ(raw_keys(path, "message-keys"),
                   (std::vector{kS.as_str() + "/m10", kT.as_str() + "/m1"}));
         EXPECT_EQ(c.reactions(kS, "c10").size(), 1u);
         EXPECT_TRUE(c.message(kT, "m1"));
         // The file record names c1 as its channel but is keyed by hash, and it stays after the
         // channel is gone.
         EXPECT_TRUE(c.file(kS, kHash));
         EXPECT_EQ(c.members(kS).size(), 1u);
       }},
      {"taking back a reaction that is not cached changes only the sequence number",
       [](const Cache& c) {
         c.apply(kI, frame(1, kS, event::ReactionChanged{reaction("c", "m", "👍", "a"), true}));
         // The flag says whether the reaction was added or taken back. There is no such row to
         // remove here, which is not an error, and the number still moves on.
         c.apply(kI, frame(2, kS, event::ReactionChanged{reaction("c", "m", "🎉", "a"), false}));
         // The same emoji and account from another device overwrite the entry, so one remains,
         // with d2.
         c.apply(kI, frame(3, kS, event::ReactionChanged{reaction("c", "m", "👍", "a", "d2"), true}));
       },
       [](const Cache& c, const fs::path&) {
         EXPECT_EQ(ids(c.reactions(kS, "c")), std::vector<std::string>{"m 👍 a d2"});
         EXPECT_EQ(c.seq(kI), 3u);
       }},
      {"server deleted, no server, seq 0, replays and older events",
       [](const Cache& c) {
         c.apply(kI, frame(5, kS, server(kS)));
         // Only the number is recorded: the check still finds the server afterwards. Removing its
         // data takes a call of forget_server.
         c.apply(kI, frame(6, kS, event::ServerDeleted{}));
         // Without a server there is no key to store the channel under, so it is ignored.
         c.apply(kI, frame(7, std::nullopt, channel("c")));
         c.apply(kI, frame(0, kS, member("a")));
         // The same event twice writes the same row twice, so a replay leaves one member a.
         c.apply(kI, frame(0, kS, member("a")));
         c.apply(kI, frame(8, kS, event::MemberRemoved{"b"}));
         c.apply(kI, frame(3, kS, member("b")));  // older, applied late: it wins
         c.apply("https://other.example", frame(std::numeric_limits<std::uint64_t>::max(), std::nullopt,
                                                 event::Reset{}));
       },
       [](const Cache& c, const fs::path&) {
         EXPECT_TRUE(c.server(kS));
         EXPECT_TRUE(c.channels(kS).empty());
         EXPECT_EQ(ids(c.members(kS)), (std::vector<std::string>{"a", "b"}));
         // The number is that of the event applied last, not the highest seen: 3 arrived after 8
         // and replaces it.
         EXPECT_EQ(c.seq(kI), 3u);
         // The largest unsigned 64-bit number does not fit SQLite's signed integers, so it shows
         // that storage keeps the full range.
         EXPECT_EQ(c.seq("https://other.example"), std::numeric_limits<std::uint64_t>::max());
       }},
  };

  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Logs logs;
    TempDir dir;
    const fs::path path = dir / std::string(kFileName);
    {
      // The inner scope closes this cache before the file is opened again, so the second check
      // sees only what reached the disk.
      Cache cache = Cache::open(path);
      k.act(cache);
      k.check(cache, path);
    }
    // What was committed is there for the next process too.
    Cache reopened = Cache::open(path);
    k.check(reopened, path);
    // Nothing may be logged in either pass. Missing rows, refused hashes and values that do not
    // parse are handled without a warning.
    EXPECT_EQ(logs.count("the Standard cache"), 0u) << logs.text();
  }
}

TEST(StandardCache, TheFileIsPrivateWhateverTheUmask) {
  TempDir dir;
  // With a mask of 0 the process takes no permission bits away, so the modes seen below are those
  // the cache asked for. The mask belongs to the whole process and has to be put back.
  mode_t old = ::umask(0);
  Cache cache = Cache::open(dir / std::string(kFileName));
  // The file is made by this first write and not by open, so the write has to happen before the
  // mask is restored.
  cache.put_server(server(kS));
  ::umask(old);
  // The write-ahead log holds the same data as the database and needs the same protection. It is
  // checked while the cache is still open, since SQLite normally removes it when the last
  // connection closes.
  for (std::string name : {std::string(kFileName), std::string(kFileName) + "-wal"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// Opened at the first use: a device without Standard servers never makes
// the file, and one that gains a server later gets it then, from any thread.
TEST(StandardCache, TheFileIsMadeAtTheFirstUseOnlyOnce) {
  Logs logs;
  TempDir dir;
  const fs::path path = dir / std::string(kFileName);
  Cache cache = Cache::open(path);
  EXPECT_FALSE(fs::exists(path));
  std::vector<std::thread> users;
  // Four threads race for the first use. Each captures i by value, because the loop changes it
  // while they run.
  for (int i = 0; i < 4; ++i)
    users.emplace_back([&cache, i] { cache.put_server(server(kS, "S" + std::to_string(i))); });
  for (auto& u : users) u.join();
  EXPECT_TRUE(fs::exists(path));
  ASSERT_TRUE(cache.server(kS));
  // Which thread wrote last is not known, so no name is expected. A second cache on the same file
  // has to agree with the first, which shows that all of them used the one file.
  EXPECT_EQ(Cache::open(path).server(kS), cache.server(kS));
  EXPECT_EQ(logs.count("the Standard cache"), 0u) << logs.text();
}

TEST(StandardCache, AnUnopenableFileWarnsOnceAndEverythingAnswersEmpty) {
  Logs logs;
  TempDir dir;
  // SQLite creates a database file but not its parent directory, so the opening fails at the first
  // use.
  const fs::path path = dir / "missing" / std::string(kFileName);
  Cache cache = Cache::open(path);
  cache.put_server(server(kS));
  std::vector cs = {channel("c")};
  cache.put_channels(kS, cs);
  std::vector ms = {message("m", "c", 1)};
  cache.put_messages(kS, ms);
  // Events take the same path: without a database the number 4 is not kept either, and seq answers
  // empty below.
  cache.apply(kI, frame(4, kS, message("n", "c", 2)));
  cache.forget_server(kT);
  EXPECT_FALSE(cache.server(kS));
  EXPECT_TRUE(cache.channels(kS).empty());
  EXPECT_FALSE(cache.message(kS, "m"));
  EXPECT_TRUE(cache.messages(kS, "c", std::nullopt, 5).empty());
  EXPECT_FALSE(cache.seq(kI));
  // Many calls and one warning: the failure is reported at the first use and later calls stay
  // quiet. The next line shows that this one warning is the one about opening.
  EXPECT_EQ(logs.count("the Standard cache"), 1u) << logs.text();
  EXPECT_EQ(logs.count("the Standard cache could not be opened; going without err="), 1u) << logs.text();
  EXPECT_NE(logs.text().find(path.string()), std::string::npos) << logs.text();
  // The path appears in the log but not on disk: failing to open leaves no file behind.
  EXPECT_FALSE(fs::exists(path));
}

// The disk refuses to grow a file (a file-size limit on this process), so
// the commit's write to the database's log fails with nothing of the event
// on disk. The log file stays far below the limit.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a dead process
    rlimit lower = old_;
    // Only the soft limit is lowered. The hard one stays, because a process without privileges
    // could not raise it again in the destructor.
    lower.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  // Restoring in the destructor keeps the limit inside one block; otherwise it would apply to
  // every later write of the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST(StandardCache, AFailedCommitKeepsNothingOfTheEventAndTheSequenceNumber) {
  Logs logs;
  TempDir dir;
  const fs::path path = dir / std::string(kFileName);
  Cache cache = Cache::open(path);
  // This commit creates the write-ahead log, whose size is needed below, and gives the failed
  // events something to leave unchanged.
  cache.apply(kI, frame(41, kS, message("m1", "c", 1)));
  ASSERT_EQ(cache.seq(kI), 41u);

  {
    // The limit is exactly the log's present size, so a commit that has to append to it cannot
    // write a byte.
    FileSizeLimit limit(fs::file_size(fs::path(path.string() + "-wal")));
    cache.apply(kI, frame(42, kS, message("m2", "c", 2)));
    // A second failure of another kind: a deletion. Had it been kept in part, m1 would be missing
    // below.
    cache.apply(kI, frame(43, kS, event::ChannelDeleted{"c"}));
  }
  // Asked of the same cache object, so this also shows that a failed event leaves no trace in
  // memory.
  EXPECT_EQ(cache.seq(kI), 41u);
  EXPECT_EQ(ids(cache.messages(kS, "c", std::nullopt, 10)), std::vector<std::string>{"m1"});
  EXPECT_FALSE(cache.message(kS, "m2"));
  // Each failed commit is reported, unlike a failed opening, which is reported once.
  EXPECT_EQ(logs.count("the Standard cache could not be written err="), 2u) << logs.text();

  // The next event that commits moves the number past the failed ones.
  cache.apply(kI, frame(44, kS, message("m3", "c", 3)));
  // The number goes from 41 to 44. The cache does not insist on an unbroken sequence, and it does
  // not retry the two lost events: m2 stays missing.
  EXPECT_EQ(cache.seq(kI), 44u);
  EXPECT_EQ(ids(cache.messages(kS, "c", std::nullopt, 10)), (std::vector<std::string>{"m1", "m3"}));
  Cache reopened = Cache::open(path);
  EXPECT_EQ(reopened.seq(kI), 44u);
  EXPECT_EQ(logs.count("the Standard cache"), 2u) << logs.text();
}

TEST(StandardCache, ReadersSeeAListReplacementWholeOrNotAtAll) {
  Logs logs;
  TempDir dir;
  Cache cache = Cache::open(dir / std::string(kFileName));
  auto list = [](char letter) {
    std::vector<core::standard::Channel> cs;
    for (int i = 0; i < 40; ++i) cs.push_back(channel(std::string(1, letter) + std::to_string(i)));
    // As text "a10" comes before "a2", so the list in counting order would never equal what the
    // cache returns.
    std::ranges::sort(cs, {}, &core::standard::Channel::id);  // the order they list in
    return cs;
  };
  const auto a = list('a'), b = list('b');
  // Written before the readers start; an empty first read would otherwise count as torn.
  cache.put_channels(kS, a);

  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::array<std::atomic<int>, 3> reads{};
  std::vector<std::thread> readers;
  for (auto& count : reads) {
    readers.emplace_back([&] {
      while (!done) {
        auto got = cache.channels(kS);
        // The two lists have no channel in common, so a mixture, a shortened list or an empty one
        // equals neither.
        if (got != a && got != b) ++torn;
        // Counted after the comparison, so a count above zero means one complete read.
        ++count;
      }
    });
  }
  std::thread writer([&] {
    // Starts with b, so the very first replacement already changes the stored list, and every
    // later one swaps it again.
    for (int i = 0; i < 150; ++i) cache.put_channels(kS, i % 2 ? a : b);
  });
  writer.join();
  // Every reader has had a go, however slowly the machine runs them.
  for (auto& count : reads)
    while (count == 0) std::this_thread::yield();
  // Set only after the writer has ended and each reader has counted a read; set earlier, it could
  // stop a reader before its first look.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(ids(cache.channels(kS)), ids(a));  // the last write (149 is odd)
  EXPECT_EQ(logs.count("the Standard cache"), 0u) << logs.text();
}

}  // namespace
}  // namespace quor::standard::cache
