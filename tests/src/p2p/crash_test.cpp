// A writer killed with SIGKILL in the middle of saving leaves the old file or
// the new one whole, never a torn one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "src/p2p/state/state.h"
#include "src/files.h"
#include "tests/support/state/app_state.h"

namespace quor::p2p::state {
namespace {

namespace fs = std::filesystem;
using quor::testing::make_state;
using quor::testing::TempDir;

// Big enough that a write takes a while, so kills land mid-write.
settings::Settings variant(int n) {
  settings::Settings s;
  s.klipy_api_key = std::string(200000, static_cast<char>('a' + n % 26));
  s.sync_host_port = static_cast<std::uint16_t>(n);
  return s;
}

std::vector<ServerRecord> servers(int n) {
  std::vector<ServerRecord> out;
  for (int i = 0; i < 2000; ++i) out.push_back(ServerRecord{"ns" + std::to_string(i), "owner" + std::to_string(n), {}, {}, true, {}, {}});
  return out;
}

TEST(CrashTest, KilledWritesLeaveAWholeFile) {
  TempDir dir;
  auto state = make_state(dir.path());
  ASSERT_TRUE(variant(0).save(dir.path()));
  ASSERT_TRUE(state->write_servers(servers(0)));
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int n = 1;; ++n) {
        (void)variant(n).save(dir.path());
        (void)state->write_servers(servers(n));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto text = files::read_file(dir / "settings.json");
    ASSERT_TRUE(text);
    auto decoded = settings::decode(*text);
    ASSERT_TRUE(decoded) << "round " << round << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, variant(decoded->sync_host_port));

    auto records = state->server_records();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2000u) << "round " << round;
    EXPECT_EQ(records->back().owner_node_id, records->front().owner_node_id);
  }
  // No unreadable file was ever met.
  for (auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("unreadable"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace quor::p2p::state
