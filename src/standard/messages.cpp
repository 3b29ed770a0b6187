/*
 * Turns channel, message and reaction commands into requests to the server's instance and keeps
 * the cache in step with its answers. Reads store what was fetched and fall back to the cache when
 * the failure allows it; writes that return a message store that copy, never the one built here.
 * Content for private channels is sealed before it leaves and cached as the instance returned it,
 * so opening happens at read time. Each coroutine owns its record and copies it where a callee
 * consumes one and it is needed again.
 */
#include "src/standard/messages.h"

#include <algorithm>
#include <utility>

#include "core/schema.h"
#include "formats/groupkey.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "formats/standard_records.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/convert.h"
#include "src/standard/seal.h"
#include "src/standard/signed_in.h"
#include "src/standard/standard.h"

namespace quor::standard::messages {

// The bodies of a new message: in the clear, or sealed with only the files
// it uses in the clear.
struct ReplyBody {
  std::string message_id;
};
struct PlainBody {
  std::string id;
  std::string channel_id;
  std::string text;
  std::optional<ReplyBody> reply_to;
  std::optional<std::vector<core::schema::Mention>> mentions;
  std::optional<std::vector<core::schema::Attachment>> attachments;
};
// Text, mentions and attachment details travel inside the sealed envelope. What stays readable
// beside it is the id, the channel, the files' hashes and the message replied to.
struct SealedBody {
  std::string id;
  std::string channel_id;
  core::groupkey::SealedEnvelope sealed;
  std::vector<std::string> files;
  std::optional<ReplyBody> reply_to;
};

// The bodies of an edit: exactly one member, the new text or its seal.
struct TextEdit {
  std::string text;
};
struct SealedEdit {
  core::groupkey::SealedEnvelope sealed;
};

}  // namespace quor::standard::messages

namespace quor::formats::json {

// These specializations must come before the first write() of their types, so they sit between the
// structs and the functions that use them. The quoted names are the keys on the wire, so renaming
// a C++ member leaves the format alone while changing a string does not.
template <>
struct Record<::quor::standard::messages::ReplyBody> {
  using T = ::quor::standard::messages::ReplyBody;
  static constexpr std::string_view name = "ReplyBody";
  static constexpr auto fields = std::tuple{required("messageId", &T::message_id)};
};

template <>
struct Record<::quor::standard::messages::TextEdit> {
  using T = ::quor::standard::messages::TextEdit;
  static constexpr std::string_view name = "TextEdit";
  static constexpr auto fields = std::tuple{required("text", &T::text)};
};

template <>
struct Record<::quor::standard::messages::SealedEdit> {
  using T = ::quor::standard::messages::SealedEdit;
  static constexpr std::string_view name = "SealedEdit";
  static constexpr auto fields = std::tuple{required("sealed", &T::sealed)};
};

template <>
struct Record<::quor::standard::messages::PlainBody> {
  using T = ::quor::standard::messages::PlainBody;
  static constexpr std::string_view name = "PlainBody";
  static constexpr auto fields =
      std::tuple{required("id", &T::id),           required("channelId", &T::channel_id),
                 required("text", &T::text),       nullable("replyTo", &T::reply_to),
                 nullable("mentions", &T::mentions), nullable("attachments", &T::attachments)};
};

template <>
struct Record<::quor::standard::messages::SealedBody> {
  using T = ::quor::standard::messages::SealedBody;
  static constexpr std::string_view name = "SealedBody";
  static constexpr auto fields =
      std::tuple{required("id", &T::id), required("channelId", &T::channel_id), required("sealed", &T::sealed),
                 required("files", &T::files), nullable("replyTo", &T::reply_to)};
};

}  // namespace quor::formats::json

