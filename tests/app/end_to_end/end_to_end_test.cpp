// Two people's copies of the real application on one display, each with its
// own home, XDG folders and session bus, meeting through a relay and a
// registry on loopback: nothing leaves the machine. One scenario walks what a
// user does, in order, through the views; the other takes the same steps
// through the bridge, to tell a native fault from a page fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>

#include "tests/support/audio/speech.h"
#include "tests/support/shell/answers.h"
#include "tests/support/shell/app_pair.h"
#include "tests/support/shell/first_steps.h"
#include "tests/support/shell/live_room.h"
#include "tests/support/shell/running_app.h"
#include "tests/support/shell/sound_card.h"
#include "tests/support/standard/fake_instance.h"

namespace quor::testing::shell {
namespace {

namespace json = formats::json;
using namespace std::chrono_literals;

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto pair = AppPair::start(&skip_, {.sound_cards = true, .standard_servers = true});
    if (pair) {
      pair_ = std::move(*pair);
    } else {
      unavailable_ = pair.error().message();
    }
  }
  static void TearDownTestSuite() { pair_.reset(); }

  void SetUp() override {
    if (pair_) return;
    if (skip_) GTEST_SKIP() << unavailable_;
    FAIL() << unavailable_;
  }

  RunningApp& a() { return *pair_->a; }
  RunningApp& b() { return *pair_->b; }
  SoundCard& a_sound() { return *pair_->a_sound; }
  SoundCard& b_sound() { return *pair_->b_sound; }
  std::string logs() const { return pair_->logs(); }
  // A further copy with a fresh home in `folder`, as a new device would be.
  Result<std::unique_ptr<RunningApp>> another_copy(std::string name, const std::string& folder) {
    return pair_->start_another(std::move(name), folder);
  }
  // What the run's own loopback services run on.
  platform::runtime::Executor executor() const { return pair_->rt.executor(); }
  // A folder of the run's own, for files a user picks.
  const std::filesystem::path& scratch() const { return pair_->scratch(); }

 private:
  static inline std::unique_ptr<AppPair> pair_;
  static inline std::string unavailable_;
  static inline bool skip_ = false;
};

// A script that answers an emoji's button in the open emoji picker, whose
// buttons live in the picker element's shadow root.
std::string emoji_in_picker(const std::string& emoji) {
  return "(() => { const picker = document.querySelector('emoji-picker');"
         " return picker && picker.shadowRoot && picker.shadowRoot.getElementById('emo-" + emoji + "'); })()";
}

