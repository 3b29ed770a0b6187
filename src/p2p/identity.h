// The device key: the Ed25519 key pair that addresses this installation on
// the peer-to-peer network, kept in identity.key, and the device's name.
#pragma once

#include <filesystem>
#include <string>

#include "core/crypto.h"
#include "core/result.h"
#include "platform/docs/keys.h"

namespace quor::p2p::identity {

class Identity {
 public:
  // Reads identity.key (exactly 32 secret bytes), or creates it when nothing
  // is there. Any other failure to look is an error: a new key would make
  // this device a stranger to every peer.
  static Result<Identity> load_or_create(const std::filesystem::path& path);

  // The node's key; its public key is the node id.
  const core::crypto::SigningKey& secret_key() const { return secret_key_; }
  // The document author key, made from the same 32 bytes.
  const platform::docs::Author& author() const { return author_; }

 private:
  explicit Identity(const core::crypto::Seed& seed);
  core::crypto::SigningKey secret_key_;
  platform::docs::Author author_;
};

// HOSTNAME, else COMPUTERNAME, else /etc/hostname trimmed, else "This device".
std::string device_name();

}  // namespace quor::p2p::identity
