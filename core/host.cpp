/*
 * Builds the bytes that the two sides of a host binding sign, checks those signatures, and works
 * out from a list of bindings which one is in force and when one ended. Both signatures start from
 * binding_fields() under different tags, so neither can pass for the other. current() and
 * ended_at() compare fields alone and check no signature; that is the work of verify().
 */
#include "core/host.h"

#include <algorithm>

#include "core/public_key.h"
#include "core/signature.h"
#include "core/signing_bytes.h"

namespace quor::core::host {
namespace {

SigningBytes binding_fields(std::string_view tag, const HostBinding& b) {
  SigningBytes out(tag);
  out.text(b.namespace_id).text(b.node_id).text(b.address).text(b.owner_account).u64(b.bound_at);
  return out;
}

// The address, the owner, unbound_at and the signatures are left out, so an ended copy still
// counts as the same binding as its live one.
bool same_binding(const HostBinding& a, const HostBinding& b) {
  return a.namespace_id == b.namespace_id && a.node_id == b.node_id && a.bound_at == b.bound_at;
}

}  // namespace

HostBinding HostBinding::create(std::string namespace_id, std::string node_id, std::string address,
                                std::string owner_account, std::uint64_t bound_at) {
  HostBinding b;
  b.namespace_id = std::move(namespace_id);
  b.node_id = std::move(node_id);
  b.address = std::move(address);
  b.owner_account = std::move(owner_account);
  b.bound_at = bound_at;
  return b;
}

// The flag before the time keeps a missing unbound_at (0, 0) apart from one set to 0 (1, 0).
Bytes HostBinding::owner_bytes() const {
  return binding_fields("quor/host-binding/v1", *this)
      .u64(unbound_at ? 1 : 0)
      .u64(unbound_at.value_or(0))
      .bytes();
}

Bytes HostBinding::host_bytes() const { return binding_fields("quor/host-accept/v1", *this).bytes(); }

bool HostBinding::owner_signed() const { return verify_text(owner_account, owner_signature, owner_bytes()); }

bool HostBinding::host_signed() const { return verify_text(node_id, host_signature, host_bytes()); }

// An ended binding passes too, since unbound_at is not looked at. With an empty owner list nothing
// passes.
bool HostBinding::verify(std::string_view ns, std::span<const std::string> owners) const {
  if (namespace_id != ns) return false;
  if (std::find(owners.begin(), owners.end(), owner_account) == owners.end()) return false;
  return owner_signed() && host_signed();
}

std::optional<crypto::PublicKey> HostBinding::endpoint_id() const {
  auto key = parse_public_key(node_id);
  if (!key) return std::nullopt;
  return *key;
}

// With a live and an ended copy both bound at 5, the ended one wins in either order and the result
// is none, even if another binding from 4 is still live.
std::optional<HostBinding> current(std::span<const HostBinding> bindings) {
  const HostBinding* best = nullptr;
  for (const auto& b : bindings) {
    // >= so that, all else equal, the later entry wins.
    if (best == nullptr || b.bound_at > best->bound_at ||
        (b.bound_at == best->bound_at && b.unbound_at.has_value() >= best->unbound_at.has_value())) {
      best = &b;
    }
  }
  if (best == nullptr || best->unbound_at) return std::nullopt;
  return *best;
}

// For a binding made at 10 with a copy ended at 30 and another binding made at 20, the answer is
// 20. A different binding made at the same moment does not count, and none means nothing ended it.
std::optional<std::uint64_t> ended_at(std::span<const HostBinding> bindings, const HostBinding& binding) {
  std::optional<std::uint64_t> earliest;
  const auto consider = [&](std::uint64_t t) {
    if (!earliest || t < *earliest) earliest = t;
  };
  for (const auto& b : bindings) {
    if (same_binding(b, binding)) {
      if (b.unbound_at) consider(*b.unbound_at);
    } else if (b.bound_at > binding.bound_at) {
      consider(b.bound_at);
    }
  }
  return earliest;
}

}  // namespace quor::core::host
