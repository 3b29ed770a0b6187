// Direct-message commands: on one real node whose friend's half is a
// document held here (written as if it had synced), and between two accounts
// on loopback, A with devices A1 and A2 and B with B1, through their shells.
#include "src/commands/friends/dm.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "formats/schema_dto.h"
#include "platform/docs/docs.h"
#include "platform/docs/ticket.h"
#include "core/base64.h"
#include "core/blake3.h"
#include "src/commands/friends/dm_reaction.h"
#include "src/commands/reaction.h"
#include "src/commands/search/search.h"
#include "src/p2p/dm/halves.h"
#include "src/standard/standard.h"
#include "tests/src/commands/node_call.h"
#include "tests/src/p2p/peers_fixture.h"
#include "tests/support/commands/answer.h"
#include "tests/support/state/temp_dir.h"

namespace quor::commands::friends {
namespace {

namespace docs = platform::docs;
namespace schema = core::schema;
using schema::dto::MessageReactions;
using schema::dto::MessageView;

// The text in more is spliced in unescaped after the account, so it has to bring its own leading
// comma: R"(,"text":"hi")" gives an object with accountId and text.
std::string account_args(const std::string& account, const std::string& more = "") {
  return R"({"accountId":")" + account + "\"" + more + "}";
}

// Expects a JSON array, so callers put "[" and "]" around an answer that holds a single message. A
// "rejected: ..." text does not parse: the failure shows that text and the caller gets an empty
// list.
std::vector<MessageView> read_views(const std::string& answer) {
  auto views = formats::json::read<std::vector<MessageView>>(std::string_view(answer));
  EXPECT_TRUE(views) << answer;
  return views ? *views : std::vector<MessageView>();
}

// One node; the friend's half is a document held here that a device of the
// friend writes, as if it had synced.
class DirectConversation : public testing::NodeCommandTest {
 protected:
  // Builds both halves of one conversation on a single node. The friend's document has to exist
  // before the friend is remembered, because the record names that document's id as dm_namespace.
  void SetUp() override {
    NodeCommandTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so it has to be looked
    // for here before node_ is used.
    ASSERT_FALSE(HasFatalFailure());
    auto theirs = node_.stores().first->create();
    ASSERT_TRUE(theirs);
    their_half.emplace(*theirs);
    // With these two keys imported, the tests can write entries in the name of the friend's device
    // and of our account's second device, though this node is neither.
    for (const docs::Author* a : {&friend_device, &other_own_device})
      ASSERT_TRUE(node_.stores().first->import_author(*a));
    ASSERT_TRUE(state->remember_friend({.account = friend_account,
                                        .username = "friend",
                                        .card_namespace = docs::NamespaceSecret::generate().id().to_string(),
                                        .dm_namespace = their_half->id().to_string()}));
    auto ours = p2p::dm::own_half(*state, friend_account);
    ASSERT_TRUE(ours);
    our_half.emplace(*ours);
  }

