/*
 * Plays a whole chat instance in memory behind an HTTP server, so a client can be tested against
 * sign-in, servers, channels, messages, friends, files and a live event stream. A request is
 * logged, checked against planned faults, matched to a session and then routed by path to a
 * handler that edits maps held in one shared state. Changes that others should hear of are
 * appended as numbered JSON frames to each account's event list, which the WebSocket streams poll
 * and send on. One mutex guards the state: request handling and the test-facing methods take it
 * once at the top, and the helpers below them rely on it being held. Tests use the outer methods
 * to seed data, inject failures and read back what the client did.
 */
#include "tests/support/standard/fake_instance.h"

#include <algorithm>

#include "core/blake3.h"
#include "core/crypto.h"
#include "core/hex.h"
#include "core/public_key.h"
#include "core/standard.h"
#include "formats/groupkey.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "formats/standard.h"
#include "formats/standard_event.h"
#include "formats/standard_records.h"
#include "formats/standard_room.h"
#include "platform/runtime/timeout.h"

namespace quor::testing::standard {

// The request bodies as this instance reads them, declared apart from the
// client's so a key the client misspells shows.
struct NameAsked {
  std::string name;
};
struct RoleAsked {
  core::schema::MemberRole role = core::schema::MemberRole::member;
};
struct JoinAsked {
  std::string code;
};
struct InviteAsked {
  std::optional<std::uint64_t> expires_at;
  std::optional<std::uint32_t> max_uses;
  core::schema::MemberRole role = core::schema::MemberRole::member;
};
// The client cannot know the channel's id yet, so the instance writes the new id into these keys
// itself.
struct ChannelAsked {
  std::string name;
  core::schema::ChannelKind kind = core::schema::ChannelKind::text;
  bool is_private = false;
  bool share_history = true;
  std::vector<core::standard::ChannelKey> keys;
};

// With `rotate` the keys must be for the epoch after the channel's present one; without it they
// are handed out and the epoch stays.
struct KeysAsked {
  std::vector<core::standard::ChannelKey> keys;
  bool rotate = false;
};
struct ReplyAsked {
  std::string message_id;
};
struct MessageAsked {
  std::string id;
  std::string channel_id;
  std::optional<std::string> text;
  std::optional<ReplyAsked> reply_to;
  std::optional<std::vector<core::schema::Mention>> mentions;
  std::optional<std::vector<core::schema::Attachment>> attachments;
  std::optional<core::groupkey::SealedEnvelope> sealed;
  std::optional<std::vector<std::string>> files;
};

// An edit carries exactly one of the two.
struct EditAsked {
  std::optional<std::string> text;
  std::optional<core::groupkey::SealedEnvelope> sealed;
};

// The other account is not in the body but in the request path, and the content comes sealed, with
// no plain text beside it.
struct DirectAsked {
  std::string id;
  core::groupkey::SealedEnvelope sealed;
};

}  // namespace quor::testing::standard

namespace quor::formats::json {

// These specialisations must live in the namespace of the primary template and be declared before
// the first `json::read` that uses them. The quoted names are the keys on the wire, so renaming a
// C++ member does not change the protocol.
template <>
struct Record<testing::standard::DirectAsked> {
  using T = testing::standard::DirectAsked;
  static constexpr std::string_view name = "DirectAsked";
  static constexpr auto fields = std::tuple{required("id", &T::id), required("sealed", &T::sealed)};
};

template <>
struct Record<testing::standard::NameAsked> {
  using T = testing::standard::NameAsked;
  static constexpr std::string_view name = "NameAsked";
  static constexpr auto fields = std::tuple{required("name", &T::name)};
};
template <>
struct Record<testing::standard::JoinAsked> {
  using T = testing::standard::JoinAsked;
  static constexpr std::string_view name = "JoinAsked";
  static constexpr auto fields = std::tuple{required("code", &T::code)};
};
template <>
struct Record<testing::standard::RoleAsked> {
  using T = testing::standard::RoleAsked;
  static constexpr std::string_view name = "RoleAsked";
  static constexpr auto fields = std::tuple{required("role", &T::role)};
};
template <>
struct Record<testing::standard::InviteAsked> {
  using T = testing::standard::InviteAsked;
  static constexpr std::string_view name = "InviteAsked";
  static constexpr auto fields = std::tuple{nullable("expiresAt", &T::expires_at), nullable("maxUses", &T::max_uses),
                                            required("role", &T::role)};
};
template <>
struct Record<testing::standard::ChannelAsked> {
  using T = testing::standard::ChannelAsked;
  static constexpr std::string_view name = "ChannelAsked";
  static constexpr auto fields =
      std::tuple{required("name", &T::name), required("kind", &T::kind), required("private", &T::is_private),
                 required("shareHistory", &T::share_history), required("keys", &T::keys)};
};

template <>
struct Record<testing::standard::KeysAsked> {
  using T = testing::standard::KeysAsked;
  static constexpr std::string_view name = "KeysAsked";
  static constexpr auto fields = std::tuple{required("keys", &T::keys), required("rotate", &T::rotate)};
};
template <>
struct Record<testing::standard::ReplyAsked> {
  using T = testing::standard::ReplyAsked;
  static constexpr std::string_view name = "ReplyAsked";
  static constexpr auto fields = std::tuple{required("messageId", &T::message_id)};
};
// Both keys are optional to the parser; `edit_message` is what insists on exactly one.
template <>
struct Record<testing::standard::EditAsked> {
  using T = testing::standard::EditAsked;
  static constexpr std::string_view name = "EditAsked";
  static constexpr auto fields = std::tuple{optional("text", &T::text), optional("sealed", &T::sealed)};
};
template <>
struct Record<testing::standard::MessageAsked> {
  using T = testing::standard::MessageAsked;
  static constexpr std::string_view name = "MessageAsked";
  static constexpr auto fields =
      std::tuple{required("id", &T::id),           required("channelId", &T::channel_id),
                 optional("text", &T::text),       optional("replyTo", &T::reply_to),
                 optional("mentions", &T::mentions), optional("attachments", &T::attachments),
                 optional("sealed", &T::sealed),   optional("files", &T::files)};
};

}  // namespace quor::formats::json

