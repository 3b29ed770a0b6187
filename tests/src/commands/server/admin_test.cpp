// The commands through which the people running a server change it: its
// name, icon and gating, admissions, roles, removals and hand-over; and
// leaving. One real node, other devices' entries written into its server
// document as if they had synced.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/public_key.h"
#include "formats/schema_dto.h"
#include "src/commands/channel.h"
#include "src/commands/message/message.h"
#include "src/commands/server/server.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/voice/voice.h"
#include "tests/src/commands/loopback_commands.h"
#include "tests/src/commands/owned_server.h"

namespace quor::commands::server {
namespace {

namespace schema = core::schema;
using p2p::authority::testing::Device;
using p2p::authority::testing::MasterKey;
using schema::MemberRole;

// This node owns the server; B helps run it (an admin) and C is a member.
class AdminCommands : public testing::OwnedServer {
 protected:
  // B gets an admission as admin signed by this node, the owner; C has only its own member entry.
  // Several tests below rely on this difference: B has an admission to keep, replace or remove,
  // while C has none until a command writes one.
  void SetUp() override {
    OwnedServer::SetUp();
    join(b, b_device);
    join(c, c_device);
    put_record(node.identity().author(), schema::admit_key(b.account_id()),
               state->sign_admission(ns_text, b.account_id(), MemberRole::admin));
  }