// What two people do, through the views and in order. It runs first: it
// needs the welcome screens of fresh copies.
TEST_F(EndToEnd, TwoPeopleMeetThroughTheViews) {
  // 1. An account on A and on B: each picks a name on the welcome screen and
  // is offered to create or join a server.
  for (auto [app, name] : {std::pair{&a(), "alice"}, std::pair{&b(), "bob"}}) {
    auto created = create_account(*app, name);
    ASSERT_TRUE(created) << created.error().message() << "\n" << logs();
  }

  // 2. A creates a server, and a channel in it.
  auto created = create_server(a(), "Harbour", "general");
  ASSERT_TRUE(created) << created.error().message() << "\n" << logs();

  // 3. A makes an invite and shows it as text.
  auto invite = make_invite(a());
  ASSERT_TRUE(invite) << invite.error().message() << "\n" << logs();

  // 4. B joins with it and shows the server.
  auto joined = join_server(b(), *invite, "Harbour");
  ASSERT_TRUE(joined) << joined.error().message() << "\n" << logs();

  // 5. Each sends a message with Enter; both show both.
  for (auto [app, text] : {std::pair{&a(), "Hello from A"}, std::pair{&b(), "Hello from B"}}) {
    auto said = say(*app, "general", text);
    ASSERT_TRUE(said) << said.error().message() << "\n" << logs();
  }
  for (RunningApp* app : {&a(), &b()}) {
    for (const char* text : {"Hello from A", "Hello from B"}) {
      auto row = app->find(text, message_row(text));
      ASSERT_TRUE(row) << row.error().message() << "\n" << logs();
    }
  }

  // 6. B reacts to A's message through the emoji picker; A shows the pill with 1.
  auto reacting = b().click("Add reaction", message_row("Hello from A") + "//button[@title='Add reaction']");
  ASSERT_TRUE(reacting) << reacting.error().message();
  auto picked = b().click_found_by_script("😀 in the emoji picker", emoji_in_picker("😀"));
  ASSERT_TRUE(picked) << picked.error().message() << "\n" << logs();
  auto pill = a().find("B's reaction", message_row("Hello from A") + "//button[contains(@class,'pill') and normalize-space()='😀 1']");
  ASSERT_TRUE(pill) << pill.error().message() << "\n" << logs();

  // 7. A edits its message from the row's context menu; B shows the new text
  // and "(edited)".
  auto menu = a().context_click("A's message", message_row("Hello from A"));
  ASSERT_TRUE(menu) << menu.error().message();
  auto edit = a().click("Edit message", menu_item("Edit message"));
  ASSERT_TRUE(edit) << edit.error().message();
  auto edited = a().type("the edit box", "//textarea[contains(@class,'edit')]", " again\uE007");
  ASSERT_TRUE(edited) << edited.error().message() << "\n" << logs();
  auto changed = b().find("the edited message",
                          message_row("Hello from A again") + "[.//*[@title='Edited' and normalize-space()='(edited)']]");
  ASSERT_TRUE(changed) << changed.error().message() << "\n" << logs();

  // 8. A deletes it; the row goes on both.
  auto deleted = delete_message(a(), "Hello from A again");
  ASSERT_TRUE(deleted) << deleted.error().message() << "\n" << logs();
  for (RunningApp* app : {&a(), &b()}) {
    auto gone = app->wait_gone("the deleted message", message_row("Hello from A again"));
    ASSERT_TRUE(gone) << gone.error().message() << "\n" << logs();
  }

  // 9. B sends a file through the composer's file input; A shows its row,
  // downloads it, and "Open" appears.
  auto attached = send_new_file(b(), "", scratch() / "ship-log.txt", "Sailed at dawn.\n");
  ASSERT_TRUE(attached) << attached.error().message() << "\n" << logs();
  auto stored = download_attachment(a(), "ship-log.txt");
  ASSERT_TRUE(stored) << stored.error().message() << "\n" << logs();

  // 10. A shows its friend code; B asks to be friends by it; A is asked and
  // accepts; each lists the other under the name they picked, online.
  auto code = own_friend_code(a());
  ASSERT_TRUE(code) << code.error().message() << "\n" << logs();
  auto asked = ask_to_be_friends(b(), *code);
  ASSERT_TRUE(asked) << asked.error().message() << "\n" << logs();
  auto accepted = accept_friend(a(), "bob");
  ASSERT_TRUE(accepted) << accepted.error().message() << "\n" << logs();
  for (auto [app, name] : {std::pair{&a(), "bob"}, std::pair{&b(), "alice"}}) {
    auto listed = shows_friend(*app, name);
    ASSERT_TRUE(listed) << listed.error().message() << "\n" << logs();
    auto online = app->find(std::string(name) + " shown online",
                            friend_row(name) + "//*[" + has_class("dot") + " and " + has_class("on") + "]");
    ASSERT_TRUE(online) << online.error().message() << "\n" << logs();
  }

  // 11. A writes to B in their conversation; B shows it and answers; A shows
  // the answer and reacts to it, and B shows the pill with 1; A finds its
  // message, signed by itself, by a word in another case, deletes it, and it
  // goes on both; B sends a file there and A downloads it.
  auto opened = open_conversation(a(), "bob");
  ASSERT_TRUE(opened) << opened.error().message() << "\n" << logs();
  auto written = say_to(a(), "bob", "Fair winds, bob");
  ASSERT_TRUE(written) << written.error().message() << "\n" << logs();
  auto theirs = open_conversation(b(), "alice");
  ASSERT_TRUE(theirs) << theirs.error().message() << "\n" << logs();
  auto arrived = b().find("A's direct message", message_row("Fair winds, bob"));
  ASSERT_TRUE(arrived) << arrived.error().message() << "\n" << logs();
  auto answered = say_to(b(), "alice", "And to you, alice");
  ASSERT_TRUE(answered) << answered.error().message() << "\n" << logs();
  auto answer = a().find("B's answer", message_row("And to you, alice"));
  ASSERT_TRUE(answer) << answer.error().message() << "\n" << logs();
  auto dm_reacting = a().click("Add reaction", message_row("And to you, alice") + "//button[@title='Add reaction']");
  ASSERT_TRUE(dm_reacting) << dm_reacting.error().message();
  auto dm_picked = a().click_found_by_script("😂 in the emoji picker", emoji_in_picker("😂"));
  ASSERT_TRUE(dm_picked) << dm_picked.error().message() << "\n" << logs();
  auto dm_pill = b().find("A's reaction", message_row("And to you, alice") +
                                             "//button[contains(@class,'pill') and normalize-space()='😂 1']");
  ASSERT_TRUE(dm_pill) << dm_pill.error().message() << "\n" << logs();
  auto dm_searched = search_conversation(a(), "bob", "WINDS");
  ASSERT_TRUE(dm_searched) << dm_searched.error().message() << "\n" << logs();
  auto dm_hit = a().find("the conversation's search hit, signed by alice",
                         search_hit("Fair winds, bob") + "[.//b[normalize-space()='alice']]");
  ASSERT_TRUE(dm_hit) << dm_hit.error().message() << "\n" << logs();
  auto dm_deleted = delete_message(a(), "Fair winds, bob");
  ASSERT_TRUE(dm_deleted) << dm_deleted.error().message() << "\n" << logs();
  for (RunningApp* app : {&a(), &b()}) {
    auto gone = app->wait_gone("the deleted direct message", message_row("Fair winds, bob"));
    ASSERT_TRUE(gone) << gone.error().message() << "\n" << logs();
  }

  auto dm_attached = send_new_file(b(), conversation("alice"), scratch() / "tide-chart.txt", "High water at noon.\n");
  ASSERT_TRUE(dm_attached) << dm_attached.error().message() << "\n" << logs();
  auto dm_stored = download_attachment(a(), "tide-chart.txt");
  ASSERT_TRUE(dm_stored) << dm_stored.error().message() << "\n" << logs();

  // 12. A turns busy and gives its full name from its own card; B's friends
  // list shows alice busy and their conversation the full name.
  auto busy = set_status(a(), "Busy");
  ASSERT_TRUE(busy) << busy.error().message() << "\n" << logs();
  auto named = set_full_name(a(), "Alice Harper");
  ASSERT_TRUE(named) << named.error().message() << "\n" << logs();
  auto shown_busy = b().find("alice shown busy", friend_row("alice") + "//*[@data-status='busy']");
  ASSERT_TRUE(shown_busy) << shown_busy.error().message() << "\n" << logs();
  auto shown_name = b().find("alice's full name", conversation("alice") + "//header//*[normalize-space()='Alice Harper']");
  ASSERT_TRUE(shown_name) << shown_name.error().message() << "\n" << logs();

  // 13. B unfriends alice; her row goes from B's list.
  auto unfriended = unfriend(b(), "alice");
  ASSERT_TRUE(unfriended) << unfriended.error().message() << "\n" << logs();
  auto parted = b().wait_gone("alice's row", friend_row("alice"));
  ASSERT_TRUE(parted) << parted.error().message() << "\n" << logs();

  // 14. Each goes back to the server and searches all of it for a word of
  // the earlier messages: B's shows, A's deleted one does not. Both stay in
  // the server, where the next case starts.
  for (RunningApp* app : {&a(), &b()}) {
    auto searched = search_server(*app, "Harbour", "hello");
    ASSERT_TRUE(searched) << searched.error().message() << "\n" << logs();
    auto hit = app->find("the search hit", search_hit("Hello from B"));
    ASSERT_TRUE(hit) << hit.error().message() << "\n" << logs();
    auto unlisted = app->wait_gone("the deleted message's hit", search_hit("Hello from A again"));
    ASSERT_TRUE(unlisted) << unlisted.error().message();
  }
}

