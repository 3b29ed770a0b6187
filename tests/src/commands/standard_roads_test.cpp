// The commands whose Standard road goes to the instance, called through the
// dispatcher as the page calls them, against the fake instance.
#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.h"
#include "core/blake3.h"
#include "core/crypto.h"
#include "core/public_key.h"

#include "formats/json/record.h"
#include "formats/json/value.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/recording.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/standard.h"
#include "tests/support/commands/answer.h"
#include "tests/support/commands/command_tasks.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::commands {
namespace {

namespace cs = core::standard;
using quor::testing::standard::FakeInstance;

// Runs the commands against one fake instance that keeps the server "Home" with a member, a
// channel and a message. The client under test finds the instance only because SetUp writes the
// server's id and the fake's address into the registry. A test checks both ends: the text the page
// would get, and the requests the fake counted.
class StandardRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    shell->state().manage(state);
    state->standard().serve(shell);  // as the app's start does
    fake = FakeInstance::start(runtime.executor());
    server = fake->add_server(state->account_id(), "Home").id;
    // This entry ties the server's id to the address that keeps it. Another test registers port 1
    // in the same way to get a server that cannot be reached.
    state->standard().registry().add_server(server, fake->url());
    fake->add_member(server, {.account = "bob", .username = "bob", .devices = {"bob-device"}});
    fake->add_channel(server, {.id = "general", .name = "general", .position = 0});
    // The slash in the id is there for the delete_message row, which expects it in the path as
    // m%2F1. An id pasted in unescaped would give another target, and the count for the expected
    // one would not rise.
    fake->add_message(server, {.id = "m/1", .channel_id = "general", .author_account = state->account_id()});
    // Three different numbers, so that two fields swapped on the way to the page would show in the
    // server_storage answer.
    fake->set_usage({.used = 1, .quota = 2, .max_file = 3});
  }
  // Runs before the fixture's members are destroyed, so the command tasks are ended while the
  // state, the shell and the fake still exist.
  void TearDown() override { testing::end_command_tasks(); }

  // Builds the arguments by opening an object with the current server's id and pasting `rest` in
  // as raw JSON, so `rest` is either empty or begins with a comma: `,"name":"x"` gives
  // {"namespaceId":"...","name":"x"}. Silence, a refusal and a success all come back as text,
  // which lets a test compare any of them with one string.
  std::string call(const std::string& name, const std::string& rest) {
    const std::string args = R"({"namespaceId":")" + server.as_str() + "\"" + rest + "}";
    auto answer = testing::await_answer(*shell, {.command = name, .args_json = args, .window = "main"});
    if (!answer) return "<no answer>";
    return *answer ? **answer : "rejected: " + answer->error().message();
  }
  // A friend command: the friend's account, then `rest`.
  std::string call_on(const std::string& account, const std::string& name, const std::string& rest) {
    // Pastes `rest` as call() does, so it needs the same leading comma, but the object opens with
    // the friend's account and names no server.
    const std::string args = R"({"accountId":")" + account + "\"" + rest + "}";
    auto answer = testing::await_answer(*shell, {.command = name, .args_json = args, .window = "main"});
    if (!answer) return "<no answer>";
    return *answer ? **answer : "rejected: " + answer->error().message();
  }

  // Declared before the fake, which runs on its executor: members are destroyed in reverse order,
  // so the fake goes first and the runtime after it.
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();
  std::unique_ptr<FakeInstance> fake;
  // Read by call() at the moment of each call, so a test can turn the later calls to another
  // server by assigning this.
  cs::ServerId server;
};

