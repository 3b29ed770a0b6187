// Channel messages and reactions on one real node that owns the server (this
// device), with entries of other devices and accounts written into its
// documents as if they had synced; and one real exchange between nodes on
// loopback.
#include "src/commands/message/message.h"

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "core/blake3.h"
#include "core/schema_keys.h"
#include "core/standard.h"
#include "formats/groupkey.h"
#include "formats/schema_channel.h"
#include "formats/schema_dto.h"
#include "platform/shell/recording.h"
#include "src/commands/channel.h"
#include "src/commands/reaction.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/delivery/delivery.h"
#include "src/p2p/serving.h"
#include "src/standard/standard.h"
#include "tests/src/commands/loopback_commands.h"
#include "tests/src/commands/owned_server.h"
#include "tests/support/commands/answer.h"

namespace quor::commands::message {
namespace {

namespace docs = platform::docs;
namespace schema = core::schema;
using p2p::authority::testing::Device;
using p2p::authority::testing::MasterKey;
using schema::dto::MessageView;

// Only content already here: these documents' other writers are not nodes.
constexpr ContentBudget kLocalOnly{.wait = std::chrono::seconds(0), .fetch_until = std::chrono::nanoseconds(-1)};

// Exercises sending, listing, editing, deleting and reacting by two routes: call() goes through
// the shell and compares JSON text, while list() and the encode and decode tests use the functions
// directly for typed results. Messages can lie in the server document or in the conversation
// document, and listings merge the two. The helpers write entries there under chosen authors,
// times and keys, which sending does not allow. The account other has two devices and stranger has
// one, so rules about accounts can be told from rules about devices. The last tests run between
// loopback nodes, which share a channel before anything is sent.
class Messages : public testing::OwnedServer {
 protected:
  // The base set-up makes the server these devices join. Joining does not admit them in the sense
  // of a gated server; a test below depends on that.
  void SetUp() override {
    OwnedServer::SetUp();
    join(other, other_a);
    join(other, other_b);
    join(stranger, stranger_device);
  }

  std::vector<MessageView> list(const std::string& channel = "pub", std::optional<schema::Before> before = {},
                                std::uint32_t limit = 100) {
    // The error is read only if the expectation fails, so a good listing is not asked for one.
    auto listed = run(list_messages(*state, ns, channel, before, limit, kLocalOnly));
    EXPECT_TRUE(listed) << listed.error().display();
    return listed ? *listed : std::vector<MessageView>();
  }
  // A message without text gives a marker instead of being left out, so the number of lines is
  // still the number of messages. They come in the listing's order, oldest first.
  std::vector<std::string> texts(const std::string& channel = "pub") {
    std::vector<std::string> out;
    for (const MessageView& v : list(channel)) out.push_back(v.text.value_or("<none>"));
    return out;
  }

  schema::MessageEnvelope text_envelope(std::string text) {
    schema::MessageEnvelope e;
    e.text = std::move(text);
    return e;
  }
  // A message `by` wrote at `time` into `doc` (the server document unless
  // said), under the key layout given.
  void post(const docs::Author& by, std::uint64_t time, const std::string& id, const std::string& text,
            std::optional<docs::Doc> into = std::nullopt, bool legacy = false, std::string channel = "pub") {
    // The two layouts differ in their prefix alone. What follows is the time in twenty digits, the
    // device and the id, so the legacy key is made by cutting off one prefix and putting the other
    // in front.
    std::string key = schema::message_key(channel, time, by.id().to_string(), id);
    if (legacy) key = schema::legacy_message_prefix(channel) + key.substr(schema::message_prefix(channel).size());
    // The store must hold the author's key before it can write under that author. Importing at
    // each call spares the tests from keeping track of it.
    ASSERT_TRUE(stores.docs->import_author(by));
    // The content is plain JSON whatever the channel, so this suits open channels; in a private
    // one the message would not open.
    auto written = (into ? *into : *doc).set_bytes(by.id(), as_bytes(key), as_bytes(formats::json::write(text_envelope(text))));
    ASSERT_TRUE(written) << written.error().message();
  }
  docs::Doc conversation() {
    auto c = p2p::content::writing_doc(*state, ns);
    EXPECT_TRUE(c);
    return *c;
  }
  const docs::Author& me() { return node.identity().author(); }
  // Looks through every conversation document held for this server. Without a message id it
  // collects the whole channel.
  std::vector<schema::dto::MessageReactions> collect_reactions_here(const std::string& channel,
                                                                    std::optional<std::string_view> message) {
    auto held = p2p::content::conversation_docs(*state, ns);
    EXPECT_TRUE(held);
    auto found = reaction::collect_reactions(*held, channel, message);
    EXPECT_TRUE(found) << found.error().display();
    return found ? *found : std::vector<schema::dto::MessageReactions>();
  }
  // Asks for this exact author and key. With false, an entry that has been deleted counts as
  // absent.
  bool holds(const docs::Doc& d, const docs::Author& by, const std::string& key) {
    auto e = d.get_exact(by.id(), as_bytes(key), false);
    return e && *e;
  }