namespace quor::standard::messages {

namespace cs = core::standard;
namespace dto = core::schema::dto;
using platform::runtime::Task;

namespace {

// Whether a failed read may be answered from the cache instead.
bool cache_answers(const client::Failure& failure, const ServerRecord& record) {
  // Unreachable gives true whatever the record says; refused gives true only with removed set. A
  // refusal to a current member is a real answer and must reach the caller.
  return !failure.refused() || record.removed;
}

std::string message_path(const ServerRecord& record, const std::string& message_id) {
  return client::server_path(record.id) + "/messages/" + client::segment(message_id);
}

std::string reaction_path(const ServerRecord& record, const std::string& message_id, const std::string& emoji) {
  return message_path(record, message_id) + "/reactions/" + client::segment(emoji);
}

// The body of an edit of a copy cached sealed: its envelope with the new
// text, sealed under the channel's current key.
Task<error::AppResult<std::string>> sealed_edit(p2p::state::AppState& state, const ServerRecord& record,
                                                const cs::Message& cached, std::string text) {
  auto found = co_await channel(state, record, cached.channel_id);
  if (!found) co_return fail(std::move(found).error());
  // The caller must have checked that cached.sealed holds a value, as edit() does, since it is
  // dereferenced here unchecked.
  auto envelope = co_await seal::open(state, record, cached.channel_id, *cached.sealed);
  if (!envelope) co_return fail(error::AppError(Error("this device cannot open that message to change it")));
  // Only the text and the edit time change. The rest of the opened envelope, such as its mentions
  // and attachments, is sealed again as it was, which is why the old copy has to be opened first.
  envelope->text = std::move(text);
  envelope->edited_at = core::schema::now_millis();
  // The key is asked for anew instead of reusing the one that opened the message, because the
  // channel may have moved to a later key since it was written.
  auto key = co_await seal::required_key(state, record, std::move(*found));
  if (!key) co_return fail(std::move(key).error());
  auto sealed = seal::seal(key->second, key->first, *envelope);
  if (!sealed) co_return fail(std::move(sealed).error());
  co_return formats::json::write(SealedEdit{std::move(*sealed)});
}

}  // namespace

Task<error::AppResult<cs::Channel>> channel(p2p::state::AppState& state, ServerRecord record, std::string channel_id) {
  const auto& cache = state.standard().cache();
  // A cached channel is returned without asking the instance, so its details are as fresh as the
  // last stored list.
  for (auto& cached : cache.channels(record.id)) {
    if (cached.id == channel_id) co_return std::move(cached);
  }
  client::Call call{.method = "GET", .instance = record.instance, .path = client::server_path(record.id) + "/channels"};
  auto fetched = co_await client::send_signed_in<std::vector<cs::Channel>>(state, std::move(call));
  if (!fetched) co_return fail(error::AppError::from(std::move(fetched).error()));
  // The list is stored before the loop below moves the match out of it; the other way round, the
  // cache would receive an emptied channel.
  cache.put_channels(record.id, *fetched);
  for (auto& listed : *fetched) {
    if (listed.id == channel_id) co_return std::move(listed);
  }
  co_return fail(error::AppError::not_found("that channel"));
}

Task<error::AppResult<void>> send(p2p::state::AppState& state, ServerRecord record, cs::Channel channel,
                                  core::schema::MessageEnvelope envelope, std::optional<std::string> reply_id,
                                  std::optional<std::string> client_id) {
  const std::string id = core::schema::message_id_from(client_id);
  // An explicit reply_id wins: with reply_id m1 and an envelope replying to m2, the body names m1.
  // With neither, reply stays empty.
  if (!reply_id && envelope.reply_to) reply_id = envelope.reply_to->message_id;
  std::optional<ReplyBody> reply;
  if (reply_id) reply = ReplyBody{*reply_id};
  std::string body;
  if (channel.is_private) {
    // Copies of the record and the channel go to required_key, because the record's id and
    // instance and the channel's id are still needed for the request.
    ServerRecord for_key = record;
    auto key = co_await seal::required_key(state, std::move(for_key), channel);
    if (!key) co_return fail(std::move(key).error());
    auto sealed = seal::seal(key->second, key->first, envelope);
    // A missing key or a failed seal ends the send here, so a private message is never posted in
    // the clear instead.
    if (!sealed) co_return fail(std::move(sealed).error());
    SealedBody sealed_body{.id = id, .channel_id = channel.id, .sealed = std::move(*sealed), .reply_to = reply};
    if (envelope.attachments) {
      // The hashes are read from the envelope after sealing, so it must not be moved into seal().
      // Without attachments the list stays empty but is still written, as the field is required.
      for (const auto& file : *envelope.attachments) sealed_body.files.push_back(file.blob_hash);
    }
    body = formats::json::write(sealed_body);
  } else {
    // The plain body's text is required, so a message with only attachments carries an empty one.
    // Mentions and attachments can be moved out since the envelope is not used again.
    body = formats::json::write(PlainBody{.id = id,
                                          .channel_id = channel.id,
                                          .text = envelope.text.value_or(""),
                                          .reply_to = reply,
                                          .mentions = std::move(envelope.mentions),
                                          .attachments = std::move(envelope.attachments)});
  }
  client::Call call{.method = "POST",
                    .instance = record.instance,
                    .path = client::server_path(record.id) + "/messages",
                    .body = std::move(body)};
  auto posted = co_await client::send_signed_in<cs::Message>(state, std::move(call));
  if (!posted) co_return fail(error::AppError::from(std::move(posted).error()));
  // put_messages takes a list, so the single answer is wrapped in one. This runs only after the
  // instance accepted the message; a failed post leaves the cache as it was.
  const std::vector<cs::Message> one{std::move(*posted)};
  state.standard().cache().put_messages(record.id, one);
  co_return error::AppResult<void>();
}

Task<error::AppResult<void>> send_text(p2p::state::AppState& state, ServerRecord record, std::string channel_id,
                                       std::string text, std::optional<core::schema::ReplyRef> reply,
                                       std::optional<std::string> client_id,
                                       std::optional<std::vector<core::schema::Mention>> mentions) {
  ServerRecord for_channel = record;
  auto found = co_await channel(state, std::move(for_channel), std::move(channel_id));
  if (!found) co_return fail(std::move(found).error());
  core::schema::MessageEnvelope envelope{
      .text = std::move(text), .reply_to = std::move(reply), .mentions = std::move(mentions)};
  // The reply travels inside the envelope, and send() takes its id from there when no separate one
  // is given.
  std::optional<std::string> no_reply;
  co_return co_await send(state, std::move(record), std::move(*found), std::move(envelope), std::move(no_reply),
                          std::move(client_id));
}

Task<error::AppResult<std::vector<dto::MessageView>>> list(p2p::state::AppState& state, ServerRecord record,
                                                          std::string channel_id, std::optional<core::schema::Before> before,
                                                          std::uint32_t limit) {
  std::string path = client::server_path(record.id) + "/messages?channel=" + client::segment(channel_id) +
                     "&limit=" + std::to_string(limit);
  // The instance places the page by the message id alone, while the cache lookup further down is
  // also given the timestamp.
  if (before) path += "&before=" + client::segment(before->id);
  client::Call call{.method = "GET", .instance = record.instance, .path = std::move(path)};
  auto fetched = co_await client::send_signed_in<std::vector<cs::Message>>(state, std::move(call));
  const auto& cache = state.standard().cache();
  std::vector<cs::Message> messages;
  if (fetched) {
    // Stored before the move and before anything is opened, so sealed messages stay sealed in the
    // cache and both sources go through the same opening loop below.
    cache.put_messages(record.id, *fetched);
    messages = std::move(*fetched);
  } else if (cache_answers(fetched.error(), record)) {
    std::optional<cache::Before> below;
    if (before) below = cache::Before{.message_id = before->id, .timestamp_ms = before->timestamp_ms};
    messages = cache.messages(record.id, channel_id, below, limit);
  } else {
    co_return fail(error::AppError::from(std::move(fetched).error()));
  }
  std::vector<dto::MessageView> views;
  views.reserve(messages.size());
  for (auto& message : messages) {
    ServerRecord each = record;
    auto opened = co_await seal::open_message(state, std::move(each), std::move(message));
    // One message that does not open must not cost the whole page. With a limit of 50 and three
    // that fail, 47 views come back, so a short page does not prove that the history ends there.
    if (!opened) continue;
    // The files are noted while the opened message is still whole; the next line moves it into its
    // view.
    seal::remember_files(state, record.id, opened->channel_id, opened->attachments);
    views.push_back(convert::message(std::move(*opened)));
  }
  co_return views;
}

Task<error::AppResult<void>> react(p2p::state::AppState& state, ServerRecord record, std::string message_id,
                                   std::string emoji, bool add) {
  // Adding and taking away share one path, which names the message and the emoji, so the method
  // alone tells them apart and no body is sent.
  client::Call call{.method = add ? "PUT" : "DELETE",
                    .instance = record.instance,
                    .path = reaction_path(record, message_id, emoji)};
  co_return co_await client::send_signed_in_for_command(state, std::move(call));
}

Task<error::AppResult<std::vector<dto::MessageReactions>>> reactions(p2p::state::AppState& state,
                                                                     ServerRecord record, std::string channel_id) {
  client::Call call{.method = "GET",
                    .instance = record.instance,
                    .path = client::server_path(record.id) + "/reactions?channel=" + client::segment(channel_id)};
  auto fetched = co_await client::send_signed_in<std::vector<cs::Reaction>>(state, std::move(call));
  const auto& cache = state.standard().cache();
  if (fetched) {
    // Stored under this channel, which is where the fallback below looks when a later request
    // fails.
    cache.put_reactions(record.id, channel_id, *fetched);
    co_return convert::reactions(*fetched);
  }
  if (!cache_answers(fetched.error(), record)) co_return fail(error::AppError::from(std::move(fetched).error()));
  co_return convert::reactions(cache.reactions(record.id, channel_id));
}

Task<error::AppResult<void>> remove(p2p::state::AppState& state, ServerRecord record, std::string message_id) {
  client::Call call{.method = "DELETE", .instance = record.instance, .path = message_path(record, message_id)};
  co_return co_await client::send_signed_in_for_command(state, std::move(call));
}

Task<error::AppResult<void>> edit(p2p::state::AppState& state, ServerRecord record, std::string message_id,
                                  std::string text) {
  const auto& cache = state.standard().cache();
  std::string body;
  // The cached copy decides the form of the edit, not the channel's settings. Having it sealed at
  // hand also matters because sealed_edit() needs the old envelope to build the new one.
  if (auto cached = cache.message(record.id, message_id); cached && cached->sealed) {
    auto sealed = co_await sealed_edit(state, record, *cached, std::move(text));
    // A failure to open or seal stops the edit before any request, so it does not fall through to
    // the text form.
    if (!sealed) co_return fail(std::move(sealed).error());
    body = std::move(*sealed);
  } else {
    body = formats::json::write(TextEdit{std::move(text)});
  }
  client::Call call{.method = "PATCH",
                    .instance = record.instance,
                    .path = message_path(record, message_id),
                    .body = std::move(body)};
  auto edited = co_await client::send_signed_in<cs::Message>(state, std::move(call));
  if (!edited) co_return fail(error::AppError::from(std::move(edited).error()));
  const std::vector<cs::Message> one{std::move(*edited)};
  // The cache changes only once the instance has answered with the edited message; until then
  // readers of the cache see the old text.
  cache.put_messages(record.id, one);
  co_return error::AppResult<void>();
}

}  // namespace quor::standard::messages
