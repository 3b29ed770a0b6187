// The log target every module of the direct-message area writes under.
#pragma once

#include <string_view>

namespace quor::p2p::dm {

inline constexpr std::string_view kTarget = "quor::p2p::dm";

}  // namespace quor::p2p::dm
