// Telling the Standard instances this account is known to of its new name.
#pragma once

#include "platform/runtime/task.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard {

// PUT "/v1/me" {"username", "fullName"} of the stored profile to each
// instance of the registry, one after the other. An instance that refuses
// or cannot be reached is logged and passed over: the name is changed here
// whatever the instances say.
platform::runtime::Task<void> profile_changed(p2p::state::AppState& state);

}  // namespace quor::standard
