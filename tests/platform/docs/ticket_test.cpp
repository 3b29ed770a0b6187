/*
 * Checks document tickets as text: a capability and a list of node addresses are written out,
 * parsed back and compared, and altered input is parsed to see which error comes back. Round trips
 * start from DocTicket values, while the refusal cases write the binary form field by field, so
 * the layout is pinned apart from the encoder. A last test checks how an address is cut down
 * before it goes into a ticket. The tests share no state beyond two small helpers, and keys are
 * generated afresh on each run.
 */
#include "platform/docs/ticket.h"

#include <gtest/gtest.h>

#include "core/base32.h"
#include "platform/gossip/wire.h"

namespace quor::platform::docs {
namespace {

// An address with every part filled in: id, relay, and one direct address each of IPv4 and IPv6.
// Each call makes a new key, so a test that compares against the result must keep it rather than
// call again.
net::NodeAddr full_addr() {
  net::NodeAddr a;
  a.node_id = core::crypto::SigningKey::generate().public_key();
  a.relay_url = "https://relay.example.net./";
  a.direct_addresses = {*net::parse_socket_addr("192.168.1.20:11204"), *net::parse_socket_addr("[2001:db8::7]:443")};
  return a;
}

// Base32 of hand-made bytes, as a ticket text.
std::string ticket_text(ByteView binary) { return "doc" + core::base32_encode(binary); }

TEST(DocTicket, RoundTripsBothKindsWithTheirNodes) {
  auto secret = NamespaceSecret::generate();
  net::NodeAddr bare{core::crypto::SigningKey::generate().public_key(), {}, {}};
  struct Case {
    const char* name;
    Capability capability;
    std::vector<net::NodeAddr> nodes;
  };
  Case cases[] = {
      {"write, no nodes", Capability(secret), {}},
      {"read, id only", Capability(secret.id()), {bare}},
      {"write, relay and v4 and v6", Capability(secret), {full_addr(), bare}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocTicket ticket{c.capability, c.nodes};
    std::string text = ticket.to_string();
    EXPECT_TRUE(text.starts_with("doc"));
    // The prefix's own letters are in this alphabet too, so the whole text is searched; padding or
    // an upper case letter would fail here.
    EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos);
    auto back = DocTicket::parse(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->capability.kind(), c.capability.kind());
    EXPECT_EQ(back->namespace_of(), secret.id());
    if (c.capability.kind() == CapabilityKind::kWrite) {
      ASSERT_NE(back->capability.secret(), nullptr);
      EXPECT_EQ(back->capability.secret()->bytes(), secret.bytes());
    } else {
      EXPECT_EQ(back->capability.secret(), nullptr);
    }
    EXPECT_EQ(back->nodes, c.nodes);
    // Encoding the parsed ticket again must give the same text, so nothing may be lost or
    // reordered on the way.
    EXPECT_EQ(back->to_string(), text);
  }
}

TEST(DocTicket, ReadsPastedTextLeniently) {
  auto secret = NamespaceSecret::generate();
  std::string text = DocTicket{Capability(secret.id()), {full_addr()}}.to_string();
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& pasted : {"  " + text + "\n", "\t" + text + "\r\n", upper}) {
    auto ticket = DocTicket::parse(pasted);
    ASSERT_TRUE(ticket) << ticket.error().message();
    EXPECT_EQ(ticket->namespace_of(), secret.id());
  }
}

TEST(DocTicket, RefusesWhatIsNotAWholeTicket) {
  auto secret = NamespaceSecret::generate();
  auto node = full_addr();
  // A well-formed ticket's bytes, to damage one way at a time.
  auto good = [&](std::uint8_t version, std::uint8_t kind, const core::crypto::PublicKey& key) {
    gossip::wire::Writer w;
    w.u8(version);
    w.u8(kind);
    w.fixed(key);
    w.varint(1);
    w.fixed(node.node_id);
    w.u8(0);
    w.varint(1);
    w.u8(4);
    w.fixed(Bytes{127, 0, 0, 1});
    w.fixed(Bytes{0x2b, 0xcc});
    return w.take();
  };
  Bytes whole = good(0, 0, secret.id().bytes());
  // The undamaged bytes must parse first, otherwise the refusals below could come from a mistake
  // in the layout above.
  ASSERT_TRUE(DocTicket::parse(ticket_text(whole)));

  Bytes trailing = whole;
  trailing.push_back(0);
  Bytes truncated(whole.begin(), whole.end() - 1);
  Bytes bad_family = whole;
  // The last six bytes are the four of the IPv4 address and two of the port, so the seventh from
  // the end is the family byte, changed from 4 to 5.
  bad_family[whole.size() - 7] = 5;
  core::crypto::PublicKey not_a_point;
  not_a_point.fill(0xff);
  gossip::wire::Writer many_nodes;
  // The first 34 bytes are version, kind and the 32-byte key, which leaves the node count as the
  // next field to write.
  many_nodes.fixed(Bytes(whole.begin(), whole.begin() + 34));
  many_nodes.varint(kMaxTicketNodes + 1);
  // Each node is 34 bytes: a 32-byte id, a zero relay byte and a zero address count. The loop runs
  // kMaxTicketNodes + 1 times, matching the count written, so the input isn't short of data.
  for (std::size_t i = 0; i <= kMaxTicketNodes; ++i) many_nodes.fixed(Bytes(34, 0));

  struct Case {
    std::string text;
    std::string error;
  };
  Case cases[] = {
      {"", "not a document ticket"},
      {"doc", "not a document ticket"},
      {"quor-join:eyJuYW1lc3BhY2UiOiIifQ", "not a document ticket"},
      {"doc!!!!", "damaged document ticket"},
      {ticket_text(trailing), "damaged document ticket"},
      {ticket_text(truncated), "damaged document ticket"},
      {ticket_text(bad_family), "damaged document ticket"},
      {ticket_text(good(0, 2, secret.id().bytes())), "damaged document ticket"},
      {ticket_text(many_nodes.data()), "damaged document ticket"},
      {ticket_text(good(1, 0, secret.id().bytes())), "document ticket of an unknown version"},
      {ticket_text(good(0, 0, not_a_point)), "invalid document id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ticket = DocTicket::parse(c.text);
    ASSERT_FALSE(ticket);
    EXPECT_EQ(ticket.error().message(), c.error);
  }
}

TEST(DocTicket, AddressOptionsKeepWhatTheyName) {
  net::NodeAddr a = full_addr();
  struct Case {
    AddrInfoOptions options;
    bool relay;
    bool direct;
  };
  for (const Case& c : {Case{AddrInfoOptions::kId, false, false}, Case{AddrInfoOptions::kRelay, true, false},
                        Case{AddrInfoOptions::kAddresses, false, true},
                        Case{AddrInfoOptions::kRelayAndAddresses, true, true}}) {
    net::NodeAddr kept = addr_for_ticket(a, c.options);
    EXPECT_EQ(kept.node_id, a.node_id);
    EXPECT_EQ(kept.relay_url.has_value(), c.relay);
    EXPECT_EQ(!kept.direct_addresses.empty(), c.direct);
  }
}

}  // namespace
}  // namespace quor::platform::docs