  MasterKey other = MasterKey::generate(), stranger = MasterKey::generate();
  Device other_a, other_b, stranger_device;
};

TEST_F(Messages, ContentIsStoredPlainOrSealedAndReadBackByTheChannelsRules) {
  const schema::MessageEnvelope envelope = text_envelope("hello");
  const std::string json = formats::json::write(envelope);
  // The channel pub is open, so the stored bytes are the envelope's JSON and nothing else.
  auto open = run(encode(*state, ns, "pub", envelope));
  ASSERT_TRUE(open);
  EXPECT_EQ(std::string(open->begin(), open->end()), json);

  auto sealed_bytes = run(encode(*state, ns, "sec", envelope));
  ASSERT_TRUE(sealed_bytes);
  auto sealed = formats::json::read<core::groupkey::SealedEnvelope>(ByteView(*sealed_bytes));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->epoch, 0u);

  // A key of an epoch the channel has moved past still opens its messages.
  describe("sec", true, 1);
  // The line above moved the channel to epoch 1, and sealing needs the key of the current epoch.
  // Without this step encode would refuse, as it does for the keyless channel at the end.
  ASSERT_TRUE(run(p2p::channelkeys::issue(*state, ns, "sec", 1, {state->account_id()})));
  auto at_one = run(encode(*state, ns, "sec", envelope));
  ASSERT_TRUE(at_one);
  EXPECT_EQ(formats::json::read<core::groupkey::SealedEnvelope>(ByteView(*at_one))->epoch, 1u);
  // A copy of a good envelope with just the epoch changed, so that it fails for want of a key and
  // not because it is malformed.
  core::groupkey::SealedEnvelope unknown_epoch = *sealed;
  unknown_epoch.epoch = 7;

  struct Case {
    const char* name;
    std::string channel;
    std::string bytes;
    bool opens;
  };
  const std::string sealed_text(sealed_bytes->begin(), sealed_bytes->end());
  // The same plain JSON opens in pub and in a channel not yet described, but not in sec, where
  // content has to be sealed. Cutting two characters off the end takes the closing brace with it,
  // so the last row is no longer JSON.
  const std::vector<Case> cases = {
      {"plain in an open channel", "pub", json, true},
      {"sealed, epoch 0 after the move to 1", "sec", sealed_text, true},
      {"sealed at the current epoch", "sec", std::string(at_one->begin(), at_one->end()), true},
      {"plain in a private channel", "sec", json, false},
      {"sealed with an epoch whose key is not held", "sec", formats::json::write(unknown_epoch), false},
      {"plain in a channel not described yet", "nowhere", json, true},
      {"truncated", "pub", json.substr(0, json.size() - 2), false},
  };
  for (const Case& c : cases) {
    auto decoded = run(decode(*state, ns, c.channel, as_bytes(c.bytes)));
    EXPECT_EQ(decoded.has_value(), c.opens) << c.name;
    // The value is compared only where opening was expected; a wrong opening has already been
    // reported one line up.
    if (decoded && c.opens) {
      EXPECT_EQ(*decoded, envelope) << c.name;
    }
  }
  // Once the channel is open again, what was sealed in it still opens.
  describe("sec", false, 2);
  EXPECT_EQ(run(decode(*state, ns, "sec", as_bytes(sealed_text))), envelope);
  // Reading and writing differ for a channel not yet described: plain content is read, but nothing
  // can be written while it is not known whether to seal it.
  EXPECT_EQ(run(encode(*state, ns, "nowhere", envelope)).error().display(), "that channel is not ready yet");
  // Described as private, but no key is issued for it.
  describe("keyless", true, 0);
  EXPECT_EQ(run(encode(*state, ns, "keyless", envelope)).error().display(),
            "permission denied: you do not hold this channel's key");
}

TEST_F(Messages, SendingKeepsTheMentionsWrittenAndTheIdsThePageProposes) {
  struct Case {
    std::string fields;
    std::optional<std::string> id;  // none: a fresh random id
    std::optional<std::vector<schema::dto::Mention>> mentions;
  };
  // The longest id that is taken. One character more does not refuse the message: the proposed id
  // is dropped and a random one used, as happens with a space, a dot or an empty id.
  const std::string sixty_four(64, 'x');
  // In the first row Ann is kept, with the spaces round the name trimmed, because a comma ends
  // @Ann; Bob is dropped because the underscore carries @Bob_ on into a longer word. In the second
  // row Ann is given twice and kept once. A mention whose name is not in the text is dropped too.
  const std::vector<Case> cases = {
      {R"("text":"hi @Ann, and @Bob_ and x@Ann","mentions":[{"accountId":"a","name":" Ann "},{"accountId":"b","name":"Bob"}],"clientId":")" +
           sixty_four + "\"",
       sixty_four, std::vector<schema::dto::Mention>{{"a", "Ann"}}},
      {R"j("text":"(@Ann)","mentions":[{"accountId":"a","name":"Ann"},{"accountId":"a","name":"Ann"}],"clientId":"ok_-1")j",
       "ok_-1", std::vector<schema::dto::Mention>{{"a", "Ann"}}},
      {R"("text":"nobody here","mentions":[{"accountId":"a","name":"Ann"}],"clientId":")" + sixty_four + "x\"",
       std::nullopt, std::nullopt},
      {R"("text":"@Ann","mentions":null,"clientId":"has space")", std::nullopt, std::nullopt},
      {R"("text":"","clientId":"")", std::nullopt, std::nullopt},
      {R"("text":"@Ann","mentions":[],"clientId":"dot.ted","replyTo":null)", std::nullopt, std::nullopt},
  };
  // Two sends can fall in the same millisecond and are then ordered by id, so the new message need
  // not be the last one listed. It is found as the one whose id has not been seen yet.
  std::set<std::string> seen;
  std::uint64_t first_time = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // Here the extra arguments bring their own leading comma, so that they may also be empty. A
    // send that worked answers null, not the message.
    ASSERT_EQ(call("send_message", args("," + c.fields)), "null");
    auto listed = list();
    const auto fresh = std::find_if(listed.begin(), listed.end(), [&](const MessageView& v) { return !seen.contains(v.id); });
    ASSERT_NE(fresh, listed.end());
    const MessageView& v = *fresh;
    seen.insert(v.id);
    // The time is part of a message's key, and is needed below to look the first message up again.
    if (seen.size() == 1) first_time = v.timestamp_ms;
    if (c.id) {
      EXPECT_EQ(v.id, *c.id);
    } else {
      EXPECT_TRUE(v.id.size() == 32 && v.id.find_first_not_of("0123456789abcdef") == std::string::npos) << v.id;
    }
    // When no mention survives, the message has none at all and not an empty list.
    EXPECT_EQ(v.mentions, c.mentions);
    EXPECT_EQ(v.author_node_id, state->device_id());
  }
  // Every send is in the ledger with its stored body.
  const auto records = state->ledger().records();
  // One record for each send, in the order sent, so the first belongs to the row with the
  // 64-character id.
  ASSERT_EQ(records.size(), cases.size());
  EXPECT_EQ(records[0].message_id, sixty_four);
  EXPECT_TRUE(records[0].files.empty());
  const std::string key = schema::message_key("pub", first_time, state->device_id(), sixty_four);
  auto stored = conversation().get_exact(me().id(), as_bytes(key), false);
  ASSERT_TRUE(stored && *stored);
  // The ledger names a body by the hash of its stored content, the same hash the document entry
  // carries.
  EXPECT_EQ(records[0].body, (*stored)->entry.content_hash.to_hex());
}