// A page may not raise what the native side raises: a forged
// "pairing-requested" would ask the user to let in a device nobody sent, and
// a "qr-scanned" from any window but the lens would be joined at once.
TEST_F(EndToEnd, APageCannotRaiseTheNativeSidesEvents) {
  for (const char* event : {"pairing-requested", "join-requested", "qr-scanned"}) {
    auto raised = a().invoke("plugin:event|emit",
                             json::Value::Object{{"event", event}, {"payload", json::Value::Object{{"content", "x"}}}});
    ASSERT_FALSE(raised) << event << " was raised from the main window";
    EXPECT_NE(raised.error().message().find("may not raise \\\"" + std::string(event) + "\\\""), std::string::npos)
        << raised.error().message();
  }
}

// The same steps as a user's, through the object the page calls native code
// with: when the views fail, this tells whether the native side did its part.
// It uses servers of its own, so it does not depend on the views' case.
TEST_F(EndToEnd, NativeRoadThroughTheBridge) {
  // 2. A creates a server with a channel, as the page's dialogs make them
  // (private, history shared).
  auto server = a().invoke("create_server", json::Value::Object{{"name", "Quay"}});
  ASSERT_TRUE(server) << server.error().message() << "\n" << logs();
  const std::string ns = field(*server, "namespaceId");
  ASSERT_FALSE(ns.empty()) << json::to_text(*server);
  EXPECT_EQ(field(*server, "name"), "Quay");
  auto channel = a().invoke("create_channel", json::Value::Object{{"namespaceId", ns},
                                                                  {"name", "general"},
                                                                  {"kind", "text"},
                                                                  {"private", true},
                                                                  {"shareHistory", true}});
  ASSERT_TRUE(channel) << channel.error().message() << "\n" << logs();
  const std::string ch = field(*channel, "id");
  ASSERT_FALSE(ch.empty()) << json::to_text(*channel);

  // 3. A makes an invite for a member, without asking first.
  auto invite = a().invoke("create_invite", json::Value::Object{{"namespaceId", ns},
                                                                {"role", "member"},
                                                                {"askFirst", false},
                                                                {"expiresInMinutes", 1440},
                                                                {"maxUses", 1}});
  ASSERT_TRUE(invite) << invite.error().message() << "\n" << logs();
  const std::string ticket = field(*invite, "ticket");
  ASSERT_FALSE(ticket.empty()) << json::to_text(*invite);

  // 4. B joins with it, lists the server and, once it has synced, the channel.
  auto joined = b().invoke("join_server", json::Value::Object{{"ticket", ticket}});
  ASSERT_TRUE(joined) << joined.error().message() << "\n" << logs();
  EXPECT_EQ(field(*joined, "namespaceId"), ns);
  EXPECT_EQ(field(*joined, "name"), "Quay");
  auto listed = b().invoke("list_servers", json::Value::Object{});
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(entry_with(*listed, "namespaceId", ns)) << json::to_text(*listed);
  auto channels = b().invoke_until("the channel", "list_channels", json::Value::Object{{"namespaceId", ns}},
                                   [&](const json::Value& list) { return entry_with(list, "id", ch) != nullptr; });
  ASSERT_TRUE(channels) << channels.error().message() << "\n" << logs();

  // 5. Each sends a message; both list both. send_message answers nothing:
  // the page's client id becomes the message's id.
  const json::Value where = json::Value::Object{{"namespaceId", ns}, {"channelId", ch}};
  auto with = [&](json::Value::Object more) {
    json::Value args = where;
    for (auto& [key, value] : more) args.as_object().insert_or_assign(key, std::move(value));
    return args;
  };
  const std::string from_a = "e2e-bridge-from-a";
  const std::string from_b = "e2e-bridge-from-b";
  for (auto [app, id] : {std::pair{&a(), from_a}, std::pair{&b(), from_b}}) {
    auto sent = app->invoke("send_message", with({{"text", "Ahoy from " + app->name()}, {"clientId", id}}));
    ASSERT_TRUE(sent) << sent.error().message() << "\n" << logs();
  }
  const json::Value page = with({{"before", nullptr}, {"limit", 50}});
  for (RunningApp* app : {&a(), &b()}) {
    auto both = app->invoke_until("both messages", "list_messages", page, [&](const json::Value& list) {
      return entry_with(list, "id", from_a) && entry_with(list, "id", from_b);
    });
    ASSERT_TRUE(both) << both.error().message() << "\n" << logs();
  }
  auto mine = a().invoke("list_messages", page);
  ASSERT_TRUE(mine) << mine.error().message();
  const json::Value* sent = entry_with(*mine, "id", from_a);
  ASSERT_TRUE(sent && sent->find("timestampMs")) << json::to_text(*mine);
  const json::Value time = *sent->find("timestampMs");

  // 6. B reacts; A lists the reaction with B's device.
  auto reacted = b().invoke("add_reaction", with({{"messageId", from_a}, {"emoji", "👍"}}));
  ASSERT_TRUE(reacted) << reacted.error().message() << "\n" << logs();
  auto reactions = a().invoke_until("B's reaction", "list_reactions", where, [&](const json::Value& list) {
    const json::Value* message = entry_with(list, "messageId", from_a);
    const json::Value* groups = message ? message->find("reactions") : nullptr;
    const json::Value* thumbs = groups ? entry_with(*groups, "emoji", "👍") : nullptr;
    const json::Value* devices = thumbs ? thumbs->find("nodeIds") : nullptr;
    return devices && devices->kind() == json::Kind::array && devices->as_array().size() == 1;
  });
  ASSERT_TRUE(reactions) << reactions.error().message() << "\n" << logs();

  // 7. A edits; B lists the new text, marked edited.
  auto edited = a().invoke("edit_message",
                           with({{"messageId", from_a}, {"timestampMs", time}, {"text", "Ahoy again from A"}}));
  ASSERT_TRUE(edited) << edited.error().message() << "\n" << logs();
  auto changed = b().invoke_until("the edit", "list_messages", page, [&](const json::Value& list) {
    const json::Value* m = entry_with(list, "id", from_a);
    return m && field(*m, "text") == "Ahoy again from A" && m->find("editedAt") && !m->find("editedAt")->is_null();
  });
  ASSERT_TRUE(changed) << changed.error().message() << "\n" << logs();

  // 8. A deletes; both lists lose it.
  auto deleted = a().invoke("delete_message", with({{"messageId", from_a}, {"timestampMs", time}}));
  ASSERT_TRUE(deleted) << deleted.error().message() << "\n" << logs();
  for (RunningApp* app : {&a(), &b()}) {
    auto gone = app->invoke_until("the deletion", "list_messages", page, [&](const json::Value& list) {
      return list.kind() == json::Kind::array && !entry_with(list, "id", from_a) && entry_with(list, "id", from_b);
    });
    ASSERT_TRUE(gone) << gone.error().message() << "\n" << logs();
  }

  // 9. B sends a file by its path; A lists it, downloads it, and has the same bytes.
  const std::filesystem::path file = scratch() / "manifest.txt";
  const std::string contents = "Three crates of lemons.\n";
  {
    std::ofstream out(file);
    out << contents;
    ASSERT_TRUE(out) << "could not write " << file;
  }
  const std::string from_b_file = "e2e-bridge-file";
  auto filed = b().invoke("send_file", with({{"filePath", file.string()}, {"clientId", from_b_file}}));
  ASSERT_TRUE(filed) << filed.error().message() << "\n" << logs();
  auto arrived = a().invoke_until("the file", "list_messages", page,
                                  [&](const json::Value& list) { return entry_with(list, "id", from_b_file) != nullptr; });
  ASSERT_TRUE(arrived) << arrived.error().message() << "\n" << logs();
  const json::Value* attachments = entry_with(*arrived, "id", from_b_file)->find("attachments");
  ASSERT_TRUE(attachments && attachments->kind() == json::Kind::array && attachments->as_array().size() == 1)
      << json::to_text(*arrived);
  const json::Value& attachment = attachments->as_array().front();
  EXPECT_EQ(field(attachment, "filename"), "manifest.txt");
  const std::string hash = field(attachment, "blobHash");
  auto fetching = a().invoke("download_blob", with({{"hash", hash}}));
  ASSERT_TRUE(fetching) << fetching.error().message() << "\n" << logs();
  auto path = a().invoke_until("the downloaded file", "get_blob_path",
                               json::Value::Object{{"hash", hash}, {"filename", "manifest.txt"}},
                               [](const json::Value& p) { return p.kind() == json::Kind::string; });
  ASSERT_TRUE(path) << path.error().message() << "\n" << logs();
  std::ifstream in(std::string(path->as_string()), std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, contents) << path->as_string();
}

