/*
 * Checks the exact JSON, base64 text and error messages of the records behind sealed keys, join
 * messages, host codes and certificate headers. Values are written and compared as text, and texts
 * are read and compared as values, so a changed field name, field order or rule for empty fields
 * shows up as a failure. Where a refusal is matched with StartsWith, the position that the reader
 * appends is left open; the table helpers cut it off and compare the rest exactly. Host codes and
 * certificate headers wrap compact JSON in a base64 layer with different padding rules.
 */
#include "formats/door.h"
#include "formats/groupkey.h"
#include "formats/host.h"
#include "formats/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/master.h"
#include "core/signature.h"
#include "tests/formats/read_cases.h"

namespace quor::formats {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace groupkey = core::groupkey;
namespace host = core::host;
namespace schema = core::schema;

TEST(KeysJson, SealedKeyLeavesOutEmptyOptionals) {
  // The last two members are the optional issued_at and delegated_by. Empty ones are left out of
  // the text, and an explicit null reads as empty, so the reordered object below equals this key.
  const groupkey::SealedKey key{"acc", "00", "11", {}, {}};
  EXPECT_EQ(json::write(key), R"({"from_account":"acc","nonce":"00","ciphertext":"11"})");
  auto back = json::read<groupkey::SealedKey>(R"({"ciphertext":"11","nonce":"00","from_account":"acc","issued_at":null})");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, key);

  auto missing = json::read<groupkey::SealedKey>(R"({"from_account":"acc","ciphertext":"11"})");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("missing field `nonce`"));
  // An array may stop early only where the remaining fields are optional: three values are enough
  // for this record, as the next test shows, but two are not. The message still counts all five
  // fields.
  auto short_array = json::read<groupkey::SealedKey>(R"(["acc","00"])");
  ASSERT_FALSE(short_array);
  EXPECT_THAT(short_array.error().message(), StartsWith("invalid length 2, expected struct SealedKey with 5 elements"));
}

TEST(KeysJson, SealedEncodingEdgeCases) {
  using namespace json::testing;
  // Array input comes back as an object, null optionals vanish and a set issued_at stays. The
  // nonce `0A` keeps its capital letter, so reading does not normalise the text.
  const WrittenBack keys[] = {
      {R"(["acc","0A","BB"])", R"({"from_account":"acc","nonce":"0A","ciphertext":"BB"})"},
      {R"({"delegated_by":null,"issued_at":null,"ciphertext":"11","nonce":"00","from_account":"acc"})",
       R"({"from_account":"acc","nonce":"00","ciphertext":"11"})"},
      {R"({"from_account":"acc","nonce":"00","ciphertext":"11","issued_at":9})",
       R"({"from_account":"acc","nonce":"00","ciphertext":"11","issued_at":9})"},
  };
  expect_written_back<groupkey::SealedKey>(keys);
  const Refused key_refusals[] = {
      {R"({"from_account":"acc","nonce":"00"})", "missing field `ciphertext`"},
      {R"(["acc","00"])", "invalid length 2, expected struct SealedKey with 5 elements"},
  };
  expect_refused<groupkey::SealedKey>(key_refusals);
  // Both epochs lie one step outside the unsigned 32-bit range, 0 to 4294967295.
  const Refused envelopes[] = {
      {R"({"epoch":-1,"nonce":"aa","ciphertext":"bb"})", "invalid value: integer `-1`, expected u32"},
      {R"({"epoch":4294967296,"nonce":"aa","ciphertext":"bb"})", "invalid value: integer `4294967296`, expected u32"},
  };
  expect_refused<groupkey::SealedEnvelope>(envelopes);
  // The reader takes a nonce of any length; opening is what refuses it.
  const WrittenBack seals[] = {{R"({"nonce":"010203040506","epoch":1})", R"({"epoch":1,"nonce":"010203040506"})"}};
  expect_written_back<groupkey::FileSeal>(seals);
}

TEST(KeysJson, SealedKeyCarriesItsDelegation) {
  auto owner = core::master::MasterKey::generate();
  groupkey::SealedKey key{"acc", "00", "11", 42, {}};
  key.delegated_by = owner.admit(std::string(64, 'a'), "admin", schema::MemberRole::admin, 7);
  const std::string text = json::write(key);
  // The master key is generated anew on each run, so the delegation has no fixed text to compare
  // with. Only its start is matched here, and the round trip covers the rest.
  EXPECT_THAT(text, HasSubstr(R"("issued_at":42,"delegated_by":{"namespace":)"));
  auto back = json::read<groupkey::SealedKey>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, key);
}

TEST(KeysJson, SealedEnvelopeNumbersAndArrays) {
  auto env = json::read<groupkey::SealedEnvelope>(R"([3,"aa","bb"])");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->epoch, 3u);
  // 2^32 has to be refused, not cut to its low 32 bits, which would turn it into epoch 0.
  EXPECT_FALSE(json::read<groupkey::SealedEnvelope>(R"({"epoch":4294967296,"nonce":"aa","ciphertext":"bb"})"));
  auto two = json::read<groupkey::SealedEnvelope>(R"([3,"aa"])");
  ASSERT_FALSE(two);
  // Unlike SealedKey, this record has no optional tail, so an array needs all three values.
  EXPECT_THAT(two.error().message(), StartsWith("invalid length 2, expected struct SealedEnvelope with 3 elements"));
  EXPECT_EQ(json::write(groupkey::FileSeal{1, "0102030405060a"}), R"({"epoch":1,"nonce":"0102030405060a"})");
}

