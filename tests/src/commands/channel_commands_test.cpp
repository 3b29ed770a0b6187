// The page's channel commands between three nodes on loopback: owner O,
// member M (made an admin where a test needs one) and member N, each acting
// through its own shell and judging the synced server document itself.
#include <gtest/gtest.h>

#include "core/standard.h"
#include "formats/schema_channel.h"
#include "formats/schema_dto.h"
#include "src/commands/channel.h"
#include "src/standard/standard.h"
#include "tests/src/commands/loopback_commands.h"

namespace quor::commands::channel {
namespace {

using p2p::testing::Peer;
namespace docs = platform::docs;
namespace schema = core::schema;
using schema::dto::ChannelView;

// Helpers here work on two levels. create, remove and listed send JSON through a peer's shell and
// read the reply, while meta_of, and write_record in the tests, go to the server document
// directly. Tests compare the two, so a reply that disagrees with what was stored shows up.
class ChannelCommands : public testing::LoopbackCommands {
 protected:
  void SetUp() override {
    // A fatal assertion inside a called function returns only from that function, so each step is
    // wrapped to stop SetUp where it first fails.
    LoopbackCommands::SetUp();
    ASSERT_NO_FATAL_FAILURE(found());
    ASSERT_NO_FATAL_FAILURE(join_members());
  }

  // The rest must be empty or start with a comma: ,"channelId":"x" gives
  // {"namespaceId":"<id>","channelId":"x"}. Text is pasted in unescaped, so a quote in an id would
  // break the JSON.
  std::string server_args(const std::string& rest = "") {
    return R"({"namespaceId":")" + ns_text + "\"" + rest + "}";
  }
  // Fields come without a leading comma, which is added here. A rejection is plain text and not
  // JSON, so it fails to parse: the test is marked failed with the answer shown, and callers must
  // check for nullopt before using the view.
  std::optional<ChannelView> create(Peer& p, const std::string& fields) {
    const std::string answer = call(p, "create_channel", server_args("," + fields));
    auto view = formats::json::read<ChannelView>(std::string_view(answer));
    EXPECT_TRUE(view) << answer;
    if (!view) return std::nullopt;
    return *view;
  }
  // Returns the raw answer, "null" on success, so that tests can compare the exact rejection text.
  std::string remove(Peer& p, const std::string& channel) {
    return call(p, "delete_channel", server_args(R"(,"channelId":")" + channel + "\""));
  }
  // An unreadable answer gives an empty list and marks the test failed. That mark stays even
  // inside eventually, so a rejection during polling fails the test although a later poll
  // succeeds.
  std::vector<ChannelView> listed(Peer& p) {
    const std::string answer = call(p, "list_channels", server_args());
    auto views = formats::json::read<std::vector<ChannelView>>(std::string_view(answer));
    EXPECT_TRUE(views) << answer;
    return views ? *views : std::vector<ChannelView>();
  }
  std::vector<std::string> listed_ids(Peer& p) {
    std::vector<std::string> ids;
    for (const ChannelView& v : listed(p)) ids.push_back(v.id);
    return ids;
  }
  bool lists(Peer& p, const std::string& id) {
    const auto ids = listed_ids(p);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  // The creator is always O's device, so these records are meant to be written by O. Privacy is
  // set outright, as a text channel made by the command without that field would be private.
  schema::ChannelMeta channel(std::string name, std::uint32_t position) {
    schema::ChannelMeta c;
    c.name = std::move(name);
    c.created_at = schema::now_millis();
    c.created_by = o.device();
    c.position = position;
    c.is_private = false;
    return c;
  }
  // Reads p's own copy of the document without the dispatcher, so it finds only what has already
  // reached p.
  std::optional<schema::ChannelMeta> meta_of(Peer& p, const std::string& id) {
    return run(channel_meta(*p.state, ns, id));
  }
};

TEST_F(ChannelCommands, ChannelsAreListedByPositionKeepingTheOrderFoundForEqualOnes) {
  // One writer: the store finds them in key order a, b, c.
  o.write_record(schema::channel_meta_key("a"), channel("a", 2));
  o.write_record(schema::channel_meta_key("b"), channel("b", 1));
  o.write_record(schema::channel_meta_key("c"), channel("c", 1));
  // Position 1 goes before 2, and b stays ahead of c because both have 1 and b was found first. A
  // sort that is not stable could swap them.
  EXPECT_EQ(listed_ids(o), (std::vector<std::string>{"b", "c", "a"}));
}

TEST_F(ChannelCommands, TheServerAndChannelIdsAreChecked) {
  const std::string standard = "std-0123456789abcdef0123456789abcdef";
  // Nothing listens on port 1: a Standard server's channels are asked of its
  // instance, with no peer-to-peer check of the channel id.
  o.state->standard().registry().add_server(*core::standard::ServerId::from_str(standard), "http://127.0.0.1:1");
  // Ends in an open comma so that further fields can follow directly. The listing below needs
  // none, so it cuts that last character off before closing the brace.
  const std::string on_instance = R"({"namespaceId":")" + standard + "\",";
  const std::string unreachable = "rejected: 127.0.0.1:1 could not be reached (nothing answered)";
  // Listing answers empty when the instance is out of reach, while creating and deleting pass the
  // failure on.
  EXPECT_EQ(call(o, "list_channels", on_instance.substr(0, on_instance.size() - 1) + "}"), "[]");
  EXPECT_EQ(call(o, "create_channel", on_instance + R"("name":"x","kind":"text"})"), unreachable);
  EXPECT_EQ(call(o, "delete_channel", on_instance + R"("channelId":"a/b"})"), unreachable);
  EXPECT_EQ(call(o, "list_channels", R"({"namespaceId":"std-0123"})"), "rejected: invalid server id");
  // The same "a/b" that went through to the instance above is refused here, on the peer-to-peer
  // server.
  for (const char* bad : {"", "a/b", "delchan/x"})
    EXPECT_EQ(remove(o, bad), "rejected: invalid channel id") << bad;
}

