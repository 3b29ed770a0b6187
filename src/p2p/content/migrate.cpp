#include "src/p2p/content/migrate.h"

#include <utility>

#include "core/content.h"
#include "platform/docs/docs.h"
#include "src/logging.h"
#include "src/p2p/content/log_target.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::content {
namespace {

constexpr std::string_view kClearFailed = "could not clear this device's history from the server's document";
namespace docs = platform::docs;

// Where history lived before conversations; "channel/" also holds channel
// metadata, which is not history and stays.
constexpr std::string_view kScanned[] = {"msg/", "react/", "del/", "channel/"};

Result<docs::Doc> open_here(const state::AppState& state, const NamespaceId& id, std::string_view missing) {
  auto doc = QUOR_TRY(state.node().stores().first->open(id));
  if (!doc) return fail(std::string(missing));
  return *std::move(doc);
}

}  // namespace

std::string clearing_prefix(std::string_view key) {
  constexpr std::string_view kChannel = "channel/";
  if (key.size() > kChannel.size() && key.starts_with(kChannel)) {
    const auto slash = key.find('/', kChannel.size());
    if (slash != std::string_view::npos) return std::string(key.substr(0, slash)) + "/msg/";
  }
  const auto slash = key.find('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(0, slash + 1));
}

Result<std::set<std::string>> copy_own(state::AppState& state, const NamespaceId& server) {
  const docs::Doc server_doc = QUOR_TRY(open_here(state, server, "server not here"));
  const auto recorded = state.content_namespace(server.to_string());
  if (!recorded) return fail("the server's conversation is not known yet");
  const docs::Doc conversation = QUOR_TRY(open_here(state, *recorded, "conversation not here"));
  const docs::AuthorId author = state.node().identity().author().id();

  std::set<std::string> prefixes;
  for (std::string_view scanned : kScanned) {
    auto listed = QUOR_TRY(server_doc.query(docs::Query::key_prefix(as_bytes(scanned)).by_author(author)));
    const auto own = QUOR_TRY(listed.collect());
    for (const docs::SignedEntry& signed_entry : own) {
      const docs::Entry& entry = signed_entry.entry;
      if (entry.is_empty() || !core::content::is_content_key(entry.key)) continue;
      prefixes.insert(clearing_prefix(as_chars(entry.key)));
      // Copied before, or deleted in the conversation since: neither is
      // written over nor brought back.
      const auto there = QUOR_TRY(conversation.get_exact(author, entry.key, true));
      if (there) continue;
      QUOR_TRY(conversation.set_hash(author, entry.key, entry.content_hash, entry.content_len));
    }
  }
  return prefixes;
}

void clear_own(state::AppState& state, const NamespaceId& server, const std::set<std::string>& prefixes) {
  const std::string server_text = server.to_string();
  auto server_doc = open_here(state, server, "server not here");
  if (!server_doc) {
    logging::warn(kTarget, kClearFailed, {{"server", server_text}, {"err", server_doc.error().chain()}});
    return;
  }
  const docs::AuthorId author = state.node().identity().author().id();
  for (const std::string& prefix : prefixes) {
    if (auto cleared = server_doc->delete_prefix(author, as_bytes(prefix)); !cleared) {
      logging::warn(kTarget, kClearFailed, {{"server", server_text}, {"err", cleared.error().chain()}});
      return;
    }
  }
  logging::info(kTarget, "this device's history now lives in the server's conversation", {{"server", server_text}});
}

Task<void> migrate(std::shared_ptr<state::AppState> state, std::shared_ptr<platform::runtime::Notify> synced,
                   NamespaceId server) {
  const std::string server_text = server.to_string();
  auto first = copy_own(*state, server);
  if (!first) {
    logging::warn(kTarget, "could not move this device's history", {{"server", server_text}, {"err", first.error().chain()}});
    co_return;
  }
  if (first->empty()) co_return;
  logging::info(kTarget, "moving this device's history into the server's conversation",
                {{"server", server_text}, {"kinds", std::to_string(first->size())}});
  // Nothing is deleted before the copies exist on another device.
  co_await synced->notified();
  auto second = copy_own(*state, server);
  if (!second) {
    logging::warn(kTarget, "could not move this device's history", {{"server", server_text}, {"err", second.error().chain()}});
    co_return;
  }
  clear_own(*state, server, *second);
}

}  // namespace quor::p2p::content
