// One request to a Standard instance and its answer: decoded into the record
// the caller names, or the Failure that says why not. Nothing is retried.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/json/record.h"
#include "formats/standard_records.h"
#include "platform/runtime/task.h"
#include "src/standard/failure.h"

namespace quor::platform::http {
class Client;
}

namespace quor::standard::client {

// The result of requests whose answer is nothing: exactly JSON null.
struct Nothing {
  friend bool operator==(Nothing, Nothing) { return true; }
};

// JSON answers larger than this are refused rather than held in memory.
inline constexpr std::size_t kAnswerLimit = 16 * 1024 * 1024;

// One request: `method` to the instance address followed at once by `path`
// (which may carry a query), with `body` as compact JSON text when given.
// Whether the text can stand as a header value: a line break or other
// control byte would end the header early and smuggle in what follows.
bool is_header_value(std::string_view text);

struct Call {
  std::string method;
  std::string instance;
  std::string path;
  std::optional<std::string> body;
};

// Sends the call, with "Bearer {token}" when a token is given. A success
// answer's body comes back as it is; any other status is Refused when its
// body is a refusal {"error": text}, else Unreachable ("it answered 502 Bad
// Gateway").
platform::runtime::Task<Outcome<std::string>> round_trip(const platform::http::Client& http, Call call,
                                                         std::optional<std::string> token);

// A success answer read as T: white space around the value, unknown members
// skipped; anything else is Unreachable, "an answer it did not expect: …".
template <class T>
Outcome<T> decode(std::string_view instance, std::string_view answer) {
  auto value = formats::json::read<T>(answer);
  if (!value) {
    return std::unexpected(
        Failure(Failure::Unreachable{std::string(instance), "an answer it did not expect: " + value.error().message()}));
  }
  return std::move(*value);
}

template <class T>
platform::runtime::Task<Outcome<T>> send(const platform::http::Client& http, Call call,
                                         std::optional<std::string> token = std::nullopt) {
  const std::string where = call.instance;
  auto answer = co_await round_trip(http, std::move(call), std::move(token));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  co_return decode<T>(where, *answer);
}

}  // namespace quor::standard::client

namespace quor::formats::json {

template <>
struct Codec<quor::standard::client::Nothing> {
  static Status read(Reader& r, quor::standard::client::Nothing&) {
    if (QUOR_TRY(r.peek()) != Kind::null) return std::unexpected(r.error("invalid type: expected null"));
    return r.null();
  }
  static void write(Writer& w, const quor::standard::client::Nothing&) { w.null(); }
};

}  // namespace quor::formats::json