  // The doubled braces are literal braces to fmt. rest is raw JSON that brings its own leading
  // comma, or is empty; the closing brace is added here, so callers must not add one.
  std::string with(const std::string& rest) { return fmt::format(R"({{"namespaceId":"{}"{}}})", ns_text, rest); }
  // This device's own entry at `key`, if it holds one with content.
  std::optional<std::string> ours(const std::string& key) {
    // The lookup is tied to this device's author, so an entry another device wrote at the same key
    // does not count. The outer check covers a failed read and the inner one a missing entry. An
    // entry whose content cannot be read also gives nothing.
    auto entry = doc->get_exact(node.identity().author().id(), as_bytes(key), false);
    if (!entry || !*entry) return std::nullopt;
    auto bytes = stores.blobs->read((*entry)->entry.content_hash);
    if (!bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  std::size_t count_voice_events() const {
    std::size_t n = 0;
    // The comparison adds 1 for each matching event. Payloads are not looked at.
    for (const auto& [event, payload] : shell->emitted()) n += event == "voice-state-changed";
    return n;
  }
  // This dereferences both the result and the optional inside it, so it may be used only while the
  // server document has a readable meta entry.
  schema::ServerMeta current_meta() { return **run(read_server_meta(*state, ns)); }
  std::optional<schema::ChannelMeta> channel(const std::string& id) {
    return run(channel::channel_meta(*state, ns, id));
  }

  MasterKey b = MasterKey::generate(), c = MasterKey::generate();
  Device b_device, c_device;
};

TEST_F(AdminCommands, RenameTrimsTheNameAndKeepsTheRecordedOne) {
  // In the raw string \n stays two characters, a JSON escape. The command decodes it to a newline,
  // so the trimming covers line breaks as well as spaces.
  const std::string answer = call("rename_server", with(R"(,"name":"  attic \n")"));
  auto view = formats::json::read<schema::dto::ServerView>(std::string_view(answer));
  ASSERT_TRUE(view) << answer;
  EXPECT_EQ(view->name, "attic");
  EXPECT_EQ(view->namespace_id, ns_text);
  EXPECT_FALSE(view->removed);
  EXPECT_FALSE(view->host);
  EXPECT_EQ(answer.find("\"instance\""), std::string::npos) << answer;
  // The new name goes into the server document, where other members can read it, while this
  // device's own record of the server is left alone.
  EXPECT_EQ(current_meta().name, "attic");
  EXPECT_EQ(state->server_name(ns_text), std::nullopt);  // servers.json keeps what it had
}

TEST_F(AdminCommands, ChangesRefusedBeforeAnythingIsWritten) {
  const std::string std_id = "std-0123456789abcdef0123456789abcdef";
  // Where a request has two things wrong, the text shows which is judged first. The Standard id is
  // well formed but unknown here, so it gets "not found" and not "invalid server id". An empty
  // text means that only the "rejected: " prefix is required.
  const struct {
    const char* command;
    std::string args;
    std::string text;
  } cases[] = {
      // The blank name is judged before the malformed id.
      {"rename_server", R"({"namespaceId":"nonsense","name":" \t "})", "rejected: server name cannot be empty"},
      {"rename_server", R"({"namespaceId":"nonsense","name":"x"})", "rejected: invalid server id"},
      {"rename_server", R"({"namespaceId":")" + std_id + R"(","name":"x"})",
       "rejected: not found: that server is not on this device"},
      {"delete_server", with(""),
       "rejected: a Private server lives on its members' devices and cannot be deleted for them; leave it instead"},
      {"set_server_icon", with(R"(,"filePath":"/nonexistent/icon.png")"), ""},
  };
  for (const auto& k : cases) {
    const std::string answer = call(k.command, k.args);
    if (k.text.empty())
      EXPECT_TRUE(answer.starts_with("rejected: ")) << k.command << ": " << answer;
    else
      EXPECT_EQ(answer, k.text) << k.command << " " << k.args;
  }
  // The meta must equal, field for field, what the fixture wrote, so none of the refused commands
  // left a partial change behind.
  EXPECT_EQ(current_meta(), server);
}

TEST_F(AdminCommands, IconIsAPictureCheckedOnceOrNothing) {
  const auto png = dir.path() / "icon.png";
  const auto text = dir.path() / "notes.png";
  // The explicit length of 8 takes exactly the PNG signature. What follows is no real image data,
  // so the picture is recognised by its leading bytes and not by decoding it.
  std::ofstream(png, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "rest of the picture";
  std::ofstream(text) << "just words";

  std::string answer = call("set_server_icon", with(R"(,"filePath":")" + png.string() + "\""));
  auto view = formats::json::read<schema::dto::ServerView>(std::string_view(answer));
  ASSERT_TRUE(view) << answer;
  ASSERT_TRUE(view->icon_hash);
  EXPECT_EQ(view->icon_mime, "image/png");
  EXPECT_EQ(current_meta().icon_hash, view->icon_hash);

  // This file is named .png as well but holds words. It is refused, so the type comes from the
  // content and not from the extension.
  answer = call("set_server_icon", with(R"(,"filePath":")" + text.string() + "\""));
  EXPECT_EQ(answer, "rejected: that is not a picture Quor can show \u2014 PNG, JPEG, GIF, WebP, BMP or AVIF");
  // The refusal leaves the earlier icon in place.
  EXPECT_EQ(current_meta().icon_hash, view->icon_hash);

  // Null is the request to take the icon away. Hash and type go together, so no type is left
  // behind describing a missing picture.
  answer = call("set_server_icon", with(R"(,"filePath":null)"));
  view = formats::json::read<schema::dto::ServerView>(std::string_view(answer));
  ASSERT_TRUE(view) << answer;
  EXPECT_FALSE(view->icon_hash);
  EXPECT_FALSE(view->icon_mime);
  EXPECT_FALSE(current_meta().icon_hash);
}

TEST_F(AdminCommands, GatingAdmitsEachMemberButTheOwnerOnce) {
  // B was admitted as admin before; C only has a member entry.
  const std::string answer = call("set_server_gated", with(R"(,"gated":true)"));
  ASSERT_TRUE(answer.find("\"gated\":true") != std::string::npos) << answer;
  EXPECT_TRUE(current_meta().gated);
  // C had no admission before, so this one was written by the gating itself, with the plain member
  // role.
  auto c_admission = ours(schema::admit_key(c.account_id()));
  ASSERT_TRUE(c_admission);
  EXPECT_NE(c_admission->find("\"member\""), std::string::npos);
  // B keeps the role it was admitted with. A gating that admitted everybody afresh as a member
  // would have demoted it here.
  EXPECT_NE(ours(schema::admit_key(b.account_id()))->find("\"admin\""), std::string::npos);
  // The owner needs no admission to its own server, so none is written for it.
  EXPECT_FALSE(ours(schema::admit_key(state->account_id())));

  // Already gated: the meta is written again, no admission is.
  put_record(node.identity().author(), schema::admit_key(c.account_id()),
             state->sign_admission(ns_text, c.account_id(), MemberRole::admin));
  // C's admission was just changed to admin as a marker. If gating a server that is already gated
  // admitted people again, the role would be back to member.
  ASSERT_NE(call("set_server_gated", with(R"(,"gated":true)")).find("\"gated\":true"), std::string::npos);
  EXPECT_NE(ours(schema::admit_key(c.account_id()))->find("\"admin\""), std::string::npos);
  // Opening again leaves the admissions.
  ASSERT_NE(call("set_server_gated", with(R"(,"gated":false)")).find("\"gated\":false"), std::string::npos);
  EXPECT_FALSE(current_meta().gated);
  EXPECT_TRUE(ours(schema::admit_key(c.account_id())));
}

TEST_F(AdminCommands, LeavingEndsOnlyThisServersCallAndForgetsIt) {
  // The call is in some other server, so leaving this one must neither end it nor announce a
  // change of voice state.
  state->voice().set_call("another-server", {"lobby"});
  ASSERT_EQ(call("leave_server", with("")), "null");
  EXPECT_EQ(state->voice().current().namespace_id, "another-server");
  EXPECT_EQ(count_voice_events(), 0u);
  auto records = state->server_records();
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());

  // In a call here, with no record left: the call ends, the record list stays empty.
  ASSERT_TRUE(state->remember_server("other-record", std::nullopt));
  state->voice().set_call(ns_text, {"lobby"});
  state->set_voice_label(std::make_pair(std::string("home"), std::string("lobby")));
  ASSERT_EQ(call("leave_server", with("")), "null");
  EXPECT_FALSE(state->voice().current().namespace_id);
  EXPECT_FALSE(state->voice_label());
  // The count runs over the whole test, so the single event belongs to the second leave and the
  // first added none.
  EXPECT_EQ(count_voice_events(), 1u);
  records = state->server_records();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().namespace_id, "other-record");
  // The documents stay here; the owner left without being asked anything.
  EXPECT_TRUE(ours(std::string(schema::kServerMetaKey)));
}

TEST_F(AdminCommands, AdmitAccountReadsCodesAndRefusesOwnership) {
  const MasterKey d = MasterKey::generate();
  // The code is accepted with spaces around it, with the "quor:id/" prefix and with a device part
  // after the account. The admission must be filed under the bare account id, which is what the
  // lookup below uses.
  ASSERT_EQ(call("admit_account", with(R"(,"accountCode":"  quor:id/)" + d.account_id() +
                                       R"(/device-part  ","role":"member")")),
            "null");
  auto admitted = formats::json::read<schema::Admission>(std::string_view(*ours(schema::admit_key(d.account_id()))));
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->account, d.account_id());
  EXPECT_FALSE(admitted->delegated_by);  // the owner needs no proof

