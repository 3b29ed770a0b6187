// The entries of an account's card document: the card itself, one link per
// friend (through which friends of friends are found) and one entry per
// server offered to friends. Each is one compact JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/schema.h"
#include "formats/json/record.h"
#include "formats/schema.h"

namespace quor::p2p::friends {

struct Card {
  std::string account;
  std::string username;
  std::optional<std::string> full_name;
  std::optional<std::string> avatar_hash;
  std::optional<std::string> avatar_mime;
  core::schema::MemberStatus status = core::schema::MemberStatus::kOnline;
  bool allow_friends_of_friends = false;
  std::uint64_t updated_at = 0;
  // Equal but for when it was built: a writer need not write it again.
  bool says_the_same_as(const Card& other) const {
    Card same = other;
    same.updated_at = updated_at;
    return *this == same;
  }
  friend bool operator==(const Card&, const Card&) = default;
};

struct FriendLink {
  std::string account;
  std::string username;
  std::optional<std::string> card_ticket;  // none when the card is not handed on
  std::uint64_t since = 0;                 // when the friend was added
  friend bool operator==(const FriendLink&, const FriendLink&) = default;
};

struct SharedServer {
  std::string namespace_id;
  std::string name;
  std::optional<std::string> icon_hash;
  std::optional<std::string> icon_mime;
  std::optional<std::string> owner_account;
  std::string ticket;  // the server document's, to join it
  std::uint64_t shared_at = 0;
  friend bool operator==(const SharedServer&, const SharedServer&) = default;
};

}  // namespace quor::p2p::friends

namespace quor::formats::json {

template <>
struct Record<p2p::friends::Card> {
  using T = p2p::friends::Card;
  static constexpr std::string_view name = "Card";
  static constexpr auto fields = std::tuple{
      required("account", &T::account),
      required("username", &T::username),
      optional("full_name", &T::full_name),
      optional("avatar_hash", &T::avatar_hash),
      optional("avatar_mime", &T::avatar_mime),
      defaulted("status", &T::status),
      defaulted("allow_friends_of_friends", &T::allow_friends_of_friends),
      required("updated_at", &T::updated_at),
  };
};

template <>
struct Record<p2p::friends::FriendLink> {
  using T = p2p::friends::FriendLink;
  static constexpr std::string_view name = "FriendLink";
  static constexpr auto fields = std::tuple{
      required("account", &T::account),
      required("username", &T::username),
      when_not_default("card_ticket", &T::card_ticket),
      required("since", &T::since),
  };
};

template <>
struct Record<p2p::friends::SharedServer> {
  using T = p2p::friends::SharedServer;
  static constexpr std::string_view name = "SharedServer";
  static constexpr auto fields = std::tuple{
      required("namespace_id", &T::namespace_id),
      required("name", &T::name),
      when_not_default("icon_hash", &T::icon_hash),
      when_not_default("icon_mime", &T::icon_mime),
      when_not_default("owner_account", &T::owner_account),
      required("ticket", &T::ticket),
      required("shared_at", &T::shared_at),
  };
};

}  // namespace quor::formats::json
