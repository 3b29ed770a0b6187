// Catching up on missed stream events against what it cannot do without, in
// one run. An account that was away has 10,000 "message" and "reaction"
// events waiting on the fake instance; the app connects its stream where its
// cache stopped and folds them all in. The reference is the sum of a bare
// Beast websocket reading the same frames and the cache applying them
// already parsed, each in a fresh folder. The load average shows how busy
// the machine was.
// Usage: standard_catch_up_compare [events, default 10000] [rounds, default 3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "bench/compare.h"
#include "formats/standard_event.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/standard/cache.h"
#include "src/standard/sign_in.h"
#include "src/standard/standard.h"
#include "src/standard/stream.h"
#include "tests/support/standard/fake_instance.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace cs = quor::core::standard;
using quor::platform::runtime::Task;
using Clock = std::chrono::steady_clock;

constexpr auto kAwait = boost::asio::as_tuple(quor::platform::runtime::use_task);

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Even events post a message, odd ones react to the message before them.
std::vector<cs::Frame> make_frames(const cs::ServerId& server, const std::string& account, std::size_t n) {
  std::vector<cs::Frame> frames;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string message = "message-" + std::to_string(i / 2);
    const std::string channel = "channel-" + std::to_string((i / 2) % 8);
    cs::Frame frame{.server = server};
    if (i % 2 == 0) {
      frame.event = cs::Message{.id = message, .channel_id = channel, .author_account = account,
                                .author_device = "device-1", .timestamp_ms = 1'700'000'000'000 + i,
                                .text = "a message of about the length people write in a chat"};
    } else {
      frame.event = cs::event::ReactionChanged{.reaction = {channel, message, "👍", account, "device-1"}, .on = true};
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::shared_ptr<quor::p2p::state::AppState> new_state(const fs::path& dir) {
  fs::create_directories(dir);
  auto identity = quor::p2p::identity::Identity::load_or_create(dir / "identity.key");
  if (!identity) return nullptr;
  auto created = quor::p2p::state::AppState::create(quor::p2p::P2pNode(*std::move(identity)), dir, {});
  return created ? *created : nullptr;
}

// Reads `count` text messages of the stream with nothing else done.
Task<bool> bare_read(std::string port, std::string token, std::size_t count) {
  auto ex = co_await quor::platform::runtime::current_executor();
  boost::asio::ip::tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve("127.0.0.1", port, kAwait);
  if (rec) co_return false;
  beast::websocket::stream<beast::tcp_stream> ws(ex);
  auto [cec, peer] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, kAwait);
  if (cec) co_return false;
  ws.set_option(beast::websocket::stream_base::decorator([token](beast::websocket::request_type& request) {
    request.set(beast::http::field::authorization, "Bearer " + token);
  }));
  auto [hec] = co_await ws.async_handshake("127.0.0.1:" + port, "/v1/stream?since=0", kAwait);
  if (hec) co_return false;
  beast::flat_buffer buffer;
  for (std::size_t i = 0; i < count; ++i) {
    auto [ec, read] = co_await ws.async_read(buffer, kAwait);
    if (ec) co_return false;
    buffer.consume(buffer.size());
  }
  co_return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t events = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  quor::platform::runtime::Runtime runtime{{.worker_threads = 4}};
  return quor::bench::in_scratch_dir("quor-standard-catch-up", [&](const fs::path& dir) {
    auto fake = quor::testing::standard::FakeInstance::start(runtime.executor());
    const std::string instance = fake->url();
    const std::string port = instance.substr(instance.rfind(':') + 1);
    std::printf("catching up on %zu missed events, best of %d rounds\n", events, rounds);
    quor::bench::print_load_average();
    double best_ours = 1e9, best_read = 1e9, best_apply = 1e9;
    for (int round = 0; round < rounds; ++round) {
      const fs::path here = dir / ("round-" + std::to_string(round));
      auto state = new_state(here / "app");
      if (!state) return 1;
      const std::string account = state->account_id();
      const auto server = fake->add_server(account, "Bench").id;
      state->standard().registry().add_server(server, instance);
      const auto frames = make_frames(server, account, events);
      for (const auto& frame : frames) fake->publish(account, frame);
      std::optional<std::string> no_code;
      auto token = runtime.block_on(quor::standard::client::sign_in(*state, instance, std::move(no_code)));
      if (!token) return 1;

      // The bare read of the same frames.
      auto start = Clock::now();
      if (!runtime.block_on(bare_read(port, *token, events))) return 1;
      best_read = std::min(best_read, seconds_since(start));

      // The cache applying them, parsed in advance.
      std::vector<cs::Frame> numbered;
      const std::uint64_t first = 1;  // a fresh account's log
      for (std::size_t i = 0; i < frames.size(); ++i) {
        numbered.push_back(frames[i]);
        numbered.back().seq = first + i;
      }
      auto apart = quor::standard::cache::Cache::open(here / "apart.db");
      start = Clock::now();
      for (const auto& frame : numbered) apart.apply(instance, frame);
      best_apply = std::min(best_apply, seconds_since(start));

      // The app: connect where the cache stopped and take every frame.
      const std::uint64_t last = first + events - 1;
      start = Clock::now();
      quor::standard::stream::ensure(runtime.executor(), state, instance);
      while (state->standard().cache().seq(instance).value_or(0) < last) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // each look is a read of the cache
      }
      best_ours = std::min(best_ours, seconds_since(start));
      state->standard().registry().forget_server(server);
      quor::standard::stream::stop_if_idle(state->standard(), instance);
    }
    const double reference = best_read + best_apply;
    std::printf("stream catch-up %.3f s; bare read %.3f s + apply only %.3f s = %.3f s; ratio %.2f (goal 1.5)\n",
                best_ours, best_read, best_apply, reference, best_ours / reference);
    quor::bench::print_load_average();
    return 0;
  });
}