  // A text message `by` wrote at `time` into `half`, keyed by its writer.
  void post(const docs::Doc& half, const docs::AuthorId& by, std::uint64_t time, const std::string& id,
            const std::string& text) {
    // The key is built from the time, the writer and the id, so two messages may share a time or
    // an id and still be separate entries.
    schema::MessageEnvelope e;
    e.text = text;
    const std::string key = schema::message_key("dm", time, by.to_string(), id);
    ASSERT_TRUE(half.set_bytes(by, as_bytes(key), as_bytes(formats::json::write(e))));
  }
  // The message's own entry stays as it is. What hides it is a second entry whose key names the
  // message id but not its time.
  void redact(const docs::Doc& half, const docs::AuthorId& by, const std::string& id) {
    ASSERT_TRUE(half.set_bytes(by, as_bytes(schema::redaction_key("dm", id)), as_bytes("\x01")));
  }
  // Uses the same key as post but takes a complete envelope, for messages that carry more than
  // text.
  void post_envelope(const docs::Doc& half, const docs::AuthorId& by, std::uint64_t time, const std::string& id,
                     const schema::MessageEnvelope& e) {
    const std::string key = schema::message_key("dm", time, by.to_string(), id);
    ASSERT_TRUE(half.set_bytes(by, as_bytes(key), as_bytes(formats::json::write(e))));
  }
  // Another friend, whose half is a document held here.
  std::pair<std::string, docs::Doc> another_friend() {
    // Uses EXPECT because this function returns a value, and ASSERT works only in functions that
    // return void.
    auto half = node_.stores().first->create();
    EXPECT_TRUE(half);
    const std::string account = docs::NamespaceSecret::generate().id().to_string();
    EXPECT_TRUE(state->remember_friend({.account = account,
                                        .username = "another",
                                        .card_namespace = docs::NamespaceSecret::generate().id().to_string(),
                                        .dm_namespace = half->id().to_string()}));
    return {account, *half};
  }
  // "accountId:messageId" of each hit, in answer order.
  std::vector<std::string> hits(const std::string& query, const std::string& account_field = "") {
    // The query is written as a JSON string, so tabs and wide spaces in it arrive intact. The
    // account field is spliced in raw, and leaving it empty searches the conversations of all
    // friends.
    const std::string answer =
        call("search_direct_messages", "{\"query\":" + formats::json::write(query) + account_field + "}");
    auto found = formats::json::read<std::vector<search::DirectHit>>(std::string_view(answer));
    EXPECT_TRUE(found) << answer;
    std::vector<std::string> out;
    for (const auto& h : found.value_or(std::vector<search::DirectHit>())) out.push_back(h.account_id + ":" + h.message.id);
    return out;
  }
  // Polls every 20 ms up to 1500 times, about 30 s, and looks once more at the end. Sleeping
  // through block_on lets the caller wait for work that goes on in the background.
  bool soon(const std::function<bool()>& want) {
    for (int i = 0; i < 1500 && !want(); ++i) rt.block_on(platform::runtime::sleep(std::chrono::milliseconds(20)));
    return want();
  }
  docs::AuthorId me() const { return node_.identity().author().id(); }
  std::vector<MessageView> listed() { return read_views(call("list_direct_messages", account_args(friend_account))); }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const MessageView& v : listed()) ids.push_back(v.id);
    return ids;
  }
  // The client id is inserted as raw JSON: the default is a real null, and a string has to be
  // passed with its quotes.
  std::string send(const std::string& text, const std::string& client_id = "null") {
    return call("send_direct_message",
                account_args(friend_account, R"(,"text":)" + formats::json::write(text) + R"(,"clientId":)" + client_id));
  }
  // The time goes along with the id because it is part of the message's key. A wrong time names a
  // different entry.
  std::string remove(const std::string& id, std::uint64_t time) {
    return call("delete_direct_message",
                account_args(friend_account, fmt::format(R"(,"messageId":"{}","timestampMs":{})", id, time)));
  }
  // An empty account stands for the usual friend, so this helper cannot be used to send an empty
  // accountId.
  std::string react(const std::string& command, const std::string& message, const std::string& emoji,
                    const std::string& account = "") {
    return call(command, account_args(account.empty() ? friend_account : account,
                                      R"(,"messageId":)" + formats::json::write(message) + R"(,"emoji":)" +
                                          formats::json::write(emoji)));
  }
  // Our half's entries under the key, empty ones too.
  std::size_t our_entries(const std::string& prefix) {
    // Counting emptied entries as well means that a removal which left an empty entry under a new
    // key would change the number.
    auto stream = our_half->query(docs::Query::key_prefix(as_bytes(prefix)).with_empty());
    EXPECT_TRUE(stream);
    // An item that could not be read ends nothing and adds nothing to the count.
    std::size_t n = 0;
    while (auto item = stream->next()) n += item->has_value();
    return n;
  }

  // The id of a freshly generated key serves as the account, which gives each test a well-formed
  // account of its own that no other record uses.
  const std::string friend_account = docs::NamespaceSecret::generate().id().to_string();
  const docs::Author friend_device = docs::Author::generate();
  const docs::Author other_own_device = docs::Author::generate();
  // Optional because a document exists only once SetUp has created or opened it. Both are set
  // before a test body runs.
  std::optional<docs::Doc> our_half, their_half;
};

