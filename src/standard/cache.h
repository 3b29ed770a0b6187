// The local copy of what Standard instances have said: servers, channels,
// members, messages, reactions, the file attachments seen, and how far each
// instance's event stream has been read. It never fails towards its callers:
// a failed operation is logged and answers nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema_channel.h"
#include "core/standard.h"
#include "core/standard_event.h"
#include "core/standard_records.h"

namespace quor::standard::cache {

// The database file's name in the application data directory.
inline constexpr std::string_view kFileName = "standard-cache.db";

// A file attachment and the channel of the message that carried it.
struct KnownFile {
  std::string channel_id;
  core::schema::Attachment attachment;
  friend bool operator==(const KnownFile&, const KnownFile&) = default;
};

// Where a page of older messages stops: only messages sorting below this one
// are listed, never the message itself.
struct Before {
  std::string message_id;
  std::uint64_t timestamp_ms = 0;
};

// Keys are parts joined by "/". Each part is percent-encoded as a path
// segment first, so a "/" inside an id or an emoji never reads as a
// separator.
std::string key_of(std::initializer_list<std::string_view> parts);

// The key of every entry below `parts`: their key followed by "/".
std::string prefix_of(std::initializer_list<std::string_view> parts);

// Exactly the keys that begin with a prefix ending in "/": from the prefix
// (included) to the prefix with its last "/" replaced by "0", the next byte
// (excluded).
struct Range {
  std::string start;
  std::string end;
  friend bool operator==(const Range&, const Range&) = default;
};
Range prefix_range(std::string_view prefix);

// server/channel/time/id, the time written as 20 decimal digits (as many as
// the largest unsigned 64-bit number has), so that byte order is time order
// within a channel and the messages of one millisecond go by id.
std::string message_key(const core::standard::ServerId& server, std::string_view channel,
                        std::uint64_t timestamp_ms, std::string_view id);

// Every operation is one transaction of the database, safe to call from any
// thread: writes run one at a time, reads see a consistent snapshot.
class Cache {
 public:
  // Opens the file, creating it (private to the user) when missing, at the
  // first operation: a device without Standard servers never pays for it at
  // start. On failure one warning is logged and the cache works without a
  // database: every operation then answers nothing, without further warnings.
  static Cache open(const std::filesystem::path& path);

  Cache(Cache&&) noexcept;
  Cache& operator=(Cache&&) noexcept;
  ~Cache();

  void put_server(const core::standard::Server& server) const;
  void put_channel(const core::standard::ServerId& server, const core::standard::Channel& channel) const;
  // The list replaces every cached channel of the server.
  void put_channels(const core::standard::ServerId& server, std::span<const core::standard::Channel> channels) const;
  // The list replaces every cached member of the server.
  void put_members(const core::standard::ServerId& server, std::span<const core::standard::Member> members) const;
  // Each message goes under its own channel; a message stored again under
  // another time or channel moves there.
  void put_messages(const core::standard::ServerId& server, std::span<const core::standard::Message> messages) const;
  // Replaces the reactions of `channel`; each reaction is filed under its
  // own channel.
  void put_reactions(const core::standard::ServerId& server, std::string_view channel,
                     std::span<const core::standard::Reaction> reactions) const;
  // Files whose hash is not 64 lower-case hexadecimal digits are left out.
  void put_files(const core::standard::ServerId& server, std::span<const KnownFile> files) const;
  // Everything of the server but the instance's sequence number.
  void forget_server(const core::standard::ServerId& server) const;

  std::optional<core::standard::Server> server(const core::standard::ServerId& server) const;
  // In channel id order.
  std::vector<core::standard::Channel> channels(const core::standard::ServerId& server) const;
  // In account order.
  std::vector<core::standard::Member> members(const core::standard::ServerId& server) const;
  std::optional<core::standard::Message> message(const core::standard::ServerId& server,
                                                 std::string_view message_id) const;
  // The newest `max` messages of the channel below `before` (or of all of
  // it), oldest first.
  std::vector<core::standard::Message> messages(const core::standard::ServerId& server, std::string_view channel,
                                                const std::optional<Before>& before, std::size_t max) const;
  // By message id, then emoji, then account.
  std::vector<core::standard::Reaction> reactions(const core::standard::ServerId& server,
                                                  std::string_view channel) const;
  std::optional<KnownFile> file(const core::standard::ServerId& server, std::string_view blob_hash) const;
  // The sequence number of the last event applied from the instance.
  std::optional<std::uint64_t> seq(std::string_view instance) const;

  // Folds one event of the instance's stream into the tables and stores its
  // sequence number (unless 0), together or not at all.
  void apply(std::string_view instance, const core::standard::Frame& frame) const;
  // Stores the sequence number of a frame that could not be read, so the
  // stream goes on after it rather than sending it again.
  void skip(std::string_view instance, std::uint64_t seq) const;

 private:
  class Database;
  struct Opening;
  explicit Cache(std::filesystem::path path);
  // The database, opened by the first caller; none: going without.
  Database* db() const;

  template <class T, class Body>
  T read(T empty, Body&& body) const;
  template <class Body>
  void write(Body&& body) const;

  std::unique_ptr<Opening> opening_;
};

}  // namespace quor::standard::cache
