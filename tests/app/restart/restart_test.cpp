// Three copies of the real application in one server, each killed with
// SIGKILL in turn and started again on its own home while the other two
// write: nothing accepted is lost, the copy back from the dead lists what it
// missed soon after its start, and every copy lists every message soon after
// the last one was written.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/shell/app_pair.h"
#include "tests/support/shell/first_steps.h"
#include "tests/support/shell/running_app.h"

namespace quor::testing::shell {
namespace {

namespace json = formats::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous beside what a copy takes on an idle machine (well under a second),
// so that a loaded one does not fail the run; the figures are printed.
constexpr auto kCatchUp = 10s;

std::string field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->kind() == json::Kind::string ? std::string(f->as_string()) : std::string();
}

// Whether the listing holds a message with each of `ids`.
bool lists_all(const json::Value& list, const std::vector<std::string>& ids) {
  if (list.kind() != json::Kind::array) return false;
  for (const std::string& id : ids) {
    bool found = false;
    for (const json::Value& m : list.as_array()) found = found || field(m, "id") == id;
    if (!found) return false;
  }
  return true;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    bool skip = false;
    auto pair = AppPair::start(&skip);
    if (!pair) {
      if (skip) GTEST_SKIP() << pair.error().message();
      FAIL() << pair.error().message();
    }
    pair_ = std::move(*pair);
    auto c = pair_->start_another("C", "c");
    ASSERT_TRUE(c) << c.error().message();
    copies_ = {std::move(pair_->a), std::move(pair_->b), std::move(*c)};
  }

  std::string logs() const {
    std::string out;
    for (const auto& c : copies_)
      if (c) out += c->log_tail();
    return out;
  }

  std::unique_ptr<AppPair> pair_;
  std::array<std::unique_ptr<RunningApp>, 3> copies_;
  const std::array<const char*, 3> names_ = {"A", "B", "C"};
  const std::array<const char*, 3> folders_ = {"a", "b", "c"};
};

TEST_F(Restart, EachCopyKilledInTurnIsBackInStepSoonAfterItsStart) {
  for (std::size_t i = 0; i < 3; ++i) {
    auto made = create_account(*copies_[i], std::string("user-") + folders_[i]);
    ASSERT_TRUE(made) << made.error().message() << "\n" << logs();
  }
  RunningApp& owner = *copies_[0];
  auto server = owner.invoke("create_server", json::Value::Object{{"name", "Keel"}});
  ASSERT_TRUE(server) << server.error().message() << "\n" << logs();
  const std::string ns = field(*server, "namespaceId");
  auto channel = owner.invoke("create_channel", json::Value::Object{{"namespaceId", ns},
                                                                    {"name", "general"},
                                                                    {"kind", "text"},
                                                                    {"private", false},
                                                                    {"shareHistory", true}});
  ASSERT_TRUE(channel) << channel.error().message() << "\n" << logs();
  const std::string ch = field(*channel, "id");
  for (std::size_t i = 1; i < 3; ++i) {
    auto invite = owner.invoke("create_invite", json::Value::Object{{"namespaceId", ns},
                                                                    {"role", "member"},
                                                                    {"askFirst", false},
                                                                    {"expiresInMinutes", 60},
                                                                    {"maxUses", 1}});
    ASSERT_TRUE(invite) << invite.error().message() << "\n" << logs();
    auto joined = copies_[i]->invoke("join_server", json::Value::Object{{"ticket", field(*invite, "ticket")}});
    ASSERT_TRUE(joined) << joined.error().message() << "\n" << logs();
  }
  const json::Value where = json::Value::Object{{"namespaceId", ns}, {"channelId", ch}};
  json::Value page = where;
  page.as_object().insert_or_assign("before", nullptr);
  page.as_object().insert_or_assign("limit", 200);

  std::vector<std::string> accepted;
  int sent = 0;
  // Writes one message from copy `i`; only what send_message answered counts.
  auto write = [&](std::size_t i) {
    const std::string id = "restart-" + std::to_string(sent++) + "-" + folders_[i];
    json::Value args = where;
    args.as_object().insert_or_assign("text", "message " + id);
    args.as_object().insert_or_assign("clientId", id);
    auto done = copies_[i]->invoke("send_message", args);
    ASSERT_TRUE(done) << done.error().message() << "\n" << logs();
    accepted.push_back(id);
  };
  // Every copy lists every accepted message within the catch-up limit.
  auto all_list_all = [&](const std::string& when) {
    const auto from = Clock::now();
    for (std::size_t i = 0; i < 3; ++i) {
      auto listed = copies_[i]->invoke_until("every message " + when, "list_messages", page,
                                             [&](const json::Value& list) { return lists_all(list, accepted); },
                                             kCatchUp);
      ASSERT_TRUE(listed) << names_[i] << ": " << listed.error().message() << "\n" << logs();
    }
    std::printf("every copy listed all %zu messages %.0f ms after the last write %s\n", accepted.size(),
                ms_since(from), when.c_str());
  };

  for (std::size_t i = 0; i < 3; ++i) write(i);
  all_list_all("before any kill");

  for (std::size_t victim = 0; victim < 3; ++victim) {
    const std::string when = std::string("with ") + names_[victim] + " back";
    // The victim writes and is killed at once: what it accepted must survive.
    write(victim);
    ASSERT_TRUE(copies_[victim]->kill()) << logs();
    copies_[victim].reset();
    const std::vector<std::size_t> others = {(victim + 1) % 3, (victim + 2) % 3};
    for (int round = 0; round < 2; ++round)
      for (std::size_t o : others) write(o);

    const auto started = Clock::now();
    auto back = pair_->start_another(names_[victim], folders_[victim]);
    ASSERT_TRUE(back) << back.error().message() << "\n" << logs();
    copies_[victim] = std::move(*back);
    const double ready_ms = ms_since(started);
    const auto from = Clock::now();
    auto caught_up = copies_[victim]->invoke_until(
        "what was written while it was away", "list_messages", page,
        [&](const json::Value& list) { return lists_all(list, accepted); }, kCatchUp);
    ASSERT_TRUE(caught_up) << names_[victim] << ": " << caught_up.error().message() << "\n" << logs();
    std::printf("%s, started again in %.0f ms, listed what it missed %.0f ms later\n", names_[victim], ready_ms,
                ms_since(from));

    // The others keep writing; the one back writes too.
    for (std::size_t o : others) write(o);
    write(victim);
    all_list_all(when);
  }
}

}  // namespace
}  // namespace quor::testing::shell
