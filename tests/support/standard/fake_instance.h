// A Standard instance on 127.0.0.1 for tests, started by the test itself:
// sign-in with single-use nonces, certificate and signature checks over the
// address it is reached at, sessions, servers, channels, friendships and
// direct conversations in memory, a log of every request, a per-account
// event stream over a websocket, and switches for the faults the client must
// survive.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/standard_event.h"
#include "core/standard_records.h"
#include "core/standard_room.h"
#include "platform/runtime/task.h"
#include "tests/support/http/server.h"

namespace quor::testing::standard {

struct Logged {
  std::string method;
  std::string target;
  std::optional<std::string> authorization;  // the header as sent
  std::string body;
  std::chrono::steady_clock::time_point at;
};

// How "/v1/stream" misbehaves: it closes at once (1011), sends nothing, or
// sends one message that is not a frame.
enum class StreamFault { kNone, kClosed, kSilent, kGarbled };

class FakeInstance {
 public:
  static std::unique_ptr<FakeInstance> start(platform::runtime::Executor executor,
                                             std::optional<http::TlsIdentity> tls = std::nullopt);

  // The address it is reached at, and checks signatures over.
  std::string url() const;

  // Switches.
  // What GET "/v1/instance" gives as "publicUrl" (its own address by default).
  void set_public_url(std::string url);
  // Where GET "/v1/instance" says calls are carried (by default nowhere).
  void set_media(std::optional<core::standard::Media> media);
  // The next `times` signed-in requests are refused with 401 and a refusal,
  // whatever their token (-1: every one).
  void refuse_sessions(int times);
  // The next `times` requests whose target is `target` get `answer` instead
  // (-1: every one).
  void fault(std::string target, http::Answer answer, int times = 1);
  // Every session issued so far stops being accepted.
  void expire_sessions();
  // Sessions answer this account in place of the certificate's.
  void answer_account(std::string account);

  // The log.
  std::vector<Logged> requests() const;
  std::size_t count(std::string_view method, std::string_view target) const;
  std::size_t sessions_issued() const;
  // Event streams still being served: one ends when a send to its client fails.
  std::size_t open_streams() const;

  // The model.
  // The profile an account last put at "/v1/me".
  std::optional<core::standard::Profile> profile(const std::string& account) const;
  core::standard::Server add_server(std::string owner, std::string name);
  void add_channel(const core::standard::ServerId& server, core::standard::Channel channel);
  void add_invite(const core::standard::ServerId& server, core::standard::Invite invite);
  void add_member(const core::standard::ServerId& server, core::standard::Member member);
  // A key record; GET ".../keys" gives each account its own.
  void add_key(const core::standard::ServerId& server, core::standard::ChannelKey key);
  void add_message(const core::standard::ServerId& server, core::standard::Message message);
  // `from` asks `to` for friendship, as a PUT of `from` at "/v1/friends/{to}".
  void ask_friendship(const std::string& from, const std::string& to);
  // What GET ".../rooms" answers for the server.
  void set_rooms(const core::standard::ServerId& server, std::vector<core::standard::Room> rooms);
  // Appends a frame to the account's event log under the next seq, which it
  // answers; "/v1/stream?since=N" sends the account's frames after N, then
  // each new one.
  std::uint64_t publish(const std::string& account, core::standard::Frame frame);
  // Appends a message that need not be a frame: "{seq}" in it becomes the
  // seq it is sent under, which it answers.
  std::uint64_t publish_text(const std::string& account, std::string text);
  void set_stream_fault(StreamFault fault);
  // What GET ".../usage" answers.
  void set_usage(core::standard::Usage usage);
  // What it holds now. The owner, and members listed as admins, run a
  // server: they may rename it, invite, add or remove channels, change roles
  // and remove members (anybody may remove themselves).
  std::optional<core::standard::Server> server(const core::standard::ServerId& server) const;
  std::vector<core::standard::Member> members(const core::standard::ServerId& server) const;
  std::vector<core::standard::Channel> channels(const core::standard::ServerId& server) const;
  std::vector<core::standard::ChannelKey> keys(const core::standard::ServerId& server) const;
  // Stores the bytes under their BLAKE3 id, which it answers.
  std::string add_file(const core::standard::ServerId& server, std::string bytes);
  // The bytes stored under a file id.
  std::optional<std::string> file(const core::standard::ServerId& server, const std::string& id) const;
  // A withdrawn invite leaves the list rather than showing as revoked.
  void drop_revoked_invites();

  struct State;

 private:
  explicit FakeInstance(std::shared_ptr<State> state, std::unique_ptr<http::Server> server)
      : state_(std::move(state)), server_(std::move(server)) {}
  std::shared_ptr<State> state_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace quor::testing::standard