TEST_F(DirectConversation, ListingKeepsEachHalfsNewestThenTheLastTwoHundredOldestFirst) {
  // Ours: 300 messages of which A2 wrote and deleted the 150 newest, so they
  // keep their entries and their places among our half's newest 200.
  // Theirs: 300 older ones.
  for (std::uint64_t i = 0; i < 300; ++i) {
    post(*our_half, other_own_device.id(), 10'000 + i, fmt::format("o{:03}", i), "ours");
    // Written by the same device that wrote the messages, so o150 to o299 are deleted and o000 to
    // o149 are left to show.
    if (i >= 150) redact(*our_half, other_own_device.id(), fmt::format("o{:03}", i));
    post(*their_half, friend_device.id(), 1'000 + i, fmt::format("t{:03}", i), "theirs");
  }
  // Each half is cut to its newest 200 entries before deletions are hidden. If the deleted ones
  // gave up their places, all of o000 to o149 would show and the list would start at t250.
  const auto views = listed();
  ASSERT_EQ(views.size(), 200u);
  // 200 of theirs read (100..299) and 50 of ours shown (100..149): the newest 200.
  EXPECT_EQ(views.front().id, "t150");
  // The two cuts leave 200 + 50 = 250 messages, so the oldest 50, t100 to t149, drop out. The 150
  // of theirs that remain fill places 0 to 149 and ours follow from 150.
  EXPECT_EQ(views[149].id, "t299");
  EXPECT_EQ(views[150].id, "o100");
  EXPECT_EQ(views.back().id, "o149");
  // The author is the device that wrote the message, here the account's other device and not this
  // node.
  EXPECT_EQ(views.back().author_node_id, other_own_device.id().to_string());
  EXPECT_EQ(views.back().channel_id, "dm");
  EXPECT_FALSE(views.back().attachments);  // a text envelope holds none
  EXPECT_FALSE(views.back().mentions);
}

TEST_F(DirectConversation, ListingOrdersTiesByIdAndDeletionsHideOnlyInTheirOwnHalf) {
  EXPECT_EQ(call("list_direct_messages", account_args(std::string(64, 'e'))), "[]");  // no half here at all
  // Written as b and then a at the same time 7, so the expected order a, b can come from the ids
  // and not from the order of writing.
  post(*our_half, me(), 7, "b", "second");
  post(*our_half, me(), 7, "a", "first");
  post(*their_half, friend_device.id(), 5, "same", "theirs");
  post(*our_half, me(), 9, "gone", "deleted");
  redact(*our_half, me(), "gone");
  // The message with the id "same" is in their half. It has to stay visible, or one side could
  // hide what the other wrote.
  redact(*our_half, me(), "same");  // our deletion does not reach their half
  // An entry whose content is not an envelope, and one under another
  // device's name, are not messages.
  ASSERT_TRUE(our_half->set_bytes(me(), as_bytes(schema::message_key("dm", 8, me().to_string(), "junk")),
                                  as_bytes("not json")));
  // Time 5 comes first, then the two messages of time 7. The unreadable entry at 8 and the deleted
  // message at 9 are left out without making the call fail.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"same", "a", "b"}));
}

TEST_F(DirectConversation, SendingTrimsWritesOurHalfAndRefusesWhatCannotBeSent) {
  // The text ends in a no-break space, so trimming has to reach beyond plain ASCII blanks. The id
  // shows that underscore and hyphen are accepted in a client id.
  const MessageView sent = read_views("[" + send("  hi there \u00a0", R"("client_id-1")") + "]").at(0);
  EXPECT_EQ(sent.id, "client_id-1");
  EXPECT_EQ(sent.text, "hi there");
  EXPECT_EQ(sent.channel_id, "dm");
  EXPECT_EQ(sent.author_node_id, state->device_id());
  EXPECT_FALSE(sent.attachments);
  EXPECT_FALSE(sent.mentions);
  const auto back = listed();
  // Listing gives back the time and author that the send reported. The page needs that exact time
  // again to delete the message.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].timestamp_ms, sent.timestamp_ms);
  EXPECT_EQ(back[0].author_node_id, sent.author_node_id);
  EXPECT_EQ(back[0].text, sent.text);

  struct Case {
    std::string client_id;
    bool kept;
  };
  // An id of 64 characters is kept. One of 65, an empty one, one with a dot and null do not fail
  // the send: the message goes out under a generated id of 32 characters.
  for (const Case& c : std::vector<Case>{{'"' + std::string(64, 'x') + '"', true},
                                         {'"' + std::string(65, 'x') + '"', false},
                                         {R"("")", false},
                                         {R"("a.b")", false},
                                         {"null", false}}) {
    const auto view = read_views("[" + send("x", c.client_id) + "]");
    ASSERT_EQ(view.size(), 1u);
    if (c.kept) {
      EXPECT_EQ('"' + view[0].id + '"', c.client_id);
    } else {
      EXPECT_EQ(view[0].id.size(), 32u) << c.client_id;
    }
  }
  // Taken after the successful sends and compared again at the end, to show that none of the
  // refusals in between wrote a message.
  const std::size_t written = our_entries("msg/dm/");
  // The text holds nothing but blanks, among them an em space, so it is empty once trimmed.
  EXPECT_EQ(send(" \t\n\u2003"), "rejected: a message needs something in it");
  EXPECT_EQ(call("send_direct_message", account_args(std::string(64, 'e'), R"(,"text":"hi")")),
            "rejected: not found: friend");
  // A Standard friend's conversation is on the instance, sealed for an account key.
  state->standard().registry().add_friend("std-friend", "https://chat.example");
  EXPECT_EQ(call("send_direct_message", account_args("std-friend", R"(,"text":"hi")")),
            "rejected: that is not an account");
  EXPECT_EQ(our_entries("msg/dm/"), written);
}

TEST_F(DirectConversation, DeletingTakesBackOnlyOurOwnExactMessage) {
  // abc and abcd share time and writer, so the key of one is the beginning of the other's.
  // Deleting abc must match the whole key, or abcd would go with it.
  post(*our_half, me(), 100, "abc", "mine");
  post(*our_half, me(), 100, "abcd", "mine too");
  post(*our_half, other_own_device.id(), 200, "a2", "from A2");
  post(*their_half, friend_device.id(), 300, "theirs", "not ours");

  // Tries a message from the friend's half, the right id one millisecond early and one late, and
  // an id that no message has. The rejection is the same for the four.
  for (const auto& [id, time] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"theirs", 300}, {"abc", 99}, {"abc", 101}, {"nothing", 100}})
    EXPECT_EQ(remove(id, time), "rejected: that message is not yours to delete") << id << " " << time;
  // The refused calls must not leave a deletion entry behind either, as that would hide a message
  // by its id.
  EXPECT_EQ(our_entries("del/dm/"), 0u);

  EXPECT_EQ(remove("abc", 100), "null");
  EXPECT_EQ(remove("abc", 100), "rejected: that message is not yours to delete");  // its entry is gone
  // A2's message keeps its entry, which only A2 can empty; the deletion hides it.
  EXPECT_EQ(remove("a2", 200), "null");
  // Repeating this one succeeds, unlike abc above, because the entry that the call looks for is
  // still there.
  EXPECT_EQ(remove("a2", 200), "null");
  auto a2_entry = our_half->get_exact(other_own_device.id(),
                                      as_bytes(schema::message_key("dm", 200, other_own_device.id().to_string(), "a2")),
                                      false);
  ASSERT_TRUE(a2_entry);
  EXPECT_TRUE(*a2_entry);
  // One deletion entry for abc and one for a2. The repeated calls add no more, since the key holds
  // the message id and not the moment of deletion.
  EXPECT_EQ(our_entries("del/dm/"), 2u);
  // abcd at time 100 has survived the deletion of abc, and the friend's message at 300 was not
  // touched by the refused attempt.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"abcd", "theirs"}));
  EXPECT_EQ(call("delete_direct_message", account_args(std::string(64, 'e'), R"(,"messageId":"x","timestampMs":1)")),
            "rejected: not found: friend");
}

