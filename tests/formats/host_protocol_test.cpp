#include "formats/host_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::core::host {
namespace {

namespace json = formats::json;

const schema::DeviceCert kCert{"acc", "dev", "desk", 7, "sig"};
const char kCertJson[] = R"({"account":"acc","device":"dev","device_name":"desk","issued_at":7,"signature":"sig"})";

HostBinding binding() { return HostBinding::create("ns", "host", "1.2.3.4:9", "acc", 5); }
const char kBindingJson[] =
    R"({"namespace":"ns","nodeId":"host","address":"1.2.3.4:9","boundAt":5,"ownerAccount":"acc",)"
    R"("ownerSignature":"","hostSignature":""})";

std::string response_error(std::string_view text) {
  auto r = json::read<HostResponse>(text);
  return r ? std::string("(read)") : r.error().message();
}

TEST(HostProtocolJson, RequestsAsWritten) {
  const std::string cert = kCertJson, b = kBindingJson;
  EXPECT_EQ(json::write(HostRequest(request::Bind{"secret", "ticket", kCert, binding()})),
            R"({"t":"bind","code":"secret","ticket":"ticket","device_cert":)" + cert + R"(,"binding":)" + b + "}");
  EXPECT_EQ(json::write(HostRequest(request::Unbind{kCert, binding()})),
            R"({"t":"unbind","device_cert":)" + cert + R"(,"binding":)" + b + "}");
  EXPECT_EQ(json::write(HostRequest(request::Status{"ns", kCert})),
            R"({"t":"status","namespace":"ns","device_cert":)" + cert + "}");
  EXPECT_EQ(json::write(HostRequest(request::Presence{"ns", kCert})),
            R"({"t":"presence","namespace":"ns","device_cert":)" + cert + "}");
}

TEST(HostProtocolJson, AnswersRead) {
  HostBinding signed_binding = binding();
  signed_binding.host_signature = "hs";
  claim::Claim claim;
  claim.namespace_id = "ns";
  claim.account = "acc";
  claim.issued_at = 9;
  claim.device_cert = kCert;
  claim.signature = "cs";
  struct Case {
    std::string text;
    HostResponse want;
  } cases[] = {
      {R"({"binding":{"namespace":"ns","nodeId":"host","address":"1.2.3.4:9","boundAt":5,"ownerAccount":"acc",)"
       R"("ownerSignature":"","hostSignature":"hs"},"t":"bound"})",
       response::Bound{signed_binding}},
      {R"({"t":"unbound","extra":[1,2]})", response::Unbound{}},
      {R"({"t":"status","held":true,"peers":3})", response::Status{true, 3, {}, std::nullopt, std::nullopt}},
      {R"({"t":"status","held":false,"peers":0,"devices":["d1"],"relay":null,"relay_cert":"AB"})",
       response::Status{false, 0, {"d1"}, std::nullopt, "AB"}},
      {R"({"t":"presence","claims":[],"last_seen":{}})", response::Presence{}},
      {std::string(R"({"last_seen":{"acc":18446744073709551615},"t":"presence","claims":[{"namespace":"ns",)"
                   R"("account":"acc","status":"online","issuedAt":9,"deviceCert":)") +
           kCertJson + R"(,"signature":"cs"}]})",
       response::Presence{{claim}, {{"acc", 18446744073709551615u}}}},
      {R"({"t":"refused","reason":"that host code is not valid"})", response::Refused{"that host code is not valid"}},
  };
  for (const auto& c : cases) {
    auto got = json::read<HostResponse>(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(HostProtocolJson, AnswerRefusals) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"t":"status","held":true})", "missing field `peers`"},
      {R"({"t":"status"})", "missing field `held`"},
      {R"({"t":"status","held":true,"peers":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"t":"presence","claims":[]})", "missing field `last_seen`"},
      {R"({"t":"refused"})", "missing field `reason`"},
      {R"({"t":"moved"})", "unknown variant `moved`, expected one of `bound`, `unbound`, `status`, `presence`, `refused`"},
      {R"({"reason":"x"})", "missing field `t`"},
      {R"({"t":"refused","t":"refused","reason":"x"})", "duplicate field `t`"},
      {R"({"t":"refused","reason":"x"} [])", "trailing characters"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(response_error(c.text).starts_with(c.error)) << c.text << ": " << response_error(c.text);
  }
}

}  // namespace
}  // namespace quor::core::host
