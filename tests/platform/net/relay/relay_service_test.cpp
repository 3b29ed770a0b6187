// The relay program as the person who runs it meets it: its flags and their
// errors, a port that is taken, certificates that cannot be used, TLS, a low
// open-file limit, its session log and its systemd unit.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "core/public_key.h"
#include "platform/net/relay_frame.h"
#include "platform/net/relay_server.h"
#include "tests/support/net/raw_relay_node.h"
#include "tests/support/shell/display.h"
#include "tests/support/state/temp_dir.h"
#include "tests/support/tls/self_signed.h"

namespace quor::testing {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using boost::asio::ip::udp;
using shell::Child;

struct Exit {
  int status = -1;
  std::string output;  // stdout and stderr together
};

class RelayServiceTest : public ::testing::Test {
 protected:
  std::filesystem::path log_path() const { return dir_ / "relay.log"; }
  std::string log() const { return read_text(log_path()); }

  // Runs `argv` and waits for it to end.
  Exit run_to_end(const std::vector<std::string>& argv) {
    std::filesystem::remove(log_path());
    auto child = Child::start(argv, log_path());
    EXPECT_TRUE(child) << "could not start " << argv[0];
    if (!child) return {};
    auto status = child->wait(60s);
    EXPECT_TRUE(status) << argv[0] << " did not exit: " << log();
    return {status.value_or(-1), log()};
  }
  Exit relay_to_end(std::vector<std::string> args) {
    args.insert(args.begin(), QUOR_RELAY_BINARY);
    return run_to_end(args);
  }

