// TLS 1.3 identities for peer connections: every node presents a self-signed
// certificate made from its Ed25519 node key, and a peer is known by the key
// in the certificate it proves in the handshake.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gnutls/gnutls.h>

#include "core/crypto.h"
#include "core/result.h"

namespace quor::platform::net::tls {

// The node key's certificate and credentials, shared by every session of an
// endpoint.
class NodeCredentials {
 public:
  static Result<std::shared_ptr<NodeCredentials>> create(const core::crypto::SigningKey& key);
  ~NodeCredentials();
  NodeCredentials(const NodeCredentials&) = delete;
  NodeCredentials& operator=(const NodeCredentials&) = delete;

  gnutls_certificate_credentials_t get() const { return cred_; }

 private:
  NodeCredentials() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
};

// The Ed25519 key of the certificate the peer presented, or none when it sent
// none or one of another kind.
std::optional<core::crypto::PublicKey> peer_node_key(gnutls_session_t session);

// TLS 1.3 only, Ed25519 signatures only: both ends are our own nodes.
inline constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:-SIGN-ALL:+SIGN-EDDSA-ED25519:"
    "%DISABLE_TLS13_COMPAT_MODE";

// Sets the offered (client) or accepted (server) protocol identifiers.
Status set_alpns(gnutls_session_t session, const std::vector<std::string>& alpns);

// The protocol identifier both ends agreed on; empty when none.
std::string selected_alpn(gnutls_session_t session);

}  // namespace quor::platform::net::tls
