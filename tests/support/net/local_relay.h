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

// Plain websocket relay on 127.0.0.1 and a free port.
std::unique_ptr<LocalRelay> start_plain_relay(platform::runtime::Executor executor);
// TLS relay with a fresh self-signed certificate for "localhost"; `url`
// names "localhost".
std::unique_ptr<LocalRelay> start_tls_relay(platform::runtime::Executor executor);

}  // namespace quor::testing