TEST_F(Messages, SendingIsRefusedWhereItCannotBeReadOrIsNotReady) {
  // Private, with no key issued: this device owns the server and still cannot write here.
  describe("keyless", true, 0);
  EXPECT_EQ(call("send_message", args(R"(,"text":"x")", "keyless")),
            "rejected: permission denied: you do not hold this channel's key");
  EXPECT_EQ(call("send_message", args(R"(,"text":"x")", "nowhere")), "rejected: that channel is not ready yet");
  // A slash separates the parts of a key, so an id that holds one would shift the parts after it.
  EXPECT_EQ(call("send_message", args(R"(,"text":"x")", "a/b")), "rejected: invalid channel id");
  // A refused send leaves no record behind that would wait for a delivery.
  EXPECT_TRUE(state->ledger().records().empty());
  EXPECT_TRUE(list("keyless").empty());
  // A sealed send reads back here.
  ASSERT_EQ(call("send_message", args(R"(,"text":"quiet")", "sec")), "null");
  EXPECT_EQ(texts("sec"), std::vector<std::string>{"quiet"});
}

TEST_F(Messages, TheLimitMustBeAnUnsigned32BitNumberAndACursorNeedsAllItsKeys) {
  // With one message present, an empty reply can only be due to the limit and not to an empty
  // channel.
  post(other_a.author, 5, "m", "one");
  // 4294967296 is 2^32, one more than the type can hold; the largest value that fits, 4294967295,
  // is accepted further down.
  for (const char* bad : {R"("100")", "-1", "4294967296", "1.5"})
    EXPECT_TRUE(call("list_messages", args(std::string(R"(,"limit":)") + bad))
                    .starts_with("rejected: the argument limit of list_messages does not fit"))
        << bad;
  // A null limit counts as a missing one, whereas a null cursor is accepted below and means the
  // newest page.
  EXPECT_EQ(call("list_messages", args(R"(,"limit":null)")), "rejected: list_messages needs the argument limit");
  EXPECT_EQ(call("list_messages", args("")), "rejected: list_messages needs the argument limit");
  EXPECT_EQ(call("list_messages", args(R"(,"limit":0)")), "[]");
  // This cursor has no author. Time and id alone do not mark a place, because two devices can use
  // the same id in the same millisecond.
  EXPECT_TRUE(call("list_messages", args(R"(,"before":{"timestampMs":9,"id":"m"},"limit":5)"))
                  .starts_with("rejected: the argument before of list_messages does not fit"));
  const std::string all = call("list_messages", args(R"(,"before":null,"limit":4294967295)"));
  auto views = formats::json::read<std::vector<MessageView>>(std::string_view(all));
  ASSERT_TRUE(views) << all;
  EXPECT_EQ(views->size(), 1u);
}

