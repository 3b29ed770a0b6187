/*
 * Pins the JSON of the pairing and friending messages: the text that is written, the looser forms
 * that are also read, and the errors for the rest. Objects may have their fields in a different
 * order, unknown fields are skipped, and arrays give the values by position. Tagged responses
 * carry their variant in `t`. The records differ in how they write empty optionals, some leaving
 * them out and some writing null, so each rule is checked on the exact text. Errors compared with
 * error_of include the position, and those checked with starts_with leave it open.
 */
#include "formats/pairing.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/friending.h"
#include "tests/formats/read_cases.h"

namespace quor::p2p::pairing {
namespace {

namespace json = formats::json;
using json::testing::error_of;

// The friending tests below splice this into the texts they expect from the writer, so it must
// stay compact, in the writer's field order, and equal to the certificate in their Hello.
const char kCertJson[] = R"({"account":"acc","device":"dev","device_name":"desk","issued_at":7,"signature":"sig"})";

TEST(PairingJson, RequestAndTicket) {
  EXPECT_EQ(json::read<Request>(R"({"secret":"s","device_name":"d"})"), (Request{"s", "d"}));
  EXPECT_EQ(json::read<Request>(R"(["s","d"])"), (Request{"s", "d"}));
  EXPECT_EQ(json::write(Request{"s", "d"}), R"({"secret":"s","device_name":"d"})");
  // The position is that of the closing bracket, the fifth character.
  EXPECT_EQ(error_of<Request>(R"(["s"])"), "invalid length 1, expected struct Request with 2 elements at line 1 column 5");
  // `deviceName` is skipped as an unknown field, so the real one counts as missing. That is known
  // only at the closing brace, character 31.
  EXPECT_EQ(error_of<Request>(R"({"secret":"s","deviceName":"d"})"), "missing field `device_name` at line 1 column 31");

  const std::string node = core::public_key_text(core::crypto::SigningKey::generate().public_key());
  const std::string text = R"({"secret":"s","addr":{"addrs":[{"Ip":"1.2.3.4:5"}],"id":")" + node + R"("}})";
  auto ticket = json::read<PairingTicket>(text);
  ASSERT_TRUE(ticket) << ticket.error().message();
  // Input order does not matter, but the output order is fixed: addr before secret, and id before
  // addrs.
  EXPECT_EQ(json::write(*ticket), R"({"addr":{"id":")" + node + R"(","addrs":[{"Ip":"1.2.3.4:5"}]},"secret":"s"})");
  // The id must be the text of a real public key, not just a string.
  EXPECT_FALSE(json::read<PairingTicket>(R"({"secret":"s","addr":{"addrs":[],"id":"nope"}})"));
  // The key is random but its text has a fixed length, so the column is fixed too: 28 characters
  // up to the opening quote, 64 of key, then the quote and the inner closing brace make 94.
  EXPECT_EQ(error_of<PairingTicket>(R"({"secret":"s","addr":{"id":")" + node + R"("}})"),
            "missing field `addrs` at line 1 column 94");
}

TEST(PairingJson, HandoverRecords) {
  EXPECT_EQ(json::read<ProfileHandover>(R"({"username":"u","fullName":null})"), (ProfileHandover{"u", {}, {}, {}}));
  EXPECT_EQ(json::read<ProfileHandover>(R"(["u"])"), (ProfileHandover{"u", {}, {}, {}}));
  // This record leaves its empty optionals out, while ServerHandover below writes them as null.
  // Reading takes an absent field and a null alike, so both forms come back to the same value.
  EXPECT_EQ(json::write(ProfileHandover{"u", {}, {}, {}}), R"({"username":"u"})");
  EXPECT_EQ(json::write(ProfileHandover{"u", "U U", "h", "m"}),
            R"({"username":"u","fullName":"U U","avatarHash":"h","avatarMime":"m"})");
  const invite::ServerHandover bare{"t", {}, {}, {}};
  EXPECT_EQ(json::write(bare), R"({"ticket":"t","name":null,"ownerNodeId":null,"ownerAccount":null})");
  EXPECT_EQ(json::read<invite::ServerHandover>(R"({"ticket":"t"})"), bare);
  EXPECT_EQ(json::read<invite::ServerHandover>(R"(["t"])"), bare);
  const invite::ServerHandover full{"t", "Home", "node", "acc"};
  EXPECT_EQ(json::read<invite::ServerHandover>(json::write(full)), full);
  EXPECT_EQ(error_of<invite::ServerHandover>(R"({"name":"x"})"), "missing field `ticket` at line 1 column 12");
}

TEST(PairingJson, Responses) {
  const Approved minimal{"words", {}, {}, std::nullopt, {}};
  // The tag may come after other fields, and only the phrase is required. Writing puts the tag
  // first and spells out the empty lists and the null profile.
  EXPECT_EQ(json::read<Response>(R"({"phrase":"words","t":"approved"})"), Response(minimal));
  EXPECT_EQ(json::write(Response(minimal)),
            R"({"t":"approved","phrase":"words","servers":[],"friends":[],"profile":null,"devices":[]})");
  const Approved full{"words", {{"t", "Home", {}, {}}}, {{"a", "u", "c", "ct", {}, {}, 3}}, ProfileHandover{"u", {}, {}, {}},
                      {"d1"}};
  EXPECT_EQ(json::read<Response>(json::write(Response(full))), Response(full));

  EXPECT_EQ(json::read<Response>(R"({"t":"denied"})"), Response(Denied{}));
  EXPECT_EQ(json::read<Response>(R"({"t":"denied","reason":null})"), Response(Denied{}));
  // A reason can be given by its index, counted from 0 in the order the error below lists them:
  // noCode is 0, wrongCode 1, codeInUse 2.
  EXPECT_EQ(json::read<Response>(R"({"t":"denied","reason":2})"), Response(Denied{DenyReason::kCodeInUse}));
  // The object form, with the variant's name as key and null as its content, is read as well, here
  // ahead of the tag. Writing uses the plain name.
  EXPECT_EQ(json::read<Response>(R"({"reason":{"noCode":null},"t":"denied"})"), Response(Denied{DenyReason::kNoCode}));
  EXPECT_EQ(json::write(Response(Denied{})), R"({"t":"denied"})");
  EXPECT_EQ(json::write(Response(Denied{DenyReason::kNoAnswer})), R"({"t":"denied","reason":"noAnswer"})");
  EXPECT_TRUE(error_of<Response>(R"({"t":"denied","reason":"later"})")
                  .starts_with("unknown variant `later`, expected one of `noCode`, `wrongCode`, `codeInUse`, `refused`, `noAnswer`"))
      << error_of<Response>(R"({"t":"denied","reason":"later"})");
  EXPECT_TRUE(error_of<Response>(R"({"t":"approved"})").starts_with("missing field `phrase`"));
  EXPECT_TRUE(error_of<Response>(R"({"t":"maybe"})").starts_with("unknown variant `maybe`, expected `approved` or `denied`"));
}

}  // namespace
}  // namespace quor::p2p::pairing

