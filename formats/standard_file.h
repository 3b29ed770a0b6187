// standard.json: the Standard servers, friends and sign-in sessions this
// device holds, written whole in the pretty form after every change.
#pragma once

#include <string>
#include <vector>

#include "core/standard.h"
#include "formats/json/record.h"
#include "formats/standard.h"

namespace quor::standard {

struct ServerRecord {
  core::standard::ServerId id;
  std::string instance;  // the instance's address, as the client reaches it
  bool removed = false;  // access lost; the entry stays

  friend bool operator==(const ServerRecord&, const ServerRecord&) = default;
};

struct FriendRecord {
  std::string account;
  std::string instance;

  friend bool operator==(const FriendRecord&, const FriendRecord&) = default;
};

// The token is a credential: the file is kept private to the user.
struct SessionRecord {
  std::string instance;
  std::string account;
  std::string token;

  friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

// The whole file. Lists keep the order entries were added in.
struct Book {
  std::vector<ServerRecord> servers;
  std::vector<FriendRecord> friends;
  std::vector<SessionRecord> sessions;

  friend bool operator==(const Book&, const Book&) = default;
};

}  // namespace quor::standard

namespace quor::formats::json {

template <>
struct Record<quor::standard::ServerRecord> {
  using T = quor::standard::ServerRecord;
  static constexpr std::string_view name = "ServerRecord";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("instance", &T::instance),
      when_not_default("removed", &T::removed),
  };
};

template <>
struct Record<quor::standard::FriendRecord> {
  using T = quor::standard::FriendRecord;
  static constexpr std::string_view name = "FriendRecord";
  static constexpr auto fields = std::tuple{required("account", &T::account), required("instance", &T::instance)};
};

template <>
struct Record<quor::standard::SessionRecord> {
  using T = quor::standard::SessionRecord;
  static constexpr std::string_view name = "SessionRecord";
  static constexpr auto fields = std::tuple{
      required("instance", &T::instance),
      required("account", &T::account),
      required("token", &T::token),
  };
};

template <>
struct Record<quor::standard::Book> {
  using T = quor::standard::Book;
  static constexpr std::string_view name = "Book";
  static constexpr auto fields = std::tuple{
      defaulted("servers", &T::servers),
      defaulted("friends", &T::friends),
      defaulted("sessions", &T::sessions),
  };
};

}  // namespace quor::formats::json
