// The entry handler's dispatch on keys and the families it handles itself:
// server metadata, host bindings, reactions and the keys it leaves alone.
#include <gtest/gtest.h>

#include <string>

#include "tests/src/p2p/sync/handler_fixture.h"

namespace quor::p2p::sync::testing {
namespace {

namespace schema = core::schema;

// Feeds single entries to the entry handler and checks its answer together with the events and log
// lines it leaves. True means the handler is done with the entry, and false means the entry should
// be handed in again, as when its content has not arrived. Records go into the document first, and
// the handler judges an entry against what is stored at that moment. Tests that need a known
// server therefore join the owner's founding device and pin it before writing any metadata.
class HandlerTest : public HandlerFixture {
 protected:
  const MasterKey owner = MasterKey::generate();
  const Device founding;
};

TEST_F(HandlerTest, ServerMetadataWaitsForItsContentThenUpdatesTheServer) {
  join(owner, founding);
  ASSERT_TRUE(state->remember_server(ns_text, founding.id()));
  const std::string bytes = formats::json::write(meta(founding, owner.account_id(), "garden"));
  // Only the hash and length of the content go into the entry. The bytes stay out of the blob
  // store until later, which makes the state of a record that arrived ahead of its content.
  const auto hash = core::blake3::hash(as_bytes(bytes));
  auto secret = doc->secret();
  ASSERT_TRUE(secret && *secret);
  ASSERT_TRUE(stores.docs->import_author(founding.author));
  docs::Entry e{ns, founding.author.id(), Bytes(schema::kServerMetaKey.begin(), schema::kServerMetaKey.end()),
                schema::now_millis() * 1000, hash, bytes.size()};
  ASSERT_TRUE(stores.docs->store()->insert(docs::SignedEntry::sign(e, **secret, founding.author)));

  EXPECT_FALSE(handle(e));
  EXPECT_EQ(log_lines("server meta content not available yet, will retry").size(), 1u);
  EXPECT_TRUE(events("server-updated").empty());

  // Nothing but the blob changes between the two calls: the same entry is handed in again, so the
  // new answer and the event come from the content alone.
  ASSERT_TRUE(stores.blobs->add_bytes(as_bytes(bytes)));
  EXPECT_TRUE(handle(e));
  const auto got = events("server-updated");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "{\"server\":{\"namespaceId\":\"" + ns_text + "\",\"name\":\"garden\",\"ownerNodeId\":\"" +
                        founding.id() + "\",\"ownerAccount\":\"" + owner.account_id() +
                        "\",\"gated\":false,\"createdAt\":1,\"iconHash\":null,\"iconMime\":null,\"removed\":false,"
                        "\"host\":null}}");
}

TEST_F(HandlerTest, ServerMetadataThatDoesNotDecodeOrIsNotBelievedChangesNothing) {
  join(owner, founding);
  ASSERT_TRUE(state->remember_server(ns_text, founding.id()));
  // The content is here but does not parse. The answer is true because the entry's hash fixes its
  // bytes, so a retry would read the same text again.
  put(founding.author, schema::kServerMetaKey, "not json");
  EXPECT_TRUE(handle(founding.author, schema::kServerMetaKey));
  EXPECT_EQ(log_lines("failed to decode server meta").size(), 1u);

  // The stranger names itself and a fresh account as owner, but the pinned founding device is
  // another one. The empty event list below covers both this record and the undecodable one.
  const Device stranger;
  put_record(stranger.author, schema::kServerMetaKey, meta(stranger, MasterKey::generate().account_id(), "mine now"));
  EXPECT_TRUE(handle(stranger.author, schema::kServerMetaKey));
  EXPECT_TRUE(events("server-updated").empty());
}

TEST_F(HandlerTest, TheServerShowsRemovedWhenItsRemovalsNameThisDevice) {
  join(owner, founding);
  ASSERT_TRUE(state->remember_server(ns_text, founding.id()));
  put_record(founding.author, schema::kServerMetaKey, meta(founding, owner.account_id()));
  // The removal itself is never handed to the handler, so the flag in the event has to come from a
  // lookup made while the metadata is handled.
  put_record(founding.author, schema::removed_member_key(state->device_id()), schema::RemovedMember{9, "x"});
  EXPECT_TRUE(handle(founding.author, schema::kServerMetaKey));
  ASSERT_EQ(events("server-updated").size(), 1u);
  EXPECT_NE(events("server-updated")[0].find("\"removed\":true"), std::string::npos) << events("server-updated")[0];
}

TEST_F(HandlerTest, AHostBindingWhoseContentIsMissingWaitsSilently) {
  put_missing(founding.author, schema::kServerHostKey);
  EXPECT_FALSE(handle(founding.author, schema::kServerHostKey));
  EXPECT_TRUE(log_lines(std::string(kTarget)).empty());
}

TEST_F(HandlerTest, ReactionsAddedOrTakenBackBothAskThePageToReadAgain) {
  const std::string key = schema::reaction_key("c1", "m1", "👍");
  put(founding.author, key, "{}");
  EXPECT_TRUE(handle(founding.author, key));
  // Both events carry the same payload, with no hint of added or taken back, so the page has to
  // read the reactions to learn which it was.
  EXPECT_TRUE(handle(empty_entry(founding.author, key)));
  const std::string expected =
      "{\"namespaceId\":\"" + ns_text + "\",\"channelId\":\"c1\",\"messageId\":\"m1\"}";
  EXPECT_EQ(events("reactions-changed"), (std::vector<std::string>{expected, expected}));
}

TEST_F(HandlerTest, KeysOfOtherRecordsAreDoneWithoutEffect) {
  for (const std::string& key :
       {schema::handover_key("a"), schema::invite_key("i"), schema::channel_deletion_key("c"),
        schema::channel_key_key("c", 1, "a"), std::string("server/meta/more"), std::string("react/"),
        std::string("")}) {
    // The entry is built by hand and never stored. Its length of 2 keeps it from looking like a
    // deletion, and since no blob holds its content, a handler that waited for the content would
    // answer false.
    docs::Entry e;
    e.namespace_id = ns;
    e.author = founding.author.id();
    e.key = Bytes(key.begin(), key.end());
    e.content_hash = core::blake3::hash(as_bytes("{}"));
    e.content_len = 2;
    EXPECT_TRUE(handle(e)) << key;
  }
  EXPECT_TRUE(shell->emitted().empty());
  EXPECT_TRUE(log_lines(std::string(kTarget)).empty());
}

}  // namespace
}  // namespace quor::p2p::sync::testing
