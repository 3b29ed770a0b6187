#include "formats/app_files.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/formats/read_cases.h"

namespace quor::p2p::state {
namespace {

namespace json = formats::json;
using json::testing::error_of;

TEST(AppFilesJson, ServerRecordsAndTheOlderList) {
  const ServerRecord bare{"n1", {}, {}, {}, true, {}, {}};
  for (std::string_view text : {R"({"servers":[{"namespace_id":"n1"}]})", R"({"servers":[["n1"]]})",
                                R"([[],[["n1",null,null,null,true]]])", R"({"servers":[{"note":1,"namespace_id":"n1"}]})"}) {
    auto got = json::read<ServerRegistry>(text);
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(got->servers, std::vector<ServerRecord>{bare}) << text;
    EXPECT_TRUE(got->namespace_ids.empty());
  }
  EXPECT_EQ(json::write(bare), R"({"namespace_id":"n1","shared_with_friends":true})");
  const ServerRecord full{"n1", "node", "acc", "Home", false, core::host::HostBinding::create("n1", "h", "a", "acc", 2),
                          "content"};
  EXPECT_EQ(json::read<ServerRecord>(json::write(full)), full);
  EXPECT_EQ(json::read<ServerRegistry>("{}"), ServerRegistry{});
  EXPECT_EQ(json::read<ServerRegistry>(R"({"namespace_ids":["n2"]})"), (ServerRegistry{{"n2"}, {}}));
  EXPECT_EQ(error_of<ServerRegistry>(R"({"servers":[{"namespace_id":"n1","shared_with_friends":null}]})"),
            "invalid type: null, expected a boolean at line 1 column 59");
  EXPECT_EQ(error_of<ServerRecord>(R"({"namespace_id":"n1","name":"a","name":"b"})"),
            "duplicate field `name` at line 1 column 38");
  EXPECT_EQ(error_of<ServerRecord>(R"({"name":"a"})"), "missing field `namespace_id` at line 1 column 12");
}

TEST(AppFilesJson, FriendRecords) {
  const FriendRecord f{"acc", "ann", "card", "ct", std::nullopt, std::nullopt, 9};
  EXPECT_EQ(json::write(f), R"({"account":"acc","username":"ann","card_namespace":"card","card_ticket":"ct","added_at":9})");
  EXPECT_EQ(json::read<FriendRecord>(R"(["acc","ann","card","ct",null,null,9])"), f);
  EXPECT_EQ(json::read<FriendRecord>(R"({"account":"acc","username":"ann","card_namespace":"card","card_ticket":"ct",)"
                                     R"("dm_ticket":null,"added_at":9,"x":[]})"),
            f);
  const FriendRecord dm{"acc", "ann", "card", "ct", "dm", "dt", 9};
  EXPECT_EQ(json::read<FriendRecord>(json::write(dm)), dm);
  EXPECT_EQ(error_of<FriendRecord>(R"(["acc","ann","card","ct",null])"),
            "invalid length 6, expected struct FriendRecord with 7 elements at line 1 column 30");
  EXPECT_EQ(error_of<FriendRegistry>(R"({"friends":[{"account":"a","username":"u","card_namespace":"c","card_ticket":"t"}]})"),
            "missing field `added_at` at line 1 column 81");
  EXPECT_EQ(error_of<FriendRecord>(R"({"account":"a","username":"u","card_namespace":"c","card_ticket":"t","added_at":-1})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 82");
  EXPECT_EQ(json::read<FriendRegistry>("{}"), FriendRegistry{});
  EXPECT_EQ(json::read<FriendRegistry>("[]"), FriendRegistry{});
  EXPECT_EQ(json::read<FriendRegistry>(R"([[["acc","ann","card","ct",null,null,9]]])"), FriendRegistry{{f}});
}

TEST(AppFilesJson, DevicesAndProfile) {
  EXPECT_EQ(json::read<DeviceRegistry>("{}"), DeviceRegistry{});
  EXPECT_EQ(json::read<DeviceRegistry>(R"(["acc"])"), (DeviceRegistry{"acc", {}}));
  EXPECT_EQ(json::write(DeviceRegistry{"acc", {"d1"}}), R"({"account":"acc","devices":["d1"]})");
  EXPECT_EQ(json::read<ProfileFile>("{}"), ProfileFile{});
  EXPECT_EQ(error_of<ProfileFile>("[]"), "invalid length 0, expected struct ProfileFile with 4 elements at line 1 column 2");
  EXPECT_EQ(json::write(Profile{"ann", std::nullopt, "h", std::nullopt}),
            R"({"username":"ann","full_name":null,"avatar_hash":"h","avatar_mime":null})");
}

}  // namespace
}  // namespace quor::p2p::state