TEST_F(DirectConversation, ReactionsAreCheckedWrittenOncePerDeviceAndTakenBack) {
  struct Case {
    std::string emoji;
    bool usable;
  };
  // Refused are an empty emoji, 33 letters, a slash, a tab and the control character U+0085.
  // Accepted are 32 letters, a no-break space between letters and a real emoji. The slash matters
  // because it separates the parts of a react/dm/ key.
  for (const Case& c : std::vector<Case>{{"", false},
                                         {std::string(33, 'x'), false},
                                         {"a/b", false},
                                         {"a\tb", false},
                                         {"a\u0085", false},
                                         {std::string(32, 'x'), true},
                                         {"a\u00a0b", true},
                                         {"\U0001F44D", true}}) {
    EXPECT_EQ(react("add_dm_reaction", "m1", c.emoji), c.usable ? "null" : "rejected: not a usable reaction")
        << c.emoji;
    // The emoji is checked before the friend.
    EXPECT_EQ(react("add_dm_reaction", "m1", c.emoji, std::string(64, 'e')),
              c.usable ? "rejected: not found: friend" : "rejected: not a usable reaction");
  }
  // Message ids have their own limits here: a slash, an empty id, 65 characters and a space are
  // refused with the same text as a bad emoji.
  for (const std::string& bad_id : std::vector<std::string>{"m1/x", "", std::string(65, 'm'), "m 1"})
    EXPECT_EQ(react("add_dm_reaction", bad_id, "x"), "rejected: not a usable reaction") << bad_id;
  // If this second write made another entry, this device would appear twice among the node ids
  // checked below.
  EXPECT_EQ(react("add_dm_reaction", "m1", "\U0001F44D"), "null");  // again: the same entry
  // Written after the reactions to m1 and into the other half, yet m0 must be listed first. The
  // listing therefore merges both halves and sorts by message id.
  ASSERT_TRUE(reaction::write_reaction(*their_half, friend_device.id(), "dm", "m0", "\U0001F44D"));
  ASSERT_TRUE(reaction::write_reaction(*our_half, other_own_device.id(), "dm", "m1", "\U0001F44D"));

  auto listed_reactions = [&] {
    auto r = formats::json::read<std::vector<MessageReactions>>(
        std::string_view(call("list_dm_reactions", account_args(friend_account))));
    EXPECT_TRUE(r);
    return r ? *r : std::vector<MessageReactions>();
  };
  auto reactions = listed_reactions();
  ASSERT_EQ(reactions.size(), 2u);
  EXPECT_EQ(reactions[0].message_id, "m0");  // by message id, whatever was written first
  // The three usable emoji of the first loop. The thumbs up that the other device adds to m1 joins
  // the existing group and does not make a fourth.
  ASSERT_EQ(reactions[1].reactions.size(), 3u);
  const auto& thumbs = reactions[1].reactions.back();
  EXPECT_EQ(thumbs.emoji, "\U0001F44D");
  // The set makes the comparison independent of the order of the devices. The size check after it
  // catches an id listed twice, which the set would hide.
  EXPECT_EQ(std::set<std::string>(thumbs.node_ids.begin(), thumbs.node_ids.end()),
            (std::set<std::string>{me().to_string(), other_own_device.id().to_string()}));
  EXPECT_EQ(thumbs.node_ids.size(), 2u);

  // The removals that follow name reactions this device does not have. They answer null like a
  // real removal, so the count is what shows that they changed nothing.
  const std::size_t entries = our_entries("react/dm/");
  EXPECT_EQ(react("remove_dm_reaction", "m9", "never"), "null");
  EXPECT_EQ(react("remove_dm_reaction", "m1", "a/b"), "null");
  // A message id no message has: the key names nothing of ours.
  EXPECT_EQ(react("remove_dm_reaction", "m1/\U0001F44D", "x"), "null");
  // An empty message id must not be taken as a key that covers the reactions of several messages.
  EXPECT_EQ(react("remove_dm_reaction", "", "\U0001F44D"), "null");
  EXPECT_EQ(our_entries("react/dm/"), entries);  // nothing deleted for any of them
  EXPECT_EQ(react("remove_dm_reaction", "m1", "\U0001F44D"), "null");
  reactions = listed_reactions();
  ASSERT_EQ(reactions.size(), 2u);
  // The removal took back this device's reaction alone. The other device's one stays, so the emoji
  // and its message are still listed.
  EXPECT_EQ(reactions[1].reactions.back().node_ids, std::vector<std::string>{other_own_device.id().to_string()});
  EXPECT_EQ(call("list_dm_reactions", account_args(std::string(64, 'e'))), "[]");
}