// Two people in a live room of "Harbour", through the views. A's microphone
// hears speech and B's silence: B shows A speaking and B's speakers play A,
// while A's speakers, with nobody else talking, stay silent. Then B hangs
// up and A's room shows A alone. It runs after the first case, in its server.
TEST_F(EndToEnd, TwoPeopleTalkInALiveRoom) {
  // Louder than anything but a voice (-40 dBFS over 20 ms), and quieter than
  // any sound at all.
  constexpr float kHeard = 0.01f;
  constexpr float kSilent = 0.0001f;
  auto speech = audio::speech("Ahoy there, can you hear me across the harbour?", scratch());
  ASSERT_TRUE(speech) << speech.error().message();
  a_sound().hear(speech->samples);

  // 1. A starts a live chat in the server; its room shows A.
  auto started = start_live_chat(a(), "alice");
  ASSERT_TRUE(started) << started.error().message() << "\n" << logs();

  // 2. B finds A's room, the server's first, in its Voice list and walks in.
  auto joined = join_live_room(b(), "Live channel 1", "bob");
  ASSERT_TRUE(joined) << joined.error().message() << "\n" << logs();

  // 3. Each shows both.
  for (RunningApp* app : {&a(), &b()}) {
    for (const char* person : {"alice", "bob"}) {
      auto tile = app->find(std::string(person) + "'s tile", call_tile(person));
      ASSERT_TRUE(tile) << tile.error().message() << "\n" << logs();
    }
  }
  // What the speakers play from here on.
  for (SoundCard* card : {&a_sound(), &b_sound()}) (void)card->loudest_played();

  // 4. B hears A: the room shows A speaking, and B's speakers play A's voice.
  auto speaking = b().find("alice speaking", call_tile("alice", /*speaking=*/true));
  EXPECT_TRUE(speaking) << speaking.error().message() << "\n" << logs();
  EXPECT_TRUE(b_sound().wait_for_playback_above(kHeard, 30s))
      << "B's speakers played at most " << b_sound().loudest_played() << " RMS\n" << logs();
  EXPECT_LT(a_sound().loudest_played(), kSilent) << "A's speakers played sound nobody made";

  // 5. A turns the camera on (the engine's made-up one in a run under
  // automation); B's room draws A's frames from the chunks A's web process
  // encoded, and seconds later A's page is still the one that started it (a
  // web process that ended would have been reloaded). Then A turns it off.
  auto marked = a().driver().execute("window.__sendingSince = Date.now(); return true");
  ASSERT_TRUE(marked) << marked.error().message();
  auto camera_on = a().click("Start video", "//button[@aria-label='Start video']");
  ASSERT_TRUE(camera_on) << camera_on.error().message() << "\n" << logs();
  auto drawn = b().wait_for("alice's camera drawn on B",
                            "[...document.querySelectorAll('.voice-room .tile')].some((t) => "
                            "t.querySelector('.caption')?.textContent.trim() === 'alice' && "
                            "t.querySelector('canvas.peer-video')?.width > 16)",
                            60s);
  EXPECT_TRUE(drawn) << drawn.error().message() << "\n" << logs();
  auto lasted = a().wait_for("A sending for 5 s in the same page",
                             "window.__sendingSince && Date.now() - window.__sendingSince > 5000 && "
                             "!!document.querySelector(\"button[aria-label='Stop video']\")",
                             20s);
  EXPECT_TRUE(lasted) << lasted.error().message() << "\n" << logs();
  auto camera_off = a().click("Stop video", "//button[@aria-label='Stop video']");
  ASSERT_TRUE(camera_off) << camera_off.error().message() << "\n" << logs();

  // 6. B hangs up; A's room shows A alone.
  auto left = hang_up(b());
  ASSERT_TRUE(left) << left.error().message() << "\n" << logs();
  auto gone = a().wait_gone("bob's tile", call_tile("bob"));
  ASSERT_TRUE(gone) << gone.error().message() << "\n" << logs();
  auto alone = a().find("alice's tile", call_tile("alice"));
  EXPECT_TRUE(alone) << alone.error().message() << "\n" << logs();
}


