/*
 * Checks the exact JSON text written for command replies, covering absent values, key order and
 * the names of enumeration values. Most cases build a value in place and compare the output of
 * json::write with a literal, so a renamed or moved key fails here. The last test also reads voice
 * values back, since those accept input with fields left out.
 */
#include "formats/replies.h"

#include <gtest/gtest.h>

#include "formats/voice.h"

namespace quor::formats::replies {
namespace {

// Each optional reply is written as a bare null when it holds nothing, so the receiver always gets
// a valid JSON document and not an empty text.
TEST(RepliesJson, OptionalRepliesAreNullWhenAbsent) {
  EXPECT_EQ(json::write(std::optional<logging::LogStatus>()), "null");
  EXPECT_EQ(json::write(CurrentVoice()), "null");
  EXPECT_EQ(json::write(std::optional<std::string>()), "null");
  EXPECT_EQ(json::write(std::optional<commands::server::HostStatus>()), "null");
  // encode_host_status has to give the same null as the generic writer above it, and the same keys
  // when a status is present.
  EXPECT_EQ(encode_host_status(std::nullopt), "null");
  EXPECT_EQ(encode_host_status(commands::server::HostStatus{true, true, 2, std::nullopt}),
            R"({"reachable":true,"held":true,"peers":2,"refused":null})");
}

TEST(RepliesJson, RecordsWriteEveryKeyInOrder) {
  // The log size is zero here and is still written: a zero is a value, not an unset field.
  EXPECT_EQ(json::write(std::optional<logging::LogStatus>(logging::LogStatus{true, "/l/q.log", "/l", 0})),
            R"({"detailed":true,"path":"/l/q.log","directory":"/l","sizeBytes":0})");
  EXPECT_EQ(json::write(machine::MachineInfo{"", 8}), R"({"cpu":"","threads":8})");
  // The tuple becomes an array, so its parts are known by position alone and swapping the first
  // two would go unnoticed by a reader.
  EXPECT_EQ(json::write(CurrentVoice(std::tuple{"ns", "ch", true})), R"(["ns","ch",true])");
  EXPECT_EQ(json::write(BackupWritten{"/tmp/b.json", 2, 0}), R"({"path":"/tmp/b.json","servers":2,"friends":0})");
  EXPECT_EQ(json::write(BackupSummary{"acc", "ann", 1700000000000, 3, 0, true}),
            R"({"accountId":"acc","username":"ann","createdAt":1700000000000,"servers":3,"friends":0,)"
            R"("isCurrentAccount":true})");
  EXPECT_EQ(json::write(RestoreResult{"acc", 1, 2}), R"({"accountId":"acc","serversRestored":1,"friendsRestored":2})");
  EXPECT_EQ(json::write(commands::server::HostStatus{true, false, 4, std::nullopt}),
            R"({"reachable":true,"held":false,"peers":4,"refused":null})");
  // The refused key is there in both outcomes, null in the status above and a text here.
  EXPECT_EQ(json::write(commands::server::HostStatus{false, false, 0, "not bound here"}),
            R"({"reachable":false,"held":false,"peers":0,"refused":"not bound here"})");
  EXPECT_EQ(json::write(SyncHostHealth{true, 11204, false, true}),
            R"({"enabled":true,"port":11204,"portBound":false,"autostartEnabled":true})");
  // A server without a name keeps its name key with null, so both entries of the list have the
  // same shape.
  EXPECT_EQ(json::write(std::vector<ServerHealth>{{"n1", std::nullopt, 0}, {"n2", "Home", 3}}),
            R"([{"namespaceId":"n1","name":null,"connectedPeers":0},{"namespaceId":"n2","name":"Home","connectedPeers":3}])");
}

TEST(RepliesJson, ValueNames) {
  // The names are spelled out as literals so that renaming an enumerator cannot change the written
  // text unnoticed. A new value needs its own row; the loop checks just what is listed.
  const std::pair<ConnectionKind, std::string_view> kinds[] = {
      {ConnectionKind::kDirect, R"("direct")"},
      {ConnectionKind::kRelay, R"("relay")"},
      {ConnectionKind::kMixed, R"("mixed")"},
      {ConnectionKind::kIdle, R"("idle")"},
  };
  for (const auto& [kind, text] : kinds) EXPECT_EQ(json::write(kind), text);
  const std::pair<p2p::voice::LeaveReason, std::string_view> reasons[] = {
      {p2p::voice::LeaveReason::kRemoved, R"("removed")"},
      {p2p::voice::LeaveReason::kMoved, R"("moved")"},
      {p2p::voice::LeaveReason::kDropped, R"("dropped")"},
  };
  for (const auto& [reason, text] : reasons) EXPECT_EQ(json::write(reason), text);
}

TEST(VoiceValuesJson, SendingAndDeviceTag) {
  EXPECT_EQ(json::write(p2p::voice::Sending{true, false}), R"({"camera":true,"screen":false})");
  EXPECT_EQ(json::write(p2p::voice::DeviceTag{false, "desk"}), R"({"mobile":false,"name":"desk"})");
  // The keys arrive in the opposite order to the one written, which must not swap the two flags.
  EXPECT_EQ(json::read<p2p::voice::Sending>(R"({"screen":true,"camera":false})"), (p2p::voice::Sending{false, true}));
  // Another build may leave a field out: what is missing takes its default.
  EXPECT_EQ(json::read<p2p::voice::DeviceTag>(R"({"mobile":true})"), (p2p::voice::DeviceTag{true, ""}));
  EXPECT_EQ(json::read<p2p::voice::DeviceTag>("{}"), p2p::voice::DeviceTag{});
  EXPECT_EQ(json::read<p2p::voice::Sending>(R"({"camera":true})"), (p2p::voice::Sending{true, false}));
  // A default replaces a missing field but not a wrong one: the text "yes" is no boolean, so the
  // whole read fails.
  auto bad = json::read<p2p::voice::DeviceTag>(R"({"mobile":"yes"})");
  ASSERT_FALSE(bad);
}

}  // namespace
}  // namespace quor::formats::replies