TEST_F(DirectConversation, CallChannelIsNullWithoutTheirHalfAndForAStandardFriend) {
  state->standard().registry().add_friend("std-friend", "https://chat.example");
  // A friend on a Standard server and an unknown account both give null and not a rejection, so
  // the caller has to handle the case of no channel.
  EXPECT_EQ(call("dm_call_channel", account_args("std-friend")), "null");
  EXPECT_EQ(call("dm_call_channel", account_args(std::string(64, 'e'))), "null");
  const std::string mine = our_half->id().to_string(), theirs = their_half->id().to_string();
  // The channel is the smaller of the two halves' ids as text. Both sides know the same two ids,
  // so they arrive at the same channel without having to agree on it first.
  EXPECT_EQ(call("dm_call_channel", account_args(friend_account)), '"' + std::min(mine, theirs) + '"');
}

TEST_F(DirectConversation, SearchFindsEveryTermInTextOrFileNamesAndSkipsDeletions) {
  schema::MessageEnvelope with_file;
  with_file.kind = schema::MessageKind::file;
  with_file.text = "see attached";
  // The word pdf occurs in the file name and not in the text, so the query "attached pdf" finds
  // this message only if its terms may be met by the text and the file names together.
  with_file.attachments = std::vector<schema::Attachment>{{"h", "Report.PDF", 1, "application/pdf", std::nullopt}};
  post(*our_half, me(), 10, "m1", "Hello World");
  post(*their_half, friend_device.id(), 20, "t1", "world of hello");
  post(*our_half, me(), 30, "m2", "hello only");
  post_envelope(*their_half, friend_device.id(), 40, "t2", with_file);
  post(*our_half, me(), 50, "m3", "deleted hello world");
  redact(*our_half, me(), "m3");
  const std::string f = friend_account + ":";
  struct Case {
    std::string query;
    std::vector<std::string> want;
  };
  // Terms are split at blanks, including the em space, and compared without regard to case or
  // order. Hits come newest first, so t1 at 20 precedes m1 at 10. "worlds" does not match "world",
  // and a blank query finds nothing.
  for (const Case& c : std::vector<Case>{{"  WORLD \u2003  hello ", {f + "t1", f + "m1"}},
                                         {"hello", {f + "m2", f + "t1", f + "m1"}},
                                         {"report", {f + "t2"}},
                                         {"attached pdf", {f + "t2"}},
                                         {"worlds", {}},
                                         {" \t ", {}}}) {
    EXPECT_EQ(hits(c.query), c.want) << c.query;
    // The conversation is the only one with hits, so naming its friend must give the same answer
    // as searching everywhere.
    EXPECT_EQ(hits(c.query, R"(,"accountId":")" + friend_account + "\""), c.want) << c.query;
  }
  // An unknown account gives no hits and is not an error here, while sending to one is rejected.
  EXPECT_EQ(hits("hello", R"(,"accountId":")" + std::string(64, 'e') + "\""), std::vector<std::string>());
  state->standard().registry().add_friend("std-friend", "https://chat.example");
  // Even an empty query is refused for a Standard friend, so the account is looked at before the
  // query is found to be blank.
  EXPECT_EQ(call("search_direct_messages", R"({"query":"","accountId":"std-friend"})"),
            "rejected: this is a Standard server, on chat.example, and this version of Quor cannot do that on one yet");
}