TEST(KeysJson, JoinMessages) {
  core::door::JoinRequest request;
  request.namespace_id = "n";
  request.device_cert.device_name = "phone";
  const std::string text = json::write(request);
  // Unset strings are written as empty strings, not left out. The request's own names are in camel
  // case, but the certificate inside it uses `device_name`, where the certificate header tested
  // below has `deviceName`.
  EXPECT_THAT(text, StartsWith(R"({"namespace":"n","inviteId":"","secret":"","account":"","deviceCert":{"account")"));
  EXPECT_THAT(text, HasSubstr(R"("device_name":"phone")"));
  EXPECT_EQ(*json::read<core::door::JoinRequest>(text), request);

  // The `t` field picks the variant. `refused` needs nothing more, `closed` must bring a reason,
  // and an unknown tag is answered with the list of known ones.
  auto refused = json::read<core::door::JoinResponse>(R"({"t":"refused"})");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(std::holds_alternative<core::door::Refused>(*refused));
  EXPECT_EQ(json::write(core::door::JoinResponse{core::door::Admitted{"tk"}}), R"({"t":"admitted","ticket":"tk"})");
  auto closed = json::read<core::door::JoinResponse>(R"({"t":"closed"})");
  ASSERT_FALSE(closed);
  EXPECT_THAT(closed.error().message(), StartsWith("missing field `reason`"));
  auto pending = json::read<core::door::JoinResponse>(R"({"t":"pending"})");
  ASSERT_FALSE(pending);
  EXPECT_THAT(pending.error().message(),
              HasSubstr("`admitted`, `refused`, `closed`, `declined`, `elsewhere`"));
}

TEST(HostCodeText, RoundTripsAndForgivesWhiteSpace) {
  const host::HostCode code{"node", "203.0.113.9:4433", "s3cret"};
  const std::string text = encode_host_code(code);
  EXPECT_THAT(text, StartsWith("quor-host:"));
  EXPECT_EQ(text.find('='), std::string::npos);
  for (const std::string& typed : {text, "  " + text + "\n", "\t" + text + "\r\n"}) {
    auto back = decode_host_code(typed);
    ASSERT_TRUE(back) << typed;
    EXPECT_EQ(*back, code);
  }
}

TEST(HostCodeText, Refusals) {
  const auto b64 = [](std::string_view json) {
    return core::base64_encode(as_bytes(json), core::Base64Alphabet::url_safe, core::Base64Padding::unpadded);
  };
  // This body is 41 bytes of JSON, which makes 55 characters of unpadded base64. One `=` more
  // gives a well-formed padded text of 56, and that is still refused; `+` fails because the
  // url-safe alphabet does not have it.
  const std::string good = b64(R"({"nodeId":"n","address":"a","secret":"s"})");
  // The message tells which part failed. A wrong, cut or differently cased prefix means the text
  // is no host code; once `quor-host:` matches, a fault in the body means damage, be it an empty
  // body, bad base64, a missing or repeated field, or text after the JSON.
  const std::pair<std::string, std::string_view> cases[] = {
      {"quor-host:", "that host code is damaged"},
      {"QUOR-HOST:" + good, "that is not a Quor host code"},
      {"quor-join:" + good, "that is not a Quor host code"},
      {"quor-hos", "that is not a Quor host code"},
      {"", "that is not a Quor host code"},
      {"quor-host:" + good + "=", "that host code is damaged"},
      {"quor-host:" + good.substr(0, good.size() - 1) + "+", "that host code is damaged"},
      {"quor-host:" + b64(R"({"nodeId":"n","address":"a"})"), "that host code is damaged"},
      {"quor-host:" + b64(R"({"nodeId":"n","address":"a","secret":"s"} x)"), "that host code is damaged"},
      {"quor-host:" + b64(R"({"nodeId":"n","nodeId":"n","address":"a","secret":"s"})"), "that host code is damaged"},
  };
  for (const auto& [text, error] : cases) {
    auto r = decode_host_code(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), error) << text;
  }
  // The body goes by the record rules, so the array form is accepted too, in the order nodeId,
  // address, secret.
  auto arr = decode_host_code("quor-host:" + b64(R"(["n","a","s"])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->secret, "s");
}

TEST(CertHeader, CompactJsonInPaddedUrlSafeBase64) {
  // The name makes the alphabet matter. With Ü and ï at two bytes each, `~~?` fills bytes 58 to 60
  // of the JSON, a whole base64 group: it encodes to `fn4_`, where the standard alphabet would
  // give `fn4/`. The accented letters must also stay as UTF-8, not become escapes.
  const schema::DeviceCert cert{"acc", "dev", "Ünïcode ~~~?", 123, "sig"};
  const std::string header = cert_header(cert);
  auto raw = core::base64_decode(header, core::Base64Alphabet::url_safe, core::Base64Padding::padded);
  ASSERT_TRUE(raw) << header;
  EXPECT_EQ(as_chars(*raw),
            R"({"account":"acc","device":"dev","deviceName":"Ünïcode ~~~?","issuedAt":123,"signature":"sig"})");
  // The JSON is 95 bytes, so the header has 128 characters with one `=` at the end; unpadded it
  // would have 127.
  EXPECT_EQ(header.size() % 4, 0u);
}

}  // namespace
}  // namespace quor::formats
