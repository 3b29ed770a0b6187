/*
 * Finds a server's conversation in two ways: by the namespace id recorded in the app state, or by
 * deriving its secret from the server document's secret, importing that namespace and recording
 * its id. Writing tries the record first and derives only when that finds nothing. Reading and
 * leaving use the record alone, so they see a conversation only once its id has been recorded.
 */
#include "src/p2p/content/conversation.h"

#include <string>
#include <utility>

#include "core/content.h"
#include "src/logging.h"
#include "src/p2p/content/log_target.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::content {
namespace {

namespace docs = platform::docs;

std::shared_ptr<docs::Docs> store_of(const state::AppState& state) { return state.node().stores().first; }

// The recorded conversation when the store holds it; none when nothing is
// recorded or it is gone.
Result<std::optional<Doc>> open_recorded(state::AppState& state, const std::string& server_text) {
  const auto recorded = state.content_namespace(server_text);
  if (!recorded) return std::optional<Doc>();
  return with_context(store_of(state)->open(*recorded), "opening a server's conversation");
}

}  // namespace

error::AppResult<Doc> writing_doc(state::AppState& state, const NamespaceId& server) {
  const std::string server_text = server.to_string();
  auto recorded = open_recorded(state, server_text);
  if (!recorded) return fail(std::move(recorded).error());
  // The outer layer is the store's success and the inner one whether a document was found: a store
  // error has already ended the call, so only a plain absence goes on to deriving.
  if (*recorded) return **std::move(recorded);

  auto server_doc = with_context(store_of(state)->open(server), "opening server");
  if (!server_doc) return fail(std::move(server_doc).error());
  if (!*server_doc) return fail(error::AppError::not_found("server"));
  // None covers both a missing secret and a failed import; the entry then goes into the server
  // document, which conversation_docs reads as well.
  if (auto conversation = ensure(state, server, **server_doc)) return *std::move(conversation);
  return **std::move(server_doc);
}

std::optional<Doc> ensure(state::AppState& state, const NamespaceId& server, const Doc& server_doc) {
  // Only a device that may write the server document holds its secret; a
  // reader cannot derive the conversation and says nothing about it.
  auto secret = server_doc.secret();
  if (!secret || !*secret) return std::nullopt;
  const auto conversation_secret =
      docs::NamespaceSecret::from_bytes(core::content::derive_secret((*secret)->bytes()));

  const std::string server_text = server.to_string();
  auto conversation = store_of(state)->import_namespace(conversation_secret);
  if (!conversation) {
    logging::warn(kTarget, "could not open a server's conversation",
                  {{"server", server_text}, {"err", conversation.error().chain()}});
    return std::nullopt;
  }
  // Bodies come when a message is fresh or looked at, never all at once.
  if (auto lazy = conversation->set_download_policy(docs::DownloadPolicy::nothing_except({})); !lazy) {
    // Not fatal: the conversation is still recorded and returned.
    logging::warn(kTarget, "could not make a server's conversation lazy",
                  {{"server", server_text}, {"err", lazy.error().chain()}});
  }
  // If this fails, the returned document still works for the caller, but later lookups cannot find
  // it by this record; the next writing_doc that finds none derives it again.
  if (auto recorded = state.set_content_namespace(server_text, conversation->id()); !recorded) {
    logging::warn(kTarget, "could not remember where a server's conversation is",
                  {{"server", server_text}, {"err", recorded.error().chain()}});
  }
  return *std::move(conversation);
}

error::AppResult<std::vector<Doc>> conversation_docs(state::AppState& state, const NamespaceId& server) {
  std::vector<Doc> out;
  out.reserve(2);
  auto recorded = open_recorded(state, server.to_string());
  if (!recorded) return fail(std::move(recorded).error());
  if (*recorded) out.push_back(**std::move(recorded));
  auto server_doc = with_context(store_of(state)->open(server), "opening server");
  if (!server_doc) return fail(std::move(server_doc).error());
  // Holding neither document gives an empty list, not the not-found error writing_doc returns.
  if (*server_doc) out.push_back(**std::move(server_doc));
  return out;
}

void leave(state::AppState& state, const NamespaceId& server) {
  const std::string server_text = server.to_string();
  auto recorded = open_recorded(state, server_text);
  // A failed lookup ends quietly, like an absent record, and nothing is derived just to be left.
  if (!recorded || !*recorded) return;
  if (auto left = (*recorded)->leave(); !left) {
    logging::warn(kTarget, "could not stop a server's conversation syncing",
                  {{"server", server_text}, {"err", left.error().chain()}});
  }
}

}  // namespace quor::p2p::content