// A listing trusts no entry by its key alone: the account or device behind the entry's author
// decides whether it counts. The messages have rising times, so the expected texts stand in the
// order posted.
TEST_F(Messages, ListingAppliesDeletionsRemovalsAndForgeries) {
  // Deleted by its author's other device: hidden. By another account: not.
  post(other_a.author, 10, "del-by-twin", "gone");
  // The deletion key holds the channel and the id, but not who sent the message. What makes it
  // count is its author: this device shares the sender's account, the stranger's does not.
  put(other_b.author, schema::redaction_key("pub", "del-by-twin"), "\x01");
  post(other_a.author, 11, "del-by-stranger", "stays");
  put(stranger_device.author, schema::redaction_key("pub", "del-by-stranger"), "\x01");
  // A deletion key with more after the id deletes nothing.
  post(other_a.author, 12, "x", "kept too");
  put(other_a.author, schema::redaction_key("pub", "x") + "/more", "\x01");
  // Another device's key written by the stranger is skipped, and a same-id
  // message under the stranger's own name hides nothing.
  post(other_a.author, 13, "shared-id", "original");
  // post() puts the author's own device into the key, so the forgery is written by hand: the key
  // names the other account's device while the entry is signed by the stranger.
  ASSERT_TRUE(stores.docs->import_author(stranger_device.author));
  ASSERT_TRUE(doc->set_bytes(stranger_device.author.id(),
                             as_bytes(schema::message_key("pub", 14, other_a.id(), "shared-id")),
                             as_bytes(formats::json::write(text_envelope("forged")))));
  // An id is unique per device at most, so both messages that use this one are listed.
  post(stranger_device.author, 15, "shared-id", "stranger's own");
  EXPECT_EQ(texts(), (std::vector<std::string>{"stays", "kept too", "original", "stranger's own"}));

  // The stranger's account removed at 100: before stays, from 100 on goes.
  schema::RemovedMember removal{.removed_at = 100, .removed_by = state->account_id()};
  // Written under the owner's author. The removal compares message times with removed_at, so what
  // was sent earlier stays readable.
  put_record(me(), schema::removed_member_key(stranger.account_id()), removal);
  post(stranger_device.author, 99, "before", "before removal");
  post(stranger_device.author, 100, "at", "at removal");
  const auto shown = texts();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "before removal"), shown.end());
  EXPECT_EQ(std::find(shown.begin(), shown.end(), "at removal"), shown.end());
}

TEST_F(Messages, AGatedServerListsOnlyItsAdmittedAuthors) {
  post(me(), 1, "own", "owner's");
  post(other_a.author, 2, "theirs", "member's");
  // Both are listed while the server is open, so what disappears below is the gate's doing.
  EXPECT_EQ(texts().size(), 2u);
  server.gated = true;
  // Changing the fixture's copy has no effect by itself; the listing reads the server's written
  // metadata.
  ASSERT_TRUE(run(p2p::authority::write_server_meta(*state, ns, server, state->account_id())));
  // The other account joined in set-up but holds no admission, and its message is left out of the
  // listing, not removed from the document.
  EXPECT_EQ(texts(), std::vector<std::string>{"owner's"});
}

TEST_F(Messages, PagesAreNewestFirstCutAtTheLimitAndContinueBelowTheCursor) {
  docs::Doc c = conversation();
  // Equal times are ordered by id; the cursor splits one millisecond by
  // (author, id).
  post(other_a.author, 50, "b", "50b", c);
  post(other_a.author, 50, "a", "50a", c);
  post(other_b.author, 50, "a", "50a by b", c);
  // Older messages at 1 to 5 ms fill the pages once those at 50 ms are used up.
  for (int t = 1; t <= 5; ++t) post(other_a.author, t, "m" + std::to_string(t), std::to_string(t), c);
  std::vector<std::string> ids;
  // All three newest messages are at 50 ms and come back in ascending order: a, a, b. The device
  // is left out of the text, since which of the two called a comes first depends on random device
  // ids.
  for (const MessageView& v : list("pub", std::nullopt, 3)) ids.push_back(v.id + "@" + std::to_string(v.timestamp_ms));
  EXPECT_EQ(ids, (std::vector<std::string>{"a@50", "a@50", "b@50"}));

  // The cursor is the place of 50b itself, and a page holds what lies strictly below it.
  const schema::Before cursor{.timestamp_ms = 50, .author_node_id = other_a.id(), .id = "b"};
  std::vector<std::string> page;
  for (const MessageView& v : list("pub", cursor, 3)) page.push_back(v.text.value_or(""));
  // Below (50, a's device, "b"): "50a" by the same device, then 5 and 4; b's
  // device sorts either side of a's, so its "a" only when its id is lower.
  std::vector<std::string> want{"4", "5", "50a"};
  // Device ids are random, so either order can occur. If b's is the lower, its message takes one
  // of the three places and 4 falls off the page.
  if (other_b.id() < other_a.id()) want = {"5", "50a", "50a by b"};
  // Both sides are sorted because what matters here is which messages the page holds, not their
  // order.
  std::sort(page.begin(), page.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(page, want);
  // Nothing is older than the message at 1 ms, so a cursor there gives an empty page, which is how
  // paging ends.
  EXPECT_TRUE(list("pub", schema::Before{.timestamp_ms = 1, .author_node_id = other_a.id(), .id = "m1"}, 3).empty());
}

// The four entries agree on time, device and id and are therefore one message. Each has its own
// text, so the one line listed tells which copy won: the conversation goes before the server
// document, and the current layout before the legacy one.
TEST_F(Messages, OneMessageInBothDocumentsAndLayoutsIsListedOnceFromTheConversation) {
  docs::Doc c = conversation();
  post(other_a.author, 7, "same", "legacy, server document", std::nullopt, true);
  post(other_a.author, 7, "same", "current, server document");
  post(other_a.author, 7, "same", "legacy, conversation", c, true);
  post(other_a.author, 7, "same", "current, conversation", c);
  EXPECT_EQ(texts(), std::vector<std::string>{"current, conversation"});
}

TEST_F(Messages, ContentThatCannotBeFetchedIsSkippedWithOneWarningAndShowsOnceHere) {
  const std::string body = formats::json::write(text_envelope("late"));
  ASSERT_TRUE(stores.docs->import_author(other_a.author));
  // The entry is signed by hand with the document's secret and the author, because set_bytes would
  // store the content along with it. The result is an entry that has arrived ahead of its body.
  auto secret = doc->secret();
  ASSERT_TRUE(secret && *secret);
  const std::string key = schema::message_key("pub", 3, other_a.id(), "late");
  // Hash and length are those of the real body, so adding that body later is enough to complete
  // the entry.
  docs::Entry e{ns, other_a.author.id(), Bytes(key.begin(), key.end()), 1, core::blake3::hash(as_bytes(body)),
                body.size()};
  ASSERT_TRUE(stores.docs->store()->insert(docs::SignedEntry::sign(e, **secret, other_a.author)));
  // A readable message beside the missing one shows that the listing goes on past the gap.
  post(other_a.author, 2, "early", "here");
  EXPECT_EQ(texts(), std::vector<std::string>{"here"});
  // One listing has run so far, so there is one warning, and it names the message left out.
  const auto warned = log_lines("message content could not be fetched, skipping");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("late"), std::string::npos);
  // The content is found by its hash. The entry is not written again, and the next listing picks
  // the message up.
  ASSERT_TRUE(stores.blobs->add_bytes(as_bytes(body)));
  EXPECT_EQ(texts(), (std::vector<std::string>{"here", "late"}));
}

