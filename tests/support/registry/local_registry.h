// A registry of short invites and public names on loopback for tests. It
// checks every signed request (quor-cert, quor-at within a window, and
// quor-signature over the exact bytes), keeps short invites, published and
// instance names per account, counts openings, records each request as it
// arrived and has switches for the faults a client must survive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/task.h"
#include "tests/support/http/server.h"

namespace quor::testing {

class LocalRegistry {
 public:
  struct Options {
    // How far quor-at may lie from the double's clock.
    std::uint64_t at_window_ms = 5 * 60 * 1000;
    // The double's clock, for expiry and the quor-at window.
    std::function<std::uint64_t()> now;
  };

  enum class Fault {
    kNone,
    kHang,     // never answers
    kFail,     // 500 with an empty body
    kNotJson,  // 200 with a body that is not JSON
    kEmpty,    // 200 with an empty body
  };

  struct ShortInvite {
    std::string account;
    std::uint64_t expires_at = 0;
    std::optional<std::uint32_t> uses_left;
    std::uint32_t opened = 0;
    std::uint64_t created_at = 0;
    std::string sealed;
  };

  struct PublishedName {
    std::string account;
    std::string invite;
    std::string invite_id;
    std::string server;
    std::string title;
  };

  static std::unique_ptr<LocalRegistry> start(platform::runtime::Executor executor);
  static std::unique_ptr<LocalRegistry> start(platform::runtime::Executor executor, Options options);

  std::string url() const { return server_->url(); }

  void set_fault(Fault fault);
  void add_instance_name(const std::string& name, const std::string& url);
  void publish(const std::string& name, PublishedName entry);
  // Keeps a short invite as if it had been posted (a tampered seal, say).
  void put_short_invite(const std::string& lookup, ShortInvite invite);

  std::vector<http::Request> requests() const;
  std::optional<ShortInvite> short_invite(const std::string& lookup) const;
  std::size_t short_invite_count() const;

 private:
  explicit LocalRegistry(Options options) : options_(std::move(options)) {}
  http::Answer answer(const http::Request& request);
  // The signing account, or the refusal of a request whose signature fails.
  std::optional<std::string> signer(const http::Request& request, http::Answer& refusal) const;
  http::Answer signed_answer(const http::Request& request, const std::string& account);
  http::Answer open_invite(const std::string& lookup);

  Options options_;
  mutable std::mutex mutex_;
  Fault fault_ = Fault::kNone;
  std::vector<http::Request> requests_;
  std::vector<std::string> order_;  // lookups in the order they were made
  std::map<std::string, ShortInvite> invites_;
  std::map<std::string, PublishedName> names_;
  std::map<std::string, std::string> instances_;
  std::unique_ptr<http::Server> server_;  // last: stops before the records go
};

}  // namespace quor::testing
