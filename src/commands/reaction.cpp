/*
 * Keeps emoji reactions as entries in a server's documents and answers the page's four reaction
 * commands. Each command first asks standard_road whether the call belongs to an instance; if so,
 * the work is handed to standard::messages and the documents are not touched. Otherwise a write
 * goes through member_writing_doc and is made under this device's author id. A listing runs every
 * held document through one ReactionTally, which groups the entries by message and emoji. Writers
 * and readers share no state but the documents and meet in the key layout: reaction_key builds
 * what reaction_prefix selects and parse_reaction_key takes apart.
 */
#include "src/commands/reaction.h"

#include <map>
#include <string>
#include <utility>

#include "core/schema_keys.h"
#include "core/schema_text.h"
#include "formats/schema_dto.h"
#include "src/commands/channel.h"
#include "src/commands/handlers.h"
#include "src/commands/message/message.h"
#include "src/commands/standard_road.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/standard/messages.h"

namespace quor::commands::reaction {

namespace docs = platform::docs;
namespace schema = core::schema;
using schema::dto::MessageReactions;
using schema::dto::ReactionGroup;

// May be called for several documents in turn: each call adds to the same map, so one message's
// reactions from two documents end in one group per emoji.
error::AppResult<void> ReactionTally::add(const docs::Doc& doc, std::string_view prefix) {
  auto stream = doc.query(docs::Query::key_prefix(as_bytes(prefix)));
  if (!stream) return fail(Error("listing reactions"));
  // The stream's end and a failed read are told apart: an empty item ends the loop, while an item
  // holding an error ends the whole call.
  while (auto item = stream->next()) {
    if (!*item) return fail(Error("reading reaction entry"));
    const docs::Entry& e = (*item)->entry;
    auto key = schema::parse_reaction_key(e.key);
    // A key that does not parse as a reaction is passed over, so one odd entry does not cost the
    // page the rest of the list.
    if (!key) continue;
    // The device comes from the entry's author, not from the key. Entries by devices A and B for
    // message "m1" and one emoji give found_["m1"][emoji] = {A, B}; the first of them creates both
    // map levels.
    found_[std::move(key->message_id)][std::move(key->emoji)].push_back(e.author.to_string());
  }
  return {};
}

// Callable on an rvalue alone, since it empties the device lists: the tally is spent afterwards.
// The order of the answer is simply the order of the two maps.
std::vector<MessageReactions> ReactionTally::take() && {
  std::vector<MessageReactions> out;
  out.reserve(found_.size());
  for (auto& [id, emoji] : found_) {
    MessageReactions& m = out.emplace_back(MessageReactions{.message_id = id, .reactions = {}});
    // Map keys are const, so the id and the emoji are copied; the device lists can be moved.
    for (auto& [e, devices] : emoji) m.reactions.push_back(ReactionGroup{e, std::move(devices)});
  }
  return out;
}

error::AppResult<void> write_reaction(const docs::Doc& doc, const docs::AuthorId& me, std::string_view channel,
                                      std::string_view message, std::string_view emoji) {
  // The byte carries no information, as the tally looks at key and author alone. It must not be
  // empty, though: an emptied entry is what taking a reaction back leaves.
  const std::uint8_t marker[] = {1};
  auto written = doc.set_bytes(me, as_bytes(schema::reaction_key(channel, message, emoji)), ByteView(marker));
  if (!written) return fail(std::move(written).error().context("writing reaction"));
  return {};
}

error::AppResult<void> take_back_reaction(const docs::Doc& doc, const docs::AuthorId& me, std::string_view key) {
  auto entry = doc.get_exact(me, as_bytes(key), false);
  // A lookup that fails is answered like an absent entry, as success with nothing written; a
  // failed delete is the one error reported.
  if (!entry || !*entry) return {};
  auto removed = doc.delete_key(me, as_bytes(key));
  if (!removed) return fail(std::move(removed).error().context("removing reaction"));
  return {};
}

error::AppResult<std::vector<MessageReactions>> collect_reactions(std::span<const docs::Doc> held,
                                                                  std::string_view channel,
                                                                  std::optional<std::string_view> message) {
  std::string prefix = schema::reaction_prefix(channel);
  // The closing "/" ends the id, so asking for "m1" selects keys that go on with "m1/" and not
  // those of "m12".
  if (message) prefix += std::string(*message) + "/";
  ReactionTally tally;
  // The first document that fails ends the call, so a list missing some documents is never
  // answered as if it were whole.
  for (const docs::Doc& doc : held) QUOR_TRY(tally.add(doc, prefix));
  return std::move(tally).take();
}

Task<error::AppResult<void>> add_reaction(p2p::state::AppState& state, const NamespaceId& ns,
                                          std::string_view channel, std::string_view message,
                                          std::string_view emoji) {
  auto doc = co_await message::member_writing_doc(state, ns);
  if (!doc) co_return fail(std::move(doc).error());
  // The same author id is used by remove_reaction to find the entry again; the two must stay alike
  // or a reaction could not be taken back.
  co_return write_reaction(*doc, state.node().identity().author().id(), channel, message, emoji);
}

Task<error::AppResult<void>> remove_reaction(p2p::state::AppState& state, const NamespaceId& ns,
                                             std::string_view channel, std::string_view message,
                                             std::string_view emoji) {
  // Reactions are written to the conversation, made here if it is not yet;
  // older ones may stand in the server document too.
  auto writing = co_await message::member_writing_doc(state, ns);
  // The document itself is not used below. The call is kept for its failure, which stops the
  // removal before anything is changed, and it comes before the listing so that a conversation
  // made here can be among the documents listed.
  if (!writing) co_return fail(std::move(writing).error());
  auto held = p2p::content::conversation_docs(state, ns);
  if (!held) co_return fail(std::move(held).error());
  const docs::AuthorId me = state.node().identity().author().id();
  const std::string key = schema::reaction_key(channel, message, emoji);
  // Stops at the first failure, leaving the documents before it already emptied. Calling again is
  // harmless: where no entry is left, take_back_reaction writes nothing.
  for (const docs::Doc& doc : *held) {
    auto removed = take_back_reaction(doc, me, key);
    if (!removed) co_return fail(std::move(removed).error());
  }
  co_return error::AppResult<void>();
}

namespace {

// The reactions of a channel, or of one of its messages, on the server a
// call names. A removed member may still read them.
error::AppResult<std::vector<MessageReactions>> listed(const channel::ChannelCall& t,
                                                       std::optional<std::string_view> message) {
  auto held = p2p::content::conversation_docs(*t.state, t.ns);
  if (!held) return fail(std::move(held).error());
  return collect_reactions(*held, t.channel, message);
}

// The message and emoji a call names, after its server and channel.
struct Reacting {
  channel::ChannelCall at;
  std::string message;
  std::string emoji;
};
// The emoji is handed in because the commands read it before they choose a road; server, channel
// and message id are read here, in that order, and the first that fails gives the error.
error::AppResult<Reacting> reacting(Call& call, std::string emoji) {
  auto at = channel::channel_call(call);
  if (!at) return fail(std::move(at).error());
  auto message = call.args.get<std::string>("messageId");
  if (!message) return fail(std::move(message).error());
  // The id becomes part of an entry's key, so it is checked before any key is built from it.
  if (auto checked = message::check_message_id(*message); !checked) return fail(std::move(checked).error());
  return Reacting{.at = *std::move(at), .message = *std::move(message), .emoji = std::move(emoji)};
}

// A reaction put on or taken off through the instance; it names the message
// alone.
CommandTask react_on_instance(Call& c, const StandardRoad& road, std::string emoji, bool add) {
  auto message = QUOR_CO_TRY(c.args.get<std::string>("messageId"));
  auto done = co_await standard::messages::react(*road.state, road.record, std::move(message), std::move(emoji), add);
  if (!done) co_return fail(std::move(done).error());
  // The JSON text null, the reply of a command that has no value to give; the document road
  // answers the same.
  co_return std::string("null");
}

// Asks for a whole channel, whichever listing calls it; list_message_reactions picks its message
// out of the answer.
platform::runtime::Task<error::AppResult<std::vector<MessageReactions>>> instance_reactions(Call& c,
                                                                                         const StandardRoad& road) {
  auto channel = QUOR_CO_TRY(c.args.get<std::string>("channelId"));
  co_return co_await standard::messages::reactions(*road.state, road.record, std::move(channel));
}

}  // namespace

void register_commands(Handlers& h) {
  h.add("add_reaction", [](Call& c) -> CommandTask {
    auto emoji = QUOR_CO_TRY(c.args.get<std::string>("emoji"));
    // Refused before the server is looked at, whichever road it takes.
    if (!schema::valid_emoji(emoji)) co_return fail(Error("not a usable reaction"));
    // A failure to tell the road ends the command here. An empty road means a peer-to-peer server,
    // and the emoji is then still unmoved for the code below.
    if (auto road = QUOR_CO_TRY(standard_road(c))) {
      auto done = co_await react_on_instance(c, *road, std::move(emoji), true);
      co_return done;
    }
    const Reacting r = QUOR_CO_TRY(reacting(c, std::move(emoji)));
    // add_reaction takes views into r's strings and may suspend, so r has to stay a local of this
    // coroutine until the await is over.
    auto added = co_await add_reaction(*r.at.state, r.at.ns, r.at.channel, r.message, r.emoji);
    if (!added) co_return fail(std::move(added).error());
    co_return std::string("null");
  });
  h.add("remove_reaction", [](Call& c) -> CommandTask {
    // Not checked: an emoji that could not be added matches nothing.
    auto emoji = QUOR_CO_TRY(c.args.get<std::string>("emoji"));
    if (auto road = QUOR_CO_TRY(standard_road(c))) {
      auto done = co_await react_on_instance(c, *road, std::move(emoji), false);
      co_return done;
    }
    const Reacting r = QUOR_CO_TRY(reacting(c, std::move(emoji)));
    // As in add_reaction, r owns the text behind the views passed here.
    auto removed = co_await remove_reaction(*r.at.state, r.at.ns, r.at.channel, r.message, r.emoji);
    if (!removed) co_return fail(std::move(removed).error());
    co_return std::string("null");
  });
  h.add("list_reactions", [](Call& c) -> CommandTask {
    if (auto road = QUOR_CO_TRY(standard_road(c))) {
      auto all = co_await instance_reactions(c, *road);
      if (!all) co_return fail(std::move(all).error());
      co_return formats::json::write(*all);
    }
    const channel::ChannelCall t = QUOR_CO_TRY(channel::channel_call(c));
    // With no message given, the prefix stays that of the channel and every message with a
    // reaction is listed.
    co_return formats::json::write(QUOR_CO_TRY(listed(t, std::nullopt)));
  });
  h.add("list_message_reactions", [](Call& c) -> CommandTask {
    if (auto road = QUOR_CO_TRY(standard_road(c))) {
      const auto message = QUOR_CO_TRY(c.args.get<std::string>("messageId"));
      auto all = co_await instance_reactions(c, *road);
      if (!all) co_return fail(std::move(all).error());
      auto it = std::ranges::find(*all, message, &MessageReactions::message_id);
      // A message nobody reacted to is absent from the list, so it is answered as an empty array
      // and not as an error.
      co_return formats::json::write(it == all->end() ? std::vector<ReactionGroup>() : it->reactions);
    }
    const channel::ChannelCall t = QUOR_CO_TRY(channel::channel_call(c));
    const auto message = QUOR_CO_TRY(c.args.get<std::string>("messageId"));
    // No message's key holds an empty id; an id with "/" in it makes a prefix
    // that another message's reactions can match, so only its own count.
    const auto found = QUOR_CO_TRY(listed(t, message));
    auto it = std::ranges::find(found, message, &MessageReactions::message_id);
    co_return formats::json::write(it == found.end() ? std::vector<ReactionGroup>() : it->reactions);
  });
}

}  // namespace quor::commands::reaction
