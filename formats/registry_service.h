// The registry's answers: a public name's address, a published server's
// invite, a short code's sealed invite, the listings of shared codes and
// published names, and its refusals; the bodies we send it, and the new
// short code a share hands to the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "formats/json/record.h"

namespace quor::registry {

// No url: the name belongs to a server joined with an invite.
struct NameRecord {
  std::optional<std::string> url;

  friend bool operator==(const NameRecord&, const NameRecord&) = default;
};

struct FoundServer {
  std::string invite;  // an invite ticket

  friend bool operator==(const FoundServer&, const FoundServer&) = default;
};

struct Sealed {
  std::string sealed;  // opened with the short code's key

  friend bool operator==(const Sealed&, const Sealed&) = default;
};

// A short code this account shared, as the registry counts it; also handed
// to the interface as it came.
struct ShortInviteInfo {
  std::string lookup;
  std::uint64_t expires_at = 0;
  std::optional<std::uint32_t> uses_left;  // none when the registry reports none
  std::uint32_t opened = 0;
  std::uint64_t created_at = 0;

  friend bool operator==(const ShortInviteInfo&, const ShortInviteInfo&) = default;
};

// A public name this account published for a server.
struct PublishedServer {
  std::string name;
  std::string server;  // the server's namespace id
  std::string title;
  std::string invite_id;  // empty when the registry gives none

  friend bool operator==(const PublishedServer&, const PublishedServer&) = default;
};

// What a new short invite leaves at the registry (POST /v1/invites).
struct ShortInvitePost {
  std::uint64_t expires_at = 0;
  std::string lookup;
  std::string sealed;
  std::optional<std::uint32_t> uses;  // none: no use limit

  friend bool operator==(const ShortInvitePost&, const ShortInvitePost&) = default;
};

// A public name and the standing invite it leads to (PUT /v1/servers/{name}).
struct PublishRequest {
  std::string invite;
  std::string invite_id;
  std::string server;
  std::string title;

  friend bool operator==(const PublishRequest&, const PublishRequest&) = default;
};

// The new code a share made, for the user to hand on; nothing keeps it.
struct SharedShortInvite {
  std::string code;  // display form, "ABCDE-FGHJK"
  std::string link;
  std::string lookup;  // the handle for revoking it
  std::uint64_t expires_at = 0;
  std::optional<std::uint32_t> uses_left;  // none: no use limit

  friend bool operator==(const SharedShortInvite&, const SharedShortInvite&) = default;
};

// The body of an unsuccessful answer.
struct Refusal {
  std::string error;

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

}  // namespace quor::registry

namespace quor::formats::json {

template <>
struct Record<registry::NameRecord> {
  using T = registry::NameRecord;
  static constexpr std::string_view name = "NameRecord";
  static constexpr auto fields = std::tuple{optional("url", &T::url)};
};

template <>
struct Record<registry::FoundServer> {
  using T = registry::FoundServer;
  static constexpr std::string_view name = "FoundServer";
  static constexpr auto fields = std::tuple{required("invite", &T::invite)};
};

template <>
struct Record<registry::Sealed> {
  using T = registry::Sealed;
  static constexpr std::string_view name = "Sealed";
  static constexpr auto fields = std::tuple{required("sealed", &T::sealed)};
};

template <>
struct Record<registry::ShortInviteInfo> {
  using T = registry::ShortInviteInfo;
  static constexpr std::string_view name = "ShortInviteInfo";
  static constexpr auto fields = std::tuple{
      required("lookup", &T::lookup),       required("expiresAt", &T::expires_at),
      nullable("usesLeft", &T::uses_left),  required("opened", &T::opened),
      required("createdAt", &T::created_at),
  };
};

template <>
struct Record<registry::PublishedServer> {
  using T = registry::PublishedServer;
  static constexpr std::string_view name = "PublishedServer";
  static constexpr auto fields = std::tuple{
      required("name", &T::name),
      required("server", &T::server),
      required("title", &T::title),
      defaulted("inviteId", &T::invite_id),
  };
};

// Request bodies are signed over their exact bytes: keys in byte order.
template <>
struct Record<registry::ShortInvitePost> {
  using T = registry::ShortInvitePost;
  static constexpr std::string_view name = "ShortInvitePost";
  static constexpr auto fields = std::tuple{
      required("expiresAt", &T::expires_at), required("lookup", &T::lookup),
      required("sealed", &T::sealed),        nullable("uses", &T::uses),
  };
};

template <>
struct Record<registry::PublishRequest> {
  using T = registry::PublishRequest;
  static constexpr std::string_view name = "PublishRequest";
  static constexpr auto fields = std::tuple{
      required("invite", &T::invite), required("inviteId", &T::invite_id),
      required("server", &T::server), required("title", &T::title),
  };
};

template <>
struct Record<registry::SharedShortInvite> {
  using T = registry::SharedShortInvite;
  static constexpr std::string_view name = "SharedShortInvite";
  static constexpr auto fields = std::tuple{
      required("code", &T::code),           required("link", &T::link),
      required("lookup", &T::lookup),       required("expiresAt", &T::expires_at),
      nullable("usesLeft", &T::uses_left)};
};

template <>
struct Record<registry::Refusal> {
  using T = registry::Refusal;
  static constexpr std::string_view name = "Refusal";
  static constexpr auto fields = std::tuple{required("error", &T::error)};
};

}  // namespace quor::formats::json
