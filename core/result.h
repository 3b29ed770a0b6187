// Errors as values: every fallible operation returns Result<T>, whose error
// carries the system's own user-facing text and an optional chain of causes.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quor {

// An error message with an optional cause. Display shows the outermost
// message only; the chain is for logs.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  // The next error in the chain, or nullptr.
  const Error* source() const { return source_.get(); }

  // Wraps this error under an outer message ("writing settings.json").
  Error context(std::string outer) const&;
  Error context(std::string outer) &&;

  // "outer: cause: root cause", for log fields.
  std::string chain() const;

  friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

 private:
  std::string message_;
  std::shared_ptr<const Error> source_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

inline Status ok() { return {}; }

// Adds context to a failed result; a success passes through unchanged.
template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
  if (!r) return std::unexpected<Error>(std::move(r).error().context(std::move(outer)));
  return r;
}

}  // namespace quor

// QUOR_TRY(expr): evaluates a Result; on failure returns its error from the
// enclosing function, otherwise yields the value (void for Status).
#define QUOR_TRY(expr)                                                  \
  __extension__ ({                                                      \
    auto&& quor_try_result_ = (expr);                                   \
    if (!quor_try_result_) return ::quor::fail(std::move(quor_try_result_).error()); \
    std::move(quor_try_result_).value();                                \
  })

// The same for coroutines.
#define QUOR_CO_TRY(expr)                                               \
  __extension__ ({                                                      \
    auto&& quor_try_result_ = (expr);                                   \
    if (!quor_try_result_) co_return ::quor::fail(std::move(quor_try_result_).error()); \
    std::move(quor_try_result_).value();                                \
  })