// The requests an instance was sent, a line each, for a failure's message.
std::string asked_of(const standard::FakeInstance& instance) {
  std::string lines = "--- the instance was asked\n";
  for (const auto& r : instance.requests()) lines += r.method + " " + r.target + "\n";
  return lines;
}

// Two people on a server that lives on a Standard instance on loopback,
// through the views: A creates it by typing the instance's address, makes an
// invite, B joins with it, and each shows what the other says. It runs after
// the other cases, on the copies' existing accounts.
TEST_F(EndToEnd, TwoPeopleMeetOnAStandardInstance) {
  auto instance = standard::FakeInstance::start(executor());
  ASSERT_TRUE(instance);

  // 1. A creates a server on the instance, and a channel in it.
  auto created = create_server_on_instance(a(), "Lighthouse", instance->url(), "deck");
  ASSERT_TRUE(created) << created.error().message() << "\n" << asked_of(*instance) << logs();
  EXPECT_EQ(instance->count("POST", "/v1/servers"), 1u);

  // 2. A makes an invite; B joins with it from the add-a-server dialog.
  auto invite = make_invite(a());
  ASSERT_TRUE(invite) << invite.error().message() << "\n" << logs();
  EXPECT_TRUE(invite->starts_with(instance->url() + "/i/")) << *invite;
  auto joined = join_another_server(b(), *invite, "Lighthouse");
  ASSERT_TRUE(joined) << joined.error().message() << "\n" << asked_of(*instance) << logs();
  auto channel = b().find("the channel's composer", composer("deck"));
  ASSERT_TRUE(channel) << channel.error().message() << "\n" << logs();

  // 3. A says something and B shows it; B answers and A shows the answer.
  for (auto [from, to, text] : {std::tuple{&a(), &b(), "Lamp lit at dusk"}, std::tuple{&b(), &a(), "Seen from the bay"}}) {
    auto said = say(*from, "deck", text);
    ASSERT_TRUE(said) << said.error().message() << "\n" << logs();
    auto shown = to->find(text, message_row(text));
    ASSERT_TRUE(shown) << shown.error().message() << "\n" << logs();
  }
}