TEST_F(Messages, EditsRewriteOwnMessagesInPlaceAndKeepWhatTheyCarried) {
  for (const char* blank : {"", "   ", "\\n\\t", "\u3000"})
    EXPECT_EQ(call("edit_message", fmt::format(R"({{"namespaceId":"nonsense","channelId":"pub","messageId":"m","timestampMs":1,"text":"{}"}})", blank)),
              "rejected: an edited message can't be empty — delete it instead")
        << blank;

  // A file message with its caption, attribution and a mention.
  schema::MessageEnvelope file = text_envelope("see @Ann here");
  file.kind = schema::MessageKind::file;
  file.attachments = std::vector<schema::Attachment>{{"hash", "a.png", 3, "image/png", std::nullopt}};
  file.attribution = "via gif";
  file.mentions = std::vector<schema::Mention>{{"acc", "Ann"}};
  file.reply_to = schema::ReplyRef{"earlier", 1, other_a.id()};
  // Under this device's own id, since a message can be edited only where it was sent. The fixed
  // time lets the edits below name it exactly.
  const std::string key = schema::message_key("pub", 20, state->device_id(), "f");
  ASSERT_TRUE(conversation().set_bytes(me().id(), as_bytes(key), as_bytes(formats::json::write(file))));
  // The text's quotation mark is left open here; each use closes it.
  const std::string edit = R"(,"messageId":"f","timestampMs":20,"text":")";
  EXPECT_EQ(call("edit_message", args(edit + R"(  a new caption, no mention  ")")), "null");
  auto listed = list();
  // The edit writes to the same key, so there is still one message and not an old and a new one.
  ASSERT_EQ(listed.size(), 1u);
  // The spaces round the new text are trimmed before it is stored.
  EXPECT_EQ(listed[0].text, "a new caption, no mention");
  EXPECT_EQ(listed[0].kind, schema::MessageKind::file);
  ASSERT_TRUE(listed[0].attachments);
  EXPECT_EQ((*listed[0].attachments)[0].filename, "a.png");
  EXPECT_EQ(listed[0].attribution, "via gif");
  EXPECT_EQ(listed[0].reply_to->message_id, "earlier");
  // Mentions are worked out afresh from the new text. It no longer holds @Ann, so that mention
  // goes, while the attachment, attribution and reply stay.
  EXPECT_EQ(listed[0].mentions, std::nullopt);
  EXPECT_TRUE(listed[0].edited_at);
  // The time is part of the key and orders the listing, so an edit leaves it alone and is marked
  // by edited_at instead.
  EXPECT_EQ(listed[0].timestamp_ms, 20u);

  // Only the exact time finds it; another device's message is edited there.
  EXPECT_EQ(call("edit_message", args(R"(,"messageId":"f","timestampMs":21,"text":"x")")),
            "rejected: that message is not here to edit");
  post(other_a.author, 30, "theirs", "theirs");
  EXPECT_EQ(call("edit_message", args(R"(,"messageId":"theirs","timestampMs":30,"text":"x")")),
            "rejected: that message was sent from another device — edit it there, or delete it");
  EXPECT_EQ(call("edit_message", args(R"(,"messageId":"a/b","timestampMs":30,"text":"x")")),
            "rejected: invalid message id");
}

TEST_F(Messages, AMessageThisDeviceCannotOpenIsNotRewritten) {
  core::groupkey::SealedEnvelope sealed;
  sealed.epoch = 9;  // a key this device never held
  sealed.nonce = "AAAAAAAAAAAAAAAA";
  sealed.ciphertext = "AAAA";
  const std::string key = schema::message_key("sec", 5, state->device_id(), "closed");
  const std::string stored = formats::json::write(sealed);
  ASSERT_TRUE(conversation().set_bytes(me().id(), as_bytes(key), as_bytes(stored)));
  // An edit carries over the attachments, reply and other fields of the old envelope. If that
  // cannot be opened there is nothing to carry, and writing anyway would lose them.
  EXPECT_EQ(call("edit_message", args(R"(,"messageId":"closed","timestampMs":5,"text":"new")", "sec")),
            "rejected: this device cannot open that message to change it");
  auto entry = conversation().get_exact(me().id(), as_bytes(key), false);
  ASSERT_TRUE(entry && *entry);
  // The entry still has the hash of the bytes stored above, so the refused edit wrote nothing over
  // them.
  EXPECT_EQ((*entry)->entry.content_hash, core::blake3::hash(as_bytes(stored)));
}

TEST_F(Messages, ALegacyMessageIsEditedUnderItsKeyAndDeletedFromBothDocuments) {
  docs::Doc c = conversation();
  // No document is named, so this goes into the server document, under the legacy prefix.
  post(me(), 40, "old", "from before", std::nullopt, true);
  // The time is padded to twenty digits, 40 becoming 00000000000000000040, so that keys sorted as
  // bytes are also in order of time.
  const std::string key = schema::legacy_message_prefix("pub") + fmt::format("{:020}/{}/old", 40, state->device_id());
  EXPECT_EQ(call("edit_message", args(R"(,"messageId":"old","timestampMs":40,"text":"edited")")), "null");
  // The edit keeps the legacy key but goes into the conversation; the server document keeps the
  // unedited copy. The listing below shows one message because the conversation's copy wins.
  EXPECT_TRUE(holds(c, me(), key));
  EXPECT_EQ(texts(), std::vector<std::string>{"edited"});
  EXPECT_EQ(call("delete_message", args(R"(,"messageId":"old","timestampMs":40)")), "null");
  EXPECT_FALSE(holds(c, me(), key));
  // The copy in the server document has to go as well, or the unedited text would stay behind
  // there.
  EXPECT_FALSE(holds(*doc, me(), key));
  EXPECT_TRUE(holds(c, me(), schema::redaction_key("pub", "old")));
  EXPECT_TRUE(texts().empty());
}

TEST_F(Messages, DeletionTakesExactlyOneKeyAndOnlyWhatTheAccountMayDelete) {
  docs::Doc c = conversation();
  // The key of a1 is the beginning of the key of a1b. A deletion by prefix would take both
  // messages.
  post(me(), 60, "a1", "a1", c);
  post(me(), 60, "a1b", "a1b", c);
  EXPECT_EQ(call("delete_message", args(R"(,"messageId":"a1","timestampMs":60)")), "null");
  EXPECT_EQ(texts(), std::vector<std::string>{"a1b"});
  EXPECT_TRUE(holds(c, me(), schema::message_key("pub", 60, state->device_id(), "a1b")));

  post(other_a.author, 61, "theirs", "theirs", c);
  EXPECT_EQ(call("delete_message", args(R"(,"messageId":"theirs","timestampMs":61)")),
            "rejected: that message is not yours to delete");
  // The refusal comes before anything is written.
  EXPECT_FALSE(holds(c, me(), schema::redaction_key("pub", "theirs")));
  // A wrong time finds nothing to check: the deletion is written, and hides
  // only what it applies to.
  EXPECT_EQ(call("delete_message", args(R"(,"messageId":"theirs","timestampMs":62)")), "null");
  EXPECT_TRUE(holds(c, me(), schema::redaction_key("pub", "theirs")));
  // The deletion just written does not hide the message, because it comes from another account
  // than the sender's. Owning the server makes no difference to that.
  EXPECT_EQ(texts(), (std::vector<std::string>{"a1b", "theirs"}));
}

std::string reactions_json(const std::vector<schema::dto::ReactionGroup>& groups) { return formats::json::write(groups); }

// A reaction is a key made of channel, message and emoji under its author, so repeating one
// rewrites the same entry instead of adding another.
TEST_F(Messages, ReactionsAreOnePerDeviceAndEmojiAndComeBackGroupedInByteOrder) {
  const std::string thirty_two(32, 'x');
  struct Case {
    std::string emoji;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {thirty_two, "null"},
      {thirty_two + "x", "rejected: not a usable reaction"},
      {"a/b", "rejected: not a usable reaction"},
      {"\\u0007", "rejected: not a usable reaction"},
      {"", "rejected: not a usable reaction"},
      {"\u2764", "null"},
      {"\u2764", "null"},  // the same again from this device
  };
  for (const Case& c : cases)
    EXPECT_EQ(call("add_reaction", args(R"(,"messageId":"m1","emoji":")" + c.emoji + "\"")), c.answer) << c.emoji;
  // Refused before the server is looked at.
  EXPECT_EQ(call("add_reaction", R"({"namespaceId":"nonsense","channelId":"pub","messageId":"m","emoji":"a/b"})"),
            "rejected: not a usable reaction");

  // Two devices of one account are two reactions; the server document's
  // older entries are read too.
  put(other_a.author, schema::reaction_key("pub", "m1", "\u2764"), "\x01");
  docs::Doc c = conversation();
  ASSERT_TRUE(stores.docs->import_author(other_b.author));
  // A reaction to m0 is written after those to m1, so the order below comes from sorting and not
  // from the order of writing.
  ASSERT_TRUE(c.set_bytes(other_b.author.id(), as_bytes(schema::reaction_key("pub", "m0", "+1")), as_bytes("\x01")));
  ASSERT_TRUE(c.set_bytes(other_b.author.id(), as_bytes(schema::reaction_key("pub", "m1", "\u2764")), as_bytes("\x01")));

  auto listed = collect_reactions_here("pub", std::nullopt);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].message_id, "m0");
  EXPECT_EQ(listed[1].message_id, "m1");
  ASSERT_EQ(listed[1].reactions.size(), 2u);
  EXPECT_EQ(listed[1].reactions[0].emoji, thirty_two);  // "x" sorts before the heart's lead byte
  EXPECT_EQ(listed[1].reactions[0].node_ids, std::vector<std::string>{state->device_id()});
  // The heart has three devices: this one and other_b in the conversation, and other_a in the
  // server document.
  const auto& heart = listed[1].reactions[1].node_ids;
  EXPECT_EQ(heart.size(), 3u);
  // This device added the heart twice and is counted once.
  EXPECT_EQ(std::count(heart.begin(), heart.end(), state->device_id()), 1);
  // The conversation is read before the server document.
  EXPECT_EQ(heart.back(), other_a.id());
  EXPECT_EQ(call("list_reactions", args("")), formats::json::write(listed));
  // The command for one message gives the groups alone, without the message id round them.
  EXPECT_EQ(call("list_message_reactions", args(R"(,"messageId":"m1")")), reactions_json(listed[1].reactions));
  EXPECT_EQ(call("list_message_reactions", args(R"(,"messageId":"none")")), "[]");
  EXPECT_EQ(call("list_message_reactions", args(R"(,"messageId":"")")), "[]");
  // "m1/" + an emoji is a prefix of m1's reactions, not a message of its own.
  EXPECT_EQ(call("list_message_reactions", args(R"(,"messageId":"m1/\u2764")")), "[]");
}