  // In the last case the account code "x" is unusable too, but the answer is about the server, so
  // the server is looked up before the code is read.
  const struct {
    std::string args;
    std::string text;
  } cases[] = {
      {with(R"(,"accountCode":"quor:id/nope","role":"member")"), "rejected: that is not an account code"},
      {with(R"(,"accountCode":")" + c.account_id() + R"(","role":"owner")"),
       "rejected: handing over ownership is a different thing to admitting someone"},
      {R"({"namespaceId":"std-0123456789abcdef0123456789abcdef","accountCode":"x","role":"member"})",
       "rejected: not found: that server is not on this device"},
  };
  for (const auto& k : cases) EXPECT_EQ(call("admit_account", k.args), k.text) << k.args;
  // C has only a member entry in this fixture, so an admission here could only come from the
  // refused request to make it owner.
  EXPECT_FALSE(ours(schema::admit_key(c.account_id())));
}

TEST_F(AdminCommands, AdmissionHandsOverTheKeysThisDeviceHolds) {
  // "hist" shares its history and sits at epoch 2, of which this device holds
  // 0 and 2; "now" does not share it.
  schema::ChannelMeta hist;
  hist.name = "hist";
  hist.created_by = state->device_id();
  hist.is_private = true;
  hist.epoch = 2;
  put_record(node.identity().author(), schema::channel_meta_key("hist"), hist);
  // Both channels are private and at epoch 2; they differ only in name and in whether history is
  // shared, so any difference in what the newcomer gets comes from that flag.
  schema::ChannelMeta now = hist;
  now.name = "now";
  now.share_history = false;
  put_record(node.identity().author(), schema::channel_meta_key("now"), now);
  // The keys are sealed to this account alone. That makes them keys this device holds, while
  // nobody else has a copy that could be mistaken for the hand-over.
  for (std::uint32_t e : {0u, 2u}) ASSERT_TRUE(run(p2p::channelkeys::issue(*state, ns, "hist", e, {state->account_id()})));
  for (std::uint32_t e : {0u, 1u, 2u}) ASSERT_TRUE(run(p2p::channelkeys::issue(*state, ns, "now", e, {state->account_id()})));

  const MasterKey d = MasterKey::generate();
  ASSERT_EQ(call("admit_account", with(R"(,"accountCode":")" + d.account_id() + R"(","role":"member")")), "null");
  const struct {
    const char* channel;
    std::uint32_t epoch;
    bool sealed;
  } expected[] = {{"hist", 0, true}, {"hist", 1, false}, {"hist", 2, true},
                  {"now", 0, false},  {"now", 1, false},  {"now", 2, true},
                  {"pub", 0, false}};
  for (const auto& k : expected)
    EXPECT_EQ(ours(schema::channel_key_key(k.channel, k.epoch, d.account_id())).has_value(), k.sealed)
        << k.channel << " " << k.epoch;
}

// Account ids are checked as usable keys before anything is sealed to them,
// so what can fail while keys are handed over is the copy itself: here a
// channel whose copies' entry keys come out too long. The admission stands,
// the hand-over stops with one warning, and the command still answers null.
TEST_F(AdminCommands, AdmissionWarnsOnceWhenAKeyCopyFails) {
  // The leading "z" sorts this channel after "sec", so the hand-over has already copied the key of
  // "sec" when it gets here. The name alone is 1000 characters; a key entry adds the epoch and the
  // account to it.
  const std::string long_channel = "z" + std::string(999, 'x');
  describe(long_channel, true, 0);
  // The key is put in the cache directly, so this device holds one for the channel without an
  // entry in the document, and the hand-over has something to copy.
  state->cache_channel_key(ns_text, long_channel, 0, core::groupkey::new_key());
  const MasterKey d = MasterKey::generate();
  ASSERT_EQ(call("admit_account", with(R"(,"accountCode":")" + d.account_id() + R"(","role":"member")")), "null");
  EXPECT_TRUE(ours(schema::admit_key(d.account_id())));
  // What was copied before the failure stays: the newcomer can open "sec" even though the later
  // channel failed.
  EXPECT_TRUE(ours(schema::channel_key_key("sec", 0, d.account_id())));
  const auto warned = log_lines("could not hand over the private channel keys");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("entry key is too long"), std::string::npos) << warned[0];
}

