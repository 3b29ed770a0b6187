// The log target every module of the conversation area writes under.
#pragma once

#include <string_view>

namespace quor::p2p::content {

inline constexpr std::string_view kTarget = "quor::p2p::content";

}  // namespace quor::p2p::content