TEST_F(DirectConversation, SearchGivesEachConversationOnlyTheHitsStillFree) {
  const auto [second, second_half] = another_friend();
  // The first friend gets 60 messages at times 1000 to 1059 and the second 50 newer ones from
  // 2000. With the two tied messages at 500 there are 61 and 51 matches, more than the 100 that
  // one answer holds.
  for (std::uint64_t i = 0; i < 60; ++i) post(*their_half, friend_device.id(), 1'000 + i, fmt::format("a{:03}", i), "match");
  for (std::uint64_t i = 0; i < 50; ++i) post(second_half, friend_device.id(), 2'000 + i, fmt::format("b{:03}", i), "match");
  // Equal times across conversations keep the order they were searched in.
  post(*our_half, me(), 500, "tie1", "match");
  post(second_half, friend_device.id(), 500, "tie2", "match");
  auto found = hits("match");
  ASSERT_EQ(found.size(), 100u);
  // The first friend's 61, then the second's 39 newest: all by time.
  EXPECT_EQ(found.front(), second + ":b049");
  EXPECT_EQ(found[38], second + ":b011");
  EXPECT_EQ(found[39], friend_account + ":a059");
  EXPECT_EQ(found.back(), friend_account + ":tie1");

  // With 150 matches the first conversation fills the 100 places by itself, from a149 to a050. The
  // second friend's messages are missing although their times are later, so the limit is used up
  // in search order and not shared out by time.
  for (std::uint64_t i = 60; i < 150; ++i) post(*their_half, friend_device.id(), 1'000 + i, fmt::format("a{:03}", i), "match");
  found = hits("match");
  ASSERT_EQ(found.size(), 100u);  // the first friend's 100 newest; nobody else is read
  EXPECT_EQ(found.front(), friend_account + ":a149");
  EXPECT_EQ(found.back(), friend_account + ":a050");
  // Asked for alone, the second conversation has all 100 places to itself, and its 51 matches fit
  // down to the oldest, tie2.
  EXPECT_EQ(hits("match", R"(,"accountId":")" + second + "\"").back(), second + ":tie2");
}

TEST_F(DirectConversation, DirectFilesGoFromPathsAndFinishedUploadsIntoOurHalf) {
  // A folder outside the node's own data, because files from inside that data are refused further
  // down.
  quor::testing::TempDir outbox;
  const std::string bytes = "%PDF-1.4 a small report";
  // The extension is in capitals to show that the type is still recognised as application/pdf
  // while the file name keeps its spelling.
  quor::testing::write_text(outbox / "X.PDF", bytes);
  // The path goes through the JSON writer because it may hold characters that need escaping, such
  // as the backslashes of a Windows path.
  auto send_file = [&](const std::string& account, const std::string& path) {
    return call("send_direct_file",
                account_args(account, R"(,"filePath":)" + formats::json::write(path) + R"(,"clientId":"f1")"));
  };
  const auto sent = read_views("[" + send_file(friend_account, (outbox / "X.PDF").string()) + "]");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, "f1");
  EXPECT_EQ(sent[0].kind, schema::MessageKind::file);
  EXPECT_FALSE(sent[0].text);
  ASSERT_TRUE(sent[0].attachments && sent[0].attachments->size() == 1);
  const schema::dto::Attachment& a = sent[0].attachments->front();
  // The attachment names its file by the BLAKE3 hash of the contents, the same hash the friend
  // later asks for when downloading.
  EXPECT_EQ(a.blob_hash, core::blake3::hash(as_bytes(bytes)).to_hex());
  EXPECT_EQ(a.filename, "X.PDF");
  EXPECT_EQ(a.mime, "application/pdf");
  EXPECT_EQ(a.size, bytes.size());
  // The view returned by the send equals the listed one in every field, so the page can show the
  // message without listing again.
  EXPECT_EQ(listed(), sent);

  quor::testing::write_text(dir / "settings.json", "{}");
  std::filesystem::create_directories(outbox / "folder");
  state->standard().registry().add_friend("std-friend", "https://chat.example");
  const std::string standard_refusal =
      "rejected: this is a Standard server, on chat.example, and this version of Quor cannot do that on one yet";
  EXPECT_EQ(send_file(std::string(64, 'e'), (outbox / "X.PDF").string()), "rejected: not found: friend");
  EXPECT_EQ(send_file("std-friend", (outbox / "X.PDF").string()), standard_refusal);
  // The two failures come from different steps. A folder has metadata but cannot be added as a
  // file, while a missing path already fails when the metadata is read.
  EXPECT_EQ(send_file(friend_account, (outbox / "folder").string()), "rejected: adding file to blob store");
  EXPECT_EQ(send_file(friend_account, (outbox / "missing").string()), "rejected: reading file metadata");
  EXPECT_EQ(send_file(friend_account, (dir / "settings.json").string()),
            "rejected: that file is part of Quor's own data and is not sent");

  auto begin = [&] {
    auto id = formats::json::read<std::string>(std::string_view(call("begin_attachment", R"({"filename":"notes.txt"})")));
    EXPECT_TRUE(id);
    return id.value_or("");
  };
  // Sends the five bytes of "notes" in Base64. The answer is the total received so far, so a
  // second push to the same upload answers 10.
  auto push = [&](const std::string& id) {
    return call("push_attachment_chunk", R"({"uploadId":")" + id + R"(","dataBase64":")" +
                                             core::base64_encode(as_bytes(std::string_view("notes"))) + "\"}");
  };
  auto finish = [&](const std::string& account, const std::string& id) {
    return call("finish_direct_attachment", account_args(account, R"(,"uploadId":")" + id + R"(","text":"  ")"));
  };
  const std::string upload = begin();
  EXPECT_EQ(push(upload), "5");
  // This refusal leaves the upload open, as the next push shows by counting on to 10. The page can
  // still finish it for another friend.
  EXPECT_EQ(finish("std-friend", upload), standard_refusal);
  EXPECT_EQ(push(upload), "10");  // still open
  const auto finished = read_views("[" + finish(friend_account, upload) + "]");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_FALSE(finished[0].text);  // blank text is none
  ASSERT_TRUE(finished[0].attachments && finished[0].attachments->size() == 1);
  // Both pushes, the one before the refusal and the one after it, are in the file: 5 + 5 bytes.
  EXPECT_EQ(finished[0].attachments->front().size, 10u);
  EXPECT_EQ(finished[0].attachments->front().mime, "text/plain");
  EXPECT_EQ(push(upload), "rejected: that upload is not in progress any more");
  const std::string empty = begin();
  // Finishing without a single chunk fails and also closes the upload, so the later push is turned
  // away.
  EXPECT_EQ(finish(friend_account, empty), "rejected: that file was empty");
  EXPECT_EQ(push(empty), "rejected: that upload is not in progress any more");
  const std::string stranger = begin();
  EXPECT_EQ(push(stranger), "5");
  // An unknown friend ends the upload, unlike the Standard friend above. The chunk already pushed
  // cannot be used again and the page has to begin anew.
  EXPECT_EQ(finish(std::string(64, 'e'), stranger), "rejected: not found: friend");
  EXPECT_EQ(push(stranger), "rejected: that upload is not in progress any more");
}