// The rows run in order against one instance and build on each other: c1 is sent, edited, listed,
// reacted to, and its reaction listed and taken back. Moving a row can break those after it.
TEST_F(StandardRoads, EachCommandAsksTheInstanceAndAnswersInThePagesShape) {
  const std::string at = "/v1/servers/" + server.as_str();
  struct Row {
    std::string command;
    std::string rest;          // arguments after namespaceId
    std::string method;        // the request it makes
    std::string target;
    std::string answer_holds;  // a piece of the answer
  };
  // The expected pieces also fix how input is cleaned and escaped. "  Den " comes back as "Den", "
  // better " is listed as "better", and the emoji goes into the path as its four UTF-8 bytes,
  // %F0%9F%91%8D.
  std::vector<Row> rows = {
      {"server_storage", "", "GET", at + "/usage", R"({"used":1,"quota":2,"maxFile":3})"},
      {"rename_server", R"(,"name":"  Den ")", "PATCH", at, R"("name":"Den")"},
      {"list_channels", "", "GET", at + "/channels", R"("id":"general")"},
      {"create_channel", R"(,"name":"news","kind":"text","private":false)", "POST", at + "/channels",
       R"("name":"news")"},
      {"delete_channel", R"(,"channelId":"general")", "DELETE", at + "/channels/general", "null"},
      {"create_invite", R"(,"role":"member","askFirst":false,"expiresInMinutes":null,"maxUses":null)", "POST",
       at + "/invites", R"("online":true)"},
      {"set_member_role", R"(,"accountId":"bob","role":"admin")", "PUT", at + "/members/bob/role", "null"},
      {"delete_message", R"(,"channelId":"general","messageId":"m/1","timestampMs":1)", "DELETE",
       at + "/messages/m%2F1", "null"},
      {"list_live_channels", "", "GET", at + "/rooms",
       R"("participants":["bob"],"devices":[{"accountId":"bob","nodeId":"bob-1")"},
      {"list_members", "", "GET", at + "/members", R"("voiceChannel":"r1")"},
      {"remove_member", R"(,"memberId":"bob")", "DELETE", at + "/members/bob", "null"},
      {"send_message", R"(,"channelId":"general","text":"hi","replyTo":null,"clientId":"c1","mentions":null)",
       "POST", at + "/messages", "null"},
      {"edit_message", R"(,"channelId":"general","messageId":"c1","timestampMs":1,"text":" better ")", "PATCH",
       at + "/messages/c1", "null"},
      {"list_messages", R"(,"channelId":"general","before":null,"limit":50)", "GET",
       at + "/messages?channel=general&limit=50", R"("text":"better")"},
      {"add_reaction", R"(,"channelId":"general","messageId":"c1","emoji":"👍")", "PUT",
       at + "/messages/c1/reactions/%F0%9F%91%8D", "null"},
      {"list_reactions", R"(,"channelId":"general")", "GET", at + "/reactions?channel=general",
       R"("messageId":"c1")"},
      {"list_message_reactions", R"(,"channelId":"general","messageId":"c1")", "GET",
       at + "/reactions?channel=general", "👍"},
      {"remove_reaction", R"(,"channelId":"general","messageId":"c1","emoji":"👍")", "DELETE",
       at + "/messages/c1/reactions/%F0%9F%91%8D", "null"},
  };
  // Bob is in a room with two devices.
  fake->set_rooms(server, {{.id = "r1", .name = "Live channel 1", .host = "bob",
                            .participants = {{.account = "bob", .device = "bob-2"}, {.account = "bob", .device = "bob-1"}}}});
  // The file to send must lie outside the data folder, because send_file refuses Quor's own files,
  // as the identity.key check further down shows.
  quor::testing::TempDir outside;  // not Quor's own data
  const auto file = outside.path() / "hello.txt";
  std::ofstream(file) << "hello";
  const std::string gif = "GIF89a\x01";
  // The target of an upload ends in the BLAKE3 hash of its content, so these rows pass only if the
  // command hashed the very bytes given here, whether read from disk or decoded from Base64.
  const std::vector<Row> files = {
      {"send_file", R"(,"channelId":"general","filePath":")" + file.string() + R"(","clientId":null)", "PUT",
       at + "/files/" + core::blake3::hash(as_bytes("hello")).to_hex(), R"("filename":"hello.txt")"},
      {"send_gif", R"(,"channelId":"general","filename":"cat.gif","dataBase64":")" + core::base64_encode(as_bytes(gif)) + "\"",
       "PUT", at + "/files/" + core::blake3::hash(as_bytes(gif)).to_hex(), R"("mime":"image/gif")"},
  };
  rows.insert(rows.end(), files.begin(), files.end());
  for (const Row& row : rows) {
    // Some rows share a target: list_reactions and list_message_reactions both ask for
    // /reactions?channel=general. Counting before and after credits each row with its own request,
    // and a request sent twice fails as well as one not sent.
    const auto before = fake->count(row.method, row.target);
    const std::string answer = call(row.command, row.rest);
    EXPECT_NE(answer.find(row.answer_holds), std::string::npos) << row.command << ": " << answer;
    EXPECT_EQ(fake->count(row.method, row.target), before + 1) << row.command;
  }
  // The remove_reaction row took back the one reaction on c1, so the list is empty rather than
  // null.
  EXPECT_EQ(call("list_message_reactions", R"(,"channelId":"general","messageId":"c1")"), "[]");
  // A file a message carried comes back down into the downloads folder.
  shell->data_root = dir.path();
  ASSERT_NE(call("list_messages", R"(,"channelId":"general","before":null,"limit":50)").find("hello.txt"),
            std::string::npos);
  const std::string hello = core::blake3::hash(as_bytes("hello")).to_hex();
  // The command's own answer does not carry the file. Its arrival is told by the
  // blob-download-complete event, so the test waits for that before it opens the file.
  EXPECT_EQ(call("download_blob", R"(,"hash":")" + hello + "\""), "null");
  ASSERT_TRUE(shell->wait_emitted("blob-download-complete", 1, std::chrono::seconds(10)));
  // The copy is named after the content hash and keeps the extension of the sent file, so
  // hello.txt is found here as the hash followed by .txt.
  std::ifstream downloaded(dir.path() / "downloads" / (hello + ".txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(downloaded), {}), "hello");
  // Sixty-four characters is the right length for a BLAKE3 hash in hex, but upper-case digits are
  // refused.
  EXPECT_EQ(call("download_blob", R"(,"hash":")" + std::string(64, 'F') + "\""), "rejected: invalid content hash");
  // Nobody else is online: this device alone shows as connected.
  EXPECT_EQ(call("list_connected_peers", ""), "[\"" + state->device_id() + "\"]");
  // Quor's own files stay home on this road too.
  EXPECT_EQ(call("send_file", R"(,"channelId":"general","filePath":")" + (dir.path() / "identity.key").string() + "\""),
            "rejected: that file is part of Quor's own data and is not sent");
  // The create_invite row in the table passes askFirst as false and succeeds; true is refused with
  // a reason rather than quietly dropped.
  EXPECT_EQ(call("create_invite", R"(,"role":"member","askFirst":true)"),
            "rejected: a Standard server's invites let people straight in; asking first is not here yet");
}

