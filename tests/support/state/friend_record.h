// A friend record as adding a friend leaves it, with a card document of its
// own, for tests that need friends without the friending exchange.
#pragma once

#include <string>

#include "formats/app_files.h"
#include "platform/docs/keys.h"

namespace quor::testing {

inline p2p::state::FriendRecord friend_record(const std::string& account, const std::string& username) {
  p2p::state::FriendRecord r;
  r.account = account;
  r.username = username;
  r.card_namespace = platform::docs::NamespaceSecret::generate().id().to_string();
  r.card_ticket = "ticket";
  r.added_at = 1;
  return r;
}

}  // namespace quor::testing
