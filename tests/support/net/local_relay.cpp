/*
 * Starts relay servers on loopback ports the system picks and ties each to an object that stops it
 * when destroyed. The TLS variant first writes a fresh certificate and key into a temporary
 * directory, which the same object removes. A failed start throws, so a caller never gets a relay
 * without a server.
 */
#include "tests/support/net/local_relay.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/tls/self_signed.h"

namespace quor::testing {

std::filesystem::path fresh_dir() {
  // mkdtemp replaces the six X in place, so the path has to be a mutable string.
  auto pattern = (std::filesystem::temp_directory_path() / "quor-relay-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("could not make a temporary directory");
  return pattern;
}

core::crypto::Sha256Digest write_self_signed(const std::filesystem::path& cert_path,
                                             const std::filesystem::path& key_path) {
  const SelfSigned made = make_self_signed();
  std::ofstream(cert_path) << made.cert_pem;
  std::ofstream(key_path) << made.key_pem;
  return made.cert_sha256;
}

LocalRelay::~LocalRelay() {
  if (server) server->stop();
  // The error code form keeps a failed removal from throwing out of the destructor.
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
  // The relay object exists before the directory, so a throw further down still removes it.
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
