/*
 * Seals, sends, lists and reacts to messages in a conversation by way of HTTP calls to the
 * friend's instance. The calls here take their address from path and go out through the client's
 * signed-in senders. Outgoing text is wrapped in a JSON envelope and sealed under the
 * conversation's key before it is posted; records that come back, whether listed or echoed after a
 * send, go through open to become views. Nothing is kept here between calls: keys come from the
 * application state each time.
 */
#include "src/standard/direct.h"

#include <algorithm>
#include <utility>

#include "core/groupkey.h"
#include "core/public_key.h"
#include "core/schema.h"
#include "formats/groupkey.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "formats/standard_records.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/signed_in.h"

namespace quor::standard::conversations {

// A message as posted to a conversation: only its id and sealed content.
struct DirectBody {
  std::string id;
  core::groupkey::SealedEnvelope sealed;
};

}  // namespace quor::standard::conversations

namespace quor::formats::json {

// Has to be declared before send writes a DirectBody, since the JSON writer finds the fields
// through this specialization.
template <>
struct Record<::quor::standard::conversations::DirectBody> {
  using T = ::quor::standard::conversations::DirectBody;
  static constexpr std::string_view name = "DirectBody";
  static constexpr auto fields = std::tuple{required("id", &T::id), required("sealed", &T::sealed)};
};

}  // namespace quor::formats::json

namespace quor::standard::conversations {

namespace cs = core::standard;
namespace dto = core::schema::dto;
using platform::runtime::Task;

// Only the account goes through client::segment. The suffix is appended untouched so that the
// slashes and question mark of "/messages?limit=200" keep their meaning; callers must pass
// variable parts, such as a message id, through segment themselves.
std::string path(std::string_view account, std::string_view suffix) {
  return "/v1/conversations/" + client::segment(account) + std::string(suffix);
}

// Any step that fails gives none without telling which one. The callers decide what that means:
// list skips the message, send reports an error.
std::optional<dto::MessageView> open(const p2p::state::AppState& state, std::string_view account,
                                     const cs::DirectMessage& message) {
  auto other = core::parse_public_key(account);
  if (!other) return std::nullopt;
  const auto key = state.conversation_key(*other);
  if (!key) return std::nullopt;
  auto plaintext = core::groupkey::open_content(*key, message.sealed);
  if (!plaintext) return std::nullopt;
  auto envelope = formats::json::read<core::schema::MessageEnvelope>(ByteView(*plaintext));
  if (!envelope) return std::nullopt;
  // The id, author device and time are those of the instance's record; only the envelope comes out
  // of the ciphertext.
  auto view = dto::MessageView::from(message.id, "", message.author_device, message.timestamp_ms,
                                     std::move(*envelope));
  view.edited_at = message.edited_at;
  return view;
}

// The friend's record is taken by value so that the coroutine's frame owns it across the wait; the
// state is a reference and must outlive the task.
Task<error::AppResult<std::vector<dto::MessageView>>> list(p2p::state::AppState& state, FriendRecord with) {
  client::Call call{.method = "GET",
                    .instance = with.instance,
                    .path = path(with.account, "/messages?limit=" + std::to_string(kDirectListLimit))};
  auto listed = co_await client::send_signed_in<std::vector<cs::DirectMessage>>(state, std::move(call));
  if (!listed) co_return fail(error::AppError::from(std::move(listed).error()));
  std::vector<dto::MessageView> views;
  for (const auto& message : *listed) {
    // Skipped messages still count towards the limit asked for, so the result can be shorter than
    // the instance's list, even empty, and still be a success.
    if (auto opened = open(state, with.account, message)) views.push_back(std::move(*opened));
  }
  co_return views;
}

Task<error::AppResult<dto::MessageView>> send(p2p::state::AppState& state, FriendRecord with, std::string text,
                                              std::optional<std::string> client_id) {
  const core::schema::MessageEnvelope envelope{.kind = core::schema::MessageKind::text, .text = std::move(text)};
  // The account and key are checked before anything is posted, so these failures leave nothing on
  // the instance.
  auto other = core::parse_public_key(with.account);
  if (!other) co_return fail(Error("that is not an account"));
  const auto key = state.conversation_key(*other);
  if (!key) co_return fail(Error("this device holds no key for that conversation"));
  const std::string json = formats::json::write(envelope);
  auto sealed = core::groupkey::seal_content(*key, 0, as_bytes(json));
  if (!sealed) co_return fail(std::move(sealed).error());
  const DirectBody body{.id = core::schema::message_id_from(client_id), .sealed = std::move(*sealed)};
  client::Call call{.method = "POST",
                    .instance = with.instance,
                    .path = path(with.account, "/messages"),
                    .body = formats::json::write(body)};
  auto posted = co_await client::send_signed_in<cs::DirectMessage>(state, std::move(call));
  if (!posted) co_return fail(error::AppError::from(std::move(posted).error()));
  // By now the instance has accepted the message. A failure here therefore does not mean that
  // nothing was sent, and a caller that tries again may post it a second time.
  auto opened = open(state, with.account, *posted);
  if (!opened) co_return fail(Error("a message just sent would not open"));
  co_return std::move(*opened);
}

Task<error::AppResult<void>> remove(p2p::state::AppState& state, FriendRecord with, std::string message_id) {
  client::Call call{.method = "DELETE",
                    .instance = with.instance,
                    .path = path(with.account, "/messages/" + client::segment(message_id))};
  // This sender already answers with an application result, so no conversion through
  // AppError::from is needed.
  co_return co_await client::send_signed_in_for_command(state, std::move(call));
}

Task<error::AppResult<void>> react(p2p::state::AppState& state, FriendRecord with, std::string message_id,
                                   std::string emoji, bool add) {
  // Adding and removing share one address, which names the message and the emoji; the method alone
  // tells them apart, and no body is sent.
  client::Call call{
      .method = add ? "PUT" : "DELETE",
      .instance = with.instance,
      .path = path(with.account, "/messages/" + client::segment(message_id) + "/reactions/" + client::segment(emoji))};
  co_return co_await client::send_signed_in_for_command(state, std::move(call));
}

// Turns the flat list into two levels. The rows (m1, x, a), (m2, x, b), (m1, x, c) become m1 with
// x by a and c, then m2 with x by b.
Task<error::AppResult<std::vector<dto::MessageReactions>>> reactions(p2p::state::AppState& state, FriendRecord with) {
  client::Call call{.method = "GET", .instance = with.instance, .path = path(with.account, "/reactions")};
  auto listed = co_await client::send_signed_in<std::vector<cs::DirectReaction>>(state, std::move(call));
  if (!listed) co_return fail(error::AppError::from(std::move(listed).error()));
  std::vector<dto::MessageReactions> grouped;
  for (auto& reaction : *listed) {
    auto message = std::ranges::find(grouped, reaction.message_id, &dto::MessageReactions::message_id);
    // Growing the vector can move its elements, so the iterator is taken from insert, and none is
    // kept from one row to the next.
    if (message == grouped.end()) message = grouped.insert(grouped.end(), {.message_id = reaction.message_id});
    auto group = std::ranges::find(message->reactions, reaction.emoji, &dto::ReactionGroup::emoji);
    if (group == message->reactions.end()) {
      // This grows only the message's own list, so the iterator to the message stays valid.
      group = message->reactions.insert(message->reactions.end(), {.emoji = reaction.emoji});
    }
    // Devices are appended without a search, so a row the instance repeats would list its device
    // twice.
    group->node_ids.push_back(std::move(reaction.device));
  }
  co_return grouped;
}

}  // namespace quor::standard::conversations
