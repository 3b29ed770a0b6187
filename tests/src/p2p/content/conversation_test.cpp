/*
 * Checks which document a server's messages are written into and which ones are read. writing_doc
 * derives a conversation document from the server's secret and records its id, while
 * conversation_docs lists the documents held, with the conversation ahead of the server document.
 * Writers share the secret, so they arrive at the same conversation without telling each other its
 * id. A member with read access only falls back to the server document.
 */
#include "src/p2p/content/conversation.h"

#include <gtest/gtest.h>

#include "core/content.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::content {
namespace {

using testing::LoopbackServer;
using testing::Peer;
namespace docs = platform::docs;

// A failed listing comes out as an empty list, so a test that expects nothing must check the
// result itself as well.
std::vector<std::string> ids(const error::AppResult<std::vector<Doc>>& listed) {
  std::vector<std::string> out;
  if (listed)
    for (const Doc& d : *listed) out.push_back(d.id().to_string());
  return out;
}

// Pins the derivation to a fixed answer: if it changed, devices deriving in different ways would
// write into different conversations.
TEST(ConversationSecret, ZeroServerSecretGivesTheKnownConversation) {
  const core::crypto::Seed zero{};
  const auto conversation = docs::NamespaceSecret::from_bytes(core::content::derive_secret(zero));
  EXPECT_EQ(conversation.id().to_string(), "7cb96ac004c9422079377d18040f200dfd7ace0a1d68042606a116c12fa81f95");
}

class ConversationTest : public LoopbackServer {
 protected:
  // The conversation every writer of the server derives.
  std::string expected_id() {
    auto secret = o.server->secret();
    // EXPECT, because ASSERT returns without a value and does not compile in a function that
    // returns one.
    EXPECT_TRUE(secret && *secret);
    return docs::NamespaceSecret::from_bytes(core::content::derive_secret((*secret)->bytes())).id().to_string();
  }
};

TEST_F(ConversationTest, TwoMembersDeriveTheSameConversationAndReadItFirst) {
  found();
  take_up(m);
  // Before anyone writes, readers see the server document alone.
  EXPECT_EQ(ids(conversation_docs(*m.state, ns)), std::vector{ns_text});

  for (Peer* p : {&o, &m}) {
    auto doc = writing_doc(*p->state, ns);
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->id().to_string(), expected_id());
    EXPECT_EQ(p->state->content_namespace(ns_text), doc->id());
    // Bodies are fetched when wanted, not by the store on its own.
    EXPECT_EQ(doc->download_policy(), docs::DownloadPolicy::nothing_except({}));
    // The comparison is ordered: the conversation has to come before the server document.
    EXPECT_EQ(ids(conversation_docs(*p->state, ns)), (std::vector{expected_id(), ns_text}));
  }
  // The record is in servers.json, not only in memory.
  auto records = m.state->server_records();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].content_namespace, expected_id());
}

TEST_F(ConversationTest, AReadOnlyMemberWritesIntoTheServerDocumentQuietly) {
  found();
  take_up(n, docs::CapabilityKind::kRead);
  // Log lines are compared before and after, so earlier ones that mention a conversation do not
  // count against this call.
  const std::size_t warnings = count("conversation");
  auto doc = writing_doc(*n.state, ns);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->id(), ns);
  EXPECT_EQ(n.state->content_namespace(ns_text), std::nullopt);
  EXPECT_EQ(count("conversation"), warnings);
}

TEST_F(ConversationTest, ALostConversationIsDerivedAgainUnderTheSameId) {
  found();
  // The record names a conversation the store does not hold.
  ASSERT_TRUE(o.state->set_content_namespace(ns_text, docs::NamespaceSecret::generate().id()));
  // A recorded conversation that is not held is left out of the listing and does not make it fail.
  EXPECT_EQ(ids(conversation_docs(*o.state, ns)), std::vector{ns_text});

  auto doc = writing_doc(*o.state, ns);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->id().to_string(), expected_id());
  EXPECT_EQ(ids(conversation_docs(*o.state, ns)), (std::vector{expected_id(), ns_text}));
}

// Reading and writing differ here: an absent server lists as an empty success, but asking where to
// write is an error.
TEST_F(ConversationTest, WithoutTheServerThereIsNothingToReadAndNowhereToWrite) {
  const docs::NamespaceId absent = docs::NamespaceSecret::generate().id();
  auto listed = conversation_docs(*o.state, absent);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_TRUE(listed->empty());
  auto doc = writing_doc(*o.state, absent);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().display(), "not found: server");
  // Nothing recorded: leaving does nothing and says nothing.
  const std::size_t warnings = count("could not stop a server's conversation syncing");
  leave(*o.state, absent);
  EXPECT_EQ(count("could not stop a server's conversation syncing"), warnings);
}

}  // namespace
}  // namespace quor::p2p::content