namespace quor::testing::standard {

namespace json = formats::json;
namespace cs = core::standard;
using http::Answer;

namespace {

// `body` must already be JSON text. Handlers with nothing to return pass "null", so the client
// still receives a valid document.
Answer json_answer(unsigned status, std::string body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

Answer refusal(unsigned status, std::string text) {
  return json_answer(status, json::write(cs::Refusal{std::move(text)}));
}

template <class T>
Answer ok(const T& value) {
  return json_answer(200, json::write(value));
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the percent sign: "a%20b" becomes "a b", while a cut-off "%2" at
    // the end is kept as it is. A plus sign stays a plus sign.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of `key` in the query after "?", percent-decoded; empty when absent.
std::string query_value(std::string_view target, std::string_view key) {
  const auto query = target.find('?');
  if (query == std::string_view::npos) return {};
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    // The "=" right after the key keeps "limit" from matching "limits=3". In
    // "messages?channel=c1&limit=50" the first pair fails the prefix test and the second gives
    // "50". If a key comes twice, the first one counts.
    if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=') {
      return percent_decoded(pair.substr(key.size() + 1));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

// 16 random bytes make 32 hex digits, a length that the routing of server ids depends on.
std::string random_text() { return core::hex_encode(core::crypto::random_array<16>()); }

}  // namespace

// Apart from `handle` and the running stream sessions, which lock for themselves, these methods
// expect `mutex` to be held already. It is not recursive, so a helper that locked it again would
// deadlock.
struct FakeInstance::State : std::enable_shared_from_this<FakeInstance::State> {
  mutable std::mutex mutex;
  // The address that sign-in signatures must cover and invite links start with; `public_url`
  // changes neither.
  std::string url;
  std::optional<std::string> public_url;
  std::optional<cs::Media> media;
  // When set, sign-ins are answered with this account in place of the certificate's, and the
  // session belongs to it.
  std::optional<std::string> answered_account;
  // Above zero, that many signed-in requests are still to be refused; below zero, they are refused
  // until the value is changed.
  int refusals = 0;
  struct Fault {
    Answer answer;
    // Counts down from a positive number. A negative one lasts, and at zero the entry stays in the
    // map but no longer acts.
    int times;
  };
  // Keyed by the exact request target, query included, whatever the method.
  std::map<std::string, Fault> faults;
  std::vector<Logged> log;
  std::set<std::string> nonces;
  struct Session {
    std::string account;
    std::string device;
  };
  std::map<std::string, Session> sessions;
  // Counts sign-ins that succeeded and is not lowered when sessions are expired.
  std::size_t issued = 0;
  std::map<std::string, cs::Server> servers;                   // by id
  std::map<std::string, std::vector<cs::Channel>> channels;    // by server id
  std::map<std::string, cs::Profile> profiles;                 // by account
  std::map<std::string, std::vector<cs::Invite>> invites;      // by server id
  std::map<std::string, std::pair<std::string, std::string>> codes;  // code: server id, invite id
  std::map<std::string, std::vector<cs::Member>> members;      // by server id
  std::map<std::string, std::vector<cs::ChannelKey>> keys;     // by server id
  std::map<std::string, std::vector<cs::Message>> messages;    // by server id
  std::map<std::string, std::vector<cs::Reaction>> reactions;  // by server id
  std::map<std::string, std::map<std::string, std::string>> files;  // by server id, then file id
  std::uint64_t clock = 1'700'000'000'000;                     // each new message a millisecond later
  cs::Usage usage;
  std::map<std::string, std::vector<std::string>> events;      // by account: each frame's JSON, seq = index + 1
  StreamFault stream_fault = StreamFault::kNone;
  std::size_t open_streams = 0;
  // Chooses what revoking an invite does: removes it from the list when true, else keeps it marked
  // as revoked.
  bool drop_revoked = false;
  std::map<std::string, std::set<std::string>> devices_of;                // by account: devices signed in
  std::map<std::string, std::map<std::string, cs::Friend>> friendships;  // by account, then the other's
  std::map<std::string, std::vector<cs::DirectMessage>> conversations;   // by pair of accounts
  std::map<std::string, std::vector<cs::DirectReaction>> direct_reactions;  // by pair of accounts
  std::map<std::string, std::vector<cs::Room>> rooms;                       // by server id

  // The order matters: logging, then faults, then the endpoints that need no session, then the
  // session check. Everything here runs under the lock, so requests are handled one at a time.
  Answer handle(const http::Request& r) {
    std::lock_guard lock(mutex);
    const auto authorization = r.header("authorization");
    // Logged before anything can refuse it, so tests can count requests that met a fault or a 401
    // too.
    log.push_back({r.method, r.target, authorization ? std::optional<std::string>(*authorization) : std::nullopt,
                   r.body, std::chrono::steady_clock::now()});
    if (auto it = faults.find(r.target); it != faults.end() && it->second.times != 0) {
      // With `times` 2, two requests get the planned answer and the third is handled normally. A
      // negative count is left alone and so does not run out.
      if (it->second.times > 0) --it->second.times;
      return it->second.answer;
    }
    if (r.method == "GET" && r.target == "/v1/instance") {
      return ok(cs::Instance{
          .public_url = public_url.value_or(url), .signups = cs::Signups::open, .version = "0", .media = media});
    }
    if (r.method == "POST" && r.target == "/v1/auth/challenge") {
      const std::string nonce = random_text();
      nonces.insert(nonce);
      return ok(cs::Challenge{nonce});
    }
    if (r.method == "POST" && r.target == "/v1/auth/session") return session(r.body);

    const Session* who = nullptr;
    if (authorization && authorization->starts_with("Bearer ")) {
      // Skips the seven characters of "Bearer "; the rest is the token given out at sign-in. An
      // unknown token leaves `who` null.
      auto it = sessions.find(std::string(authorization->substr(7)));
      if (it != sessions.end()) who = &it->second;
    }
    // Comes before the check of `who`, so a valid session is refused as well. That lets a test
    // make a client sign in again while its token is still held here.
    if (refusals != 0) {
      if (refusals > 0) --refusals;
      return refusal(401, "that session has ended; sign in again");
    }
    if (!who) return refusal(401, "sign in first");
    return signed_in(r, *who);
  }

  Answer session(const std::string& body) {
    auto sign_in = json::read<cs::SignIn>(body);
    if (!sign_in) return refusal(400, "that is not a sign-in");
    // Each nonce is good for one sign-in.
    if (nonces.erase(sign_in->nonce) == 0) return refusal(401, "that challenge is unknown or used");
    if (!core::schema::DeviceCert::verify(sign_in->cert)) return refusal(401, "that certificate does not verify");
    auto device = core::parse_public_key(sign_in->cert.device);
    auto signature = core::hex_decode_array<64>(sign_in->signature);
    if (!device || !signature) return refusal(401, "that signature does not verify");
    // The signature is made with the certificate's device key over this instance's address and the
    // nonce, so one made for another address or another challenge does not verify.
    if (!core::crypto::verify(*device, cs::sign_in_bytes(as_bytes(url), as_bytes(sign_in->nonce)), *signature)) {
      return refusal(401, "that signature does not verify");
    }
    const std::string token = random_text();
    const std::string account = answered_account.value_or(sign_in->cert.account);
    // The session keeps the device as well as the account, since messages, reactions and channels
    // record which device made them.
    sessions[token] = {account, sign_in->cert.device};
    devices_of[account].insert(sign_in->cert.device);
    ++issued;
    return ok(cs::Session{token, account, sign_in->cert.device});
  }

  Answer signed_in(const http::Request& r, const Session& who) {
    // The prefix up to "since=" is 17 characters, so "/v1/stream?since=12" gives 12. The bare path
    // is shorter and starts from 0, which sends the account's whole event list.
    if (r.method == "GET" && (r.target == "/v1/stream" || r.target.starts_with("/v1/stream?since="))) {
      std::uint64_t since = 0;
      if (r.target.size() > 17) since = std::stoull(r.target.substr(17));
      return {.websocket = stream_session(who.account, since)};
    }
    if (r.method == "PUT" && r.target == "/v1/me") {
      auto profile = json::read<cs::Profile>(r.body);
      if (!profile) return refusal(400, "that is not a profile");
      profiles[who.account] = *profile;
      return json_answer(200, "null");
    }
    if (r.method == "GET" && r.target == "/v1/servers") {
      std::vector<cs::Server> mine;
      for (const auto& [id, server] : servers) {
        if (belongs(id, who.account)) mine.push_back(server);
      }
      return ok(mine);
    }
    if (r.method == "POST" && r.target == "/v1/join") return join(r, who);
    if (r.method == "POST" && r.target == "/v1/servers") {
      auto asked = json::read<NameAsked>(r.body);
      if (!asked) return refusal(400, "that is not a name");
      const auto made = new_server(who.account, asked->name);
      // `new_server` records an owner but no member, so the maker is listed here; otherwise the
      // member list would come back without them.
      members[made.id.as_str()].push_back({.account = who.account, .username = who.account,
                                           .role = core::schema::MemberRole::owner, .devices = {who.device}});
      return ok(made);
    }
    if (r.method == "GET" && r.target == "/v1/friends") {
      std::vector<cs::Friend> mine;
      for (const auto& [other, record] : friendships[who.account]) mine.push_back(record);
      return ok(mine);
    }
    constexpr std::string_view kFriends = "/v1/friends/";
    // The bare "/v1/friends" has no trailing slash and was answered above, so what follows the
    // prefix here is the other account.
    if (r.target.starts_with(kFriends)) return on_friend(r, who, percent_decoded(r.target.substr(kFriends.size())));
    constexpr std::string_view kConversations = "/v1/conversations/";
    if (r.target.starts_with(kConversations)) {
      std::string_view rest = std::string_view(r.target).substr(kConversations.size());
      const auto slash = rest.find('/');
      if (slash == std::string_view::npos) return refusal(404, "no such endpoint");
      // Split first and decoded afterwards, so an encoded slash inside the account name does not
      // end it early.
      return on_conversation(r, who, percent_decoded(rest.substr(0, slash)), rest.substr(slash + 1));
    }
    constexpr std::string_view kServers = "/v1/servers/";
    // "std-" and 32 hex digits, as `new_server` builds ids. The fixed length lets the id be cut
    // out without searching for the next slash.
    constexpr std::size_t kIdLength = 36;
    if (r.target.starts_with(kServers) && r.target.size() >= kServers.size() + kIdLength) {
      const std::string id = r.target.substr(kServers.size(), kIdLength);
      std::string_view rest = std::string_view(r.target).substr(kServers.size() + kIdLength);
      if (!rest.empty() && !rest.starts_with('/')) return refusal(404, "no such endpoint");
      if (!rest.empty()) rest.remove_prefix(1);
      // Handlers below use `servers.at(id)`, which throws for an unknown id, so the check has to
      // stay ahead of them.
      if (!servers.contains(id)) return refusal(404, "no such server");
      return on_server(r, who, id, rest);
    }
    return refusal(404, "no such endpoint");
  }

  // What `account` holds about `other`, told to `account` as well.
  void befriend(const std::string& account, const std::string& other, cs::FriendState state) {
    // Writes one side only; callers make a second call with the accounts swapped and the matching
    // state. The devices are those that `other` has signed in with so far, so an account that has
    // not signed in shows none.
    const auto& seen = devices_of[other];
    cs::Friend record{.account = other, .username = other, .devices = {seen.begin(), seen.end()},
                      .state = state, .since = ++clock};
    friendships[account][other] = record;
    publish_locked(account, {.event = record});
  }

  // PUT asks for friendship, or accepts the request the other account made;
  // DELETE declines or ends it, and both sides hear it.
  Answer on_friend(const http::Request& r, const Session& who, const std::string& other) {
    if (other == who.account) return refusal(400, "that is you");
    // Stays valid while `befriend` adds an entry for the other account, because inserting into a
    // std::map does not move its elements.
    auto& mine = friendships[who.account];
    if (r.method == "PUT") {
      auto held = mine.find(other);
      // If A puts B, A holds `asked` and B holds `asking`. When B then puts A, B's own `asking`
      // record is found and both sides become `friends`.
      if (held != mine.end() && held->second.state == cs::FriendState::asking) {
        befriend(who.account, other, cs::FriendState::friends);
        befriend(other, who.account, cs::FriendState::friends);
      } else if (held == mine.end()) {
        befriend(who.account, other, cs::FriendState::asked);
        befriend(other, who.account, cs::FriendState::asking);
      }
      // Repeating a PUT while the request is pending, or between friends, changes nothing, tells
      // nobody and returns the record already held.
      return ok(mine[other]);
    }
    if (r.method == "DELETE") {
      if (mine.erase(other) == 0) return refusal(404, "no such friend");
      // Drops the mirrored record too, so the two sides do not disagree and a later PUT starts a
      // fresh request.
      friendships[other].erase(who.account);
      publish_locked(who.account, {.event = cs::event::FriendRemoved{other}});
      publish_locked(other, {.event = cs::event::FriendRemoved{who.account}});
      return json_answer(200, "null");
    }
    return refusal(404, "no such endpoint");
  }

  static std::string pair_of(const std::string& a, const std::string& b) {
    // Sorting the two names gives both sides the same key: (a, b) and (b, a) both become "a|b".
    return a < b ? a + "|" + b : b + "|" + a;
  }

  // Each side hears of a change in the conversation under the other's name.
  void tell_both(const std::string& me, const std::string& other, auto make) {
    publish_locked(me, {.event = make(other)});
    // A conversation with oneself has one listener, who would otherwise get the same event twice.
    if (other != me) publish_locked(other, {.event = make(me)});
  }

  Answer on_conversation(const http::Request& r, const Session& who, const std::string& other, std::string_view rest) {
    const std::string pair = pair_of(who.account, other);
    auto& list = conversations[pair];
    if (rest == "messages" && r.method == "POST") {
      auto asked = json::read<DirectAsked>(r.body);
      if (!asked) return refusal(400, "that is not a message");
      list.push_back({.id = asked->id, .author_account = who.account, .author_device = who.device,
                      .timestamp_ms = ++clock, .sealed = asked->sealed});
      // A copy, used for both the events and the answer, so neither depends on the list's storage.
      const cs::DirectMessage sent = list.back();
      tell_both(who.account, other, [&](const std::string& with) -> cs::Event {
        return cs::event::DirectMessageChanged{with, sent};
      });
      return ok(sent);
    }
    if (rest.starts_with("messages?") && r.method == "GET") {
      const std::string limit = query_value(rest, "limit");
      const std::size_t most = limit.empty() ? list.size() : std::stoul(limit);
      // With five messages and a limit of 2, `from` is 3 and the last two are returned, oldest
      // first. A limit above the length starts at 0 and returns them all.
      const std::size_t from = list.size() > most ? list.size() - most : 0;
      return ok(std::vector<cs::DirectMessage>(list.begin() + from, list.end()));
    }
    if (rest == "reactions" && r.method == "GET") return ok(direct_reactions[pair]);
    if (!rest.starts_with("messages/")) return refusal(404, "no such endpoint");
    rest.remove_prefix(9);
    const auto marker = rest.find("/reactions/");
    // Without a marker the substring runs to the end, so the whole remainder is the message id.
    // That is the form the DELETE of a message uses below.
    const std::string message = percent_decoded(rest.substr(0, marker));
    if (marker != std::string_view::npos && (r.method == "PUT" || r.method == "DELETE")) {
      const std::string emoji = percent_decoded(rest.substr(marker + 11));
      const cs::DirectReaction reaction{message, emoji, who.account, who.device};
      auto& reactions = direct_reactions[pair];
      // Removing an equal reaction first means a repeated PUT still leaves one, and a DELETE of a
      // missing one succeeds. The event is sent in both cases.
      std::erase(reactions, reaction);
      if (r.method == "PUT") reactions.push_back(reaction);
      tell_both(who.account, other, [&](const std::string& with) -> cs::Event {
        return cs::event::DirectReactionChanged{with, reaction, r.method == "PUT"};
      });
      return json_answer(200, "null");
    }
    if (marker == std::string_view::npos && r.method == "DELETE") {
      auto it = std::ranges::find(list, message, &cs::DirectMessage::id);
      if (it == list.end()) return refusal(404, "no such message");
      // Either side can read the conversation, but a message can be deleted just by the account
      // that wrote it.
      if (it->author_account != who.account) return refusal(403, "not your message");
      list.erase(it);
      tell_both(who.account, other, [&](const std::string& with) -> cs::Event {
        return cs::event::DirectMessageDeleted{with, message};
      });
      return json_answer(200, "null");
    }
    return refusal(404, "no such endpoint");
  }

  // Adds no member and tells nobody. The id must stay 36 characters long, since requests are
  // routed by that length.
  cs::Server new_server(std::string owner, std::string name) {
    const auto id = *cs::ServerId::from_str("std-" + random_text());
    cs::Server server{id, std::move(name), std::move(owner), 1'700'000'000'000};
    servers[id.as_str()] = server;
    return server;
  }

  // Redeems an invite code: the account becomes a member in the invite's role.
  Answer join(const http::Request& r, const Session& who) {
    auto asked = json::read<JoinAsked>(r.body);
    if (!asked) return refusal(400, "that is not an invite code");
    auto code = codes.find(asked->code);
    // Codes stay in the map when their server is deleted, so the server has to be looked up as
    // well.
    if (code == codes.end() || !servers.contains(code->second.first)) return refusal(404, "no such invite");
    const auto& [id, invite_id] = code->second;
    auto& standing = invites[id];
    auto invite = std::ranges::find(standing, invite_id, &cs::Invite::id);
    if (invite == standing.end() || invite->revoked) return refusal(404, "no such invite");
    // Counts each accepted redemption, even by an account that is already a member.
    ++invite->uses;
    auto& list = members[id];
    // Redeeming again does not list the account twice, change its role or send another event; it
    // just returns the server.
    if (std::ranges::find(list, who.account, &cs::Member::account) == list.end()) {
      list.push_back({.account = who.account, .username = who.account, .role = invite->role,
                      .joined_at = 1'700'000'000'000, .devices = {who.device}});
      // Sent after the account is on the list, so the new member hears of the joining too.
      tell_members(id, list.back());
    }
    return ok(servers.at(id));
  }

  // Sends the account's frames after `since`, then each new one as it is
  // published, until the client goes or the fault says otherwise. The first
  // pass takes the fault that stood when the request came (under the lock), so
  // a test that counts the request and then lifts the fault still sees it.
  http::WebSocketSession stream_session(std::string account, std::uint64_t since) {
    // A weak pointer, so an open stream does not keep the state alive. Once the instance is gone
    // the next pass fails to lock it and the stream ends.
    std::weak_ptr<State> weak = weak_from_this();
    const StreamFault at_request = stream_fault;
    return [weak, account, since, at_request](http::WebSocketPeer& peer) -> platform::runtime::Task<void> {
      // Counted while it runs, whichever way it ends.
      struct Open {
        std::weak_ptr<State> weak;
        explicit Open(std::weak_ptr<State> w) : weak(std::move(w)) { change(+1); }
        ~Open() { change(-1); }
        void change(int by) {
          if (auto self = weak.lock()) {
            // The constructor runs when the coroutine does, not when the session is made. Taking
            // the lock in `stream_session` itself would deadlock, as `handle` holds it there.
            std::lock_guard lock(self->mutex);
            // The counter is unsigned, but adding a converted -1 wraps round to one less, as
            // unsigned arithmetic defines.
            self->open_streams += by;
          }
        }
      } open(weak);
      // A frame's number is its index plus one, so the number last seen is the index of the next
      // frame. With `since` 2 and five frames, indexes 2 to 4 go out, numbered 3 to 5.
      std::uint64_t sent = since;
      for (bool first = true;; first = false) {
        std::vector<std::string> due;
        StreamFault fault = StreamFault::kNone;
        {
          // This block copies what it needs and then drops both the lock and the strong pointer,
          // so neither is held while the coroutine is suspended below. Holding the lock there
          // would stall all other requests.
          auto self = weak.lock();
          if (!self) co_return;
          std::lock_guard lock(self->mutex);
          fault = first ? at_request : self->stream_fault;
          const auto& log = self->events[account];
          for (std::uint64_t i = sent; i < log.size(); ++i) due.push_back(log[i]);
        }
        if (fault == StreamFault::kClosed) {
          co_await peer.close(1011, "going away");
          co_return;
        }
        if (fault == StreamFault::kGarbled) {
          co_await peer.send_text("{not json");
          co_return;
        }
        // While silent, `sent` does not move, so the frames held back go out on the first pass
        // after the fault is lifted.
        if (fault != StreamFault::kSilent) {
          for (auto& frame : due) {
            if (!co_await peer.send_text(std::move(frame))) co_return;
            // Moves on after each frame sent, so the next pass continues right behind the last one
            // that went out.
            ++sent;
          }
        }
        // New frames are found by polling, so they may wait about 20 ms, as may a change of the
        // fault.
        co_await platform::runtime::sleep(std::chrono::milliseconds(20));
      }
    };
  }

  std::uint64_t publish_locked(const std::string& account, cs::Frame frame) {
    auto& log = events[account];
    // Each account has its own numbering from 1, and a number set by the caller is overwritten.
    // Streams find frames by position, so entries must not be removed from the list.
    frame.seq = log.size() + 1;
    log.push_back(json::write(frame));
    return frame.seq;
  }
  // The frame goes to the owner and every member.
  void tell_members(const std::string& id, const cs::Event& event) {
    const cs::Frame frame{.server = servers.at(id).id, .event = event};
    publish_locked(servers.at(id).owner, frame);
    for (const auto& m : members[id]) {
      // The owner was told above and may be on the member list too, as after creating a server
      // through the API, so they are skipped here to avoid a second copy.
      if (m.account != servers.at(id).owner) publish_locked(m.account, frame);
    }
  }

  // The owner, and every member the instance lists.
  bool belongs(const std::string& id, const std::string& account) {
    const auto& list = members[id];
    return servers.at(id).owner == account || std::ranges::find(list, account, &cs::Member::account) != list.end();
  }

  // The owner, and members the instance lists as admins.
  bool runs(const std::string& id, const std::string& account) {
    if (servers.at(id).owner == account) return true;
    for (const auto& m : members[id]) {
      // Any role other than plain `member` may run the server. The first entry for the account
      // decides.
      if (m.account == account) return m.role != core::schema::MemberRole::member;
    }
    return false;
  }

  Answer post_message(const http::Request& r, const Session& who, const std::string& id) {
    auto asked = json::read<MessageAsked>(r.body);
    if (!asked) return refusal(400, "that is not a message");
    if (!belongs(id, who.account)) return refusal(403, "you are not in this server");
    cs::Message message{.id = asked->id,
                        .channel_id = asked->channel_id,
                        .author_account = who.account,
                        .author_device = who.device,
                        .timestamp_ms = ++clock,
                        .text = asked->text,
                        .attachments = asked->attachments,
                        .sealed = asked->sealed};
    if (asked->reply_to) message.reply_to = cs::ReplyRef{.message_id = asked->reply_to->message_id};
    if (asked->mentions) {
      message.mentions.emplace();
      for (const auto& m : *asked->mentions) message.mentions->push_back({m.account_id, m.name});
    }
    messages[id].push_back(message);
    tell_members(id, message);
    return ok(message);
  }

  // Only the author changes a message: its text, or its seal, and when.
  Answer edit_message(const http::Request& r, const Session& who, const std::string& id, std::string_view path) {
    auto asked = json::read<EditAsked>(r.body);
    // The two flags are equal when both fields are given or both are missing, and either is
    // refused.
    if (!asked || asked->text.has_value() == asked->sealed.has_value()) return refusal(400, "that is not an edit");
    auto& list = messages[id];
    auto it = std::ranges::find(list, percent_decoded(path), &cs::Message::id);
    if (it == list.end()) return refusal(404, "no such message");
    if (it->author_account != who.account) return refusal(403, "not your message");
    // The field that was not given keeps its old value, and the message keeps its place and its
    // original timestamp.
    if (asked->text) it->text = asked->text;
    if (asked->sealed) it->sealed = asked->sealed;
    it->edited_at = ++clock;
    const cs::Message edited = *it;
    tell_members(id, edited);
    return ok(edited);
  }

  // The newest `limit` of the channel below `before`, oldest first.
  Answer list_messages(const std::string& id, std::string_view rest) {
    const std::string channel = query_value(rest, "channel");
    const std::string limit = query_value(rest, "limit");
    const std::string before = query_value(rest, "before");
    std::vector<cs::Message> listed;
    for (const auto& m : messages[id]) {
      if (m.channel_id == channel) listed.push_back(m);
    }
    // Tests can add messages with any timestamp, so the order of arrival is not enough. The id
    // settles equal times and keeps paging stable.
    std::ranges::sort(listed, [](const cs::Message& a, const cs::Message& b) {
      return std::tie(a.timestamp_ms, a.id) < std::tie(b.timestamp_ms, b.id);
    });
    if (!before.empty()) {
      // With m1 to m5, `before` m4 and a limit of 2, this leaves m1 to m3 and the limit then drops
      // m1. An id that is not found removes nothing, so the listing is as if `before` had not been
      // given.
      auto cut = std::ranges::find(listed, before, &cs::Message::id);
      listed.erase(cut, listed.end());
    }
    const std::size_t max = limit.empty() ? listed.size() : std::stoul(limit);
    if (listed.size() > max) listed.erase(listed.begin(), listed.end() - static_cast<std::ptrdiff_t>(max));
    return ok(listed);
  }

  // "{message}/reactions/{emoji}": this account's reaction on or off.
  Answer react(const Session& who, const std::string& id, std::string_view path, bool on) {
    const auto split = path.find("/reactions/");
    const std::string message_id = percent_decoded(path.substr(0, split));
    const std::string emoji = percent_decoded(path.substr(split + 11));
    const auto& list = messages[id];
    auto message = std::ranges::find(list, message_id, &cs::Message::id);
    if (message == list.end()) return refusal(404, "no such message");
    cs::Reaction reaction{.channel_id = message->channel_id, .message_id = message_id, .emoji = emoji,
                          .account = who.account, .device = who.device};
    auto& held = reactions[id];
    // Clearing an equal reaction first keeps one entry after repeated PUTs and makes removing a
    // missing one succeed. Members are told either way.
    std::erase(held, reaction);
    if (on) held.push_back(reaction);
    tell_members(id, cs::event::ReactionChanged{reaction, on});
    return json_answer(200, "null");
  }

  // A file is stored under the BLAKE3 hash of its bytes, and only under it.
  Answer on_file(const http::Request& r, const std::string& id, const std::string& file) {
    auto& held = files[id];
    auto it = held.find(file);
    // Lets a client ask whether the bytes are already here before it uploads them; the answer
    // carries no body.
    if (r.method == "HEAD") return {.status = it == held.end() ? 404u : 200u};
    if (r.method == "GET") {
      if (it == held.end()) return refusal(404, "no such file");
      return {.headers = {{"Content-Type", "application/octet-stream"}}, .body = it->second};
    }
    if (r.method != "PUT") return refusal(404, "no such endpoint");
    // The name in the path must be the lowercase or uppercase form that `to_hex` produces, as the
    // two are compared as text. A mismatch stores nothing.
    if (core::blake3::hash(as_bytes(r.body)).to_hex() != file) return refusal(400, "those bytes are not that file");
    held[file] = r.body;
    return json_answer(201, "null");
  }

  // Who holds a key of the channel, or keys handed out (a rotation only
  // for the epoch after the channel's, else 409).
  Answer channel_keys(const http::Request& r, const std::string& id, const std::string& channel, bool running) {
    auto& list = channels[id];
    auto it = std::ranges::find(list, channel, &cs::Channel::id);
    if (it == list.end()) return refusal(404, "no such channel");
    if (r.method == "GET") {
      std::vector<cs::KeyHolder> holders;
      for (const auto& key : keys[id]) {
        if (key.channel_id == channel) holders.push_back({key.account, key.epoch});
      }
      return ok(holders);
    }
    if (r.method != "POST") return refusal(404, "no such endpoint");
    auto asked = json::read<KeysAsked>(r.body);
    if (!asked) return refusal(400, "those are not keys");
    if (!running) return refusal(403, "only the people running this server can hand out keys");
    if (asked->rotate) {
      // All keys are checked before the epoch moves, so a refused rotation changes nothing. For a
      // channel at epoch 3, a single key not for epoch 4 refuses the whole request.
      for (const auto& key : asked->keys) {
        if (key.epoch != it->epoch + 1) return refusal(409, "that key is for another epoch");
      }
      ++it->epoch;
    }
    // Reads the epoch after a rotation has raised it, so members hear the new one.
    cs::event::ChannelKeys told{.channel_id = channel, .epoch = it->epoch};
    for (auto key : asked->keys) {
      // The channel in the path wins over whatever the key carried.
      key.channel_id = channel;
      told.accounts.push_back(key.account);
      keys[id].push_back(std::move(key));
    }
    tell_members(id, told);
    return ok(*it);
  }

  // "/v1/servers/{id}/{rest}" of a server the instance holds; rest is empty
  // for the server itself.
  Answer on_server(const http::Request& r, const Session& who, const std::string& id, std::string_view rest) {
    const bool running = runs(id, who.account);
    if (rest.empty() && r.method == "PATCH") {
      auto asked = json::read<NameAsked>(r.body);
      if (!asked) return refusal(400, "that is not a name");
      if (!running) return refusal(403, "only the people running this server can rename it");
      servers[id].name = asked->name;
      return ok(servers[id]);
    }
    if (rest.empty() && r.method == "DELETE") {
      // Stricter than `running`: an admin can rename the server but not delete it.
      if (servers.at(id).owner != who.account) return refusal(403, "only the owner can delete this server");
      // Only the server's own entry goes. Its channels, messages and codes stay in their maps, but
      // the id no longer passes the checks in `signed_in` and `join`.
      servers.erase(id);
      return json_answer(200, "null");
    }
    if (rest.empty() && r.method == "GET") {
      if (!belongs(id, who.account)) return refusal(403, "you are not in this server");
      return ok(servers[id]);
    }
    if (rest == "usage" && r.method == "GET") return ok(usage);
    if (rest == "invites" && r.method == "POST") {
      auto asked = json::read<InviteAsked>(r.body);
      if (!asked) return refusal(400, "that is not an invite");
      if (!running) return refusal(403, "only the people running this server can invite");
      cs::Invite invite{.id = random_text(), .role = asked->role, .issued_at = 1'700'000'000'000,
                        .issued_by = who.account, .expires_at = asked->expires_at, .max_uses = asked->max_uses,
                        .live = true};
      invites[id].push_back(invite);
      // The code is separate from the invite's id and appears just in this answer; later listings
      // return invites without it.
      const std::string code = random_text();
      codes[code] = {id, invite.id};
      return ok(cs::CreatedInvite{invite, code, url + "/i/" + code});
    }
    if (rest.starts_with("members/")) {
      std::string_view tail = rest.substr(8);
      // "members/a1/role" loses its eight-character prefix and five-character suffix and leaves
      // "a1"; without the suffix the path means the member itself.
      const bool role = tail.ends_with("/role");
      if (role) tail.remove_suffix(5);
      const std::string account = percent_decoded(tail);
      auto& list = members[id];
      auto it = std::ranges::find(list, account, &cs::Member::account);
      if (role && r.method == "PUT") {
        auto asked = json::read<RoleAsked>(r.body);
        if (!asked) return refusal(400, "that is not a role");
        if (!running) return refusal(403, "only the people running this server can change roles");
        if (it == list.end()) return refusal(404, "no such member");
        it->role = asked->role;
        return json_answer(200, "null");
      }
      if (!role && r.method == "DELETE") {
        // Members may remove themselves, which is how one leaves. Removing somebody else takes an
        // owner or admin.
        if (!running && account != who.account) return refusal(403, "only the people running this server can remove");
        if (it == list.end()) return refusal(404, "no such member");
        list.erase(it);
        // The one who left hears it too.
        const cs::event::MemberRemoved gone{account};
        tell_members(id, gone);
        // The account is already off the list, so `tell_members` no longer reaches it as a member
        // and it needs its own frame.
        publish_locked(account, {.server = servers.at(id).id, .event = gone});
        return json_answer(200, "null");
      }
    }
    if (rest == "channels" && r.method == "POST") {
      auto asked = json::read<ChannelAsked>(r.body);
      if (!asked) return refusal(400, "that is not a channel");
      if (!running) return refusal(403, "only the people running this server can add channels");
      auto& list = channels[id];
      cs::Channel channel{.id = random_text(), .name = asked->name, .kind = asked->kind,
                          .position = static_cast<std::uint32_t>(list.size()), .is_private = asked->is_private,
                          .share_history = asked->share_history, .created_at = 1'700'000'000'000,
                          .created_by = who.device};
      list.push_back(channel);
      for (auto key : asked->keys) {
        key.channel_id = channel.id;
        keys[id].push_back(std::move(key));
      }
      tell_members(id, channel);
      return ok(channel);
    }
    if (rest.starts_with("channels/") && rest.ends_with("/keys")) {
      // Nine characters of "channels/" and five of "/keys" make the 14: "channels/c1/keys" has 16,
      // which leaves the two of "c1".
      return channel_keys(r, id, percent_decoded(rest.substr(9, rest.size() - 14)), running);
    }
    if (rest.starts_with("channels/") && r.method == "DELETE") {
      if (!running) return refusal(403, "only the people running this server can remove channels");
      const std::string channel = percent_decoded(rest.substr(9));
      if (std::erase_if(channels[id], [&](const cs::Channel& c) { return c.id == channel; }) == 0) {
        return refusal(404, "no such channel");
      }
      return json_answer(200, "null");
    }
    if (rest.starts_with("files/")) return on_file(r, id, std::string(rest.substr(6)));
    if (rest == "messages" && r.method == "POST") return post_message(r, who, id);
    if (rest.starts_with("messages?") && r.method == "GET") return list_messages(id, rest);
    // Must come before the DELETE of a message further down, which would otherwise take
    // "m1/reactions/..." for a message id and answer 404.
    if (rest.starts_with("messages/") && rest.find("/reactions/") != std::string_view::npos &&
        (r.method == "PUT" || r.method == "DELETE")) {
      return react(who, id, rest.substr(9), r.method == "PUT");
    }
    if (rest.starts_with("reactions?") && r.method == "GET") {
      const std::string channel = query_value(rest, "channel");
      std::vector<cs::Reaction> listed;
      for (const auto& reaction : reactions[id]) {
        if (reaction.channel_id == channel) listed.push_back(reaction);
      }
      return ok(listed);
    }
    if (rest.starts_with("messages/") && r.method == "PATCH") return edit_message(r, who, id, rest.substr(9));
    if (rest.starts_with("messages/") && r.method == "DELETE") {
      auto& list = messages[id];
      const std::string message = percent_decoded(rest.substr(9));
      auto it = std::ranges::find(list, message, &cs::Message::id);
      if (it == list.end()) return refusal(404, "no such message");
      // Unlike an edit, a deletion is also open to those running the server.
      if (it->author_account != who.account && !running) return refusal(403, "not your message");
      list.erase(it);
      return json_answer(200, "null");
    }
    if (rest == "invites" && r.method == "GET") return ok(invites[id]);
    if (rest.starts_with("invites/") && r.method == "DELETE") {
      auto& list = invites[id];
      const std::string invite = percent_decoded(rest.substr(8));
      auto it = std::ranges::find(list, invite, &cs::Invite::id);
      if (it == list.end()) return refusal(404, "no such invite");
      if (drop_revoked) {
        list.erase(it);
      } else {
        // The invite stays listed but `join` refuses it, just as it does one that was erased.
        it->revoked = true;
      }
      return json_answer(200, "null");
    }
    if (rest == "channels" && r.method == "GET") return ok(channels[id]);
    if (rest == "members" && r.method == "GET") return ok(members[id]);
    if (rest == "rooms" && r.method == "GET") return ok(rooms[id]);
    if (rest == "keys" && r.method == "GET") {
      std::vector<cs::ChannelKey> mine;
      for (const auto& key : keys[id]) {
        // Callers get their own keys; who else holds one is told, without the key, by the
        // channel's "/keys" path.
        if (key.account == who.account) mine.push_back(key);
      }
      return ok(mine);
    }
    return refusal(404, "no such endpoint");
  }
};

std::unique_ptr<FakeInstance> FakeInstance::start(platform::runtime::Executor executor,
                                                  std::optional<http::TlsIdentity> tls) {
  auto state = std::make_shared<State>();
  const bool secure = tls.has_value();
  // The handler shares ownership of the state, so the state lasts as long as either the server's
  // handler or the returned object holds it.
  auto server = http::Server::start(
      std::move(executor), [state](const http::Request& r) { return state->handle(r); }, std::move(tls));
  // The address can be asked for just after the server has started, and sign-ins are checked
  // against this very text. TLS uses the name localhost, plain HTTP the numeric address.
  state->url = server->url(secure ? "localhost" : "127.0.0.1");
  return std::unique_ptr<FakeInstance>(new FakeInstance(std::move(state), std::move(server)));
}

std::string FakeInstance::url() const {
  std::lock_guard lock(state_->mutex);
  return state_->url;
}

// Changes what "/v1/instance" reports and nothing else: the server listens where it did, and
// sign-ins must still cover `url()`.
void FakeInstance::set_public_url(std::string url) {
  std::lock_guard lock(state_->mutex);
  state_->public_url = std::move(url);
}

void FakeInstance::set_media(std::optional<cs::Media> media) {
  std::lock_guard lock(state_->mutex);
  state_->media = std::move(media);
}

void FakeInstance::refuse_sessions(int times) {
  std::lock_guard lock(state_->mutex);
  state_->refusals = times;
}

// A new fault for the same target replaces the earlier one, its remaining count included. A
// `times` of 0 switches it off.
void FakeInstance::fault(std::string target, Answer answer, int times) {
  std::lock_guard lock(state_->mutex);
  state_->faults[std::move(target)] = {std::move(answer), times};
}

// Old tokens get a 401 from the next request on. Streams already open go on, since they hold the
// account and not the token.
void FakeInstance::expire_sessions() {
  std::lock_guard lock(state_->mutex);
  state_->sessions.clear();
}

void FakeInstance::answer_account(std::string account) {
  std::lock_guard lock(state_->mutex);
  state_->answered_account = std::move(account);
}

std::vector<Logged> FakeInstance::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

// Matches the whole target, so a path with a query counts apart from the same path without one.
std::size_t FakeInstance::count(std::string_view method, std::string_view target) const {
  std::lock_guard lock(state_->mutex);
  return std::ranges::count_if(state_->log,
                               [&](const Logged& l) { return l.method == method && l.target == target; });
}

std::size_t FakeInstance::open_streams() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_streams;
}

std::size_t FakeInstance::sessions_issued() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

std::optional<cs::Profile> FakeInstance::profile(const std::string& account) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->profiles.find(account);
  if (it == state_->profiles.end()) return std::nullopt;
  return it->second;
}

// The owner is not put on the member list, unlike with a server made through the API, but
// `belongs` and `runs` still recognise them.
cs::Server FakeInstance::add_server(std::string owner, std::string name) {
  std::lock_guard lock(state_->mutex);
  return state_->new_server(std::move(owner), std::move(name));
}

// Makes no code for the invite, so it can be listed and revoked but not redeemed.
void FakeInstance::add_invite(const cs::ServerId& server, cs::Invite invite) {
  std::lock_guard lock(state_->mutex);
  state_->invites[server.as_str()].push_back(std::move(invite));
}

void FakeInstance::drop_revoked_invites() {
  std::lock_guard lock(state_->mutex);
  state_->drop_revoked = true;
}

// Adds the channel without an event, so a connected client finds it by listing, not through its
// stream.
void FakeInstance::add_channel(const cs::ServerId& server, cs::Channel channel) {
  std::lock_guard lock(state_->mutex);
  state_->channels[server.as_str()].push_back(std::move(channel));
}

void FakeInstance::add_member(const cs::ServerId& server, cs::Member member) {
  std::lock_guard lock(state_->mutex);
  state_->members[server.as_str()].push_back(std::move(member));
}

void FakeInstance::add_key(const cs::ServerId& server, cs::ChannelKey key) {
  std::lock_guard lock(state_->mutex);
  state_->keys[server.as_str()].push_back(std::move(key));
}

std::uint64_t FakeInstance::publish(const std::string& account, cs::Frame frame) {
  std::lock_guard lock(state_->mutex);
  return state_->publish_locked(account, std::move(frame));
}

// Stores the text as it is, so a test can send frames the serialiser would not produce. The first
// "{seq}", if there is one, is replaced by the number the frame's position gives it: the third
// frame gets 3.
std::uint64_t FakeInstance::publish_text(const std::string& account, std::string text) {
  std::lock_guard lock(state_->mutex);
  auto& log = state_->events[account];
  const std::uint64_t seq = log.size() + 1;
  if (auto at = text.find("{seq}"); at != std::string::npos) text.replace(at, 5, std::to_string(seq));
  log.push_back(std::move(text));
  return seq;
}

// Streams already running notice on their next pass; one whose request came earlier but has not
// yet made its first pass still obeys the old fault once.
void FakeInstance::set_stream_fault(StreamFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->stream_fault = fault;
}

// Sends no event and leaves the clock alone; the message keeps the timestamp it is given and is
// sorted by it when listed.
void FakeInstance::add_message(const cs::ServerId& server, cs::Message message) {
  std::lock_guard lock(state_->mutex);
  state_->messages[server.as_str()].push_back(std::move(message));
}

// Leaves the same records and events as a PUT from `from` would, without `from` having to sign in.
void FakeInstance::ask_friendship(const std::string& from, const std::string& to) {
  std::lock_guard lock(state_->mutex);
  state_->befriend(from, to, cs::FriendState::asked);
  state_->befriend(to, from, cs::FriendState::asking);
}

void FakeInstance::set_rooms(const cs::ServerId& server, std::vector<cs::Room> rooms) {
  std::lock_guard lock(state_->mutex);
  state_->rooms[server.as_str()] = std::move(rooms);
}

std::string FakeInstance::add_file(const cs::ServerId& server, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  // Hashed before the bytes are moved away. The id is the same one an upload of these bytes would
  // have to use.
  std::string id = core::blake3::hash(as_bytes(bytes)).to_hex();
  state_->files[server.as_str()][id] = std::move(bytes);
  return id;
}

std::optional<std::string> FakeInstance::file(const cs::ServerId& server, const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  // Looking up a server without files adds an empty entry for it, which is why even this read
  // needs the lock.
  const auto& held = state_->files[server.as_str()];
  auto it = held.find(id);
  if (it == held.end()) return std::nullopt;
  return it->second;
}

std::vector<cs::Member> FakeInstance::members(const cs::ServerId& server) const {
  std::lock_guard lock(state_->mutex);
  return state_->members[server.as_str()];
}

std::vector<cs::Channel> FakeInstance::channels(const cs::ServerId& server) const {
  std::lock_guard lock(state_->mutex);
  return state_->channels[server.as_str()];
}

std::vector<cs::ChannelKey> FakeInstance::keys(const cs::ServerId& server) const {
  std::lock_guard lock(state_->mutex);
  return state_->keys[server.as_str()];
}

// Empty once the client has deleted the server, so a test can check that the deletion arrived.
std::optional<cs::Server> FakeInstance::server(const cs::ServerId& server) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->servers.find(server.as_str());
  if (it == state_->servers.end()) return std::nullopt;
  return it->second;
}

void FakeInstance::set_usage(cs::Usage usage) {
  std::lock_guard lock(state_->mutex);
  state_->usage = usage;
}

}  // namespace quor::testing::standard