// A person adds a new device to their account: a third copy, fresh from its
// welcome screen, redeems the pairing code A's profile shows, and both show
// the same six digits. A denies the first try, which C's welcome reports,
// and allows the second, made with a new code; C then becomes alice with her
// servers. It runs after the others, on A's account as they leave it.
TEST_F(EndToEnd, ADeviceJoinsTheAccountByPairing) {
  auto account = own_account_id(a());
  ASSERT_TRUE(account) << account.error().message() << "\n" << logs();
  auto started = another_copy("C", "c");
  ASSERT_TRUE(started) << started.error().message() << "\n" << logs();
  RunningApp& c = **started;
  auto linking = use_a_code(c);
  ASSERT_TRUE(linking) << linking.error().message() << "\n" << c.log_tail();

  // 1. A offers to add a device; C links itself with the code A shows; A is
  // asked with the same six digits and answers: no, then yes.
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "allowed" : "denied");
    auto ticket = offer_pairing(a());
    ASSERT_TRUE(ticket) << ticket.error().message() << "\n" << logs();
    EXPECT_TRUE(ticket->starts_with("quor-pair:")) << *ticket;
    auto digits = link_this_device(c, *ticket);
    ASSERT_TRUE(digits) << digits.error().message() << "\n" << c.log_tail() << logs();
    EXPECT_EQ(digits->size(), 6u) << *digits;
    auto answered = answer_device(a(), *digits, allow);
    ASSERT_TRUE(answered) << answered.error().message() << "\n" << c.log_tail() << logs();
    if (allow) break;
    // 2. The denial shows on C's welcome, which stays to try again.
    auto said = c.find("the denial", "//p[" + has_class("error") + " and normalize-space()='the other device said no']");
    ASSERT_TRUE(said) << said.error().message() << "\n" << c.log_tail();
  }

  // 3. C sets itself up, then shows alice's name, key and servers.
  auto set_up = finish_device_setup(c);
  ASSERT_TRUE(set_up) << set_up.error().message() << "\n" << c.log_tail() << logs();
  auto named = c.find("alice's name on the own card", own_name("alice"));
  ASSERT_TRUE(named) << named.error().message() << "\n" << c.log_tail();
  for (const char* server : {"Harbour", "Quay"}) {
    auto crest = c.find(std::string(server) + "'s crest", server_crest(server));
    EXPECT_TRUE(crest) << crest.error().message() << "\n" << c.log_tail();
  }
  auto taken_up = own_account_id(c);
  ASSERT_TRUE(taken_up) << taken_up.error().message() << "\n" << c.log_tail();
  EXPECT_EQ(*taken_up, *account);
}

