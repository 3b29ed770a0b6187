// The running peer-to-peer node, a cloneable handle. The application state
// holds one; its id is this device's id.
#pragma once

#include <memory>

#include "core/crypto.h"
#include "src/p2p/identity.h"

namespace quor::p2p {

class P2pNode {
 public:
  explicit P2pNode(identity::Identity identity)
      : identity_(std::make_shared<const identity::Identity>(std::move(identity))) {}

  // The node's public key: the device id in key form.
  const core::crypto::PublicKey& node_id() const { return identity_->secret_key().public_key(); }
  const identity::Identity& identity() const { return *identity_; }

 private:
  std::shared_ptr<const identity::Identity> identity_;
};

}  // namespace quor::p2p
