#include "src/p2p/relay_pins.h"

#include <algorithm>
#include <mutex>

namespace quor::p2p::relay_pins {
namespace {

bool same_host(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

RelayPins::RelayPins() : shared_(std::make_shared<Shared>()) {}

void RelayPins::set(std::string_view server, std::string_view host, std::optional<Pin> pin) const {
  std::unique_lock lock(shared_->mutex);
  if (!pin) {
    if (auto it = shared_->by_server.find(server); it != shared_->by_server.end()) shared_->by_server.erase(it);
    return;
  }
  shared_->by_server.insert_or_assign(std::string(server), Entry{std::string(host), *pin});
}

bool RelayPins::accepts(std::string_view host, const Pin& digest) const {
  std::shared_lock lock(shared_->mutex);
  for (const auto& [server, entry] : shared_->by_server)
    if (entry.pin == digest && same_host(entry.host, host)) return true;
  return false;
}

platform::net::RelayCertCheck verifier(RelayPins pins) {
  auto verifier = std::make_shared<const PinningVerifier>(std::move(pins));
  return [verifier](std::string_view host, const Pin& digest) { return verifier->verify_server_cert(host, digest); };
}

}  // namespace quor::p2p::relay_pins
