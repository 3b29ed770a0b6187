/*
 * Exercises host bindings, which tie a server to a host's node key and address under two
 * signatures, one by the owner and one by the host. The first tests fix the signed byte layouts
 * and show which edits break which signature. The later ones build unsigned bindings and check how
 * a list of them yields the binding in force and the time a given one ended. Those list functions
 * rank by times and do not look at signatures, so verification is a separate step.
 */
#include "core/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/hex.h"
#include "core/master.h"
#include "core/signature.h"

namespace quor::core::host {
namespace {

const std::string kNs(64, 'a');

struct Fixture {
  master::MasterKey owner = master::MasterKey::generate();
  crypto::SigningKey vps = crypto::SigningKey::generate();

  // The two signatures cover separate byte strings and neither string contains a signature, so
  // signing again on one side leaves the other side's signature intact.
  HostBinding signed_binding(std::uint64_t bound_at = 1000) const {
    HostBinding b = HostBinding::create(kNs, hex_encode(vps.public_key()), "203.0.113.5:4433",
                                        owner.account_id(), bound_at);
    b = owner.sign_host_binding(b);
    b.host_signature = sign_text(vps, b.host_bytes());
    return b;
  }
};

TEST(HostBinding, ByteLayouts) {
  HostBinding b = HostBinding::create("n", "d", "x", "o", 0x0102);
  // Each text is a four-byte big-endian length followed by its bytes, so "n" becomes 00000001 6e.
  // The order is namespace, node, address, owner. Changing any of this would invalidate signatures
  // already made.
  const std::string texts = "000000016e" "0000000164" "0000000178" "000000016f";
  EXPECT_EQ(hex_encode(b.host_bytes()), hex_encode(as_bytes("quor/host-accept/v1")) + texts + "0000000000000102");
  EXPECT_EQ(hex_encode(b.owner_bytes()), hex_encode(as_bytes("quor/host-binding/v1")) + texts +
                                             "0000000000000102" "0000000000000000" "0000000000000000");
  // The end is written as a presence flag and then a value: absent gives 0 and 0, while 5 gives 1
  // and 5. The flag keeps "no end" distinct from an end at time 0.
  b.unbound_at = 5;
  EXPECT_EQ(hex_encode(b.owner_bytes()), hex_encode(as_bytes("quor/host-binding/v1")) + texts +
                                             "0000000000000102" "0000000000000001" "0000000000000005");
  EXPECT_TRUE(b.owner_signature.empty());
  EXPECT_TRUE(b.host_signature.empty());
}

TEST(HostBinding, VerifyNeedsServerOwnerAndBothSignatures) {
  Fixture f;
  const HostBinding b = f.signed_binding();
  // The real owner comes second, so a match anywhere in the list has to count.
  const std::vector<std::string> owners = {"someone", f.owner.account_id()};
  EXPECT_TRUE(b.owner_signed());
  EXPECT_TRUE(b.host_signed());
  EXPECT_TRUE(b.verify(kNs, owners));
  EXPECT_FALSE(b.verify(std::string(64, 'b'), owners));
  EXPECT_FALSE(b.verify(kNs, {}));
  EXPECT_FALSE(b.verify(kNs, std::vector<std::string>{"someone"}));

  const std::function<void(HostBinding&)> breaks_it[] = {
      [](HostBinding& x) { x.owner_signature.clear(); },
      [](HostBinding& x) { x.host_signature.clear(); },
      [](HostBinding& x) { x.owner_signature.pop_back(); },
      [](HostBinding& x) { x.host_signature += "00"; },
      [](HostBinding& x) { x.host_signature[0] = 'x'; },
      [](HostBinding& x) { x.address = "198.51.100.1:4433"; },
      [](HostBinding& x) { x.bound_at += 1; },
      [](HostBinding& x) { x.unbound_at = 2000; },
  };
  // Each edit starts from the intact binding, so a refusal comes from that edit alone.
  for (const auto& change : breaks_it) {
    HostBinding changed = b;
    change(changed);
    EXPECT_FALSE(changed.verify(kNs, owners));
  }

  // Signatures are compared by their decoded bytes, so upper-case hex still verifies although the
  // text differs.
  HostBinding shouted = b;
  std::transform(shouted.owner_signature.begin(), shouted.owner_signature.end(), shouted.owner_signature.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  EXPECT_TRUE(shouted.verify(kNs, owners));
}

TEST(HostBinding, EndingNeedsTheOwnerButNotTheHostAgain) {
  Fixture f;
  HostBinding ended = f.signed_binding();
  // The end time is part of the owner's bytes but not of the host's. An owner can therefore end a
  // binding without the host taking part, for example when the host is gone.
  ended.unbound_at = 2000;
  EXPECT_FALSE(ended.owner_signed());
  EXPECT_TRUE(ended.host_signed());
  ended = f.owner.sign_host_binding(ended);
  EXPECT_EQ(ended.unbound_at, 2000u);
  EXPECT_TRUE(ended.verify(kNs, std::vector<std::string>{f.owner.account_id()}));

  HostBinding moved = f.signed_binding();
  // The address is in both byte strings, so a move needs a new signature from each side.
  moved.address = "elsewhere:1";
  EXPECT_FALSE(moved.owner_signed());
  EXPECT_FALSE(moved.host_signed());
}

TEST(HostBinding, EndpointId) {
  Fixture f;
  EXPECT_EQ(f.signed_binding().endpoint_id(), f.vps.public_key());
  // The node id is free text until it is parsed, so callers must handle an empty result here.
  EXPECT_FALSE(HostBinding::create(kNs, "not a key", "a", "o", 1).endpoint_id());
}

HostBinding at(std::string node, std::uint64_t bound, std::optional<std::uint64_t> unbound = std::nullopt) {
  HostBinding b = HostBinding::create(kNs, std::move(node), "addr", "owner", bound);
  b.unbound_at = unbound;
  return b;
}

TEST(Current, PicksTheNewestInForce) {
  EXPECT_FALSE(current({}));
  const std::vector<HostBinding> two = {at("x", 10), at("y", 20)};
  EXPECT_EQ(current(two)->node_id, "y");
  const std::vector<HostBinding> reversed = {at("y", 20), at("x", 10)};
  EXPECT_EQ(current(reversed)->node_id, "y");
  // An ended copy of the newest binding unbinds the server, in either order.
  const std::vector<HostBinding> ended = {at("y", 20), at("y", 20, 30), at("x", 10)};
  EXPECT_FALSE(current(ended));
  const std::vector<HostBinding> ended_first = {at("y", 20, 30), at("y", 20)};
  EXPECT_FALSE(current(ended_first));
  // Equal in every respect that ranks: the later entry wins.
  const std::vector<HostBinding> tie = {at("x", 20), at("y", 20)};
  EXPECT_EQ(current(tie)->node_id, "y");
}

TEST(EndedAt, EarliestOfUnbindingAndLaterBindings) {
  const HostBinding b = at("x", 10);
  EXPECT_FALSE(ended_at({}, b));
  EXPECT_FALSE(ended_at(std::vector<HostBinding>{b}, b));
  // The binding at 50 replaces the one at 10, so its start is the end of the earlier one. Adding a
  // copy that ends at 40 brings the answer down to 40, and a successor at 30 brings it down to 30.
  EXPECT_EQ(ended_at(std::vector<HostBinding>{b, at("y", 50)}, b), 50u);
  EXPECT_EQ(ended_at(std::vector<HostBinding>{b, at("y", 50), at("x", 10, 40)}, b), 40u);
  EXPECT_EQ(ended_at(std::vector<HostBinding>{b, at("y", 30), at("x", 10, 40)}, b), 30u);
  // Earlier bindings and other copies without an end do not count.
  EXPECT_FALSE(ended_at(std::vector<HostBinding>{b, at("y", 5), at("x", 10)}, b));
  // The binding's own end counts only through its copy in the list.
  EXPECT_FALSE(ended_at(std::vector<HostBinding>{b}, at("x", 10, 99)));
}

}  // namespace
}  // namespace quor::core::host
