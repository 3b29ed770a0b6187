// Messages and reactions of a Standard server through the fake instance: the
// bodies posted (plain and sealed), the ids, the channel lookup, and the cache
// answering when the instance cannot.
#include "src/standard/messages.h"

#include <gtest/gtest.h>

#include "core/groupkey.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "formats/standard_records.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::messages {
namespace {

namespace cs = core::standard;
namespace schema = core::schema;
using quor::testing::standard::FakeInstance;

// Sets up one server known both to the instance and to the registry, with a public and a private
// channel. The state starts without a key to the private one, so a test that wants to seal has to
// cache it first.
class StandardMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    fake = FakeInstance::start(runtime.executor());
    const auto made = fake->add_server(state->account_id(), "Home");
    record = {made.id, fake->url(), false};
    state->standard().registry().add_server(made.id, fake->url());
    fake->add_channel(made.id, open_channel);
    fake->add_channel(made.id, secret);
  }
  // Blocks until the task has finished, so the request log and the cache can be checked as soon as
  // it returns.
  template <class T>
  T run(platform::runtime::Task<T> task) {
    return runtime.block_on(std::move(task));
  }
  // The body of the last message posted.
  std::string last_post() const {
    // The log is read from the oldest request on and each match overwrites the one before, leaving
    // the newest. The result is empty when no message was posted.
    std::string body;
    for (const auto& logged : fake->requests()) {
      if (logged.method == "POST" && logged.target.ends_with("/messages")) body = logged.body;
    }
    return body;
  }
  // The id of the last message posted.
  std::string posted_id() const {
    // The searched text is 6 characters long, so start lands on the first character of the value
    // and the id runs to the next quote: {"id":"m1" gives m1. Call this only after a message was
    // posted.
    const std::string body = last_post();
    const auto start = body.find(R"("id":")") + 6;
    return body.substr(start, body.find('"', start) - start);
  }
  // Counts attempts at this server's exact path, which lets a test show that a refused message
  // never left the device.
  std::size_t posts() const { return fake->count("POST", "/v1/servers/" + record.id.as_str() + "/messages"); }
  error::AppResult<void> send_envelope(const cs::Channel& channel, schema::MessageEnvelope envelope,
                                       std::optional<std::string> reply = std::nullopt,
                                       std::optional<std::string> client_id = std::nullopt) {
    return run(send(*state, record, channel, std::move(envelope), std::move(reply), std::move(client_id)));
  }
  // A record for the same server whose instance nobody answers at.
  ServerRecord unreachable(bool removed = false) const { return {record.id, "http://127.0.0.1:1", removed}; }

  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
  ServerRecord record;
  const cs::Channel open_channel{.id = "general", .name = "general"};
  // The epoch is part of what a key is looked up by: tests must cache the key under "secret" and
  // 3, or sending here is refused.
  const cs::Channel secret{.id = "secret", .name = "secret", .is_private = true, .epoch = 3};
};

TEST_F(StandardMessagesTest, AProposedIdIsKeptOnlyWhenUsable) {
  const std::string longest(64, 'a');
  struct Case {
    std::optional<std::string> proposed;
    bool kept;
  };
  // The limit is 64 characters: 64 are kept and 65 are not. Letters of both cases, digits,
  // underscore and hyphen pass, a space does not. An unusable id does not fail the send, it is
  // replaced by a new one.
  for (const auto& c : std::vector<Case>{{longest, true}, {"Ab_-9", true}, {longest + "a", false},
                                         {"with space", false}, {std::nullopt, false}}) {
    ASSERT_TRUE(send_envelope(open_channel, {.text = "x"}, std::nullopt, c.proposed));
    const std::string id = posted_id();
    if (c.kept) {
      EXPECT_EQ(id, *c.proposed);
    } else {
      EXPECT_FALSE(id.empty());
      // For the row without a proposal this compares with an empty string, which repeats the check
      // above.
      EXPECT_NE(id, c.proposed.value_or("")) << id;
    }
  }
}

