/*
 * Turns a node's Ed25519 key into a self-signed certificate inside GnuTLS credentials, and reads
 * the peer's key back out of the certificate it presents. The other functions set and query the
 * protocol identifiers of a session. GnuTLS handles are plain pointers here, so each path has to
 * release what it made, until the credentials take over the certificate and the private key.
 */
#include "platform/net/tls.h"

#include <ctime>

#include <gnutls/abstract.h>
#include <gnutls/x509.h>

namespace quor::platform::net::tls {

namespace {

std::string gnutls_text(int rv) { return gnutls_strerror(rv); }

// Borrows the bytes without copying, so they must outlive the call that uses the datum. The cast
// is needed because gnutls_datum_t has no const form; use it for input only.
gnutls_datum_t datum(const std::uint8_t* data, std::size_t size) {
  return gnutls_datum_t{const_cast<unsigned char*>(data), static_cast<unsigned>(size)};
}

}  // namespace

Result<std::shared_ptr<NodeCredentials>> NodeCredentials::create(const core::crypto::SigningKey& key) {
  std::shared_ptr<NodeCredentials> out(new NodeCredentials());
  gnutls_privkey_t priv = nullptr;
  gnutls_pubkey_t pub = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  gnutls_pcert_st* pcert = nullptr;
  auto cleanup = [&] {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (pub) gnutls_pubkey_deinit(pub);
    if (priv) gnutls_privkey_deinit(priv);
    if (pcert) {
      gnutls_pcert_deinit(pcert);
      gnutls_free(pcert);
    }
  };
  // Both lambdas capture by reference, so they see the handles as they stand at the failing step
  // and free just those already made. `cred_` is left to the destructor of `out`.
  auto failed = [&](const char* step, int rv) {
    cleanup();
    return fail(std::string("making the node certificate (") + step + "): " + gnutls_text(rv));
  };

  int rv = gnutls_privkey_init(&priv);
  if (rv < 0) return failed("key", rv);
  auto x = datum(key.public_key().data(), key.public_key().size());
  auto k = datum(key.seed().data(), key.seed().size());
  rv = gnutls_privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  if (rv < 0) return failed("key", rv);
  if ((rv = gnutls_pubkey_init(&pub)) < 0) return failed("public key", rv);
  if ((rv = gnutls_pubkey_import_privkey(pub, priv, 0, 0)) < 0) return failed("public key", rv);

  if ((rv = gnutls_x509_crt_init(&crt)) < 0) return failed("certificate", rv);
  gnutls_x509_crt_set_version(crt, 3);
  auto serial = core::crypto::random_array<16>();
  serial[0] &= 0x7f;  // a positive serial number
  gnutls_x509_crt_set_serial(crt, serial.data(), serial.size());
  std::time_t now = std::time(nullptr);
  // Starting a day back lets a peer whose clock runs up to 24 hours slow still find the
  // certificate active.
  gnutls_x509_crt_set_activation_time(crt, now - 24 * 3600);
  gnutls_x509_crt_set_expiration_time(crt, now + 10L * 365 * 24 * 3600);
  const char* err = nullptr;
  if ((rv = gnutls_x509_crt_set_dn(crt, "CN=quor node", &err)) < 0) return failed("name", rv);
  if ((rv = gnutls_x509_crt_set_pubkey(crt, pub)) < 0) return failed("certificate key", rv);
  // Has to follow the setters above, since the signature covers the fields they fill. Passing
  // `crt` as its own issuer makes it self-signed.
  if ((rv = gnutls_x509_crt_privkey_sign(crt, crt, priv, GNUTLS_DIG_SHA512, 0)) < 0) {
    return failed("signing", rv);
  }

  pcert = static_cast<gnutls_pcert_st*>(gnutls_calloc(1, sizeof(gnutls_pcert_st)));
  if ((rv = gnutls_pcert_import_x509(pcert, crt, 0)) < 0) return failed("certificate", rv);
  if ((rv = gnutls_certificate_allocate_credentials(&out->cred_)) < 0) return failed("credentials", rv);
  // The credentials take ownership of the certificate and the key.
  if ((rv = gnutls_certificate_set_key(out->cred_, nullptr, 0, pcert, 1, priv)) < 0) {
    return failed("credentials", rv);
  }
  gnutls_free(pcert);  // the array itself; its contents now belong to cred_
  pcert = nullptr;
  // Freed with `cred_` from here on; left set, it would be freed twice if cleanup ran later.
  priv = nullptr;
  gnutls_x509_crt_deinit(crt);
  crt = nullptr;
  gnutls_pubkey_deinit(pub);
  pub = nullptr;
  return out;
}

NodeCredentials::~NodeCredentials() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

// Gives a key only for a single certificate whose key is Ed25519, 32 bytes long and a valid point;
// anything else, a chain of two included, yields none. The certificate's name and dates play no
// part.
std::optional<core::crypto::PublicKey> peer_node_key(gnutls_session_t session) {
  unsigned int count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (!certs || count != 1) return std::nullopt;
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) < 0) return std::nullopt;
  std::optional<core::crypto::PublicKey> out;
  if (gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) >= 0 &&
      gnutls_x509_crt_get_pk_algorithm(crt, nullptr) == GNUTLS_PK_EDDSA_ED25519) {
    gnutls_ecc_curve_t curve;
    gnutls_datum_t x{}, y{};
    if (gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) >= 0) {
      if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
        core::crypto::PublicKey key;
        std::copy(x.data, x.data + 32, key.begin());
        if (core::crypto::is_valid_point(key)) out = key;
      }
      gnutls_free(x.data);
      gnutls_free(y.data);
    }
  }
  gnutls_x509_crt_deinit(crt);
  return out;
}

Status set_alpns(gnutls_session_t session, const std::vector<std::string>& alpns) {
  std::vector<gnutls_datum_t> list;
  list.reserve(alpns.size());
  for (const auto& a : alpns) {
    list.push_back(datum(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()));
  }
  // The flags make a handshake without a common identifier fail, and let the server's order
  // decide: a server listing "a", "b" and a client offering "b", "a" settle on "a". GnuTLS copies
  // the names, so `alpns` need not outlive the call.
  int rv = gnutls_alpn_set_protocols(session, list.data(), static_cast<unsigned>(list.size()),
                                     GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE);
  if (rv < 0) return fail("setting protocol identifiers: " + gnutls_text(rv));
  return ok();
}

std::string selected_alpn(gnutls_session_t session) {
  gnutls_datum_t proto{};
  if (gnutls_alpn_get_selected_protocol(session, &proto) < 0) return {};
  return std::string(reinterpret_cast<const char*>(proto.data), proto.size);
}

}  // namespace quor::platform::net::tls