TEST_F(ChannelCommands, CreationWorksOutTheEffectiveFlagsAndPlacesTheChannelLast) {
  struct Case {
    std::string fields;
    bool is_private;
    bool share_history;
  };
  // A channel is private only if it is a text channel and private is not false; absent and null
  // both count as private. History is withheld only from a private channel with shareHistory
  // false. So the voice case, asking for private without history, ends up public with history
  // shared.
  const std::vector<Case> cases = {
      {R"("name":"v","kind":"voice","private":true,"shareHistory":false)", false, true},
      {R"("name":"t","kind":"text")", true, true},
      {R"("name":"t","kind":"text","private":true,"shareHistory":false)", true, false},
      {R"("name":"t","kind":"text","private":null,"shareHistory":false)", true, false},
      {R"("name":"","kind":"text","private":false,"shareHistory":false)", false, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].fields);
    auto view = create(o, cases[i].fields);
    ASSERT_TRUE(view);
    // All cases share one server, so each new channel is placed after the earlier ones, giving 0
    // to 4. Adding a channel before the loop would shift every expected position.
    EXPECT_EQ(view->position, i);
    EXPECT_EQ(view->is_private, cases[i].is_private);
    EXPECT_EQ(view->share_history, cases[i].share_history);
    EXPECT_TRUE(view->readable);
    EXPECT_EQ(view->topic, std::nullopt);
    EXPECT_EQ(view->created_by, o.device());
    auto stored = meta_of(o, view->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->is_private, cases[i].is_private);
    EXPECT_EQ(stored->share_history, cases[i].share_history);
    EXPECT_EQ(stored->epoch, 0u);
    // Compared with the reply and not with the input, which also covers the last case and its
    // empty name.
    EXPECT_EQ(stored->name, view->name);
    // The owner needs no admission to vouch for its channel; an admin's channel carries one.
    EXPECT_FALSE(stored->delegated_by);
  }
  // Three of the cases are named "t" and still count as separate channels.
  EXPECT_EQ(listed(o).size(), cases.size());
}

TEST_F(ChannelCommands, APrivateChannelsFirstKeyIsSealedToEveryMemberIncludingSelf) {
  // O lists every member once their member entries are here.
  ASSERT_TRUE(eventually([&] {
    // Without this wait the channel could be created before O knows of M and N, and the first key
    // would then not be sealed to them.
    return o.holds(*o.server, m.author(), schema::member_key(m.account())) &&
           o.holds(*o.server, n.author(), schema::member_key(n.account()));
  }));
  auto view = create(o, R"("name":"secret","kind":"text")");
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->is_private);
  // There is one sealed record for each account, at epoch 0, written by O's author; O seals a copy
  // to itself too.
  for (const Peer* p : {&o, &m, &n})
    EXPECT_TRUE(o.holds(*o.server, o.author(), schema::channel_key_key(view->id, 0, p->account())));
  const auto key = o.state->cached_channel_key(ns_text, view->id, 0);
  ASSERT_TRUE(key);
  // N opens its own copy and reads the channel.
  ASSERT_TRUE(eventually([&] {
    // The description and the sealed key arrive by sync, so N may for a while list nothing, or
    // list the channel as unreadable.
    auto seen = listed(n);
    return seen.size() == 1 && seen[0].readable;
  }));
  // Equality with O's key shows that N opened the very key O made, not just some key.
  EXPECT_EQ(n.state->cached_channel_key(ns_text, view->id, 0), key);
}