TEST_F(Messages, RemovingAReactionTakesItFromBothDocumentsAndOnlyThatOne) {
  put(me(), schema::reaction_key("pub", "m", "ok"), "\x01");  // an older one, in the server document
  // The same reaction now lies in both documents, so removing it from one would leave it showing.
  ASSERT_EQ(call("add_reaction", args(R"(,"messageId":"m","emoji":"ok")")), "null");
  // The key of ok is the beginning of the key of ok2, so a removal by prefix would take this one
  // too.
  ASSERT_EQ(call("add_reaction", args(R"(,"messageId":"m","emoji":"ok2")")), "null");
  put(other_a.author, schema::reaction_key("pub", "m", "ok"), "\x01");
  EXPECT_EQ(call("remove_reaction", args(R"(,"messageId":"m","emoji":"ok")")), "null");
  const std::string key = schema::reaction_key("pub", "m", "ok");
  EXPECT_FALSE(holds(conversation(), me(), key));
  EXPECT_FALSE(holds(*doc, me(), key));
  // The other device's ok stays: a removal reaches only this device's own reaction.
  auto left = collect_reactions_here("pub", "m");
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(left[0].reactions.size(), 2u);
  EXPECT_EQ(left[0].reactions[0].node_ids, std::vector<std::string>{other_a.id()});
  EXPECT_EQ(left[0].reactions[1].emoji, "ok2");
  // Nothing to remove, or an emoji that could never be added: null, no entry.
  EXPECT_EQ(call("remove_reaction", args(R"(,"messageId":"m","emoji":"never")")), "null");
  EXPECT_EQ(call("remove_reaction", args(R"(,"messageId":"m","emoji":"a/b")")), "null");
  // With true, deleted entries are found as well, so this shows that removing what was never there
  // leaves no deletion mark either.
  auto emptied = conversation().get_exact(me().id(), as_bytes(schema::reaction_key("pub", "m", "never")), true);
  ASSERT_TRUE(emptied);
  EXPECT_FALSE(*emptied);
}

