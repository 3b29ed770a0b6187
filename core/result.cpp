/*
 * Wrapping an error makes a new outer one that holds the old as its immutable, shared cause.
 */
#include "core/result.h"

namespace quor {

Error Error::context(std::string outer) const& {
  Error e(std::move(outer));
  // Copies this message but shares the deeper causes.
  e.source_ = std::make_shared<const Error>(*this);
  return e;
}

Error Error::context(std::string outer) && {
  Error e(std::move(outer));
  e.source_ = std::make_shared<const Error>(std::move(*this));
  return e;
}

std::string Error::chain() const {
  std::string out = message_;
  for (const Error* e = source(); e != nullptr; e = e->source()) {
    out += ": ";
    out += e->message_;
  }
  return out;
}

}  // namespace quor
