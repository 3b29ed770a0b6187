// The asking side of a friend request and what both sides do with an
// accepted Hello.
#pragma once

#include <optional>
#include <string>

#include "core/crypto.h"
#include "core/result.h"
#include "formats/friending.h"
#include "platform/runtime/task.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::friending {

using platform::runtime::Task;

// Asks `device` of `account` (at `relay` too, when its code named one) for
// friendship and, when accepted, takes the
// friend up before closing. None when declined. Fails with "that code is
// this account's own", "could not reach them — they may be offline", "they
// stopped answering", "that answer did not come from the account the code
// named" or the take-up's error.
Task<Result<std::optional<std::string>>> request_friendship(sync::Context ctx, std::string account,
                                                            core::crypto::PublicKey device,
                                                            std::optional<std::string> relay = std::nullopt);

// Follows the friend's card and both halves of the conversation, records
// the friend, republishes our card and tells the page ("friend-updated").
// Answers the friend's account; fails with "taking up their card" (nothing
// stored) or the error of writing friends.json.
Task<Result<std::string>> take_up_friend(const sync::Context& ctx, const Hello& hello);

}  // namespace quor::p2p::friending