namespace quor::p2p::friending {
namespace {

namespace json = formats::json;

TEST(FriendingJson, HelloAndResponses) {
  const Hello hello{"acc", {"acc", "dev", "desk", 7, "sig"}, "ann", "card", "dm"};
  const std::string text = std::string(R"({"account":"acc","deviceCert":)") + pairing::kCertJson +
                           R"(,"username":"ann","cardTicket":"card","dmTicket":"dm"})";
  EXPECT_EQ(json::write(hello), text);
  // The fields are shuffled and `fullName` is no field of Hello; neither changes the value that is
  // read.
  EXPECT_EQ(json::read<Hello>(std::string(R"({"dmTicket":"dm","cardTicket":"card","fullName":"x","username":"ann","deviceCert":)") +
                              pairing::kCertJson + R"(,"account":"acc"})"),
            hello);
  auto no_dm = json::read<Hello>(std::string(R"({"account":"acc","deviceCert":)") + pairing::kCertJson +
                                 R"(,"username":"ann","cardTicket":"card"})");
  ASSERT_FALSE(no_dm);
  EXPECT_TRUE(no_dm.error().message().starts_with("missing field `dmTicket`"));
  auto no_cert = json::read<Hello>(R"({"account":"acc","username":"ann","cardTicket":"card","dmTicket":"dm"})");
  ASSERT_FALSE(no_cert);
  EXPECT_TRUE(no_cert.error().message().starts_with("missing field `deviceCert`"));

  EXPECT_EQ(json::write(Response(Declined{})), R"({"t":"declined"})");
  EXPECT_EQ(json::write(Response(Accepted{hello})), R"({"t":"accepted","hello":)" + text + "}");
  EXPECT_EQ(json::read<Response>(R"({"t":"accepted","hello":)" + text + "}"), Response(Accepted{hello}));
  // A declined response has no use for `hello`, so the field is ignored, not refused.
  EXPECT_EQ(json::read<Response>(R"({"t":"declined","hello":)" + text + "}"), Response(Declined{}));
  auto missing = json::read<Response>(R"({"t":"accepted"})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("missing field `hello`"));
  // Hello has five fields and this array has six values. Too many values get another wording than
  // too few: the message speaks of elements in sequence, not of the struct.
  auto six = json::read<Response>(std::string(R"({"t":"accepted","hello":["acc",)") + pairing::kCertJson +
                                  R"(,"ann","card","dm","x"]})");
  ASSERT_FALSE(six);
  EXPECT_TRUE(six.error().message().starts_with("invalid length 6, expected 5 elements in sequence")) << six.error().message();

  // The array form: the tag, then the variant's one value.
  EXPECT_EQ(json::read<Response>(R"(["accepted",)" + text + "]"), Response(Accepted{hello}));
  EXPECT_EQ(json::read<Response>(R"(["declined"])"), Response(Declined{}));
  auto empty = json::read<Response>(R"(["accepted"])");
  ASSERT_FALSE(empty);
  // The tag is not counted, so the length is 0 although the array holds one item. Column 12 is the
  // closing bracket.
  EXPECT_EQ(empty.error().message(),
            "invalid length 0, expected struct variant Response::Accepted with 1 element at line 1 column 12");
}

}  // namespace
}  // namespace quor::p2p::friending