TEST_F(StandardMessagesTest, PlainBodiesSayWhatIsMissing) {
  const schema::Attachment file{.blob_hash = std::string(64, 'b'), .filename = "a.txt", .size = 3, .mime = "text/plain"};
  struct Case {
    std::string what;
    schema::MessageEnvelope envelope;
    std::optional<std::string> reply;
    std::vector<std::string> holds;
  };
  // Missing optional parts are written out as null, while a list that is present but empty stays
  // [], so the two can be told apart. A missing text becomes an empty string. Of a reply only the
  // message id travels, and a reply passed to send wins over the one in the envelope: r2 replaces
  // r1.
  const std::vector<Case> cases = {
      {"bare", {}, std::nullopt,
       {R"("text":"")", R"("replyTo":null)", R"("mentions":null)", R"("attachments":null)"}},
      {"empty mentions", {.text = "hi", .mentions = std::vector<schema::Mention>{}}, std::nullopt,
       {R"("text":"hi")", R"("mentions":[])"}},
      {"mention and file", {.attachments = std::vector{file}, .mentions = std::vector<schema::Mention>{{"acc", "Ann"}}},
       std::nullopt, {R"("mentions":[{"account_id":"acc","name":"Ann"}])", R"("blob_hash":")" + file.blob_hash}},
      {"reply in the envelope", {.reply_to = schema::ReplyRef{"r1", 5, "dev"}}, std::nullopt,
       {R"("replyTo":{"messageId":"r1"})"}},
      {"reply given", {.reply_to = schema::ReplyRef{"r1", 5, "dev"}}, "r2", {R"("replyTo":{"messageId":"r2"})"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(send_envelope(open_channel, c.envelope, c.reply)) << c.what;
    const std::string body = last_post();
    // Pieces are searched for one by one because the body also carries an id that differs from
    // message to message.
    for (const auto& piece : c.holds) EXPECT_NE(body.find(piece), std::string::npos) << c.what << ": " << body;
  }
  // The instance's copy is cached at once.
  EXPECT_TRUE(state->standard().cache().message(record.id, posted_id()));
}

TEST_F(StandardMessagesTest, PrivateChannelsGetOnlySealedContent) {
  const schema::MessageEnvelope envelope{.text = "hush"};
  // No key for epoch 3 is cached yet, so there is nothing to seal with.
  auto refused = send_envelope(secret, envelope);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "this device has not been given the key to #secret yet; it arrives once somebody who runs the server is online");
  // The refusal comes before any post, so the text does not go out unsealed as a fallback.
  EXPECT_EQ(posts(), 0u);

  const auto key = core::groupkey::new_key();
  state->cache_channel_key(record.id.as_str(), "secret", 3, key);
  // Two different hashes let the check on "files" below show that the order of the attachments is
  // kept.
  const std::string h1(64, '1'), h2(64, '2');
  auto with_files = envelope;
  with_files.attachments = std::vector<schema::Attachment>{{.blob_hash = h1, .filename = "a"}, {.blob_hash = h2, .filename = "b"}};
  with_files.mentions = std::vector<schema::Mention>{{"acc", "Ann"}};
  ASSERT_TRUE(send_envelope(secret, with_files, std::nullopt, "sealed1"));
  std::string body = last_post();
  // Neither the plain fields nor the words themselves may appear. Field names are searched with
  // their quotes, so that only a real JSON key or value matches.
  for (const std::string absent : {"\"text\"", "\"mentions\"", "\"attachments\"", "hush"}) {
    EXPECT_EQ(body.find(absent), std::string::npos) << absent << " in " << body;
  }
  // The blob hashes stay readable outside the sealed part, while file names do not need to: the
  // list holds hashes alone.
  EXPECT_NE(body.find("\"files\":[\"" + h1 + "\",\"" + h2 + "\"]"), std::string::npos) << body;
  // The epoch travels in the open, because the reader needs it to pick the key before anything can
  // be opened.
  EXPECT_NE(body.find("\"epoch\":3"), std::string::npos) << body;
  ASSERT_TRUE(send_envelope(secret, envelope));
  // A sealed message without attachments still carries the list, as an empty one.
  EXPECT_NE(last_post().find("\"files\":[]"), std::string::npos) << last_post();

  // What went out opens here into what was written.
  auto listed = run(list(*state, record, "secret", std::nullopt, 10));
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  // Messages come oldest first, so the one sent with the proposed id precedes the second, whose id
  // was generated.
  EXPECT_EQ((*listed)[0].id, "sealed1");
  EXPECT_EQ((*listed)[0].text, "hush");
  ASSERT_TRUE((*listed)[0].attachments);
  EXPECT_EQ((*listed)[0].attachments->size(), 2u);
  // The hash can now be looked up on its own, without going through the message that carried it.
  EXPECT_TRUE(state->standard().cache().file(record.id, h1));
}

TEST_F(StandardMessagesTest, SendTextFindsTheChannelOnceAndAnswersWhatIsNotThere) {
  const std::string channels_path = "/v1/servers/" + record.id.as_str() + "/channels";
  ASSERT_TRUE(run(send_text(*state, record, "general", "one", std::nullopt, std::nullopt, std::nullopt)));
  ASSERT_TRUE(run(send_text(*state, record, "general", "two", std::nullopt, std::nullopt, std::nullopt)));
  EXPECT_EQ(fake->count("GET", channels_path), 1u);  // the second came from the cache
  // Unlike the lookup of general, this id is not in the cache either, and the instance answers
  // without it, which makes it a definite "not found".
  auto missing = run(send_text(*state, record, "nowhere", "x", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not found: that channel");
  // A cached channel answers even when the instance does not.
  auto cached = run(channel(*state, unreachable(), "general"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->name, "general");
  // With nobody answering, it cannot be known whether the channel exists, so the connection error
  // is returned and not "not found".
  auto lost = run(channel(*state, unreachable(), "nowhere"));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().display(), "127.0.0.1:1 could not be reached (nothing answered)");
}

TEST_F(StandardMessagesTest, ListingPagesAndFallsBackToTheCache) {
  // The text doubles as the proposed id, which lets the page below start from "c" by name.
  for (const char* text : {"a", "b", "c"}) {
    ASSERT_TRUE(send_envelope(open_channel, {.text = text}, std::nullopt, std::string(text)));
  }
  // Sealed content this device cannot open is left out.
  cs::Message unreadable{.id = "z", .channel_id = "general", .timestamp_ms = 1'800'000'000'000};
  // No key for epoch 9 is ever cached here, so this message can be fetched and stored but not
  // opened.
  unreadable.sealed = core::groupkey::SealedEnvelope{.epoch = 9};
  fake->add_message(record.id, unreadable);

  // The message named in Before is itself excluded, leaving a and b, oldest first.
  auto page = run(list(*state, record, "general", schema::Before{.id = "c"}, 10));
  ASSERT_TRUE(page) << page.error().display();
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].text, "a");
  EXPECT_EQ((*page)[1].text, "b");
  auto newest = run(list(*state, record, "general", std::nullopt, 10));
  ASSERT_TRUE(newest);
  // Four messages are on the instance and the limit is 10, so the one missing is the sealed one,
  // dropped without failing the list.
  EXPECT_EQ(newest->size(), 3u);

  // The newest three in the cache are b, c and the unreadable one.
  auto offline = run(list(*state, unreachable(), "general", std::nullopt, 3));
  ASSERT_TRUE(offline) << offline.error().display();
  // The limit is applied to the stored messages before those that cannot be opened are dropped, so
  // a page of three can hold two. This needs the listing above, which brought the sealed message
  // into the cache.
  ASSERT_EQ(offline->size(), 2u);
  EXPECT_EQ((*offline)[1].text, "c");
}

TEST_F(StandardMessagesTest, AnEditGoesAsTextUnlessTheCachedCopyIsSealed) {
  // Gives the body of the newest PATCH, or an empty string when none was sent.
  const auto last_patch = [&] {
    std::string body;
    for (const auto& logged : fake->requests()) {
      if (logged.method == "PATCH") body = logged.body;
    }
    return body;
  };
  ASSERT_TRUE(send_envelope(open_channel, {.text = "first"}, std::nullopt, std::string("m1")));
  auto edited = run(edit(*state, record, "m1", "better"));
  ASSERT_TRUE(edited) << edited.error().display();
  EXPECT_EQ(last_patch(), R"({"text":"better"})");
  // The edit also updates the cached copy, so the new text and the time of the edit are there
  // without another listing.
  const auto cached = state->standard().cache().message(record.id, "m1");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->text, "better");
  EXPECT_TRUE(cached->edited_at);

  // Not cached here: text, whatever the channel; the id travels as one escaped segment.
  fake->add_message(record.id, {.id = "m/2", .channel_id = "secret", .author_account = state->account_id(),
                                .timestamp_ms = 1, .text = "old"});
  ASSERT_TRUE(run(edit(*state, record, "m/2", "new")));
  // An unescaped slash would split the id into two path segments and address something else; as
  // %2F it stays one.
  EXPECT_EQ(fake->count("PATCH", "/v1/servers/" + record.id.as_str() + "/messages/m%2F2"), 1u);
  EXPECT_EQ(last_patch(), R"({"text":"new"})");

  // Cached sealed: sealed again, and it opens here into the new text.
  state->cache_channel_key(record.id.as_str(), "secret", 3, core::groupkey::new_key());
  // Sending leaves the sealed copy in the cache, and that copy is what makes the edit below seal
  // its text again.
  ASSERT_TRUE(send_envelope(secret, {.text = "hush"}, std::nullopt, std::string("s1")));
  ASSERT_TRUE(run(edit(*state, record, "s1", "quiet")));
  const std::string body = last_patch();
  EXPECT_NE(body.find(R"({"sealed":{)"), std::string::npos) << body;
  for (const std::string absent : {"\"text\"", "quiet"}) EXPECT_EQ(body.find(absent), std::string::npos) << body;
  auto listed = run(list(*state, record, "secret", std::nullopt, 10));
  ASSERT_TRUE(listed) << listed.error().display();
  // Looked up by id and not by position, because m/2 was added to the same channel and is listed
  // as well.
  const auto s1 = std::ranges::find(*listed, std::string("s1"), &schema::dto::MessageView::id);
  ASSERT_NE(s1, listed->end());
  EXPECT_EQ(s1->text, "quiet");
  EXPECT_TRUE(s1->edited_at);
}

TEST_F(StandardMessagesTest, AnEditThatCannotBeMadeSaysWhyAndChangesNothing) {
  // Cached sealed under a key this device was never given: nothing is sent.
  cs::Message locked{.id = "z", .channel_id = "secret", .author_account = state->account_id(), .timestamp_ms = 1};
  // The edit has to be sealed like the cached copy, and with no key for epoch 9 that cannot be
  // done.
  locked.sealed = core::groupkey::SealedEnvelope{.epoch = 9};
  fake->add_message(record.id, locked);
  // Run for its effect on the cache: the list succeeds without showing z, yet stores it. Without
  // this step z would count as not cached and the edit would go out as text.
  ASSERT_TRUE(run(list(*state, record, "secret", std::nullopt, 10)));
  ASSERT_TRUE(state->standard().cache().message(record.id, "z"));
  auto refused = run(edit(*state, record, "z", "x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "this device cannot open that message to change it");
  EXPECT_EQ(fake->count("PATCH", "/v1/servers/" + record.id.as_str() + "/messages/z"), 0u);

  // Somebody else's message: the instance says no and the cached copy stays.
  fake->add_message(record.id, {.id = "theirs", .channel_id = "general", .author_account = "someone-else",
                                .timestamp_ms = 2, .text = "mine"});
  // This message was never listed here, so the edit is sent as text and it is the instance that
  // turns it down.
  auto theirs = run(edit(*state, record, "theirs", "yours"));
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error().display(), "permission denied: not your message");
}

TEST_F(StandardMessagesTest, ReactionsTravelEscapedAndAreReadOffline) {
  ASSERT_TRUE(send_envelope(open_channel, {.text = "x"}, std::nullopt, std::string("m1")));
  // Two code points, a thumb and a skin tone, of four bytes each in UTF-8: 8 bytes in all.
  const std::string emoji = "👍🏽";
  ASSERT_TRUE(run(react(*state, record, "m1", emoji, true)));
  // Reads the newest request, so nothing else may be sent between the reaction and this line. The
  // target is kept to compare with the removal at the end.
  const std::string put = fake->requests().back().target;
  // 11 is the length of "/reactions/", so tail starts at the emoji.
  const std::string tail = put.substr(put.find("/reactions/") + 11);
  // Walks the escaped emoji: a percent sign must be followed by two hex digits in upper case, and
  // anything else must be a character that URLs allow unescaped.
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] == '%') {
      ASSERT_LT(i + 2, tail.size());
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(tail[i + 1])) && !std::islower(tail[i + 1]) &&
                  std::isxdigit(static_cast<unsigned char>(tail[i + 2])) && !std::islower(tail[i + 2]))
          << tail;
      // Steps over the two digits; the loop's own increment then passes the percent sign.
      i += 2;
    } else {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(tail[i])) || std::string_view("-._~").find(tail[i]) != std::string_view::npos) << tail;
    }
  }
  // Each of the 8 bytes became three characters, 24 in all, so none was left unescaped and nothing
  // follows the emoji.
  EXPECT_EQ(tail.size(), 3 * emoji.size());

  auto listed = run(reactions(*state, record, "general"));
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].message_id, "m1");
  ASSERT_EQ((*listed)[0].reactions.size(), 1u);
  EXPECT_EQ((*listed)[0].reactions[0].emoji, emoji);

  // Down, or refusing a server this account was removed from: the cache.
  auto offline = run(reactions(*state, unreachable(), "general"));
  ASSERT_TRUE(offline);
  // The whole list must match, so the cache gives the same messages, emoji and order as the
  // instance did.
  EXPECT_EQ(*offline, *listed);
  const std::string path = "/v1/servers/" + record.id.as_str() + "/reactions?channel=general";
  // The fault has to hold for both calls that follow, the one marked as removed and the one that
  // is not.
  fake->fault(path, {.status = 403, .body = R"({"error":"you are not in this server"})"}, -1);
  // The flag makes the difference: for a server marked as removed a 403 is expected and the cache
  // answers, while without it the same 403 reaches the caller as an error.
  auto removed = run(reactions(*state, {record.id, record.instance, true}, "general"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, *listed);
  auto refused = run(reactions(*state, record, "general"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "permission denied: you are not in this server");

  ASSERT_TRUE(run(react(*state, record, "m1", emoji, false)));
  EXPECT_EQ(fake->requests().back().method, "DELETE");
  // Taking a reaction back uses the very same target as adding it; just the method differs.
  EXPECT_EQ(fake->requests().back().target, put);
}

}  // namespace
}  // namespace quor::standard::messages
