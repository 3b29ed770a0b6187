/*
 * Builds the NAT topology, then the display, then the relay, and hands out application copies
 * placed in the topology's namespaces. start() gives up at the first step that fails, and tells
 * through its flag whether the run may be skipped. start_copy() uses the same namespaces and
 * display, so a NatHomes must outlive its copies.
 */
#include "tests/support/shell/nat_homes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "formats/json/value.h"

namespace quor::testing::shell {
namespace {

namespace json = formats::json;

// The relay program beside the application in the build.
std::filesystem::path relay_binary() {
  // For an application at B/x/app this gives B/platform/net/relay/quor-relay.
  return quor_binary().parent_path().parent_path() / "platform" / "net" / "relay" / "quor-relay";
}

// Whether something accepts TCP at 10.99.0.1:3340 in the wan.
bool relay_listens(const std::string& wan) {
  // A socket stays in the network namespace it was made in, so this process can probe the wan
  // without entering it for the connect.
  int fd = socket_in(wan, AF_INET, SOCK_STREAM);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(3340);
  inet_pton(AF_INET, "10.99.0.1", &addr.sin_addr);
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return up;
}

}  // namespace

Result<std::unique_ptr<NatHomes>> NatHomes::start(bool* skip) {
  *skip = true;
  if (auto why = netns_unavailable(); !why.empty()) return fail(why);
  std::unique_ptr<NatHomes> homes(new NatHomes());
  if (auto failed = homes->net_.build(); !failed.empty()) return fail("could not build the NAT topology: " + failed);
  std::string why;
  homes->session_ = DisplaySession::start(&why);
  const char* ci = std::getenv("CI");
  *skip = !(ci && *ci);
  if (!homes->session_) return fail("no X server for the run across NATs: " + why);
  *skip = false;
  for (const auto& needed : {quor_binary(), relay_binary()})
    if (!std::filesystem::exists(needed)) return fail(needed.string() + " is not built");

  const std::string wan = homes->net_.name("wan");
  homes->relay_ = Child::start({"ip", "netns", "exec", wan, relay_binary().string(), "--bind", "10.99.0.1:3340"},
                               homes->session_->home() / "relay.log");
  if (!homes->relay_) return fail("the relay did not start");
  // Probes up to 200 times, 50 ms apart, so the relay gets at least 10 seconds to bind; the probe
  // after the loop gives the verdict.
  for (int i = 0; i < 200 && !relay_listens(wan); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!relay_listens(wan)) return fail("the relay does not listen in the wan");
  return homes;
}

NatHomes::~NatHomes() {
  // The relay goes before its namespace does.
  relay_.reset();
}

Result<std::unique_ptr<RunningApp>> NatHomes::start_copy(std::string name, const std::string& folder,
                                                         const std::string& lan, const std::string& relay_url) {
  // Nothing answers there: no registry is reached from a home network.
  RunningApp::Services services{.relay_url = relay_url,
                                .registry_url = "http://127.0.0.1:9",
                                .standard_servers = false,
                                .netns = net_.name(lan)};
  auto app = QUOR_TRY(RunningApp::start(std::move(name), session_->home() / folder, services));
  if (relay_url.empty()) return app;
  auto health = app->invoke_until("the relay " + relay_url, "health_check", json::Value::Object{},
                                  [](const json::Value& h) {
                                    // A missing key counts as not connected yet, so the wait goes
                                    // on.
                                    const json::Value* connected = h.find("relayConnected");
                                    return connected && *connected == json::Value(true);
                                  });
  // The log is read here because the copy is dropped on return.
  if (!health) return fail(health.error().message() + "\n" + app->log_tail());
  return app;
}

}  // namespace quor::testing::shell