// Real nodes: a member reads what the owner sent once the conversation has
// synced, its content fetched from the writer.
class MessagesBetweenNodes : public testing::LoopbackCommands {
 protected:
  // O, M and N share the server and its open channel "general", and O and N
  // sync their conversation documents with each other.
  void converse() {
    // Both helpers assert inside themselves, and such a failure ends only the helper. The wrappers
    // make converse() stop as well, and the tests wrap converse() the same way.
    ASSERT_NO_FATAL_FAILURE(found());
    ASSERT_NO_FATAL_FAILURE(join_members());
    schema::ChannelMeta general;
    general.name = "general";
    general.created_at = 1;
    general.created_by = o.device();
    o.write_record(schema::channel_meta_key("general"), general);
    // N has to know the channel before the tests list it there.
    ASSERT_TRUE(eventually([&] { return n.holds(*n.server, o.author(), schema::channel_meta_key("general")); }));

    auto at_o = p2p::content::writing_doc(*o.state, ns);
    auto at_n = p2p::content::writing_doc(*n.state, ns);
    ASSERT_TRUE(at_o && at_n);
    // Both nodes must arrive at the same conversation document by themselves; with two different
    // ones, syncing would bring no messages across.
    ASSERT_EQ(at_o->id(), at_n->id());
    // Each side is given the other's address and starts syncing on its own, so neither depends on
    // being found.
    ASSERT_TRUE(run(at_n->start_sync({o.addr()})));
    ASSERT_TRUE(run(at_o->start_sync({n.addr()})));
  }
  // N's listing of "general" once it shows `count` messages.
  std::vector<MessageView> seen_by_n(std::size_t count) {
    // The last listing is kept outside the wait, so that it can be returned. The count must match
    // exactly: if more messages turn up than asked for, the wait runs out and fails.
    std::vector<MessageView> seen;
    EXPECT_TRUE(eventually([&] {
      // The default budget is used here, unlike in the single-node tests, because N has to fetch
      // the bodies from O.
      auto listed = run(list_messages(*n.state, ns, "general", std::nullopt, 50));
      if (listed) seen = *listed;
      return seen.size() == count;
    }));
    return seen;
  }
};