// A person's account comes back on another machine from its backup file:
// A saves one from its settings, and a fresh copy, with an account of its
// own, opens it there, first with a wrong passphrase, which the section
// refuses in the system's words, then with the right one, and becomes alice.
TEST_F(EndToEnd, AnAccountComesBackFromItsBackupFile) {
  const std::filesystem::path file = scratch() / "alice.quorbak";
  const std::string passphrase = "salt spray at dawn";
  auto account = own_account_id(a());
  ASSERT_TRUE(account) << account.error().message() << "\n" << logs();

  // 1. A saves a backup from its settings.
  auto opened = open_settings(a(), "Account backup");
  ASSERT_TRUE(opened) << opened.error().message() << "\n" << logs();
  auto saved = save_backup(a(), file, passphrase);
  ASSERT_TRUE(saved) << saved.error().message() << "\n" << logs();
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  auto closed = close_settings(a());
  ASSERT_TRUE(closed) << closed.error().message();

  // 2. A fresh copy with an account of its own opens the file with a wrong
  // passphrase: the section says so, and nothing is offered to restore.
  auto started = another_copy("D", "d");
  ASSERT_TRUE(started) << started.error().message() << "\n" << logs();
  RunningApp& d = **started;
  auto created = create_account(d, "dora");
  ASSERT_TRUE(created) << created.error().message() << "\n" << d.log_tail();
  auto backups = open_settings(d, "Account backup");
  ASSERT_TRUE(backups) << backups.error().message() << "\n" << d.log_tail();
  auto refused = open_backup(d, file, "salt spray at dusk");
  ASSERT_TRUE(refused) << refused.error().message() << "\n" << d.log_tail();
  auto said = d.find("the wrong passphrase's error",
                     "//p[" + has_class("error") + " and normalize-space()='that passphrase does not open this backup']");
  ASSERT_TRUE(said) << said.error().message() << "\n" << d.log_tail();
  auto unoffered = d.wait_gone("an offer to restore", button("Become alice"), std::chrono::seconds(1));
  EXPECT_TRUE(unoffered) << unoffered.error().message();

  // 3. With the right one it shows whose account it is, and restores it.
  auto shown = open_backup(d, file, passphrase);
  ASSERT_TRUE(shown) << shown.error().message() << "\n" << d.log_tail();
  auto whose = d.find("alice's account in the backup",
                      "//div[" + has_class("preview") + " and .//strong[normalize-space()='alice'] and .//code[@title='" +
                          *account + "']]");
  ASSERT_TRUE(whose) << whose.error().message() << "\n" << d.log_tail();
  auto restoring = d.click("Become alice", button("Become alice"));
  ASSERT_TRUE(restoring) << restoring.error().message() << "\n" << d.log_tail();
  auto restored = d.find("the restore's notice", "//p[" + has_class("notice") + " and starts-with(normalize-space(), 'Restored.')]");
  ASSERT_TRUE(restored) << restored.error().message() << "\n" << d.log_tail();
  auto left = close_settings(d);
  ASSERT_TRUE(left) << left.error().message();

  // 4. The copy is alice now: her name on its card and her key.
  auto named = d.find("alice's name on the own card", own_name("alice"));
  ASSERT_TRUE(named) << named.error().message() << "\n" << d.log_tail();
  auto key = own_account_id(d);
  ASSERT_TRUE(key) << key.error().message() << "\n" << d.log_tail();
  EXPECT_EQ(*key, *account);
}

