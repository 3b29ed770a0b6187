// Why a request to a Standard instance gave no result: it was not reached
// (or answered nothing usable), or it refused. Commands turn it into the
// application error with AppError::from.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace quor::platform::http {
struct Failure;
}

namespace quor::standard::client {

class Failure {
 public:
  struct Unreachable {
    std::string instance;  // the address the request went to
    std::string reason;    // in words: "it took too long to answer"
    friend bool operator==(const Unreachable&, const Unreachable&) = default;
  };
  struct Refused {
    std::uint16_t status = 0;
    std::string message;  // the instance's own "error" text
    friend bool operator==(const Refused&, const Refused&) = default;
  };

  Failure(Unreachable u) : value_(std::move(u)) {}  // NOLINT
  Failure(Refused r) : value_(std::move(r)) {}      // NOLINT

  const std::variant<Unreachable, Refused>& value() const { return value_; }
  // The refusal, or null when the instance was not reached.
  const Refused* refused() const { return std::get_if<Refused>(&value_); }
  // A refusal with this status.
  bool refused_with(std::uint16_t status) const { return refused() && refused()->status == status; }

  friend bool operator==(const Failure&, const Failure&) = default;

 private:
  std::variant<Unreachable, Refused> value_;
};

template <class T>
using Outcome = std::expected<T, Failure>;

// The words for an HTTP client's failure: "it took too long to answer",
// "nothing answered", "its answer was larger than 16 MiB", else its own text.
std::string describe(const platform::http::Failure& failure);

}  // namespace quor::standard::client