TEST_F(ChannelCommands, AnAdminCreatesWithItsAdmissionAndAMemberIsRefused) {
  // The admission is kept to compare with the one stored in M's channel below.
  const schema::Admission grant = make_m_admin();
  EXPECT_EQ(call(n, "create_channel", server_args(R"(,"name":"x","kind":"voice")")),
            "rejected: permission denied: only the server owner can create channels");
  auto view = create(m, R"("name":"by admin","kind":"voice")");
  ASSERT_TRUE(view);
  auto stored = meta_of(m, view->id);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->delegated_by);
  EXPECT_EQ(**stored->delegated_by, grant);
  // Others accept the admin's channel on its admission.
  EXPECT_TRUE(eventually([&] { return lists(n, view->id); }));
  // Exactly one channel means that N's refused attempt left nothing behind.
  EXPECT_EQ(listed_ids(n).size(), 1u);
}

TEST_F(ChannelCommands, OnlyOwnersAndAdminsDeleteAndTheMarkerComesFirst) {
  make_m_admin();
  auto first = create(o, R"("name":"one","kind":"voice")");
  auto second = create(o, R"("name":"two","kind":"voice")");
  auto third = create(o, R"("name":"three","kind":"voice")");
  ASSERT_TRUE(first && second && third);
  // M and N must know the channels first, so that the answers below depend on their roles and not
  // on how far sync has come.
  ASSERT_TRUE(eventually([&] { return listed(n).size() == 3 && listed(m).size() == 3; }));

  EXPECT_EQ(remove(n, first->id), "rejected: permission denied: only server owners and admins can remove channels");
  // The refusal comes before any write, so no marker is left under N's author.
  EXPECT_FALSE(n.holds(*n.server, n.author(), schema::channel_deletion_key(first->id)));

  // The admin's marker hides O's channel everywhere; O's description stays.
  EXPECT_EQ(remove(m, first->id), "null");
  EXPECT_TRUE(m.holds(*m.server, m.author(), schema::channel_deletion_key(first->id)));
  EXPECT_TRUE(m.holds(*m.server, o.author(), schema::channel_meta_key(first->id)));
  EXPECT_TRUE(eventually([&] { return !lists(o, first->id); }));

  // The owner's own description goes with its marker; twice is harmless.
  EXPECT_EQ(remove(o, second->id), "null");
  EXPECT_FALSE(o.holds(*o.server, o.author(), schema::channel_meta_key(second->id)));
  EXPECT_EQ(remove(o, second->id), "null");
  EXPECT_EQ(listed_ids(o), (std::vector<std::string>{third->id}));

  // A member's marker, synced to everyone, still hides nothing.
  n.write(*n.server, schema::channel_deletion_key(third->id), "\x01");
  // The marker must have reached O before the check below, which would otherwise pass simply
  // because nothing had arrived.
  ASSERT_TRUE(eventually([&] { return o.holds(*o.server, n.author(), schema::channel_deletion_key(third->id)); }));
  EXPECT_TRUE(lists(o, third->id));

  // Deleted channels do not count towards a new channel's position.
  auto fourth = create(o, R"("name":"four","kind":"voice")");
  ASSERT_TRUE(fourth);
  // The position is the number of channels still listed: only the third is left, so the new one
  // gets 1, even though the third keeps the 2 it was created with.
  EXPECT_EQ(fourth->position, 1u);
}

TEST_F(ChannelCommands, NothingChangesBeforeTheServerMetadataArrives) {
  // A document holding no server metadata: creation and deletion refuse.
  auto empty = o.docs()->create();
  ASSERT_TRUE(empty);
  const std::string args = R"({"namespaceId":")" + empty->id().to_string() + "\",";
  EXPECT_EQ(call(o, "create_channel", args + R"("name":"x","kind":"text"})"), "rejected: server not found");
  EXPECT_EQ(call(o, "delete_channel", args + R"("channelId":"x"})"), "rejected: server not found");
  // Listing does not refuse as the other two do; a document without metadata just has no channels
  // to show.
  EXPECT_EQ(call(o, "list_channels", args.substr(0, args.size() - 1) + "}"), "[]");
}

}  // namespace
}  // namespace quor::commands::channel
