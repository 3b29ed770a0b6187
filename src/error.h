// The error every interface command returns. Its display text is what the
// interface shows when a command fails.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "core/result.h"

namespace quor::standard::client {
class Failure;
}

namespace quor::error {

class AppError {
 public:
  enum class Kind { kNotFound, kPermissionDenied, kOther };

  static AppError not_found(std::string text) { return AppError(Kind::kNotFound, std::move(text)); }
  static AppError permission_denied(std::string text) {
    return AppError(Kind::kPermissionDenied, std::move(text));
  }
  // A Standard instance's refusal in the interface's words: 401 and 403 deny
  // permission, 404 is not found, any other status its message alone; an
  // instance not reached is "{host} could not be reached ({reason})".
  static AppError from(standard::client::Failure failure);
  // Any general failure passes through as Other, so command bodies can
  // forward the errors of what they call.
  AppError(Error error) : kind_(Kind::kOther), error_(std::move(error)) {}  // NOLINT

  Kind kind() const { return kind_; }
  // "not found: {text}", "permission denied: {text}", or for Other the
  // wrapped error's outermost message only.
  std::string display() const;
  // The next error in the chain; Other adds no level of its own.
  const Error* source() const;
  // The wrapped error (Other) or the text as an error without causes.
  const Error& error() const { return error_; }

  friend bool operator==(const AppError& a, const AppError& b) {
    return a.kind_ == b.kind_ && a.error_ == b.error_;
  }

 private:
  AppError(Kind kind, std::string text) : kind_(kind), error_(std::move(text)) {}
  Kind kind_;
  Error error_;
};

template <class T>
using AppResult = std::expected<T, AppError>;

}  // namespace quor::error

namespace quor {
// Lets QUOR_TRY forward an AppError from one command step to the next.
inline std::unexpected<error::AppError> fail(error::AppError e) {
  return std::unexpected<error::AppError>(std::move(e));
}
}  // namespace quor
