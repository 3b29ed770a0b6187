#include <gtest/gtest.h>

#include "platform/net/node_addr.h"

namespace quor::platform::net {
namespace {

TEST(NodeAddr, JsonRoundTrips) {
  NodeAddr a;
  a.node_id = core::crypto::SigningKey::generate().public_key();
  a.relay_url = "https://relay.example/";
  a.direct_addresses = {*parse_socket_addr("192.168.1.4:11204"), *parse_socket_addr("[fe80::1]:5")};
  auto text = node_addr_to_json(a);
  auto back = node_addr_from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, a);

  NodeAddr bare;
  bare.node_id = a.node_id;
  auto bare_text = node_addr_to_json(bare);
  EXPECT_EQ(bare_text.find("relay_url"), std::string::npos);
  EXPECT_EQ(node_addr_from_json(bare_text).value(), bare);
}

TEST(NodeAddr, BadInputIsRefusedWithAReason) {
  auto id = node_id_text(core::crypto::SigningKey::generate().public_key());
  const std::pair<std::string, const char*> cases[] = {
      {"{}", "node_id"},
      {R"({"node_id":"abc"})", "node address"},
      {R"({"node_id":")" + id + R"(","direct_addresses":["1.2.3.4"]})", "not a socket address"},
      {R"({"node_id":")" + id + R"(","direct_addresses":["1.2.3.4:70000"]})", "not a port number"},
      {R"({"node_id":")" + id + R"(","direct_addresses":["host:1"]})", "not an IP address"},
  };
  for (const auto& [text, expected] : cases) {
    auto r = node_addr_from_json(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_NE(r.error().chain().find(expected), std::string::npos) << text << " -> " << r.error().chain();
  }
}

}  // namespace
}  // namespace quor::platform::net
