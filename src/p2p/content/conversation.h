// A server's conversation: the second document beside the server document
// that holds its messages, reactions and deletions. Every device that can
// write the server document derives the same conversation from the server's
// secret, so members need no further key exchange; the conversation is lazy
// (its bodies are fetched when wanted), which keeps the server document's
// structure quick to sync.
#pragma once

#include <optional>
#include <vector>

#include "platform/docs/docs.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::content {

using platform::docs::Doc;
using platform::docs::NamespaceId;

// The document a server's conversation entries are written into: the
// conversation, derived when this device has not recorded it yet (or lost
// it), else the server document itself, as on servers without one.
error::AppResult<Doc> writing_doc(state::AppState& state, const NamespaceId& server);

// Derives the conversation of a server whose document is open here, holds it
// for writing, makes it fetch no content by itself and records where it is.
// None when this device cannot write the server document, or the
// conversation cannot be held (logged).
std::optional<Doc> ensure(state::AppState& state, const NamespaceId& server, const Doc& server_doc);

// The documents to read a server's conversation from: the recorded
// conversation first, then the server document, each only when held here.
// Nothing is derived.
error::AppResult<std::vector<Doc>> conversation_docs(state::AppState& state, const NamespaceId& server);

// Stops syncing the recorded conversation; its record and data stay.
void leave(state::AppState& state, const NamespaceId& server);

}  // namespace quor::p2p::content
