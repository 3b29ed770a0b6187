/*
 * Builds the text shown for a failed command by putting the kind's prefix before the message.
 */
#include "src/error.h"

namespace quor::error {

std::string AppError::display() const {
  switch (kind_) {
    case Kind::kNotFound: return "not found: " + error_.message();
    case Kind::kPermissionDenied: return "permission denied: " + error_.message();
    case Kind::kOther: return error_.message();
  }
  return error_.message();
}

const Error* AppError::source() const {
  // The other two kinds are made from plain text, so they have no deeper cause to offer.
  return kind_ == Kind::kOther ? error_.source() : nullptr;
}

}  // namespace quor::error
