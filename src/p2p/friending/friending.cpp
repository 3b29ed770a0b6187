/*
 * Holds what both sides of a friend request share: friend codes, the Hello, the checks on it and
 * its frames. A code leads the asker to a device; each side then builds its Hello with make_hello,
 * and the receiver puts the other's through is_honest and names_our_documents before taking the
 * friend up. Nothing is kept here between calls: account, device and documents come from the
 * AppState passed in.
 */
#include "src/p2p/friending/friending.h"

#include "core/public_key.h"
#include "platform/docs/docs.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/door.h"
#include "src/p2p/friends/own_card.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/settings.h"
#include "src/text.h"

namespace quor::p2p::friending {

namespace docs = platform::docs;

Result<FriendCode> parse_code(std::string_view text) {
  const std::string_view code = text::trim(text);
  if (!code.starts_with(kCodePrefix)) return fail("that is not a friend code \u2014 it should start with quor:id/");
  const std::string_view rest = code.substr(kCodePrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return fail("that friend code has no device in it, so there is nowhere to ask");
  auto account = core::parse_public_key(rest.substr(0, slash));
  if (!account) return fail("that friend code's account is damaged");
  std::string_view device_part = rest.substr(slash + 1), relay_part;
  if (const std::size_t next = device_part.find('/'); next != std::string_view::npos) {
    relay_part = device_part.substr(next + 1);
    device_part = device_part.substr(0, next);
  }
  auto device = core::parse_public_key(text::trim(device_part));
  if (!device) return fail("that friend code's device is damaged");
  // The account is written anew from the parsed key, not copied from the paste, so it can be
  // compared as text with other account ids.
  FriendCode out{core::public_key_text(*account), *device, std::nullopt};
  if (!relay_part.empty()) {
    // Kept as written: it is the URL the device itself dials its relay by.
    auto relay = settings::parse_relay_url(relay_part);
    // A relay part that parses to no relay is refused as well: once something is written there, it
    // must name one.
    if (!relay || !*relay) return fail("that friend code's relay is damaged");
    out.relay = std::string(text::trim(relay_part));
  }
  return out;
}

std::string make_code(const state::AppState& state) {
  std::string code = std::string(kCodePrefix) + state.account_id() + "/" + state.device_id();
  if (auto relay = state.node().endpoint().node_addr().relay_url) code += "/" + *relay;
  return code;
}

// Links the account to the connection in three steps: Hello to certificate, certificate to the
// remote device, then the certificate's own verification. Without the middle step, another device
// could present a copied certificate that verifies.
bool is_honest(const Hello& hello, const core::crypto::PublicKey& remote) {
  if (hello.account != hello.device_cert.account) return false;
  if (core::public_key_text(remote) != hello.device_cert.device) return false;
  return core::schema::DeviceCert::verify(hello.device_cert);
}

// A ticket that yields no namespace counts as not ours. The half compared is the one kept for
// hello.account, so the answer depends on the account the Hello claims.
bool names_our_documents(const state::AppState& state, const Hello& hello) {
  const auto card = invite::namespace_of(hello.card_ticket);
  if (card && *card == friends::own_card_id(state)) return true;
  const auto half = invite::namespace_of(hello.dm_ticket);
  return half && *half == dm::our_half(state, hello.account);
}

namespace {

// The ticket grants reading only, and carries relay and direct addresses so that the other side
// can find this device.
Result<std::string> share(const docs::Doc& doc, const char* context) {
  auto ticket = doc.share(docs::CapabilityKind::kRead, docs::AddrInfoOptions::kRelayAndAddresses);
  if (!ticket) return fail(std::move(ticket).error().context(context));
  return ticket->to_string();
}

template <class T>
Task<Result<T>> read_message(platform::net::RecvStream& stream) {
  auto payload = co_await door::read_payload(stream, kFrameLimit);
  if (!payload) {
    // The shared frame reader's own word, said as this protocol says it.
    if (payload.error().message() == "frame too large") co_return fail("friend request frame too large");
    co_return fail(std::move(payload).error());
  }
  co_return formats::json::read<T>(std::string_view(*payload));
}

}  // namespace

// The certificate is this device's, so the Hello passes the other side's is_honest only over a
// connection made by this device. `other` chooses which conversation half is shared.
Result<Hello> make_hello(const state::AppState& state, std::string_view other) {
  Hello hello;
  hello.account = state.account_id();
  hello.device_cert = state.device_cert();
  hello.username = state.profile().username;
  const docs::Doc card = QUOR_TRY(friends::open_own_card(state));
  hello.card_ticket = QUOR_TRY(share(card, "sharing your card"));
  const docs::Doc half = QUOR_TRY(dm::own_half(state, other));
  hello.dm_ticket = QUOR_TRY(share(half, "sharing your half of the conversation"));
  return hello;
}

Task<Status> write_frame(platform::net::SendStream& stream, const Hello& hello) {
  co_return co_await door::write_frame(stream, hello);
}

Task<Status> write_frame(platform::net::SendStream& stream, const Response& response) {
  co_return co_await door::write_frame(stream, response);
}

Task<Result<Hello>> read_hello(platform::net::RecvStream& stream) { return read_message<Hello>(stream); }

Task<Result<Response>> read_response(platform::net::RecvStream& stream) { return read_message<Response>(stream); }

}  // namespace quor::p2p::friending