// Two failures that must read differently: an instance that answers with a refusal has its own
// words passed on, while one that does not answer is named by host and port.
TEST_F(StandardRoads, AnInstanceThatIsNotReachedIsNamedAndARefusalIsPassedOn) {
  fake->refuse_sessions(-1);
  EXPECT_EQ(call("server_storage", ""), "rejected: permission denied: that session has ended; sign in again");
  // Nothing listens on port 1.
  const auto nowhere = fake->add_server(state->account_id(), "Nowhere").id;
  state->standard().registry().add_server(nowhere, "http://127.0.0.1:1");
  // From here call() names the server behind port 1, so the fake and its refused sessions play no
  // part in the rows below.
  server = nowhere;
  const std::string unreachable = "rejected: 127.0.0.1:1 could not be reached (nothing answered)";
  for (const auto& [command, rest] : std::vector<std::pair<std::string, std::string>>{
           {"rename_server", R"(,"name":"x")"},
           {"create_channel", R"(,"name":"x","kind":"text")"},
           {"delete_channel", R"(,"channelId":"x")"},
           {"remove_member", R"(,"memberId":"x")"},
       }) {
    EXPECT_EQ(call(command, rest), unreachable) << command;
  }
}

TEST_F(StandardRoads, FriendsAndConversationsOnAnInstanceAreServedThere) {
  const std::string other = core::public_key_text(core::crypto::SigningKey::generate().public_key());
  // Only this device's registry learns of the friend; the fake is told nothing. That entry alone
  // is enough to send the conversation's commands to the instance.
  state->standard().registry().add_friend(other, fake->url());
  const std::string with = "/v1/conversations/" + other;
  const auto friend_call = [&](const std::string& name, const std::string& rest) { return call_on(other, name, rest); };
  struct Row {
    std::string command;
    std::string rest;
    std::string method;
    std::string target;
    std::string answer_holds;
  };
  // Again the order carries the test: d1 is sent, listed, reacted to and deleted, and the
  // friendship ends last because the other rows need it. The client's id becomes the message's id,
  // and the text "  hi " keeps its spaces, unlike a server's name.
  const std::vector<Row> rows = {
      {"send_direct_message", R"(,"text":"  hi ","clientId":"d1")", "POST", with + "/messages",
       R"("text":"  hi ")"},
      {"list_direct_messages", "", "GET", with + "/messages?limit=200", R"("id":"d1")"},
      {"add_dm_reaction", R"(,"messageId":"d1","emoji":"👍")", "PUT", with + "/messages/d1/reactions/%F0%9F%91%8D",
       "null"},
      {"list_dm_reactions", "", "GET", with + "/reactions", R"("emoji":"👍")"},
      {"remove_dm_reaction", R"(,"messageId":"d1","emoji":"👍")", "DELETE",
       with + "/messages/d1/reactions/%F0%9F%91%8D", "null"},
      {"delete_direct_message", R"(,"messageId":"d1","timestampMs":1)", "DELETE", with + "/messages/d1", "null"},
      // The instance never heard of this friendship: ended here all the same.
      {"remove_friend", "", "DELETE", "/v1/friends/" + other, "null"},
  };
  for (const Row& row : rows) {
    const auto before = fake->count(row.method, row.target);
    const std::string answer = friend_call(row.command, row.rest);
    EXPECT_NE(answer.find(row.answer_holds), std::string::npos) << row.command << ": " << answer;
    EXPECT_EQ(fake->count(row.method, row.target), before + 1) << row.command;
  }
  // Removing the friend must clear the local record as well as ask the instance, or later messages
  // would still be sent there.
  EXPECT_FALSE(state->standard().registry().friend_record(other));
  // No longer a friend anywhere: nothing goes to the instance.
  EXPECT_EQ(friend_call("send_direct_message", R"(,"text":"hi","clientId":null)"), "rejected: not found: friend");
  // The one POST is from the first row, so the refused message was stopped on this device.
  EXPECT_EQ(fake->count("POST", with + "/messages"), 1u);
  // Called without the helpers because the arguments name neither a server nor a friend.
  auto answered = testing::await_answer(*shell, {.command = "answer_friend_request", .args_json = R"({"allow":true})",
                                                 .window = "main"});
  ASSERT_TRUE(answered && *answered);
  EXPECT_EQ(**answered, "false");  // nothing waits
  // A member who asked first is a friend at once, and listed.
  fake->ask_friendship(other, state->account_id());
  const std::string added = call("add_friend_in_server", R"(,"accountId":")" + other + "\"");
  EXPECT_NE(added.find(R"("accountId":")" + other), std::string::npos) << added;
  // Adding someone whose request already waits on the instance takes a single PUT to the friend's
  // address.
  EXPECT_EQ(fake->count("PUT", "/v1/friends/" + other), 1u);
  auto listed = testing::await_answer(*shell, {.command = "list_friends", .args_json = "{}", .window = "main"});
  ASSERT_TRUE(listed && *listed);
  EXPECT_NE((**listed).find(other), std::string::npos) << **listed;
}

