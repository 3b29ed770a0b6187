// quor-relay: the relay server as a program of its own, for anyone to run
// on a machine with a public address. Forwards QUIC packets between nodes
// that prove their keys; serves TLS when given a certificate and key.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <boost/asio/signal_set.hpp>

#include "platform/net/relay_server.h"
#include "platform/runtime/runtime.h"

namespace {

using namespace quor::platform;

constexpr char kHelp[] = R"(usage: quor-relay [--bind ADDR:PORT] [--cert FILE --key FILE] [--max-sessions N]

Relays Quor devices that cannot reach each other directly, and tells each
device the public address it is seen at. Whatever passes through stays
encrypted end to end: the relay sees which devices talk, never what they say.

  --bind ADDR:PORT   where to listen, TCP for devices and UDP for address
                     probes on the same port number (default 0.0.0.0:3340;
                     [::]:3340 for IPv6 as well)
  --cert FILE        the certificate chain, PEM (with --key): serve https/wss
  --key FILE         the certificate's private key, PEM
  --max-sessions N   devices connected at once (default 10000); lowered to
                     what the open-file limit holds, keeping 64 files for
                     the relay itself
  --help             this text

Without --cert and --key the relay speaks plain http/ws: put a TLS proxy in
front of it and give devices the proxy's https:// address, or use the plain
http:// address on a network you trust.

Each session holds at most 64 KiB queued towards its device and one frame
being read (at most 64 KiB), besides the kernel's socket buffers. A device
silent for 60 s is dropped; one address may open 4 sessions a second (64 at
once); probe answers are limited to 4 a second per address.

One line is logged for each session as it ends: the address it came from,
how long it lasted and the bytes relayed. No device ids, keys or contents.
)";

// Errors in the relay's own words, then a pointer to the help.
[[noreturn]] void usage_error(const std::string& text) {
  // Exit code 2 marks a bad command line; main returns 1 when the server cannot start.
  std::fprintf(stderr, "quor-relay: %s (see quor-relay --help)\n", text.c_str());
  std::exit(2);
}

// Steps of 1024, with one decimal from KiB up: 1023 gives "1023 B", 1536 gives "1.5 KiB" and
// 1048576 gives "1.0 MiB".
std::string amount(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024) std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1024 * 1024) std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  else std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
  return text;
}

// Reached through on_session_end, for devices turned away as well as for sessions that ran. The
// first kind gets a line without duration or byte counts. The duration is divided by 1000 for
// seconds, so a count of 12345 prints as 12 s.
void log_session(const net::SessionSummary& s, std::size_t max_sessions) {
  auto from = net::socket_addr_text(s.from);
  if (s.turned_away) {
    std::fprintf(stderr, "info: turned away a device from %s: all %zu sessions are taken\n", from.c_str(), max_sessions);
    return;
  }
  std::fprintf(stderr, "info: session from %s ended after %.0f s: %s in, %s out\n", from.c_str(),
               s.lasted.count() / 1000.0, amount(s.bytes_in).c_str(), amount(s.bytes_out).c_str());
}

net::RelayServerOptions parse(int argc, char** argv) {
  net::RelayServerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Moves i on to the option's value, so the loop does not read it again as an option. Whatever
    // comes next is taken as it is: after --cert, even "--key" becomes the file name.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (arg == "--bind") {
      options.bind = value();
    } else if (arg == "--cert") {
      options.cert_file = value();
    } else if (arg == "--key") {
      options.key_file = value();
    } else if (arg == "--max-sessions") {
      std::string n = value();
      // from_chars stops at the first character that is no digit, so the end must be checked too:
      // "12x" parses as 12 but leaves x over and is refused, as are 0 and an empty value.
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), options.max_sessions);
      if (ec != std::errc() || end != n.data() + n.size() || options.max_sessions == 0) {
        usage_error("--max-sessions needs a positive number, not \"" + n + "\"");
      }
    } else {
      usage_error("unknown option \"" + std::string(arg) + "\"");
    }
  }
  // Checked after the loop because the two options may come in either order.
  if (options.cert_file.has_value() != options.key_file.has_value()) {
    usage_error(options.cert_file ? "--cert needs --key beside it" : "--key needs --cert beside it");
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  // Comes before start, since the number of sessions depends on the open-file limit. A failure is
  // only a warning: the relay can still serve within the limit it has.
  if (auto limit = net::raise_file_limit(); !limit) {
    std::fprintf(stderr, "warn: %s\n", limit.error().message().c_str());
  }
  // Declared ahead of the runtime and the server, so it is destroyed after them: the callback
  // below holds a reference to it.
  std::size_t max_sessions = 0;
  options.on_session_end = [&max_sessions](const net::SessionSummary& s) { log_session(s, max_sessions); };
  const std::size_t asked = options.max_sessions;
  runtime::Runtime rt;
  auto server = net::RelayServer::start(rt.executor(), std::move(options));
  if (!server) {
    std::fprintf(stderr, "quor-relay: %s\n", server.error().message().c_str());
    return 1;
  }
  max_sessions = (*server)->max_sessions();
  // The file count is worked back from the sessions: with 64 files kept, 960 sessions mean a limit
  // of 1024.
  if (max_sessions < asked) {
    std::fprintf(stderr,
                 "warn: only %zu files may be open: serving at most %zu sessions (%zu files kept for the relay "
                 "itself); raise the limit (LimitNOFILE=, ulimit -n) to serve more\n",
                 max_sessions + net::kRelayOwnFiles, max_sessions, net::kRelayOwnFiles);
  }
  std::printf("relay listening on %s\n", net::socket_addr_text((*server)->local_addr()).c_str());
  // Stdout is usually fully buffered when it is a pipe or a file; without the flush the line could
  // stay unseen while the relay runs.
  std::fflush(stdout);
  // Holds the main thread until SIGINT or SIGTERM. With the signal set in place these no longer
  // end the process by themselves, so stop below gets to run.
  rt.block_on([]() -> runtime::Task<void> {
    boost::asio::signal_set signals(co_await runtime::current_executor(), SIGINT, SIGTERM);
    co_await signals.async_wait(runtime::use_task);
  }());
  (*server)->stop();
  return 0;
}
