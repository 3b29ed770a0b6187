// Default names of live rooms, shared by rooms of peer-to-peer servers and of
// Standard instances.
#pragma once

#include <string>
#include <vector>

namespace quor::p2p::state {

// "Live channel N" with the smallest N from 1 up that no default name among
// `names` carries.
std::string next_default_name(const std::vector<std::string>& names);

}  // namespace quor::p2p::state