// The person who runs a server gives somebody a role and then takes them
// out of it, through the views: A creates a server of its own and B joins
// it; A makes bob an admin, which B's settings come to show; A removes bob
// with the button on his row in the member list, confirming, and his row
// goes; B's channel then says B is no longer in the server, and offers
// nothing to send with. It runs after the others, on the copies as they
// leave them.
TEST_F(EndToEnd, AnOwnerMakesAnAdminAndRemovesAMember) {
  // 1. A creates "Mooring" with a channel and makes an invite; B joins with it.
  auto created = create_another_server(a(), "Mooring", "berths");
  ASSERT_TRUE(created) << created.error().message() << "\n" << logs();
  auto invite = make_invite(a());
  ASSERT_TRUE(invite) << invite.error().message() << "\n" << logs();
  auto joined = join_another_server(b(), *invite, "Mooring");
  ASSERT_TRUE(joined) << joined.error().message() << "\n" << logs();
  auto channel = b().find("the channel's composer", composer("berths"));
  ASSERT_TRUE(channel) << channel.error().message() << "\n" << logs();

  // 2. A's member list shows bob once his membership has reached A.
  auto members = show_members(a());
  ASSERT_TRUE(members) << members.error().message() << "\n" << logs();
  auto listed = a().find("bob in the member list", member_row("bob"));
  ASSERT_TRUE(listed) << listed.error().message() << "\n" << logs();

  // 3. A makes bob an admin from the server settings. No event brings a grant
  // to B's page, which shows it when it next reads the members; once B's
  // device holds it, B goes to another server and back, which reads them at
  // once, and B's own server settings list bob as an admin.
  auto granted = make_admin(a(), "bob");
  ASSERT_TRUE(granted) << granted.error().message() << "\n" << logs();
  auto servers = b().invoke("list_servers", json::Value::Object{});
  ASSERT_TRUE(servers) << servers.error().message() << "\n" << logs();
  const json::Value* mooring = entry_with(*servers, "name", "Mooring");
  ASSERT_TRUE(mooring) << json::to_text(*servers);
  auto held = b().invoke_until("bob's admin role on B", "list_members",
                               json::Value::Object{{"namespaceId", field(*mooring, "namespaceId")}},
                               [](const json::Value& list) {
                                 const json::Value* bob = entry_with(list, "username", "bob");
                                 return bob && field(*bob, "role") == "admin";
                               });
  ASSERT_TRUE(held) << held.error().message() << "\n" << logs();
  for (const char* server : {"Harbour", "Mooring"}) {
    auto crest = b().click(std::string(server) + "'s crest", server_crest(server));
    ASSERT_TRUE(crest) << crest.error().message() << "\n" << logs();
  }
  auto settings = open_server_settings(b());
  ASSERT_TRUE(settings) << settings.error().message() << "\n" << logs();
  auto admin = b().find("bob shown as an admin", settings_member("bob (you)", "Admin"));
  ASSERT_TRUE(admin) << admin.error().message() << "\n" << logs();
  auto closed = close_server_settings(b());
  ASSERT_TRUE(closed) << closed.error().message();

  // 4. A removes bob; his row goes from A's list.
  auto removed = remove_member(a(), "bob");
  ASSERT_TRUE(removed) << removed.error().message() << "\n" << logs();
  auto dropped = a().wait_gone("bob's row", member_row("bob"));
  ASSERT_TRUE(dropped) << dropped.error().message() << "\n" << logs();

  // 5. B learns it from the server's document: its channel says so, and the
  // composer goes.
  auto told = b().find("the notice that bob was removed", removed_from_server());
  ASSERT_TRUE(told) << told.error().message() << "\n" << logs();
  auto silenced = b().wait_gone("the channel's composer", composer("berths"));
  EXPECT_TRUE(silenced) << silenced.error().message() << "\n" << logs();
}

}  // namespace
}  // namespace quor::testing::shell
