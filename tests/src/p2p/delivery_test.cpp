// deliveries.json through the ledger, on real files.
#include "src/p2p/delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/json/record.h"
#include "tests/support/state/temp_dir.h"

namespace quor::p2p::delivery {
namespace {

namespace fs = std::filesystem;
using quor::testing::read_text;
using quor::testing::TempDir;
using quor::testing::write_text;

int set_aside_count(const TempDir& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("deliveries.json.unreadable-")) ++n;
  return n;
}

TEST(DeliveryLedger, StartsEmptyWithoutAFileAndFromWhatTheFileHolds) {
  TempDir dir;
  EXPECT_TRUE(Ledger::load(dir.path())->records().empty());
  write_text(dir / "deliveries.json", R"([["ns","m",5,"b"]])");
  EXPECT_EQ(Ledger::load(dir.path())->records(), (std::vector<Sent>{{"ns", "m", 5, "b", {}, {}}}));
  write_text(dir / "deliveries.json", "[]");
  EXPECT_TRUE(Ledger::load(dir.path())->records().empty());
  EXPECT_EQ(set_aside_count(dir), 0);
}

TEST(DeliveryLedger, AnUnreadableFileIsKeptAside) {
  for (std::string_view bad : {"", R"([{"namespaceId":"ns","messageId":"m","body":"b"}])", R"([["ns","m",1.5,"b"]])"}) {
    TempDir dir;
    write_text(dir / "deliveries.json", bad);
    auto ledger = Ledger::load(dir.path());
    EXPECT_TRUE(ledger->records().empty()) << bad;
    EXPECT_EQ(set_aside_count(dir), 1) << bad;
    ledger->track("ns", "m2", "b2", {});
    EXPECT_EQ(set_aside_count(dir), 1) << bad;  // the next write leaves the old file alone
  }
}

TEST(DeliveryLedger, TrackAndRecordWriteTheWholeFile) {
  TempDir dir;
  auto ledger = Ledger::load(dir.path());
  const std::vector<std::string> files{"f2", "f1"};
  ledger->track("ns", "m", "body", files);
  ledger->track("ns", "m", "body", files);  // the same message replaces its record
  ASSERT_EQ(ledger->records().size(), 1u);
  EXPECT_EQ(ledger->record("f1", "n2"), (std::vector<std::pair<std::string, std::string>>{{"ns", "m"}}));
  EXPECT_TRUE(ledger->record("f1", "n2").empty());  // already held
  EXPECT_TRUE(ledger->record("other", "n2").empty());
  ledger->record("f1", "n1");
  const Sent s = ledger->records().front();
  const std::string written = read_text(dir / "deliveries.json");
  EXPECT_EQ(written, R"([{"namespaceId":"ns","messageId":"m","sentMs":)" + std::to_string(s.sent_ms) +
                         R"(,"body":"body","files":["f2","f1"],"holders":{"f1":["n1","n2"]}}])");
  EXPECT_FALSE(fs::exists(dir / "deliveries.json.partial"));
  EXPECT_EQ(Ledger::load(dir.path())->records(), ledger->records());
}

TEST(DeliveryLedger, KeepsTheNewestThousand) {
  TempDir dir;
  std::vector<Sent> full;
  for (std::size_t i = 0; i < kMaxRecords; ++i) full.push_back({"ns", "m" + std::to_string(i), i, "b", {}, {}});
  write_text(dir / "deliveries.json", formats::json::write(full));
  Ledger::load(dir.path())->track("ns", "m1000", "b", {});
  auto records = Ledger::load(dir.path())->records();
  ASSERT_EQ(records.size(), kMaxRecords);
  EXPECT_EQ(records.front().message_id, "m1");
  EXPECT_EQ(records.back().message_id, "m1000");
}

}  // namespace
}  // namespace quor::p2p::delivery
