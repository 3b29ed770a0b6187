// The status commands on a real node: the chosen status and the idle flag,
// when a change is spread into the servers and announced, last-seen times,
// and the desktop's idle time.
#include "src/commands/identity/status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/docs/docs.h"
#include "platform/media/idle.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/own_card.h"
#include "src/p2p/state/state.h"
#include "tests/src/commands/node_call.h"

namespace quor::commands::identity {
namespace {

namespace schema = core::schema;

class StatusCommands : public testing::NodeCommandTest {
 protected:
  void SetUp() override {
    NodeCommandTest::SetUp();
    auto server = formats::json::read<schema::dto::ServerView>(std::string_view(call("create_server", R"({"name":"s"})")));
    ASSERT_TRUE(server);
    ns = server->namespace_id;
  }
  std::string set_status(const std::string& status) {
    return call("set_status", R"({"status":")" + status + "\"}");
  }
  std::string set_idle(bool idle) { return call("set_idle", idle ? R"({"idle":true})" : R"({"idle":false})"); }
  std::vector<std::string> status_events() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : shell->emitted())
      if (event == "status-changed") out.push_back(payload);
    return out;
  }
  // This device's member entry in the server: it is written again whenever
  // the status is spread.
  platform::docs::SignedEntry member_entry() {
    auto doc = *node_.stores().first->open(*platform::docs::NamespaceId::parse(ns));
    auto entry = doc->get_exact(node_.identity().author().id(), as_bytes(schema::member_key(state->account_id())), false);
    EXPECT_TRUE(entry && *entry);
    return entry && *entry ? **entry : platform::docs::SignedEntry{};
  }
  std::string ns;
};

TEST_F(StatusCommands, EffectiveStatusFollowsChoiceAndIdleness) {
  struct Row {
    const char* chosen;
    bool idle;
    const char* effective;
  };
  const Row rows[] = {
      {"online", false, "online"}, {"online", true, "away"}, {"away", false, "away"},
      {"away", true, "away"},      {"busy", false, "busy"},  {"busy", true, "busy"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(set_status(r.chosen), std::string("\"") + r.chosen + "\"");
    set_idle(r.idle);
    EXPECT_EQ(call("get_status"), std::string("\"") + r.effective + "\"") << r.chosen << " idle " << r.idle;
  }
  EXPECT_EQ(set_status("asleep").rfind("rejected: ", 0), 0u);
}

TEST_F(StatusCommands, ChangeIsSpreadAndAnnouncedAndTheSameStatusIsOnlyAnnounced) {
  // A status change goes out through presence and the card; member entries
  // are rewritten only for the server of a call, so this one stays as it was.
  const auto first = member_entry();
  EXPECT_EQ(set_status("busy"), "\"busy\"");
  const auto busy = member_entry();
  EXPECT_EQ(busy, first);
  auto card = p2p::friends::read_card(*state, p2p::friends::own_card_id(*state));
  ASSERT_TRUE(card && *card);
  EXPECT_EQ((*card)->status, core::schema::MemberStatus::kBusy);
  EXPECT_EQ(status_events(), std::vector<std::string>{R"({"status":"busy"})"});

  EXPECT_EQ(set_status("busy"), "\"busy\"");
  EXPECT_EQ(member_entry(), busy) << "the same status is not spread again";
  EXPECT_EQ(status_events().size(), 2u);

  // Busy stays busy while idle: nothing to spread or announce.
  EXPECT_EQ(set_idle(true), "\"busy\"");
  EXPECT_EQ(status_events().size(), 2u);
  EXPECT_EQ(member_entry(), busy);
}

TEST_F(StatusCommands, IdlenessTurnsOnlineAwayOnceAndChoosingClearsIt) {
  EXPECT_EQ(set_idle(true), "\"away\"");
  EXPECT_EQ(set_idle(true), "\"away\"");
  EXPECT_EQ(status_events(), std::vector<std::string>{R"({"status":"away"})"});
  // Already away while idle: chosen away is announced, not spread.
  const auto away = member_entry();
  EXPECT_EQ(set_status("away"), "\"away\"");
  EXPECT_EQ(member_entry(), away);
  EXPECT_EQ(status_events().size(), 2u);
  // Choosing busy clears idleness, so ending it changes nothing.
  EXPECT_EQ(set_status("busy"), "\"busy\"");
  EXPECT_EQ(set_idle(false), "\"busy\"");
  EXPECT_EQ(status_events().size(), 3u);
}

TEST_F(StatusCommands, LastSeenAnswersEveryAccountSeen) {
  EXPECT_EQ(call("last_seen"), "{}");
  state->note_last_seen("acct", 1'700'000'000'123);
  EXPECT_EQ(call("last_seen"), R"({"acct":1700000000123})");
}

TEST(SystemIdle, NoDisplayMeansNoFigure) {
  EXPECT_EQ(platform::media::system_idle_seconds(":59999"), std::nullopt);
}

}  // namespace
}  // namespace quor::commands::identity