TEST_F(AdminCommands, OwnerRemovesAndEveryPrivateChannelMovesOn) {
  // "sec" has keys up to epoch 3 (written by anybody); "new" has none.
  put_record(b_device.author, schema::channel_key_key("sec", 3, b.account_id()), std::string("junk"));
  describe("new", true, 0);
  // A member entry for C under this node's own authorship gives the removal something of its own
  // to delete.
  put_record(node.identity().author(), schema::member_key(c.account_id()), member_entry(c, c_device));

  ASSERT_EQ(call("remove_member", with(R"(,"memberId":")" + c.account_id() + "\"")), "null");
  // "sec" goes from 3 to 4, and "new", which has no keys yet, from 0 to 1. "pub" is open to
  // everyone in the server, so there is no key to change and it stays at 0.
  EXPECT_EQ(channel("sec")->epoch, 4u);
  EXPECT_EQ(channel("new")->epoch, 1u);
  EXPECT_EQ(channel("pub")->epoch, 0u);
  // Everybody who stays must get the new key, the remover included, or they would lose the channel
  // together with C.
  for (const std::string& account : {state->account_id(), b.account_id()}) {
    EXPECT_TRUE(ours(schema::channel_key_key("sec", 4, account))) << account;
    EXPECT_TRUE(ours(schema::channel_key_key("new", 1, account))) << account;
  }
  EXPECT_FALSE(ours(schema::channel_key_key("sec", 4, c.account_id())));
  // This device opens the new epoch; the removal names this account.
  EXPECT_TRUE(run(p2p::channelkeys::channel_key(*state, ns, server, "sec", 4)));
  const auto removal = formats::json::read<schema::RemovedMember>(
      std::string_view(*ours(schema::removed_member_key(c.account_id()))));
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->removed_by, state->account_id());
  // Only C's entry written here went; the owner's own stays.
  EXPECT_FALSE(ours(schema::member_key(c.account_id())));
  EXPECT_TRUE(ours(schema::member_key(state->account_id())));
  // The list of removed accounts is read back from the document, to check that the entry written
  // above is one that counts as a removal.
  const auto removed = run(removed_accounts(*state, ns));
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->contains(c.account_id()));
}

// The next epoch follows the highest in number, not the last in key order
// ("9" sorts after "10"), whoever sealed it; keys whose epoch does not read
// as one, or overflows, are passed over.
TEST_F(AdminCommands, RemovalMovesPastTheNumericallyHighestEpoch) {
  // As text these sort as "10", "2", "9". Taking the last one would give 9 and choose 10 as the
  // next epoch, a number already in use.
  for (const std::uint32_t e : {2u, 9u, 10u}) {
    put_record(b_device.author, schema::channel_key_key("sec", e, b.account_id()), std::string("junk"));
    put_record(b_device.author, schema::channel_key_key("sec", e, c.account_id()), std::string("junk"));
  }
  // "zz" is not a number, and 99999999999 does not fit in 32 bits, where the largest value is
  // 4294967295. Neither may stop the removal or become the highest epoch.
  put_record(b_device.author, "chankey/sec/zz/" + b.account_id(), std::string("junk"));
  put_record(b_device.author, "chankey/sec/99999999999/" + b.account_id(), std::string("junk"));
  // Epoch 7 is written last, so an answer based on the latest entry would give 8 instead of 11.
  put_record(b_device.author, schema::channel_key_key("sec", 7, b.account_id()), std::string("junk"));
  put_record(node.identity().author(), schema::member_key(c.account_id()), member_entry(c, c_device));

  ASSERT_EQ(call("remove_member", with(R"(,"memberId":")" + c.account_id() + "\"")), "null");
  EXPECT_EQ(channel("sec")->epoch, 11u);
  EXPECT_TRUE(ours(schema::channel_key_key("sec", 11, b.account_id())));
}

TEST_F(AdminCommands, RemovalRefusals) {
  // The device id is refused with the same words as the account id, so a device is traced to its
  // account before the check for oneself.
  const struct {
    std::string member;
    std::string text;
  } cases[] = {
      {"", "rejected: that is not an account code"},
      {"abc", "rejected: that is not an account code"},
      {state->account_id(), "rejected: you can't remove yourself; leave the server instead"},
      {state->device_id(), "rejected: you can't remove yourself; leave the server instead"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(call("remove_member", with(R"(,"memberId":")" + k.member + "\"")), k.text) << k.member;
  // The refused attempts leave this account's own member entry in place and write no removal for
  // it.
  EXPECT_TRUE(ours(schema::member_key(state->account_id())));
  EXPECT_FALSE(ours(schema::removed_member_key(state->account_id())));
  // The owner may remove an admin.
  EXPECT_EQ(call("remove_member", with(R"(,"memberId":")" + b.account_id() + "\"")), "null");
}