  // Starts the relay with `args` (through `sh -c`, so `shell_setup` can
  // change its limits) and waits until it listens; answers where.
  std::optional<platform::net::SocketAddr> start(std::vector<std::string> args, const std::string& shell_setup = "true") {
    std::vector<std::string> argv = {"sh", "-c", shell_setup + " && exec \"$0\" \"$@\"", QUOR_RELAY_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::filesystem::remove(log_path());
    auto child = Child::start(argv, log_path());
    if (!child) return std::nullopt;
    running_ = std::move(*child);
    static const std::regex kListening("relay listening on (\\S+)");
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      std::smatch m;
      std::string text = log();
      if (std::regex_search(text, m, kListening)) {
        auto at = platform::net::parse_socket_addr(m[1].str());
        if (at) return *at;
      }
      if (!running_.running()) break;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the relay did not start listening: " << log();
    return std::nullopt;
  }

  // Waits until the relay's log holds `text`.
  bool log_shows(const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  TempDir dir_;
  Child running_;
};

TEST_F(RelayServiceTest, FlagsAreExplainedAndBadOnesRefusedInItsOwnWords) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--help"}, 0, "usage: quor-relay [--bind ADDR:PORT] [--cert FILE --key FILE] [--max-sessions N]"},
      {{"--frobnicate"}, 2, "quor-relay: unknown option \"--frobnicate\" (see quor-relay --help)\n"},
      {{"--bind"}, 2, "quor-relay: --bind needs a value (see quor-relay --help)\n"},
      {{"--max-sessions", "lots"}, 2, "quor-relay: --max-sessions needs a positive number, not \"lots\""},
      {{"--max-sessions", "0"}, 2, "--max-sessions needs a positive number, not \"0\""},
      {{"--cert", "relay.pem"}, 2, "quor-relay: --cert needs --key beside it"},
      {{"--key", "relay.key"}, 2, "quor-relay: --key needs --cert beside it"},
      {{"--bind", "somewhere"}, 1, "quor-relay: invalid relay bind address: "},
  };
  for (const auto& c : cases) {
    auto exit = relay_to_end(c.args);
    EXPECT_EQ(exit.status, c.status) << c.args[0] << ": " << exit.output;
    EXPECT_NE(exit.output.find(c.says), std::string::npos) << c.args[0] << " said: " << exit.output;
  }
}

TEST_F(RelayServiceTest, APortAlreadyTakenIsNamedWithWhatToDo) {
  boost::asio::io_context io;
  tcp::acceptor taken_tcp(io, tcp::endpoint(make_address("127.0.0.1"), 0));
  const auto tcp_port = std::to_string(taken_tcp.local_endpoint().port());
  auto exit = relay_to_end({"--bind", "127.0.0.1:" + tcp_port});
  EXPECT_EQ(exit.status, 1);
  EXPECT_NE(exit.output.find("quor-relay: the port " + tcp_port +
                             " on 127.0.0.1 is taken: another program, perhaps another relay, listens there; stop it "
                             "or choose another port with --bind"),
            std::string::npos)
      << exit.output;

  // Address probes use the same number over UDP.
  udp::socket taken_udp(io, udp::endpoint(make_address("127.0.0.1"), 0));
  const auto udp_port = std::to_string(taken_udp.local_endpoint().port());
  exit = relay_to_end({"--bind", "127.0.0.1:" + udp_port});
  EXPECT_EQ(exit.status, 1);
  EXPECT_NE(exit.output.find("quor-relay: the UDP port " + udp_port + " on 127.0.0.1 is taken"), std::string::npos)
      << exit.output;
}

TEST_F(RelayServiceTest, ACertificateOrKeyItCannotUseIsNamed) {
  auto good = make_self_signed("localhost");
  auto other = make_self_signed("localhost");
  const auto cert = dir_ / "cert.pem", key = dir_ / "key.pem", other_key = dir_ / "other.pem";
  const auto junk = dir_ / "junk.pem", missing = dir_ / "missing.pem", folder = dir_ / "folder";
  write_text(cert, good.cert_pem);
  write_text(key, good.key_pem);
  write_text(other_key, other.key_pem);
  write_text(junk, "not a certificate\n");
  std::filesystem::create_directory(folder);
  struct Case {
    std::filesystem::path cert, key;
    std::string says;
  } cases[] = {
      {missing, key, "cannot read the certificate file " + missing.string() + ": No such file or directory"},
      {cert, missing, "cannot read the key file " + missing.string() + ": No such file or directory"},
      {folder, key, "cannot read the certificate file " + folder.string() + ": Is a directory"},
      {junk, key, "the certificate file " + junk.string() + " holds no certificate in PEM form"},
      {cert, junk, "the key file " + junk.string() + " holds no private key in PEM form"},
      {cert, other_key, "the key in " + other_key.string() + " does not belong to the certificate in " + cert.string()},
  };
  for (const auto& c : cases) {
    auto exit = relay_to_end({"--bind", "127.0.0.1:0", "--cert", c.cert.string(), "--key", c.key.string()});
    EXPECT_EQ(exit.status, 1) << exit.output;
    EXPECT_NE(exit.output.find("quor-relay: " + c.says + "\n"), std::string::npos) << exit.output;
  }
  if (::geteuid() != 0) {  // root reads whatever the mode says
    std::filesystem::permissions(key, std::filesystem::perms::none);
    auto exit = relay_to_end({"--bind", "127.0.0.1:0", "--cert", cert.string(), "--key", key.string()});
    EXPECT_NE(exit.output.find("cannot read the key file " + key.string() + ": Permission denied"), std::string::npos)
        << exit.output;
  }
}

// With a certificate and key, devices meet the relay over TLS with that very
// certificate, and it speaks the relay protocol inside.
TEST_F(RelayServiceTest, WithACertificateAndKeyItServesTls) {
  auto tls = make_self_signed("localhost");
  write_text(dir_ / "cert.pem", tls.cert_pem);
  write_text(dir_ / "key.pem", tls.key_pem);
  auto at = start({"--bind", "127.0.0.1:0", "--cert", (dir_ / "cert.pem").string(), "--key", (dir_ / "key.pem").string()});
  ASSERT_TRUE(at);

  boost::asio::io_context io;
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
  boost::beast::websocket::stream<boost::asio::ssl::stream<tcp::socket>> ws(io, ctx);
  boost::system::error_code ec;
  boost::beast::get_lowest_layer(ws).connect(tcp::endpoint(at->address(), at->port()), ec);
  ASSERT_FALSE(ec) << ec.message();
  ws.next_layer().handshake(boost::asio::ssl::stream_base::client, ec);
  ASSERT_FALSE(ec) << "TLS: " << ec.message();
  X509* presented = SSL_get1_peer_certificate(ws.next_layer().native_handle());
  ASSERT_NE(presented, nullptr);
  unsigned char* der = nullptr;
  int len = i2d_X509(presented, &der);
  core::crypto::Sha256Digest digest{};
  SHA256(der, static_cast<std::size_t>(len), digest.data());
  OPENSSL_free(der);
  X509_free(presented);
  EXPECT_EQ(digest, tls.cert_sha256);
  ws.handshake("localhost", "/", ec);
  ASSERT_FALSE(ec) << "websocket: " << ec.message();
  boost::beast::flat_buffer buffer;
  ws.read(buffer, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto hello = platform::net::relay::decode(
      ByteView(static_cast<const std::uint8_t*>(buffer.data().data()), buffer.size()));
  ASSERT_TRUE(hello) << hello.error().message();
  EXPECT_TRUE(std::holds_alternative<platform::net::relay::ServerChallenge>(*hello));
}

// Under `ulimit -n 256` the relay serves what its files hold and refuses the
// rest as they come, where it used to leave the connection after the last
// free file waiting with no answer. A session that ends frees its place and
// leaves one log line that names no key.
TEST_F(RelayServiceTest, UnderALowFileLimitItServesWhatItHoldsAndRefusesTheRestAtOnce) {
  constexpr std::size_t kFiles = 256;
  constexpr std::size_t kHeld = kFiles - platform::net::kRelayOwnFiles;
  auto ours = platform::net::raise_file_limit();
  ASSERT_TRUE(ours) << ours.error().message();
  if (*ours < kFiles + 128) GTEST_SKIP() << "only " << *ours << " files may be open here";
  auto at = start({"--bind", "127.0.0.1:0"}, "ulimit -n " + std::to_string(kFiles));
  ASSERT_TRUE(at);
  EXPECT_NE(log().find("warn: only 256 files may be open: serving at most " + std::to_string(kHeld) +
                       " sessions (64 files kept for the relay itself)"),
            std::string::npos)
      << log();

  // Each device from an address of its own: the relay limits new sessions
  // per address.
  auto source = [](std::size_t i) {
    return make_address("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
  };
  boost::asio::io_context io;
  std::vector<std::unique_ptr<RawNode>> served;
  for (std::size_t i = 0; i < kHeld; ++i) {
    served.push_back(std::make_unique<RawNode>(io));
    auto joined = served.back()->join(*at, 0, source(i));
    ASSERT_TRUE(joined) << "device " << i << ": " << joined.error().message();
  }
  // Past what the relay holds, up to and beyond its open-file limit, every
  // connection is refused at once.
  for (std::size_t i = kHeld; i < kFiles + 8; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source(i).to_v4().to_uint());
    to.sin_addr.s_addr = htonl(at->address().to_v4().to_uint());
    to.sin_port = htons(at->port());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    auto heard = knock(fd, 20s);
    ::close(fd);
    ASSERT_EQ(heard, Knock::kRefused) << "connection " << i + 1 << (heard == Knock::kSilent ? " was left waiting" : " was served");
  }
  EXPECT_TRUE(served.front()->round_trip(7));

  // One leaves; its place is free again.
  const auto leaving = core::public_key_text(served.front()->key.public_key());
  served.front()->close();
  ASSERT_TRUE(log_shows("info: session from " + source(0).to_string() + ":")) << log();
  EXPECT_EQ(log().find(leaving), std::string::npos) << "the log names a device's key";
  EXPECT_TRUE(std::regex_search(log(), std::regex("info: session from 127\\.0\\.1\\.1:\\d+ ended after \\d+ s: \\d+ B in, "
                                                  "\\d+ B out\n")))
      << log();
  // The relay frees the place when it reads the close; until then a newcomer
  // is refused, and tries again as a device would.
  Status joined = fail("not tried");
  for (std::size_t i = kFiles + 16; !joined && i < kFiles + 16 + 300; ++i) {
    RawNode late(io);
    joined = late.join(*at, 0, source(i));
    if (!joined) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(joined) << joined.error().message();
}

// The unit in the tree as systemd reads it, with the built program where an
// installed one would be.
TEST_F(RelayServiceTest, TheSystemdUnitVerifies) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed here";
  }
  std::string unit = read_text(QUOR_RELAY_UNIT);
  ASSERT_NE(unit.find("ExecStart=/usr/local/bin/quor-relay "), std::string::npos);
  EXPECT_NE(unit.find("\nDynamicUser=yes\n"), std::string::npos);
  unit = std::regex_replace(unit, std::regex("/usr/local/bin/quor-relay"), QUOR_RELAY_BINARY);
  write_text(dir_ / "quor-relay.service", unit);
  auto exit = run_to_end({"systemd-analyze", "verify", "--man=no", (dir_ / "quor-relay.service").string()});
  EXPECT_EQ(exit.status, 0) << exit.output;
  EXPECT_EQ(exit.output.find("quor-relay.service:"), std::string::npos) << "systemd-analyze objects: " << exit.output;
}

}  // namespace
}  // namespace quor::testing
