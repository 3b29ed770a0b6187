// The door's length-prefixed JSON frames on a QUIC stream, as the join and
// host protocols exchange them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "formats/json/record.h"
#include "platform/net/connection.h"
#include "platform/net/stream.h"
#include "platform/runtime/task.h"

namespace quor::p2p::door {

// One frame's payload; `too_large` above `limit` (read no further), the
// stream's error when it ends early.
platform::runtime::Task<Result<std::string>> read_payload(platform::net::RecvStream& stream, std::uint32_t limit,
                                                          const char* too_large = "frame too large");

platform::runtime::Task<Status> write_payload(platform::net::SendStream& stream, std::string_view payload);

// One frame decoded as T.
template <class T>
platform::runtime::Task<Result<T>> read_frame(platform::net::RecvStream& stream, std::uint32_t limit,
                                              const char* too_large = "frame too large") {
  auto payload = co_await read_payload(stream, limit, too_large);
  if (!payload) co_return fail(std::move(payload).error());
  co_return formats::json::read<T>(std::string_view(*payload));
}

template <class T>
platform::runtime::Task<Status> write_frame(platform::net::SendStream& stream, const T& message) {
  const std::string json = formats::json::write(message);
  co_return co_await write_payload(stream, json);
}

// What the answering side of an exchange starts from: the peer's stream and
// the first frame on it.
template <class T>
struct Opening {
  platform::net::SendStream send;
  platform::net::RecvStream recv;
  T first;
};

// Accepts the peer's stream and reads its first frame with `read` (a
// RecvStream& -> Task<Result<T>>).
template <class T, class Read>
platform::runtime::Task<Result<Opening<T>>> open_exchange(platform::net::Connection& connection, Read read) {
  auto streams = co_await connection.accept_bi();
  if (!streams) co_return fail(std::move(streams).error());
  auto first = co_await read(streams->second);
  if (!first) co_return fail(std::move(first).error());
  co_return Opening<T>{std::move(streams->first), std::move(streams->second), *std::move(first)};
}

}  // namespace quor::p2p::door
