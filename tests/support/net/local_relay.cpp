#include "tests/support/net/local_relay.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

namespace quor::testing {

std::filesystem::path fresh_dir() {
  auto pattern = (std::filesystem::temp_directory_path() / "quor-relay-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("could not make a temporary directory");
  return pattern;
}

core::crypto::Sha256Digest write_self_signed(const std::filesystem::path& cert_path,
                                             const std::filesystem::path& key_path) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  FILE* f = std::fopen(cert_path.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(key_path.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  core::crypto::Sha256Digest digest{};
  SHA256(der, static_cast<std::size_t>(len), digest.data());
  OPENSSL_free(der);
  X509_free(cert);
  EVP_PKEY_free(key);
  return digest;
}

LocalRelay::~LocalRelay() {
  if (server) server->stop();
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

std::unique_ptr<LocalRelay> start_plain_relay(platform::runtime::Executor executor) {
  platform::net::RelayServerOptions options;
  options.bind = "127.0.0.1:0";
  auto server = platform::net::RelayServer::start(std::move(executor), options);
  if (!server) throw std::runtime_error(server.error().message());
  auto relay = std::make_unique<LocalRelay>();
  relay->server = *server;
  relay->url = relay->server->url("127.0.0.1");
  return relay;
}

std::unique_ptr<LocalRelay> start_tls_relay(platform::runtime::Executor executor) {
  auto relay = std::make_unique<LocalRelay>();
  relay->dir = fresh_dir();
  auto cert = relay->dir / "relay.crt";
  auto key = relay->dir / "relay.key";
  relay->cert_sha256 = write_self_signed(cert, key);
  platform::net::RelayServerOptions options;
  options.bind = "127.0.0.1:0";
  options.cert_file = cert.string();
  options.key_file = key.string();
  auto server = platform::net::RelayServer::start(std::move(executor), options);
  if (!server) throw std::runtime_error(server.error().message());
  relay->server = *server;
  relay->url = relay->server->url("localhost");
  return relay;
}

}  // namespace quor::testing
