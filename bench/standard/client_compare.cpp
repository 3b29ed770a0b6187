// Signed-in requests to a Standard instance against a bare keep-alive Beast
// client, in one run: 1,000 GETs of a server's 100 channels, one after the
// other and 16 at once, each answer decoded into channel records, against the
// fake instance of the tests. The bare side sends the same token over one
// connection per worker; the difference is what the client adds (the session
// lookup, the pool, the deadline, the failure handling). The connections the
// client opened should not pass the concurrency.
// Usage: standard_client_compare [requests, default 1000]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench/compare.h"
#include "formats/standard_records.h"
#include "platform/http/client.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/standard/standard.h"
#include "src/standard/signed_in.h"
#include "tests/support/standard/fake_instance.h"

namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace cs = quor::core::standard;
using quor::platform::runtime::Task;
using Channels = std::vector<cs::Channel>;
using Clock = std::chrono::steady_clock;

constexpr int kConcurrency = 16;
constexpr auto kAwait = boost::asio::as_tuple(quor::platform::runtime::use_task);

struct Target {
  std::string instance, port, path, token;
};

Task<bool> ours(quor::p2p::state::AppState& state, Target target, int count) {
  for (int i = 0; i < count; ++i) {
    quor::standard::client::Call call{.method = "GET", .instance = target.instance, .path = target.path};
    auto got = co_await quor::standard::client::send_signed_in<Channels>(state, std::move(call));
    if (!got || got->size() != 100) co_return false;
  }
  co_return true;
}

Task<bool> bare(Target target, int count) {
  auto ex = co_await quor::platform::runtime::current_executor();
  boost::asio::ip::tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve("127.0.0.1", target.port, kAwait);
  if (rec) co_return false;
  beast::tcp_stream stream(ex);
  auto [cec, peer] = co_await stream.async_connect(endpoints, kAwait);
  if (cec) co_return false;
  beast::flat_buffer buffer;
  for (int i = 0; i < count; ++i) {
    bhttp::request<bhttp::empty_body> request(bhttp::verb::get, target.path, 11);
    request.set(bhttp::field::host, "127.0.0.1:" + target.port);
    request.set(bhttp::field::authorization, "Bearer " + target.token);
    auto [wec, written] = co_await bhttp::async_write(stream, request, kAwait);
    if (wec) co_return false;
    bhttp::response<bhttp::string_body> response;
    auto [ec, read] = co_await bhttp::async_read(stream, buffer, response, kAwait);
    if (ec || response.result_int() != 200) co_return false;
    auto channels = quor::formats::json::read<Channels>(response.body());
    if (!channels || channels->size() != 100) co_return false;
  }
  co_return true;
}

// Microseconds per request of `total` requests split over `workers` tasks.
template <class Make>
double per_request(const quor::platform::runtime::Runtime& runtime, int total, int workers, Make make) {
  const auto start = Clock::now();
  std::vector<quor::platform::runtime::JoinHandle<bool>> running;
  for (int w = 0; w < workers; ++w) running.push_back(runtime.spawn(make(total / workers + (w < total % workers))));
  for (auto& r : running) {
    auto done = runtime.block_on(r.join());
    if (!done || !*done) return -1;
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / total;
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 1000;
  quor::platform::runtime::Runtime runtime{{.worker_threads = 4}};
  return quor::bench::in_scratch_dir("quor-standard-client", [&](const std::filesystem::path& dir) {
    auto identity = quor::p2p::identity::Identity::load_or_create(dir / "identity.key");
    if (!identity) return 1;
    auto created = quor::p2p::state::AppState::create(quor::p2p::P2pNode(*std::move(identity)), dir, {});
    if (!created) return 1;
    auto& state = **created;
    state.standard().use_http(std::make_unique<quor::platform::http::Client>(
        quor::platform::http::ClientOptions{.user_agent = "Quor/0.0.72"}));
    auto fake = quor::testing::standard::FakeInstance::start(runtime.executor());
    const auto server = fake->add_server(state.account_id(), "Bench");
    for (int i = 0; i < 100; ++i) {
      fake->add_channel(server.id, {.id = "channel-" + std::to_string(i), .name = "general " + std::to_string(i),
                                    .topic = "what the channel is for", .created_at = 1'700'000'000'000,
                                    .created_by = state.account_id()});
    }
    Target target{fake->url(), fake->url().substr(fake->url().rfind(':') + 1),
                  "/v1/servers/" + server.id.as_str() + "/channels", ""};
    if (!runtime.block_on(ours(state, target, 1))) return 1;  // signs in
    target.token = *state.standard().registry().session(target.instance, state.account_id());

    std::printf("%d signed-in GETs of 100 channels, decoded\n", total);
    quor::bench::print_load_average();
    for (const int workers : {1, kConcurrency}) {
      const double bare_us = per_request(runtime, total, workers, [&](int n) { return bare(target, n); });
      const double ours_us = per_request(runtime, total, workers, [&](int n) { return ours(state, target, n); });
      std::printf("%2d at once: client %.1f us, bare Beast %.1f us per request, ratio %.2f\n", workers, ours_us,
                  bare_us, ours_us / bare_us);
    }
    const auto opened = state.standard().http().connections_opened();
    std::printf("connections the client opened: %zu (concurrency %d)\n", opened, kConcurrency);
    quor::bench::print_load_average();
    return opened <= static_cast<std::size_t>(kConcurrency) ? 0 : 2;
  });
}