TEST_F(DirectConversation, ResumingTakesUpEveryFriendsConversation) {
  const auto [second, second_half] = another_friend();
  EXPECT_EQ(call("app_resumed"), "null");
  // Polled, because the command's answer does not promise that the sync tasks have been claimed
  // yet. Both friends are checked, so stopping after the first conversation would fail.
  for (const std::string& account : {friend_account, second})
    EXPECT_TRUE(soon([&] { return state->sync_task_claimed(p2p::dm::our_half(*state, account).to_string()); }))
        << account;
  EXPECT_TRUE(state->sync_task_claimed(our_half->id().to_string()));
}

// Two accounts on loopback: what one writes through its commands the other
// lists, and both meet in one call namespace.
class DirectMessagesOnLoopback : public p2p::testing::PeersTest {
 protected:
  // The peers have to be running before the records are written, since those need the accounts,
  // halves and addresses of the others. a2 is started from a1 and so belongs to the same account.
  void SetUp() override {
    PeersTest::SetUp();
    start(a1);
    start(a2, &a1);
    start(b1);
    // Downloads land in each peer's own application data folder.
    for (p2p::testing::Peer* p : {&a1, &a2, &b1}) p->shell->data_root = p->dir.path() / "app";
    // Each side's record of the other names the other's half and a ticket
    // that lists a device holding it, as friending leaves them.
    for (auto [self, other] : {std::pair{&a1, &b1}, std::pair{&a2, &b1}, std::pair{&b1, &a1}}) {
      // This is the half the other side writes for self's account. A1 and A2 share an account, so
      // both get the same half of B, while B's record names A1's half and address.
      auto theirs = p2p::dm::own_half(*other->state, self->account());
      ASSERT_TRUE(theirs);
      // The ticket carries the half's id and the address of one device to fetch it from. Without
      // an address the peers would not know where to sync from.
      const docs::DocTicket ticket{docs::Capability(theirs->id()), {other->addr()}};
      ASSERT_TRUE(self->state->remember_friend({.account = other->account(),
                                                .username = "friend",
                                                .card_namespace = docs::NamespaceSecret::generate().id().to_string(),
                                                .dm_namespace = theirs->id().to_string(),
                                                .dm_ticket = ticket.to_string()}));
    }
  }
  // Puts answers and rejections into one string, as the expected texts here have them, and names
  // the case where no answer came at all.
  std::string call(p2p::testing::Peer& p, const std::string& name, const std::string& args) {
    auto answer = testing::await_answer(*p.shell, {.command = name, .args_json = args, .window = "main"});
    if (!answer) return "<no answer>";
    return *answer ? **answer : "rejected: " + answer->error().message();
  }
  // A message without text, such as a file, becomes an empty string and is still counted. The
  // download test relies on that when it waits for one entry.
  std::vector<std::string> texts(p2p::testing::Peer& p, const std::string& with) {
    std::vector<std::string> out;
    for (const MessageView& v : read_views(call(p, "list_direct_messages", account_args(with))))
      out.push_back(v.text.value_or(""));
    return out;
  }

  p2p::testing::Peer a1, a2, b1;
};

