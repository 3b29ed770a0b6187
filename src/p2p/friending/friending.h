// Friend codes and the friend-request exchange on "quor/friend/0": the code
// a user pastes, the Hello each side sends, its frames and the checks of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/result.h"
#include "formats/friending.h"
#include "platform/net/stream.h"
#include "platform/runtime/task.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::friending {

using platform::runtime::Task;

inline constexpr std::string_view kCodePrefix = "quor:id/";
// A frame longer than this is refused before its body is read.
inline constexpr std::uint32_t kFrameLimit = 65'536;

struct FriendCode {
  std::string account;  // canonical text of the account key
  core::crypto::PublicKey device;
  // The relay the device was reached at when the code was made, after the
  // device: "quor:id/<account>/<device>/https://relay.example". Codes
  // without one still read.
  std::optional<std::string> relay;
};
// Reads a pasted friend code, white space around it ignored.
Result<FriendCode> parse_code(std::string_view text);
// This device's friend code, with the relay it can be reached at if any.
std::string make_code(const state::AppState& state);

// The Hello may be believed: its account is its certificate's, the
// certificate names `remote` and verifies.
bool is_honest(const Hello& hello, const core::crypto::PublicKey& remote);

// A Hello whose tickets name this account's own card or our half of the
// conversation: taking it up would make this account its own friend.
bool names_our_documents(const state::AppState& state, const Hello& hello);

// This device's Hello to `other`: its certificate, name and read tickets of
// our card and our half of the conversation with `other`. Fails with
// "opening your card", "sharing your card", "opening your half of the
// conversation" or "sharing your half of the conversation".
Result<Hello> make_hello(const state::AppState& state, std::string_view other);

Task<Status> write_frame(platform::net::SendStream& stream, const Hello& hello);
Task<Status> write_frame(platform::net::SendStream& stream, const Response& response);
// "friend request frame too large" past the limit, before the body.
Task<Result<Hello>> read_hello(platform::net::RecvStream& stream);
Task<Result<Response>> read_response(platform::net::RecvStream& stream);

}  // namespace quor::p2p::friending
