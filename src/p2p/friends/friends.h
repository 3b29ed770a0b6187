// Which devices an account has, as friends and our own devices see it: the
// writers of an account's card document, and this account's other devices.
#pragma once

#include "platform/runtime/task.h"

#include <optional>
#include <string>
#include <vector>

#include "core/schema_dto.h"
#include "formats/friend_card.h"
#include "platform/docs/keys.h"
#include "platform/net/node_addr.h"

namespace quor::p2p::state {
class AppState;
struct FriendRecord;
}

namespace quor::p2p::friends {

// The keys of a card document; every device of the account writes its own
// copy of each under its own author.
inline constexpr std::string_view kCardKey = "card";
inline constexpr std::string_view kFriendLinkPrefix = "friend/";
inline constexpr std::string_view kSharedServerPrefix = "server/";

// The distinct authors of the document's card entries, in author order.
// Never fails: an absent or unreadable document has no writers.
std::vector<std::string> doc_writers(const state::AppState& state, const platform::docs::NamespaceId& ns);

// This account's other devices: the remembered ones, then the writers of
// our card document, each once, never this device. The writers found only
// in the card are remembered from now on.
std::vector<platform::net::NodeAddr> our_devices(state::AppState& state);

// Appends to `out`, in order, each id of `ids` that reads as a device key,
// is not `self` and is not in `out` yet.
void append_devices(std::vector<platform::net::NodeAddr>& out, const std::vector<std::string>& ids,
                    std::string_view self);

// What a card document holds, read in one pass: its card (the smallest
// author's), every device's copy of the servers it offers and the devices
// that wrote a card, in author order.
struct CardDocument {
  std::optional<Card> card;
  std::vector<SharedServer> servers;
  std::vector<std::string> writers;
};
// None when the document is not held here. Fails with "opening a card" or
// "reading a card".
Result<std::optional<CardDocument>> read_card_document(const state::AppState& state,
                                                       const platform::docs::NamespaceId& card);

// The card of the smallest author; none when no card has arrived or that
// one does not read. Fails as read_card_document does.
Result<std::optional<Card>> read_card(const state::AppState& state, const platform::docs::NamespaceId& card);

// Every device's copy of the servers (the links) the card document holds
// that reads, in author order; empty when it is not held here.
Result<std::vector<SharedServer>> read_shared_servers(const state::AppState& state,
                                                      const platform::docs::NamespaceId& card);
Result<std::vector<FriendLink>> read_friend_links(const state::AppState& state,
                                                  const platform::docs::NamespaceId& card);

// Whether the friend can be reached now: peers are connected on their card
// or either half of the conversation, or they are present in its call.
bool is_reachable(const state::AppState& state, const state::FriendRecord& record);

// The friend as the page shows them. Never fails: what cannot be read falls
// back to the record (its username, no picture, "away", no servers).
platform::runtime::Task<core::schema::dto::FriendView> read_friend(state::AppState& state, const state::FriendRecord& record);
// The same, given the namespace ids of the servers this device holds.
platform::runtime::Task<core::schema::dto::FriendView> read_friend(state::AppState& state,
                                                                   const state::FriendRecord& record,
                                                                   const std::vector<std::string>& joined);

// The namespace ids of servers.json; none when it cannot be read.
std::vector<std::string> joined_servers(const state::AppState& state);

// The records of friends.json; none when it cannot be read.
std::vector<state::FriendRecord> friends_or_none(const state::AppState& state);

// Brings this device's copies in the card document in line with the state:
// the card, the servers shared with friends and the friend links. It never
// fails: a run that fails is logged and the next change runs again.
platform::runtime::Task<void> publish_quietly(state::AppState& state);

}  // namespace quor::p2p::friends