TEST_F(AdminCommands, RolesAndHandOver) {
  // The last account is generated on the spot and never joined, so ownership cannot go to somebody
  // who has no place in the server.
  const struct {
    const char* command;
    std::string args;
    std::string text;
  } cases[] = {
      {"set_member_role", with(R"(,"accountId":")" + c.account_id() + R"(","role":"owner")"),
       "rejected: handing the server over is a different thing \u2014 do that instead"},
      {"set_member_role", with(R"(,"accountId":")" + state->account_id() + R"(","role":"admin")"),
       "rejected: you own this server; there is no role here to give yourself"},
      {"transfer_ownership", with(R"(,"accountId":")" + state->account_id() + "\""),
       "rejected: you already own this server"},
      {"transfer_ownership", with(R"(,"accountId":")" + MasterKey::generate().account_id() + "\""),
       "rejected: that person is not in this server"},
  };
  for (const auto& k : cases) EXPECT_EQ(call(k.command, k.args), k.text) << k.args;
  // Refused commands announce nothing to the shell. It also makes zero the starting point for the
  // event count further down.
  EXPECT_TRUE(shell->emitted().empty());

  // B goes from admin to member: this device's admission of B is replaced.
  ASSERT_EQ(call("set_member_role", with(R"(,"accountId":")" + b.account_id() + R"(","role":"member")")), "null");
  // The stored entry is checked first and then the role worked out from it, since the role depends
  // on the admission being accepted as well as written.
  EXPECT_NE(ours(schema::admit_key(b.account_id()))->find("\"member\""), std::string::npos);
  EXPECT_EQ(run(p2p::authority::admitted_role(*state, ns, server, b.account_id())), MemberRole::member);

  ASSERT_EQ(call("transfer_ownership", with(R"(,"accountId":")" + c.account_id() + "\"")), "null");
  // The former owner never had an admission, as an owner needs none. The hand-over writes one for
  // it as admin; without that it would drop out of running the server the moment the meta names C.
  auto kept = formats::json::read<schema::Admission>(std::string_view(*ours(schema::admit_key(state->account_id()))));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->role, MemberRole::admin);
  // The hand-over entry is filed under the account that gives the server away and names the one
  // that receives it.
  auto handover = formats::json::read<schema::Handover>(std::string_view(*ours(schema::handover_key(state->account_id()))));
  ASSERT_TRUE(handover);
  EXPECT_EQ(handover->to_account, c.account_id());
  const auto meta = current_meta();
  // The meta and the ownership check must agree: once C is named as owner, this node no longer
  // counts itself as one.
  EXPECT_EQ(meta.owner_account, c.account_id());
  EXPECT_FALSE(p2p::authority::we_own(*state, meta));
  std::size_t presence = 0;
  for (const auto& [event, payload] : shell->emitted()) presence += event == "presence-changed";
  // Nothing had been emitted when the refusals were done, and two changes went through since, the
  // new role and the hand-over.
  EXPECT_EQ(presence, 2u);
  // Now an admin, this account can no longer hand the server on.
  EXPECT_EQ(call("transfer_ownership", with(R"(,"accountId":")" + b.account_id() + "\"")),
            "rejected: permission denied: only the server owner can hand it over");
}

// The same server seen from B's side: this node's account is an admin that
// another account owns.
class HelpingCommands : public testing::OwnedServer {
 protected:
  void SetUp() override {
    // This calls the grandparent's SetUp and leaves out OwnedServer's, because there this node
    // becomes the owner. The shell's data directory and the managed state therefore have to be
    // arranged here before any command is called.
    AuthorityFixture::SetUp();
    shell->data_root = dir.path() / "app";
    shell->state().manage(state);
    join(o, o_device);
    join(c, c_device);
    join(d, d_device);
    join_here();
    // The meta is made in the name of O's account and written by O's device, so this node finds a
    // server that somebody else owns.
    server = meta(o_device, o.account_id());
    ASSERT_TRUE(state->remember_server(ns_text, o_device.id()));
    put_record(o_device.author, schema::kServerMetaKey, server);
    // Both admissions come from O, the owner, and so need no further proof. Their times, 5 and 6,
    // are what the listing test sorts by.
    put_admission(o_device, o.admit(ns_text, state->account_id(), MemberRole::admin, 5));
    put_admission(o_device, o.admit(ns_text, d.account_id(), MemberRole::admin, 6));
  }
  std::string with(const std::string& rest) { return fmt::format(R"({{"namespaceId":"{}"{}}})", ns_text, rest); }

  MasterKey o = MasterKey::generate(), c = MasterKey::generate(), d = MasterKey::generate();
  Device o_device, c_device, d_device;
};

TEST_F(HelpingCommands, AnAdminDoesWhatAdminsMayAndNoMore) {
  // Each request is one an owner could make. D is an admin like this account, so removing it is
  // refused just as removing the owner is. Setting C to plain member is refused too, although it
  // grants nothing: roles belong to the owner alone.
  const struct {
    const char* command;
    std::string args;
    std::string text;
  } cases[] = {
      {"set_server_gated", with(R"(,"gated":true)"),
       "rejected: permission denied: only the server owner can change who may join"},
      {"admit_account", with(R"(,"accountCode":")" + c.account_id() + R"(","role":"admin")"),
       "rejected: permission denied: only the server owner can decide who else runs it"},
      {"remove_member", with(R"(,"memberId":")" + o.account_id() + "\""),
       "rejected: permission denied: only the server owner can remove somebody who helps run it"},
      {"remove_member", with(R"(,"memberId":")" + d.account_id() + "\""),
       "rejected: permission denied: only the server owner can remove somebody who helps run it"},
      {"set_member_role", with(R"(,"accountId":")" + c.account_id() + R"(","role":"member")"),
       "rejected: permission denied: only the server owner can decide who else runs it"},
      {"transfer_ownership", with(R"(,"accountId":")" + c.account_id() + "\""),
       "rejected: permission denied: only the server owner can hand it over"},
  };
  for (const auto& k : cases) EXPECT_EQ(call(k.command, k.args), k.text) << k.command << " " << k.args;

  // Renaming is within an admin's rights, so the same account that was just refused six times
  // succeeds here.
  const std::string renamed = call("rename_server", with(R"(,"name":"ours")"));
  EXPECT_NE(renamed.find("\"name\":\"ours\""), std::string::npos) << renamed;

  // A member admission carries this admin's own admission as its proof.
  ASSERT_EQ(call("admit_account", with(R"(,"accountCode":")" + c.account_id() + R"(","role":"member")")), "null");
  // The entry is read under this node's own author, since it is this admin and not the owner who
  // signs the admission.
  auto entry = doc->get_exact(node.identity().author().id(), as_bytes(schema::admit_key(c.account_id())), false);
  ASSERT_TRUE(entry && *entry);
  auto written = formats::json::read<schema::Admission>(ByteView(*stores.blobs->read((*entry)->entry.content_hash)));
  ASSERT_TRUE(written);
  // Others know this account as an admin only through O's admission of it. Carrying that admission
  // along lets a reader follow the new one back to the owner.
  ASSERT_TRUE(written->delegated_by);
  EXPECT_EQ((*written->delegated_by)->account, state->account_id());

  // C holds only the member role, so an admin may remove it, in contrast to the two refused
  // removals above.
  EXPECT_EQ(call("remove_member", with(R"(,"memberId":")" + c.account_id() + "\"")), "null");
}

