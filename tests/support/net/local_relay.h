// A relay server on loopback for tests, plain or with a self-signed TLS
// certificate whose SHA-256 the test can pin.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/crypto.h"
#include "platform/net/relay_server.h"
#include "platform/runtime/task.h"

namespace quor::testing {

struct LocalRelay {
  std::shared_ptr<platform::net::RelayServer> server;
  std::string url;  // as a node dials it, e.g. "http://127.0.0.1:41234"
  core::crypto::Sha256Digest cert_sha256{};  // TLS relays only
  std::filesystem::path dir;                 // holds the PEM files

  ~LocalRelay();
};

// Writes a fresh self-signed P-256 certificate for "localhost" and its key
// as PEM; returns the SHA-256 of the certificate's DER bytes.
core::crypto::Sha256Digest write_self_signed(const std::filesystem::path& cert_pem,
                                             const std::filesystem::path& key_pem);
// A fresh temporary directory.
std::filesystem::path fresh_dir();

// Plain websocket relay on 127.0.0.1 and a free port.
std::unique_ptr<LocalRelay> start_plain_relay(platform::runtime::Executor executor);
// TLS relay with a fresh self-signed certificate for "localhost"; `url`
// names "localhost".
std::unique_ptr<LocalRelay> start_tls_relay(platform::runtime::Executor executor);

}  // namespace quor::testing
