#include "formats/friend_card.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/formats/read_cases.h"

namespace quor::p2p::friends {
namespace {

namespace json = formats::json;
using json::testing::error_of;

TEST(FriendCardJson, Card) {
  const Card card{"acc", "ann", std::nullopt, std::nullopt, std::nullopt, core::schema::MemberStatus::kOnline, false, 4};
  EXPECT_EQ(json::read<Card>(R"({"account":"acc","username":"ann","updated_at":4})"), card);
  EXPECT_EQ(json::write(card), R"({"account":"acc","username":"ann","status":"online","allow_friends_of_friends":false,"updated_at":4})");
  const Card full{"acc", "ann", "Ann A", "h", "image/png", core::schema::MemberStatus::kBusy, true, 4};
  EXPECT_EQ(json::read<Card>(json::write(full)), full);
  EXPECT_EQ(json::read<Card>(R"(["acc","ann","Ann A","h","image/png","busy",true,4])"), full);
  EXPECT_EQ(error_of<Card>(R"({"account":"acc","username":"ann","status":"gone","updated_at":4})"),
            "unknown variant `gone`, expected one of `online`, `away`, `busy` at line 1 column 49");
  EXPECT_EQ(error_of<Card>(R"({"account":"acc","username":"ann"})"), "missing field `updated_at` at line 1 column 34");
}

TEST(FriendCardJson, FriendLinks) {
  const FriendLink link{"a", "u", std::nullopt, 5};
  for (std::string_view text : {R"({"account":"a","username":"u","since":5})",
                                R"({"account":"a","username":"u","card_ticket":null,"since":5,"note":1})",
                                R"(["a","u",null,5])"}) {
    EXPECT_EQ(json::read<FriendLink>(text), link) << text;
  }
  EXPECT_EQ(json::write(link), R"({"account":"a","username":"u","since":5})");
  EXPECT_EQ(error_of<FriendLink>(R"(["a","u"])"), "invalid length 3, expected struct FriendLink with 4 elements at line 1 column 9");
  EXPECT_EQ(error_of<FriendLink>(R"(["a"])"), "invalid length 1, expected struct FriendLink with 4 elements at line 1 column 5");
}

TEST(FriendCardJson, SharedServers) {
  const SharedServer s{"n", "Home", std::nullopt, std::nullopt, std::nullopt, "t", 7};
  EXPECT_EQ(json::read<SharedServer>(R"({"namespace_id":"n","name":"Home","ticket":"t","shared_at":7})"), s);
  EXPECT_EQ(json::write(s), R"({"namespace_id":"n","name":"Home","ticket":"t","shared_at":7})");
  const SharedServer full{"n", "Home", "ih", "image/png", "acc", "t", 7};
  EXPECT_EQ(json::read<SharedServer>(json::write(full)), full);
  EXPECT_EQ(error_of<SharedServer>(R"({"namespace_id":"n","name":"Home","ticket":"t","shared_at":-1})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 61");
  EXPECT_EQ(error_of<SharedServer>(R"({"namespace_id":"n","name":"Home","ticket":"t","shared_at":"5"})"),
            "invalid type: string \"5\", expected u64 at line 1 column 62");
  EXPECT_EQ(error_of<SharedServer>(R"({"ticket":"t","ticket":"t"})"), "duplicate field `ticket` at line 1 column 22");
  EXPECT_EQ(error_of<SharedServer>(R"(["n","Home",null,null,null])"),
            "invalid length 5, expected struct SharedServer with 7 elements at line 1 column 27");
}

}  // namespace
}  // namespace quor::p2p::friends
