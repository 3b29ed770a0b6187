// Where the friends module's warnings are filed.
#pragma once

#include <string_view>

namespace quor::p2p::friends {

inline constexpr std::string_view kTarget = "quor::p2p::friends";

}  // namespace quor::p2p::friends