TEST_F(DirectMessagesOnLoopback, MessagesReactionsAndDeletionsReachTheFriend) {
  const std::string a = a1.account(), b = b1.account();
  // B takes the conversation up first, so A's writes find its devices.
  EXPECT_EQ(call(b1, "list_direct_messages", account_args(a)), "[]");
  const auto sent = read_views("[" + call(a1, "send_direct_message", account_args(b, R"(,"text":" hello ")")) + "]");
  ASSERT_EQ(sent.size(), 1u);
  // Waits for the message to sync across and checks that it arrives trimmed. It is asserted
  // because the reaction and the deletion below need the message to be there.
  ASSERT_TRUE(eventually([&] { return texts(b1, a) == std::vector<std::string>{"hello"}; }));
  EXPECT_TRUE(eventually([&] { return count_of(b1, "direct-message", sent[0].id) == 1; }));

  ASSERT_EQ(call(b1, "add_dm_reaction", account_args(a, R"(,"messageId":")" + sent[0].id + R"(","emoji":"ok")")),
            "null");
  // Compares the whole JSON answer, so the reaction has to be listed once, under B's device and on
  // the right message, after syncing back to A.
  ASSERT_TRUE(eventually([&] {
    return call(a1, "list_dm_reactions", account_args(b)) ==
           R"([{"messageId":")" + sent[0].id + R"(","reactions":[{"emoji":"ok","nodeIds":[")" + b1.device() + R"("]}]}])";
  }));

  // Uses the id and time from the answer to the send, since both must match the stored message
  // exactly.
  EXPECT_EQ(call(a1, "delete_direct_message",
                 account_args(b, fmt::format(R"(,"messageId":"{}","timestampMs":{})", sent[0].id, sent[0].timestamp_ms))),
            "null");
  EXPECT_TRUE(eventually([&] { return texts(b1, a).empty(); }));
  // At least one event is asked for, not exactly one, which allows the deletion to be reported
  // more than once.
  EXPECT_TRUE(eventually([&] { return count_of(b1, "dm-message-deleted", sent[0].id) >= 1; }));

  // Both ends, and both of A's devices, meet in one call namespace.
  const std::string channel = call(a1, "dm_call_channel", account_args(b));
  // An id of 64 characters plus the two quotes of the JSON string. The length check also makes
  // sure that the comparisons below are not between three equal nulls.
  EXPECT_EQ(channel.size(), 66u) << channel;
  EXPECT_EQ(call(b1, "dm_call_channel", account_args(a)), channel);
  EXPECT_EQ(call(a2, "dm_call_channel", account_args(b)), channel);
}

TEST_F(DirectMessagesOnLoopback, AFriendDownloadsADirectFileIntoItsDownloads) {
  quor::testing::TempDir outbox;
  std::string bytes(300'000, '\0');
  // Seven times the index repeats every 256 bytes, and the second term shifts that pattern by one
  // every 997 bytes. Byte 0 is 0, byte 256 is 0 too, but byte 1024 is 1, so swapped or repeated
  // blocks would mostly show in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 997);
  quor::testing::write_text(outbox / "archive.tar.gz", bytes);
  const std::string a = a1.account(), b = b1.account();
  // B lists the conversation before A sends, as in the test above, so that it is already taking
  // part when the file message is written.
  EXPECT_EQ(call(b1, "list_direct_messages", account_args(a)), "[]");
  const auto sent = read_views("[" + call(a1, "send_direct_file",
                                          account_args(b, R"(,"filePath":)" +
                                                              formats::json::write((outbox / "archive.tar.gz").string()))) +
                               "]");
  ASSERT_EQ(sent.size(), 1u);
  const std::string hash = sent[0].attachments->front().blob_hash;
  // Until the message arrives nobody is known to share the file.
  ASSERT_TRUE(eventually([&] { return texts(b1, a).size() == 1; }));
  // The hash becomes part of the file name in the downloads folder, so one with a slash is refused
  // before a sharer is looked for.
  EXPECT_EQ(call(b1, "download_direct_blob", account_args(a, R"(,"hash":"a/b")")), "rejected: invalid content hash");
  // This one has the right form, but no message in the conversation carries it, so nobody is known
  // to have the file.
  EXPECT_EQ(call(b1, "download_direct_blob", account_args(a, R"(,"hash":")" + std::string(64, '0') + "\"")),
            "rejected: could not find who is sharing this file");
  // Null says that the download was accepted. The end is reported by an event, which the test
  // waits for before it reads the file.
  EXPECT_EQ(call(b1, "download_direct_blob", account_args(a, R"(,"hash":")" + hash + "\"")), "null");
  // The file is named by its hash and keeps only the last extension of archive.tar.gz. The folder
  // lies under the data_root that SetUp gave this peer.
  const std::filesystem::path target = b1.dir.path() / "app" / "downloads" / (hash + ".gz");
  ASSERT_TRUE(eventually([&] { return count_of(b1, "blob-download-complete", hash) == 1; }));
  // Checked after the completion event, so a download reported both as complete and as failed
  // would be caught.
  EXPECT_EQ(count_of(b1, "blob-download-failed", hash), 0u);
  EXPECT_EQ(quor::testing::read_text(target), bytes);
  EXPECT_GE(count_of(b1, "blob-download-progress", R"("total":300000)"), 1u);
}

}  // namespace
}  // namespace quor::commands::friends
