#include <gtest/gtest.h>

#include <string>

#include "core/crypto.h"
#include "formats/door.h"
#include "formats/join_ticket.h"
#include "tests/formats/read_cases.h"

namespace quor::core::door {
namespace {

namespace json = formats::json;
using json::testing::error_of;

TEST(JoinJson, ResponsesAsWritten) {
  const std::pair<JoinResponse, std::string_view> cases[] = {
      {Admitted{"x"}, R"({"t":"admitted","ticket":"x"})"},
      {Refused{}, R"({"t":"refused"})"},
      {Closed{"x"}, R"({"t":"closed","reason":"x"})"},
      {Declined{}, R"({"t":"declined"})"},
      {Elsewhere{"x"}, R"({"t":"elsewhere","reason":"x"})"},
  };
  for (const auto& [response, text] : cases) {
    EXPECT_EQ(json::write(response), text);
    EXPECT_EQ(json::read<JoinResponse>(text), response) << text;
  }
  EXPECT_EQ(json::write(JoinResponse(Refused{})).size(), 15u);
}

TEST(JoinJson, ResponsesRead) {
  const std::pair<std::string_view, JoinResponse> cases[] = {
      {R"({"reason":"x","t":"closed"})", Closed{"x"}},
      {R"({"t":"declined","reason":"x"})", Declined{}},
      {R"(["closed","x"])", Closed{"x"}},
      {R"(["refused"])", Refused{}},
      {R"( ["admitted","tk"] )", Admitted{"tk"}},
  };
  for (const auto& [text, response] : cases) EXPECT_EQ(json::read<JoinResponse>(text), response) << text;
}

TEST(JoinJson, ResponseRefusals) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"t":"admitted"})", "missing field `ticket`"},
      {R"({"ticket":"x"})", "missing field `t`"},
      {R"({"t":"accepted"})",
       "unknown variant `accepted`, expected one of `admitted`, `refused`, `closed`, `declined`, `elsewhere`"},
      {R"(["admitted"])", "invalid length 0, expected struct variant JoinResponse::Admitted with 1 element"},
      {R"(["elsewhere","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"t":"closed","reason":"a","reason":"b"})", "duplicate field `reason`"},
  };
  for (const auto& c : cases) EXPECT_TRUE(error_of<JoinResponse>(c.text).starts_with(c.error)) << c.text << ": " << error_of<JoinResponse>(c.text);
}

}  // namespace
}  // namespace quor::core::door

namespace quor::p2p::invite {
namespace {

namespace json = formats::json;

TEST(JoinTicketJson, FormsAndRefusals) {
  const auto key = core::crypto::SigningKey::generate().public_key();
  const std::string node = core::public_key_text(key);
  const JoinTicket bare{"ns", {formats::EndpointAddr{{key}, {formats::TransportAddr::ip("1.2.3.4:5")}}}, "inv", "00ff", std::nullopt, std::nullopt};
  const std::string greeters = R"([{"id":")" + node + R"(","addrs":[{"Ip":"1.2.3.4:5"}]}])";
  EXPECT_EQ(json::write(bare), R"({"namespace":"ns","greeters":)" + greeters + R"(,"inviteId":"inv","secret":"00ff"})");
  EXPECT_EQ(json::read<JoinTicket>(json::write(bare)), bare);
  EXPECT_EQ(json::read<JoinTicket>(R"(["ns",)" + greeters + R"(,"inv","00ff"])"), bare);
  EXPECT_EQ(json::read<JoinTicket>(R"({"namespace":"ns","name":null,"greeters":[[")" + node +
                                   R"(",[{"Ip":"1.2.3.4:5"}]]],"inviteId":"inv","secret":"00ff"})"),
            bare);
  JoinTicket named = bare;
  named.name = "Home";
  named.owner = "acc";
  named.greeters.clear();
  EXPECT_EQ(json::read<JoinTicket>(json::write(named)), named);

  struct Case {
    std::string text;
    std::string_view error;
  } cases[] = {
      {R"(["ns",[],"inv"])", "invalid length 3, expected struct JoinTicket with 6 elements"},
      {R"({"namespace":"ns","inviteId":"inv","secret":"s"})", "missing field `greeters`"},
      {R"({"namespace":"ns","greeters":[{"id":")" + node + R"("}],"inviteId":"inv","secret":"s"})",
       "missing field `addrs`"},
      {R"({"namespace":"ns","greeters":[{"id":"nope","addrs":[]}],"inviteId":"inv","secret":"s"})", ""},
  };
  for (const auto& c : cases) {
    auto got = json::read<JoinTicket>(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_TRUE(got.error().message().starts_with(c.error)) << c.text << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace quor::p2p::invite
