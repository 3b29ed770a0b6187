// A record with an enumeration that also reads from its index, shared by the
// JSON layer's tests of identifiers and of tagged values.
#pragma once

#include <string>
#include <tuple>

#include "formats/json/record.h"

namespace quor::formats::json {
namespace testing {

enum class FriendState { friends, asked, asking };

struct Friend {
  std::string account;
  FriendState state = FriendState::friends;
};

}  // namespace testing

template <>
struct Enum<testing::FriendState> {
  static constexpr auto names = json::names("friends", "asked", "asking");
  static constexpr bool accepts_index = true;
};
template <>
struct Record<testing::Friend> {
  static constexpr std::string_view name = "Friend";
  static constexpr auto fields =
      std::tuple{required("account", &testing::Friend::account), required("state", &testing::Friend::state)};
};

}  // namespace quor::formats::json