TEST_F(HelpingCommands, AdmissionsAreListedOldestFirst) {
  // C's admission is written last but carries the earliest time, 3. It has to come first, which
  // shows the order follows the recorded time and not the order of writing.
  put_admission(o_device, o.admit(ns_text, c.account_id(), MemberRole::member, 3));
  const std::string answer = call("list_admissions", with(""));
  auto views = formats::json::read<std::vector<schema::dto::AdmissionView>>(std::string_view(answer));
  ASSERT_TRUE(views) << answer;
  const std::vector<schema::dto::AdmissionView> expected = {{c.account_id(), MemberRole::member, 3},
                                                            {state->account_id(), MemberRole::admin, 5},
                                                            {d.account_id(), MemberRole::admin, 6}};
  EXPECT_EQ(*views, expected) << answer;
}

// Three nodes: what O does reaches M and N through the synced document.
class AdminBetweenNodes : public testing::LoopbackCommands {};

TEST_F(AdminBetweenNodes, RemovalAndHandOverReachTheOtherDevices) {
  // A fatal assertion inside a helper only returns from that helper. The wrapper ends the test as
  // well, so it does not go on with a server that was not set up.
  ASSERT_NO_FATAL_FAILURE(found());
  ASSERT_NO_FATAL_FAILURE(join_members());
  // O has to hold both member entries before it creates the private channel, as it can seal the
  // key only for accounts it knows to be members.
  ASSERT_TRUE(eventually([&] {
    return o.holds(*o.server, m.author(), schema::member_key(m.account())) &&
           o.holds(*o.server, n.author(), schema::member_key(n.account()));
  }));
  // The closing brace is left off on purpose; each call adds its own fields and then closes the
  // object.
  const std::string server_args = R"({"namespaceId":")" + ns_text + "\"";
  const std::string created = call(o, "create_channel", server_args + R"(,"name":"secret","kind":"text","private":true})");
  auto channel = formats::json::read<schema::dto::ChannelView>(std::string_view(created));
  ASSERT_TRUE(channel && channel->is_private) << created;
  // This gives a peer's view of the channel as its epoch and whether it can be read. No value
  // means the channel is not listed there yet, which equals none of the expected pairs, so the
  // waiting simply goes on.
  const auto readable_by = [&](p2p::testing::Peer& p) {
    auto listed = run(channel::list_channels_internal(*p.state, ns));
    if (!listed) return std::optional<std::pair<std::uint32_t, bool>>();
    for (const auto& view : *listed)
      if (view.id == channel->id) {
        const auto meta = run(channel::channel_meta(*p.state, ns, view.id));
        return std::optional(std::make_pair(meta ? meta->epoch : 0u, view.readable));
      }
    return std::optional<std::pair<std::uint32_t, bool>>();
  };
  // N has to be able to read the channel first; otherwise its losing access later would show
  // nothing.
  ASSERT_TRUE(eventually([&] { return readable_by(n) == std::make_pair(0u, true); }));

  ASSERT_EQ(call(o, "remove_member", server_args + R"(,"memberId":")" + n.account() + "\"}"), "null");
  // M opens the new epoch's key; N sees the new epoch and cannot read it.
  EXPECT_TRUE(eventually([&] { return readable_by(m) == std::make_pair(1u, true); }));
  EXPECT_TRUE(eventually([&] { return readable_by(n) == std::make_pair(1u, false); }));
  // M's key for epoch 1 must be the very one O made. Being marked readable would not by itself
  // show that both hold the same key.
  EXPECT_EQ(m.state->cached_channel_key(ns_text, channel->id, 1), o.state->cached_channel_key(ns_text, channel->id, 1));
  // N learns of its own removal from the synced document, so its commands can refuse on N's side
  // without asking O.
  const bool removed = run(we_are_removed(*n.state, ns));
  EXPECT_TRUE(removed);

  ASSERT_EQ(call(o, "transfer_ownership", server_args + R"(,"accountId":")" + m.account() + "\"}"), "null");
  // M takes the server: the meta names it and O stays as an admin.
  EXPECT_TRUE(eventually([&] {
    // While the hand-over is still syncing, the meta may be unreadable, absent or still name O.
    // Each of these counts as not yet, so the whole condition is tried again.
    auto at_m = run(read_server_meta(*m.state, ns));
    if (!at_m || !*at_m || (*at_m)->owner_account != m.account() || !p2p::authority::we_own(*m.state, **at_m))
      return false;
    return run(p2p::authority::admitted_role(*m.state, ns, **at_m, o.account())) == MemberRole::admin;
  }));
}