TEST_F(MessagesBetweenNodes, AMemberSeesTheOwnersMessageAfterSync) {
  ASSERT_NO_FATAL_FAILURE(converse());
  Outgoing hello{.text = "hello from the owner"};
  ASSERT_TRUE(run(send_message(*o.state, ns, "general", hello)));
  const std::vector<MessageView> seen = seen_by_n(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "hello from the owner");
  EXPECT_EQ(seen[0].author_node_id, o.device());
}

TEST_F(MessagesBetweenNodes, DeliveriesNameTheDevicesThatTookEachMessageAndTheServersHost) {
  using p2p::delivery::DeliveryStatus;
  ASSERT_NO_FATAL_FAILURE(converse());
  const std::string server_args = R"({"namespaceId":")" + ns_text + "\"}";
  // Nothing has been sent yet, which gives an empty list and not a refusal.
  EXPECT_EQ(call(o, "message_deliveries", server_args), "[]");
  // The subscription is made before anything is sent, so no fetch by N can come ahead of it. The
  // ledger learns from this watcher which device took which body.
  platform::runtime::spawn(rt.executor(), p2p::serving::watch_devices(ctx(o), o.node.serving()->subscribe()));

  // The ids are chosen here so that each status below can be matched to its message.
  for (const char* id : {"first", "second"}) {
    Outgoing out{.text = id, .client_id = std::string(id)};
    ASSERT_TRUE(run(send_message(*o.state, ns, "general", out)));
  }
  // Another server's record is not this server's.
  o.state->ledger().track(platform::docs::NamespaceSecret::generate().id().to_string(), "elsewhere", "body", {});
  ASSERT_EQ(seen_by_n(2).size(), 2u);  // N fetched both bodies from O

  std::vector<DeliveryStatus> statuses;
  // N having a body and O having noted it are two different moments, so the statuses are asked for
  // until each message names one device.
  ASSERT_TRUE(eventually([&] {
    statuses = run(message_deliveries(ctx(o), ns));
    return statuses.size() == 2 && statuses[0].devices.size() == 1 && statuses[1].devices.size() == 1;
  }));
  // The statuses come in the order of sending, and the record tracked for another server is not
  // among them.
  EXPECT_EQ(statuses[0].message_id, "first");
  EXPECT_EQ(statuses[1].message_id, "second");
  for (const DeliveryStatus& s : statuses) {
    EXPECT_EQ(s.namespace_id, ns_text);
    EXPECT_FALSE(s.hosted);
    EXPECT_FALSE(s.on_host);
    EXPECT_EQ(s.devices, std::vector<std::string>{n.device()});
    EXPECT_TRUE(s.files.empty());
  }
  // The page gets the same, in the record's JSON form.
  const std::string answer = call(o, "message_deliveries", server_args);
  // The reply is read back and compared as values, so the check does not depend on how the JSON is
  // laid out.
  EXPECT_EQ(formats::json::read<std::vector<DeliveryStatus>>(std::string_view(answer)), statuses) << answer;

  // Once N hosts the server, its copy is the host's, not another device's.
  neighbours->bind(ns, n.addr());
  // Nothing is sent or fetched again. The same record of N's copy is read differently once N's
  // address is bound as the host: it moves from the devices to on_host.
  const std::vector<DeliveryStatus> hosted = run(message_deliveries(ctx(o), ns));
  ASSERT_EQ(hosted.size(), 2u);
  EXPECT_TRUE(hosted[0].hosted && hosted[0].on_host);
  EXPECT_TRUE(hosted[0].devices.empty());
  // M holds nothing it was sent.
  EXPECT_EQ(call(m, "message_deliveries", server_args), "[]");

  // A Standard server has no such deliveries to report and answers with an empty list. An id with
  // the same prefix that is too short does not parse and is refused.
  const std::string standard = "std-0123456789abcdef0123456789abcdef";
  o.state->standard().registry().add_server(*core::standard::ServerId::from_str(standard), "https://chat.example.org");
  EXPECT_EQ(call(o, "message_deliveries", R"({"namespaceId":")" + standard + "\"}"), "[]");
  EXPECT_EQ(call(o, "message_deliveries", R"({"namespaceId":"std-0123"})"), "rejected: invalid server id");
  EXPECT_EQ(call(o, "message_deliveries", "{}"), "rejected: message_deliveries needs the argument namespaceId");
}

}  // namespace
}  // namespace quor::commands::message