// No road of a direct conversation's files, search or calls goes to an
// instance: each refuses a friend kept there, or finds no call room, and
// asks the instance nothing.
TEST_F(StandardRoads, DirectFilesSearchAndCallsStayWithPeerToPeerFriends) {
  const std::string other = core::public_key_text(core::crypto::SigningKey::generate().public_key());
  state->standard().registry().add_friend(other, fake->url());
  const std::filesystem::path file = dir.path() / "note.txt";
  std::ofstream(file) << "note";
  // A real upload is opened first, so that finish_direct_attachment is refused because of where
  // the friend is kept and not because the upload is unknown.
  auto begun = testing::await_answer(*shell, {.command = "begin_attachment",
                                              .args_json = R"({"filename":"note.txt"})", .window = "main"});
  ASSERT_TRUE(begun && *begun);
  // Keeps its JSON quotes, so it is pasted into later arguments as it stands, with none added.
  const std::string upload = **begun;  // a JSON string
  const std::string refusal = "rejected: this is a Standard server, on " +
                              std::string(standard::client::host_of(fake->url())) +
                              ", and this version of Quor cannot do that on one yet";
  // Counts the requests of every kind, taken after the setup. Comparing it again after the rows
  // shows that none of them reached the instance at any address.
  const std::size_t asked = fake->requests().size();
  struct Row {
    std::string command;
    std::string rest;
    std::string answer;
  };
  for (const Row& row : std::vector<Row>{
           {"send_direct_file", R"(,"filePath":)" + formats::json::write(file.string()), refusal},
           {"finish_direct_attachment", R"(,"uploadId":)" + upload + R"(,"text":null)", refusal},
           {"download_direct_blob", R"(,"hash":")" + std::string(64, 'a') + "\"", refusal},
           {"search_direct_messages", R"(,"query":"note")", refusal},
           {"dm_call_channel", "", "null"},
       }) {
    EXPECT_EQ(call_on(other, row.command, row.rest), row.answer) << row.command;
  }
  EXPECT_EQ(fake->requests().size(), asked);
  // The refused upload is still open for another conversation.
  auto pushed = testing::await_answer(
      *shell, {.command = "push_attachment_chunk",
               .args_json = R"({"uploadId":)" + upload + R"(,"dataBase64":")" +
                            core::base64_encode(as_bytes(std::string_view("note"))) + "\"}",
               .window = "main"});
  ASSERT_TRUE(pushed && *pushed);
  // The answer is the number of bytes received: "note" has four.
  EXPECT_EQ(**pushed, "4");
}

}  // namespace
}  // namespace quor::commands