// A member's sends are judged by a standing it keeps between them: its
// removal arriving from the owner must still refuse the next one.
TEST_F(AdminBetweenNodes, AMemberWhoSentIsRefusedOnceItsRemovalArrives) {
  ASSERT_NO_FATAL_FAILURE(found());
  ASSERT_NO_FATAL_FAILURE(join_members());
  const std::string server_args = R"({"namespaceId":")" + ns_text + "\"";
  const std::string created = call(o, "create_channel", server_args + R"(,"name":"chat","kind":"text"})");
  auto channel = formats::json::read<schema::dto::ChannelView>(std::string_view(created));
  ASSERT_TRUE(channel) << created;
  // N can send only once the channel has reached it, so the wait keeps a slow sync from looking
  // like a refusal.
  ASSERT_TRUE(eventually([&] { return run(channel::channel_meta(*n.state, ns, channel->id)).has_value(); }));
  const auto send = [&](std::string_view text) {
    return call(n, "send_message", server_args + R"(,"channelId":")" + channel->id + R"(","text":")" +
                                       std::string(text) + R"(","replyTo":null,"clientId":null})");
  };
  // Two sends are made so that the second one finds the standing left by the first. That kept
  // standing is what the removal has to overturn.
  ASSERT_EQ(send("first"), "null");
  ASSERT_EQ(send("second"), "null");

  ASSERT_EQ(call(o, "remove_member", server_args + R"(,"memberId":")" + n.account() + "\"}"), "null");
  // The wait is for the removal entry to be held at N itself. Before that N has no way to know,
  // and a send could still rightly succeed.
  ASSERT_TRUE(eventually([&] { return n.holds(*n.server, o.author(), schema::removed_member_key(n.account())); }));
  EXPECT_EQ(send("after"), "rejected: permission denied: you have been removed from this server");
}

