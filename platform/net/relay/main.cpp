// quor-relay [--bind ADDR:PORT] [--cert FILE --key FILE] [--max-sessions N]
// Forwards QUIC packets between nodes that prove their keys; serves TLS when
// given a certificate and key.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <boost/asio/signal_set.hpp>

#include "platform/net/relay_server.h"
#include "platform/runtime/runtime.h"

int main(int argc, char** argv) {
  using namespace quor::platform;
  net::RelayServerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--bind") {
      options.bind = value();
    } else if (arg == "--cert") {
      options.cert_file = value();
    } else if (arg == "--key") {
      options.key_file = value();
    } else if (arg == "--max-sessions") {
      std::string n = value();
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), options.max_sessions);
      if (ec != std::errc() || end != n.data() + n.size() || options.max_sessions == 0) {
        std::fprintf(stderr, "--max-sessions needs a positive number\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: quor-relay [--bind ADDR:PORT] [--cert FILE --key FILE] [--max-sessions N]\n");
      return 2;
    }
  }
  if (options.cert_file.has_value() != options.key_file.has_value()) {
    std::fprintf(stderr, "--cert and --key go together\n");
    return 2;
  }
  if (auto limit = net::raise_file_limit(); !limit) {
    std::fprintf(stderr, "%s\n", limit.error().message().c_str());
  } else if (*limit < options.max_sessions) {
    std::fprintf(stderr, "only %zu files may be open, fewer than the %zu sessions allowed\n", *limit,
                 options.max_sessions);
  }
  runtime::Runtime rt;
  auto server = net::RelayServer::start(rt.executor(), options);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message().c_str());
    return 1;
  }
  std::printf("relay listening on %s\n", net::socket_addr_text((*server)->local_addr()).c_str());
  std::fflush(stdout);
  rt.block_on([]() -> runtime::Task<void> {
    boost::asio::signal_set signals(co_await runtime::current_executor(), SIGINT, SIGTERM);
    co_await signals.async_wait(runtime::use_task);
  }());
  (*server)->stop();
  return 0;
}