TEST_F(AdminBetweenNodes, ARemovedAdminNeitherRunsTheServerNorListensIn) {
  ASSERT_NO_FATAL_FAILURE(found());
  ASSERT_NO_FATAL_FAILURE(join_members());
  make_m_admin();
  const std::string server_args = R"({"namespaceId":")" + ns_text + "\"";
  const std::string created =
      call(o, "create_channel", server_args + R"(,"name":"secret","kind":"text","private":true})");
  auto channel = formats::json::read<schema::dto::ChannelView>(std::string_view(created));
  ASSERT_TRUE(channel && channel->is_private) << created;
  const std::string id = channel->id;
  // The epoch is the one each peer accepts after judging who wrote the channel's entries, so peers
  // holding the same entries can be compared by it.
  const auto epoch_at = [&](p2p::testing::Peer& p) {
    const auto meta = run(channel::channel_meta(*p.state, ns, id));
    return meta ? std::optional(meta->epoch) : std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return epoch_at(m) == 0u && epoch_at(n) == 0u; }));

  // O removes its admin M; the rotation gives M no key of epoch 1.
  ASSERT_EQ(call(o, "remove_member", server_args + R"(,"memberId":")" + m.account() + "\"}"), "null");
  // Both parts are awaited: the new epoch and M's own removal. The refusals at the end depend on M
  // knowing that it was removed.
  ASSERT_TRUE(eventually([&] {
    return epoch_at(m) == 1u && m.holds(*m.server, o.author(), schema::removed_member_key(m.account()));
  }));
  ASSERT_FALSE(run(p2p::channelkeys::channel_key(*m.state, ns, meta, id, 1)));

  // M moves the channel on to epoch 2 itself, with a key sealed to everybody
  // and to itself.
  const core::groupkey::ChannelKey planted = core::groupkey::new_key();
  // M goes below the commands here and writes the entries directly, as the commands would turn it
  // away. Sealing the key to O and N as well means that only M's lost standing can keep them from
  // taking it.
  ASSERT_TRUE(run(p2p::channelkeys::issue(*m.state, ns, id, 2, planted, {o.account(), n.account(), m.account()})));
  auto moved = run(channel::channel_meta(*m.state, ns, id));
  ASSERT_TRUE(moved);
  // Only the epoch is changed in the meta M reads, so nothing else about the entry gives a reason
  // to pass it over.
  moved->epoch = 2;
  m.write_record(schema::channel_meta_key(id), *moved);
  // O must really hold both of M's entries. Without the wait, the two checks that follow could
  // pass just because nothing had arrived yet.
  ASSERT_TRUE(eventually([&] {
    return o.holds(*o.server, m.author(), schema::channel_meta_key(id)) &&
           o.holds(*o.server, m.author(), schema::channel_key_key(id, 2, o.account()));
  }));

  // O stays on epoch 1 and never takes M's key.
  EXPECT_EQ(epoch_at(o), 1u);
  EXPECT_FALSE(run(p2p::channelkeys::channel_key(*o.state, ns, meta, id, 2)));

  // O's next message: N reads it, M, which holds its entry, cannot.
  auto at_o = p2p::content::writing_doc(*o.state, ns);
  auto at_m = p2p::content::writing_doc(*m.state, ns);
  auto at_n = p2p::content::writing_doc(*n.state, ns);
  ASSERT_TRUE(at_o && at_m && at_n);
  // Sync is started from every side on the documents that messages are written to, so that O's
  // message can reach both M and N.
  ASSERT_TRUE(run(at_m->start_sync({o.addr()})));
  ASSERT_TRUE(run(at_n->start_sync({o.addr()})));
  ASSERT_TRUE(run(at_o->start_sync({m.addr(), n.addr()})));
  const std::string secret = "after M was removed";
  ASSERT_TRUE(run(message::send_message(*o.state, ns, id, {.text = secret})));
  // A message that cannot be read is added as an empty string and not dropped, so a listed but
  // unreadable entry differs from the secret text and still shows up in the list.
  const auto texts = [&](p2p::testing::Peer& p) {
    std::vector<std::string> out;
    auto listed = run(message::list_messages(*p.state, ns, id, std::nullopt, 50));
    if (listed)
      for (const auto& view : *listed) out.push_back(view.text.value_or(""));
    return out;
  };
  // N reading the message shows that O sealed it with the key of epoch 1, which the remaining
  // members hold, and that delivery works.
  ASSERT_TRUE(eventually([&] { return texts(n) == std::vector{secret}; }));
  std::vector<std::string> sent;
  // The message's id is made by the sending command, so its full key is found by listing
  // everything under "msg/". Exactly one entry is expected, because only one message was sent.
  auto listed = at_o->query(platform::docs::Query::key_prefix(as_bytes(std::string_view("msg/"))));
  ASSERT_TRUE(listed);
  while (auto item = listed->next()) {
    ASSERT_TRUE(*item);
    sent.push_back(std::string(as_chars((*item)->entry.key)));
  }
  ASSERT_EQ(sent.size(), 1u);
  // M holds the entry; its content is handed to M directly, as any member
  // could pass it on, so that only the key decides what M reads.
  ASSERT_TRUE(eventually([&] {
    auto e = at_m->get_exact(o.author(), as_bytes(sent[0]), false);
    return e && *e;
  }));
  {
    // The body is copied as stored, still sealed, from O's blob store into M's. The entry refers
    // to it by content hash, so M can now find it there.
    auto e = at_o->get_exact(o.author(), as_bytes(sent[0]), false);
    ASSERT_TRUE(e && *e);
    auto body = o.node.stores().second->read((*e)->entry.content_hash);
    ASSERT_TRUE(body);
    ASSERT_TRUE(m.node.stores().second->add_bytes(*body));
  }
  // M now has both entry and content, which makes the next check meaningful: a missing secret can
  // no longer be put down to something that was not delivered.
  ASSERT_TRUE(m.holds(*at_m, o.author(), sent[0]));
  const std::vector<std::string> seen_by_m = texts(m);
  EXPECT_EQ(std::count(seen_by_m.begin(), seen_by_m.end(), secret), 0);

  // M's commands of the people running the server are refused first.
  const std::string removed = "rejected: permission denied: you have been removed from this server";
  // The commands cover channels, the server's name and icon, admissions, removals and invites. All
  // must give the same refusal, so the removal is judged ahead of the role M was once given.
  const struct {
    const char* command;
    std::string args;
  } refused[] = {
      {"create_channel", server_args + R"(,"name":"mine","kind":"text","private":true})"},
      {"rename_server", server_args + R"(,"name":"M's now"})"},
      {"admit_account", server_args + R"(,"accountCode":")" + n.account() + R"(","role":"member"})"},
      {"remove_member", server_args + R"(,"memberId":")" + n.account() + "\"}"},
      {"delete_channel", server_args + R"(,"channelId":")" + id + "\"}"},
      {"set_server_icon", server_args + R"(,"filePath":null})"},
      {"create_invite", server_args + R"(,"role":"member","askFirst":false})"},
  };
  for (const auto& k : refused) EXPECT_EQ(call(m, k.command, k.args), removed) << k.command;

  // Nor does a removal M writes itself count.
  m.write_record(schema::removed_member_key(n.account()), schema::RemovedMember{schema::now_millis(), m.account()});
  // O has to hold M's entry before the removals are read, so that N's absence from them is a
  // judgement on the writer and not a matter of timing.
  ASSERT_TRUE(eventually([&] { return o.holds(*o.server, m.author(), schema::removed_member_key(n.account())); }));
  const auto removals = run(read_removals(*o.state, ns));
  ASSERT_TRUE(removals) << removals.error().display();
  // O's removal of M counts and M's removal of N does not, though both are entries of the same
  // kind in the same document. What separates them is the standing of the account that wrote them.
  EXPECT_TRUE(removals->contains(m.account()));
  EXPECT_FALSE(removals->contains(n.account()));
}

}  // namespace
}  // namespace quor::commands::server
